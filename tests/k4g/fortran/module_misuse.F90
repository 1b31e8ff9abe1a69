! Calls of the module k4g that must not compile, one per value of MISUSE (0 compiles: it shows
! the file is sound and the module found). The build runs the compiler on each and expects its
! message about the argument named.
program module_misuse
  use k4g
  implicit none
  real :: grid(4, 3, 2), proj(4), vert(2), x(4), y(3), z(2), subfield(4, 3, 2, 1)
  real :: flat(12), table(4, 4)
  double precision :: grid8(4, 3, 2), subfield8(4, 3, 2, 1)
  integer :: nl(1), stamps(1), ok
  integer(8) :: time8
  character(len=10) :: names(1)
  type(k4gdataset) :: ds

  grid = 0.0
  proj = 0.0
  vert = 0.0
  x = 0.0
  y = 0.0
  z = 0.0
  subfield = 0.0
  flat = 0.0
  table = 0.0
  grid8 = 0.0d0
  subfield8 = 0.0d0
  nl = 2
  stamps = 0
  time8 = 1
  names = 'a'
#if MISUSE == 0
  ok = k4gcreate('a.k4g', 1, 1, 4, 3, nl, names, stamps, stamps, 4, 1, proj, 2, vert)
  ok = k4gwrite(1, 1, grid)
  ok = k4greadgrid(ds, 1, 1, grid)
  call k4gdump('a.k4g', 4, 3, 2, 1, x, y, z, 0.0, names, subfield)
#elif MISUSE == 1
  ok = k4gwrite(1, 1, grid8)                 ! double precision grid
#elif MISUSE == 2
  ok = k4gwrite(1, 1, flat)                  ! grid of rank 1
#elif MISUSE == 3
  ok = k4gwrite(time8, 1, grid)              ! 8-byte time step number
#elif MISUSE == 4
  ok = k4greadgrid(ds, 1, 1, grid8)          ! double precision grid read
#elif MISUSE == 5
  ok = k4greadgrid(ds, 1, 1, table)          ! grid of rank 2 read
#elif MISUSE == 6
  call k4gdump('a.k4g', 4, 3, 2, 1, x, y, z, 0.0, names, subfield8)  ! double precision field
#elif MISUSE == 7
  call k4gdump('a.k4g', 4, 3, 2, 1, x, y, z, 0.0, names, grid)       ! field of rank 3
#elif MISUSE == 8
  ok = k4gcreate('a.k4g', 1, 1, 4, 3, nl, names, stamps, stamps, 4, 1, table, 2, vert)
#elif MISUSE == 9
  ok = k4gcreate('a.k4g', 1, 1, 4, 3, 2, names, stamps, stamps, 4, 1, proj, 2, vert)
#elif MISUSE == 10
  ok = k4gcreate('a.k4g', 1, 1, 4, 3, nl, names, stamps, stamps, 4, 1, proj, 2, 0.5d0)
#elif MISUSE == 11
  call k4gdump('a.k4g', 4, 3, 2, 1, x, y, z, 0.0d0, names, subfield) ! double precision time
#endif
end program module_misuse

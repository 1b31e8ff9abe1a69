! Calls the grid dump routine as a model written in Fortran does: implicit interface, every
! argument by reference, blank-padded texts. Writes fortran.k4g into the current directory; with
! the argument "unsorted" its heights do not increase, so the library refuses the dataset. With
! "status" it calls the entry point that answers a status, first with heights that do not
! increase, then with the right ones, and prints each status.
program dump_from_fortran
  implicit none
  integer, parameter :: snx = 3, sny = 4, snz = 2, nvar = 2
  character(len=20) :: name
  character(len=10) :: varname(nvar)
  character(len=10) :: mode
  real :: sxcoord(snx), sycoord(sny), szcoord(snz), time
  real :: subfield(snx, sny, snz, nvar)
  integer :: i, j, l, v, status
  integer, external :: k4gdumpstat

  name = 'fortran.k4g'
  varname(1) = 'th'
  varname(2) = 'qvapour123'
  sxcoord = (/ 0.5, 1.5, 2.5 /)
  sycoord = (/ 10.0, 12.0, 14.0, 16.0 /)
  szcoord = (/ 0.1, 0.35 /)
  time = 3725.9
  do v = 1, nvar
    do l = 1, snz
      do j = 1, sny
        do i = 1, snx
          subfield(i, j, l, v) = real(1000 * v + 100 * l + 10 * j + i)
        end do
      end do
    end do
  end do

  mode = ' '
  if (command_argument_count() > 0) call get_command_argument(1, mode)
  if (mode == 'unsorted') szcoord = (/ 0.35, 0.1 /)
  if (mode == 'status') then
    szcoord = (/ 0.35, 0.1 /)
    status = k4gdumpstat(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, varname, &
                         subfield)
    print '(a,i0)', 'status ', status
    szcoord = (/ 0.1, 0.35 /)
    status = k4gdumpstat(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, varname, &
                         subfield)
    print '(a,i0)', 'status ', status
    stop
  end if

  call k4gdump(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, varname, subfield)
  print '(a)', 'returned'
end program dump_from_fortran

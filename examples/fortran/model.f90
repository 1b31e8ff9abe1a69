! A model that writes its output times as Nimbrix datasets through the Fortran module k4g, then
! reads one back.
!
!     k4g_fortran_model
!
! Every 10 minutes of model time a warm bubble on a 20 x 16 x 5 grid (x fastest, the first row
! the southern one) becomes one dataset file, named by the model time in seconds ('000600.k4g').
! Exit status 0 when every dataset was written and read back.
program model
  use k4g
  implicit none
  integer, parameter :: nx = 20, ny = 16, nz = 5, nvar = 1
  real :: x(nx), y(ny), z(nz), theta(nx, ny, nz, nvar), grid(ny, nx, nz), t
  character(len=10) :: names(nvar) = ['th']
  character(len=20) :: outfile
  type(k4gdataset) :: ds
  integer :: i, j, l, step

  x = [(1.0 * (i - 1), i = 1, nx)]                 ! km
  y = [(1.0 * (j - 1), j = 1, ny)]
  z = [0.1, 0.5, 1.0, 2.0, 4.0]
  do step = 1, 3
    t = 600.0 * step                                 ! model time, s
    do l = 1, nz
      do j = 1, ny
        do i = 1, nx
          theta(i, j, l, 1) = 300.0 + 4.0 * z(l) + &
                              2.0 * exp(-((x(i) - 10.0)**2 + (y(j) - 8.0)**2) / 9.0 - z(l))
        end do
      end do
    end do
    write (outfile, '(i6.6, a)') int(t), '.k4g'
    ! k4gdumpstat answers 0 instead of ending the model; the reason is printed.
    if (k4gdumpstat(outfile, nx, ny, nz, nvar, x, y, z, t, names, theta) /= 1) stop 1
  end do

  if (k4gopen(ds, outfile) /= 1) stop 1
  if (k4greadgrid(ds, 1, 1, grid) /= 1) stop 1
  print '(4a, i0, a, i0, a, f0.3, a, f0.3)', trim(outfile), ': ', trim(k4gvarname(ds, 1)), &
    ' ', k4gnr(ds), ' x ', k4gnc(ds), ', lowest level ', k4gheight(ds, 1), &
    ' km, largest value ', maxval(grid)
  if (k4gclose(ds) /= 1) stop 1
end program model

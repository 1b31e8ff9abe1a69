! Writes a dataset file from Fortran through the library's by-reference binding.
!
!     k4g_fortran_write FILE.k4g
!
! Two time steps of two variables on a 10 x 12 latitude-longitude grid with unequally spaced
! height levels: a 4-level vertical wind W and a 1-level rain rate RAIN with a few missing points,
! stored with two bytes per grid point. The file name ends at its first blank and keeps at most
! 99 characters. Exit status 0 when the file was written, 1 otherwise.
program write_dataset
  implicit none
  integer, parameter :: nt = 2, nv = 2, nr = 10, nc = 12, maxnl = 4
  integer, parameter :: compressmode = 2, projection = 1, vertical = 2
  real, parameter :: missing = 1.0e35
  ! The binding's functions answer 1 for success and 0 for failure.
  integer k4gcreate, k4gsetunits, k4gwrite, k4gclose
  character(len=256) :: filename
  character(len=10) :: varname(nv)
  integer :: nl(nv), timestamp(nt), datestamp(nt)
  real :: proj_args(100), vert_args(101)
  real :: w(nr, nc, maxnl), rain(nr, nc, 1)
  integer :: status, it

  if (command_argument_count() /= 1) then
    write (*, '(a)') 'usage: k4g_fortran_write FILE.k4g'
    stop 2
  end if
  call get_command_argument(1, filename, status=status)
  if (status /= 0) then
    write (*, '(a)') 'the file name is too long'
    stop 1
  end if

  varname = [character(len=10) :: 'W', 'RAIN']
  nl = [maxnl, 1]
  timestamp = [180000, 183000]
  datestamp = [24200, 24200]
  ! Projection 1: north latitude, west longitude, degrees between rows, degrees between columns.
  proj_args = 0.0
  proj_args(1:4) = [52.0, -5.0, 0.1, 0.1]
  ! Vertical system 2: the height of each level in km, bottom first.
  vert_args = 0.0
  vert_args(1:maxnl) = [0.1, 0.5, 1.5, 3.0]

  if (k4gcreate(filename, nt, nv, nr, nc, nl, varname, timestamp, datestamp, compressmode, &
                projection, proj_args, vertical, vert_args) /= 1) then
    write (*, '(a)') 'the dataset could not be created'
    stop 1
  end if
  if (k4gsetunits(1, 'm/s') /= 1 .or. k4gsetunits(2, 'mm/h') /= 1) call give_up()

  do it = 1, nt
    call fill_grids(it)
    if (k4gwrite(it, 1, w) /= 1 .or. k4gwrite(it, 2, rain) /= 1) call give_up()
  end do

  ! Closing writes the header again, with the ranges and units gathered since creation.
  if (k4gclose() /= 1) then
    write (*, '(a)') 'the dataset could not be closed'
    stop 1
  end if
  write (*, '(a, a)') trim(filename), ': written'

contains

  ! The grids of step it, laid out as the library expects them: the row index runs fastest.
  subroutine fill_grids(it)
    integer, intent(in) :: it
    integer :: i, j, k
    do k = 1, maxnl
      do j = 1, nc
        do i = 1, nr
          w(i, j, k) = 0.5 * k * sin(0.3 * i + 0.2 * j + 0.7 * it)
        end do
      end do
    end do
    do j = 1, nc
      do i = 1, nr
        rain(i, j, 1) = max(0.0, 4.0 * cos(0.25 * i * it) * sin(0.2 * j))
      end do
    end do
    rain(1, 1:3, 1) = missing
  end subroutine fill_grids

  subroutine give_up()
    integer :: ignored
    write (*, '(a)') 'writing the dataset failed'
    ignored = k4gclose()
    stop 1
  end subroutine give_up

end program write_dataset

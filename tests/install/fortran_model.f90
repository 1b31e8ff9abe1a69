! A small model built against an installed copy of the library: it computes two fields on a
! 12 x 10 x 4 grid for three output times and writes each time with the dump routine through the
! module k4g, then reads every dataset back through the module and compares it with what it
! computed. It also writes the same fields as a zel model run (descriptor, little-endian data and
! namelist) into the folder zelrun, for zel2k4g to convert; the install test compares the files.
! Last it checks that a failing dump answers 0 through k4gdumpstat and the model goes on.
! Exit status 0 when everything matched.
program fortran_model
  use k4g
  implicit none
  integer, parameter :: nx = 12, ny = 10, nz = 4, nvar = 2, ntimes = 3
  real, parameter :: x0 = 0.5, dx = 2.0, y0 = 0.0, dy = 1.5, dt = 60.0
  real, parameter :: heights(nz) = [0.25, 0.5, 1.0, 2.0]
  character(len=10), parameter :: names(nvar) = [character(len=10) :: 'th', 'w']
  real :: x(nx), y(ny), field(nx, ny, nz, nvar)
  integer :: i, j, it, failures, unit
  character(len=20) :: outfile

  failures = 0
  do i = 1, nx
    x(i) = real(i - 1) * dx + x0
  end do
  do j = 1, ny
    y(j) = real(j - 1) * dy + y0
  end do

  call execute_command_line('mkdir -p zelrun')
  call write_descriptor()
  open (newunit=unit, file='zelrun/model_s.dat', access='stream', form='unformatted', &
        status='replace', convert='little_endian')
  do it = 1, ntimes
    call compute(real(it - 1) * dt)
    write (unit) field
    write (outfile, '(i6.6, a)') int(real(it - 1) * dt), '.k4g'
    if (mod(it, 2) == 1) then
      call k4gdump(outfile, nx, ny, nz, nvar, x, y, heights, real(it - 1) * dt, names, field)
    else
      call expect(k4gdumpstat(outfile, nx, ny, nz, nvar, x, y, heights, real(it - 1) * dt, &
                              names, field) == 1, 'k4gdumpstat answers 1 for ' // outfile)
    end if
  end do
  close (unit)
  call write_namelist()

  do it = 1, ntimes
    call compute(real(it - 1) * dt)
    write (outfile, '(i6.6, a)') int(real(it - 1) * dt), '.k4g'
    call check_dataset(trim(outfile), int(real(it - 1) * dt))
  end do
  call check_failures()

  if (failures > 0) then
    print '(i0, a)', failures, ' check(s) failed'
    stop 1
  end if
  print '(a)', 'model: every dataset read back as written'

contains

  ! The fields of one output time: a warm bubble in th and an updraught in w.
  subroutine compute(t)
    real, intent(in) :: t
    integer :: i, j, l
    real :: r
    do l = 1, nz
      do j = 1, ny
        do i = 1, nx
          r = ((x(i) - 12.0)**2 + (y(j) - 7.0)**2) / 25.0 + (heights(l) - 0.5 - t / 200.0)**2
          field(i, j, l, 1) = 300.0 + 4.0 * heights(l) + 2.0 * exp(-r)
          field(i, j, l, 2) = (1.0 + t / 60.0) * exp(-r) - 0.1 * heights(l)
        end do
      end do
    end do
  end subroutine compute

  subroutine expect(ok, what)
    logical, intent(in) :: ok
    character(len=*), intent(in) :: what
    if (.not. ok) then
      failures = failures + 1
      print '(2a)', 'FAILED: ', what
    end if
  end subroutine expect

  ! Every description item and every value of one dataset, read back through the module.
  subroutine check_dataset(file, seconds)
    character(len=*), intent(in) :: file
    integer, intent(in) :: seconds
    type(k4gdataset) :: ds
    real :: grid(ny, nx, nz)
    integer :: v, l, r, c, wrong

    if (k4gopen(ds, file) /= 1) then
      call expect(.false., 'open ' // file)
      return
    end if
    call expect(k4gnumtimes(ds) == 1 .and. k4gnumvars(ds) == nvar, file // ': counts')
    call expect(k4gnr(ds) == ny .and. k4gnc(ds) == nx, file // ': rows and columns')
    call expect(k4gtimestamp(ds, 1) == 10000 * (seconds / 3600) + 100 * mod(seconds / 60, 60) + &
                mod(seconds, 60), file // ': time stamp')
    call expect(k4gcompressmode(ds) == 4, file // ': values stored as floats')
    call expect(k4gprojection(ds) == K4G_PROJ_CYLINDRICAL_EQUIDISTANT, file // ': projection')
    call expect(k4gvertical(ds) == K4G_VERT_UNEQUAL_KM, file // ': vertical system')
    do l = 1, nz
      call expect(k4gheight(ds, l) == heights(l), file // ': height')
    end do
    do v = 1, nvar
      call expect(k4gvarname(ds, v) == names(v), file // ': name of ' // trim(names(v)))
      call expect(k4gunits(ds, v) == ' ', file // ': units of ' // trim(names(v)))
      call expect(k4gnl(ds, v) == nz .and. k4glowlev(ds, v) == 0, file // ': levels')
      grid = -1.0
      call expect(k4greadgrid(ds, 1, v, grid) == 1, file // ': read ' // trim(names(v)))
      ! The grid's rows run from north to south: row r is the model's y index ny - r + 1.
      wrong = 0
      do l = 1, nz
        do c = 1, nx
          do r = 1, ny
            if (grid(r, c, l) /= field(c, ny - r + 1, l, v)) wrong = wrong + 1
          end do
        end do
      end do
      call expect(wrong == 0, file // ': values of ' // trim(names(v)))
      call expect(k4gminval(ds, v) == minval(field(:, :, :, v)) .and. &
                  k4gmaxval(ds, v) == maxval(field(:, :, :, v)), file // ': range')
    end do
    call expect(k4gclose(ds) == 1, file // ': close')
  end subroutine check_dataset

  ! A dump that fails answers 0 and the model goes on; no dataset is left under the name.
  subroutine check_failures()
    real :: falling(nz)
    logical :: exists
    falling = heights(nz:1:-1)
    call expect(k4gdumpstat('falling.k4g', nx, ny, nz, nvar, x, y, falling, 0.0, names, &
                            field) == 0, 'heights that fall are refused')
    call expect(k4gdumpstat('no_such_dir/x.k4g', nx, ny, nz, nvar, x, y, heights, 0.0, names, &
                            field) == 0, 'a file that cannot be created is refused')
    ! The sizes say one level more than the field holds: refused before anything is read.
    call expect(k4gdumpstat('short.k4g', nx, ny, nz + 1, nvar, x, y, heights, 0.0, names, &
                            field) == 0, 'a field shorter than its sizes is refused')
    inquire (file='short.k4g', exist=exists)
    call expect(.not. exists, 'no file for a refused field')
  end subroutine check_failures

  ! The descriptor in the model's fixed-column layout.
  subroutine write_descriptor()
    integer :: u, l
    open (newunit=u, file='zelrun/model_s.ctl', status='replace', action='write')
    write (u, '(a)') 'dset ^model_s.dat'
    write (u, '(a)') 'title a small Fortran model'
    write (u, '(a)') 'undef -9.99e+08'
    write (u, '(a)') 'options little_endian'
    write (u, '(a4, 1x, i6, 1x, a6, 1x, f13.6, 1x, f13.6)') 'xdef', nx, 'linear', x0, dx
    write (u, '(a4, 1x, i6, 1x, a6, 1x, f13.6, 1x, f13.6)') 'ydef', ny, 'linear', y0, dy
    write (u, '(a4, 1x, i6, 1x, a6)') 'zdef', nz, 'levels'
    do l = 1, nz
      write (u, '(2x, f13.6)') heights(l)
    end do
    write (u, '(a, i6, a)') 'tdef ', ntimes, ' linear 00:00Z01jan2000 1mn'
    write (u, '(a, i0)') 'vars ', nvar
    write (u, '(a, 1x, i4, a)') 'th      ', nz, '  99  potential temperature (K)'
    write (u, '(a, 1x, i4, a)') 'w       ', nz, '  99  vertical velocity (m/s)'
    write (u, '(a)') 'endvars'
    close (u)
  end subroutine write_descriptor

  subroutine write_namelist()
    integer :: u
    open (newunit=u, file='zelrun/namelist.input', status='replace', action='write')
    write (u, '(a)') '&input'
    write (u, '(a)') "  dsetpath = './', dsetname = 'model', dsettype = 1,"
    write (u, '(a)') '  zeldt = 60.0, nfirst = 1, zelt0 = 0.0, zelti = 1, zeltf = 3,'
    write (u, '(a)') '  xmin = 1, xmax = 12, ymin = 1, ymax = 10, zmin = 1, zmax = 4,'
    write (u, '(a)') "  varstring = 'th,w',"
    write (u, '(a)') '/'
    close (u)
  end subroutine write_namelist

end program fortran_model

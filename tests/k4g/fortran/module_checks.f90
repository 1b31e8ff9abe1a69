! The module k4g as a program uses it: arrays too short or of the wrong shape refused before the
! library reads them, names of any length, argument lists shorter than the library's, grids from
! array sections, and reading back through the module. Prints each call's result with the
! library's messages between them; the test compares the whole output.
program module_checks
  use, intrinsic :: iso_c_binding, only: c_int, c_intptr_t, c_loc, c_ptr, c_size_t
  use k4g
  use say_mod, only: say, say_result
  implicit none
  integer, parameter :: nr = 3, nc = 4
  character(len=16) :: long_names(2)
  character(len=4) :: short_names(1)
  integer :: nl(2), stamps(1)
  real :: big(nr, nc, 6), grid(nr, nc, 3), transposed(nc, nr, 3), level(nr, nc, 1)
  real :: x(nc), y(nr), z(2), subfield(nc, nr, 2, 1)
  type(k4gdataset) :: ds
  logical :: exists
  integer :: i, j, k

  long_names = [character(len=16) :: 'temperature_2m', 'rain rate']
  short_names = ['ab']
  nl = [3, 1]
  stamps = [120000]
  do k = 1, 6
    do j = 1, nc
      do i = 1, nr
        big(i, j, k) = real(100 * k + 10 * j + i)
      end do
    end do
  end do
  level(:, :, 1) = 7.5
  transposed = 0.0

  call say('-- descriptions with lists too short or too long')
  call say_result('nl of 1 for 2 variables', k4gcreate('short.k4g', 1, 2, nr, nc, [3], &
                  long_names, stamps, stamps, 4, 1, [50.0, 5.0, 0.1, 0.1], 2, [0.5, 1.0, 2.0]))
  call say_result('1 name for 2 variables', k4gcreate('short.k4g', 1, 2, nr, nc, nl, &
                  short_names, stamps, stamps, 4, 1, [50.0, 5.0, 0.1, 0.1], 2, [0.5, 1.0, 2.0]))
  call say_result('no time stamps', k4gcreate('short.k4g', 1, 2, nr, nc, nl, long_names, &
                  stamps(1:0), stamps, 4, 1, [50.0, 5.0, 0.1, 0.1], 2, [0.5, 1.0, 2.0]))
  call say_result('4 arguments for projection 2', k4gcreate('short.k4g', 1, 2, nr, nc, nl, &
                  long_names, stamps, stamps, 4, 2, [50.0, 5.0, 0.1, 0.1], 2, [0.5, 1.0, 2.0]))
  call say_result('2 heights for 3 levels', k4gcreate('short.k4g', 1, 2, nr, nc, nl, &
                  long_names, stamps, stamps, 4, 1, [50.0, 5.0, 0.1, 0.1], 2, [0.5, 1.0]))
  call say_result('101 projection arguments', k4gcreate('short.k4g', 1, 2, nr, nc, nl, &
                  long_names, stamps, stamps, 4, 1, [(0.1, i = 1, 101)], 2, [0.5, 1.0, 2.0]))
  inquire (file='short.k4g', exist=exists)
  call say_result('file left by the refused descriptions', merge(1, 0, exists))
  call say_result('write after a refused description', k4gwrite(1, 1, grid))
  call say_result('close', k4gclose())

  call say('-- a dataset with 16-character names and only the arguments in use')
  call say_result('create', k4gcreate('module.k4g', 1, 2, nr, nc, nl, long_names, stamps, &
                  [24100], 4, 1, [50.0, 5.0, 0.1, 0.1], 2, [0.5, 1.0, 2.0]))
  call say_result('units', k4gsetunits(1, 'K'))
  call say_result('1 lowest level for 2 variables', k4gsetlowlev([0]))
  call say_result('transposed grid', k4gwrite(1, 1, transposed))
  call say_result('grid of 6 levels for 3', k4gwrite(1, 1, big))
  call say_result('levels 1, 3 and 5 of a larger array', k4gwrite(1, 1, big(:, :, 1:6:2)))
  call say_result('one level', k4gwrite(1, 2, level))
  call say_result('bad variable', k4gwrite(1, 3, level))
  call say_result('close', k4gclose())

  call say('-- read back')
  call say_result('open a missing file', k4gopen(ds, 'missing.k4g'))
  call say_result('rows of no dataset', k4gnr(ds))
  call say_result('open', k4gopen(ds, 'module.k4g'))
  call check_layout()
  call say_result('steps', k4gnumtimes(ds))
  call say_result('variables', k4gnumvars(ds))
  call say_result('rows', k4gnr(ds))
  call say_result('columns', k4gnc(ds))
  call say('names: "' // k4gvarname(ds, 1) // '" "' // k4gvarname(ds, 2) // '"')
  call say('units: "' // trim(k4gunits(ds, 1)) // '" "' // trim(k4gunits(ds, 2)) // '"')
  call say_result('levels of 1', k4gnl(ds, 1))
  call say_result('levels of 3', k4gnl(ds, 3))
  call say_result('time stamp', k4gtimestamp(ds, 1))
  call say_result('date stamp', k4gdatestamp(ds, 1))
  call say_result('time stamp of step 2', k4gtimestamp(ds, 2))
  call say_result('heights 0.5, 1, 2 km', &
                  merge(1, 0, all([(k4gheight(ds, k), k = 1, 3)] == [0.5, 1.0, 2.0])))
  call say_result('projection arguments 5 to 100 zero', merge(1, 0, all(k4gprojargs(ds) == &
                  [50.0, 5.0, 0.1, 0.1, (0.0, k = 5, K4G_MAX_PROJ_ARGS)])))
  call say_result('vertical arguments 4 to 101 zero', merge(1, 0, all(k4gvertargs(ds) == &
                  [0.5, 1.0, 2.0, (0.0, k = 4, K4G_MAX_VERT_ARGS)])))
  grid = -1.0
  call say_result('read transposed', k4greadgrid(ds, 1, 1, transposed))
  call say_result('read step 2', k4greadgrid(ds, 2, 1, grid))
  call say_result('grid untouched', merge(1, 0, all(grid == -1.0)))
  call say_result('read', k4greadgrid(ds, 1, 1, grid))
  call say_result('levels 1, 3, 5 read back', merge(1, 0, all(grid == big(:, :, 1:6:2))))
  call say_result('smallest, largest', nint(k4gminval(ds, 1)) * 1000 + nint(k4gmaxval(ds, 1)))
  call say_result('read one level', k4greadgrid(ds, 1, 2, level))
  call say_result('level read back', merge(1, 0, all(level == 7.5)))
  call say_result('close', k4gclose(ds))
  call say_result('close again', k4gclose(ds))
  call say_result('variables of a closed dataset', k4gnumvars(ds))

  call say('-- equally spaced heights')
  call say_result('create simple', k4gcreatesimple('simple.k4g', 1, 1, nr, nc, 4, ['h'], stamps, &
                  stamps, 50.0, 0.1, 5.0, 0.1, 0.25, 0.5))
  call say_result('write', k4gwrite(1, 1, big(:, :, 1:4)))
  call say_result('close', k4gclose())
  call say_result('open', k4gopen(ds, 'simple.k4g'))
  call say_result('vertical system', k4gvertical(ds))
  call say_result('level 4 at 1.75 km', merge(1, 0, k4gheight(ds, 4) == 1.75))
  call say_result('level 0', merge(1, 0, k4gheight(ds, 0) == K4G_MISSING_VALUE))
  call say_result('close', k4gclose(ds))

  call say('-- the dump routine with arrays that do not match the sizes')
  x = [0.0, 1.0, 2.0, 3.0]
  y = [0.0, 1.0, 2.0]
  z = [0.1, 0.2]
  subfield = 1.0
  call say_result('field of 4 x 3 x 2 x 1 for 4 x 3 x 3 x 1', k4gdumpstat('dump.k4g', nc, nr, 3, &
                  1, x, y, [0.1, 0.2, 0.3], 0.0, ['th'], subfield))
  call say_result('3 x coordinates', k4gdumpstat('dump.k4g', nc, nr, 2, 1, x(1:3), y, z, 0.0, &
                  ['th'], subfield))
  call say_result('no names', k4gdumpstat('dump.k4g', nc, nr, 2, 1, x, y, z, 0.0, &
                  short_names(1:0), subfield))
  inquire (file='dump.k4g', exist=exists)
  call say_result('file left by the refused dumps', merge(1, 0, exists))
  call say_result('dump with 16-character names', k4gdumpstat('dump.k4g', nc, nr, 2, 1, x, y, z, &
                  0.0, long_names(1:1), subfield))
  call say_result('open', k4gopen(ds, 'dump.k4g'))
  call say('name: "' // k4gvarname(ds, 1) // '"')
  call say_result('close', k4gclose(ds))

contains

  ! The record as the module sees it lies as the C library lays it out.
  subroutine check_layout()
    type(k4gstruct), pointer :: r
    integer(c_intptr_t) :: base
    interface
      integer(c_size_t) function record_size() bind(C, name='k4g_test_record_size')
        import :: c_size_t
      end function record_size
      integer(c_size_t) function record_offset(field) bind(C, name='k4g_test_record_offset')
        import :: c_int, c_size_t
        integer(c_int), value :: field
      end function record_offset
    end interface
    r => k4grecord(ds)
    base = transfer(c_loc(r), base)
    call say_result('record size as in C', merge(1, 0, storage_size(r) / 8 == record_size()))
    call say_result('offsets as in C', merge(1, 0, &
      offset(c_loc(r%TarselGrid), base) == record_offset(1) .and. &
      offset(c_loc(r%VerticalSystem), base) == record_offset(2) .and. &
      offset(c_loc(r%Mode), base) == record_offset(3) .and. &
      offset(c_loc(r%CurPos), base) == record_offset(4) .and. &
      offset(c_loc(r%SumGridSizes), base) == record_offset(5)))
  end subroutine check_layout

  integer(c_size_t) function offset(at, base)
    type(c_ptr), intent(in) :: at
    integer(c_intptr_t), intent(in) :: base
    offset = int(transfer(at, base) - base, c_size_t)
  end function offset

end program module_checks

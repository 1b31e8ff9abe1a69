! The Fortran module k4g: checked interfaces to the Nimbrix dataset library (.k4g files) and to
! the grid dump routine, for models and programs written in Fortran.
!
!     use k4g
!
! Every procedure has an explicit interface: a grid of the wrong kind (double precision for
! real(4)) or rank, or an integer of the wrong kind, is a compile error. Array lengths are
! checked when the call is made: an array shorter than the dataset needs is refused with a
! message instead of being read past its end. Numbers of time steps, variables and levels count
! from 1. Functions answer 1 for success and 0 for failure; the reason is printed as one line on
! standard output (the C library's stream, so that messages keep their order).
!
! Writing, one dataset at a time (the by-reference binding of the C library):
!   k4gcreate(name, numtimes, numvars, nr, nc, nl, varname, timestamp, datestamp,
!             compressmode, projection, proj_args, vertical, vert_args)
!       nl(numvars) levels, varname(numvars) names (any length, 9 characters are kept),
!       timestamp(numtimes) HHMMSS and datestamp(numtimes) YYDDD; proj_args and vert_args hold
!       at least the arguments the projection and the vertical system use and at most
!       K4G_MAX_PROJ_ARGS and K4G_MAX_VERT_ARGS; entries not given are stored as zero.
!   k4gcreatesimple(name, numtimes, numvars, nr, nc, nl, varname, timestamp, datestamp,
!                   northlat, latinc, westlon, loninc, bottomhgt, hgtinc)
!   k4gsetlowlev(lowlev), k4gsetunits(var, units), k4gtarselfile(time, var, file, grid)
!   k4gwrite(time, var, grid)    grid is real(4), shaped (nr, nc, nl(var)), row index fastest
!   k4gclose()
!
! The grid dump routine, one model output time into one complete dataset file:
!   call k4gdump(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, varname, subfield)
!       ends the program with exit status 1 when the dataset cannot be written;
!   status = k4gdumpstat(the same arguments)
!       answers 1 when the dataset is complete and 0 when it is not, the cause printed.
!   subfield is real(4), shaped (snx, sny, snz, nvar), x fastest, the first row the southern one.
!
! Reading, any number of datasets at a time, each held in a type(k4gdataset):
!   k4gopen(dataset, filename), k4gclose(dataset)
!   k4gnumtimes, k4gnumvars, k4gnr, k4gnc, k4gcompressmode, k4gprojection, k4gvertical (dataset)
!   k4gnl, k4glowlev, k4gvarname, k4gunits, k4gminval, k4gmaxval (dataset, var)
!   k4gtimestamp, k4gdatestamp (dataset, time)
!   k4gheight(dataset, level)   height in km of a level of the vertical system, from 1
!   k4gprojargs(dataset), k4gvertargs(dataset)   the stored argument lists
!   k4greadgrid(dataset, time, var, grid)   grid is real(4), shaped (nr, nc, nl(var))
!   k4grecord(dataset)   pointer to the library's record, type(k4gstruct), for reading
module k4g
  use, intrinsic :: iso_c_binding, only: c_associated, c_char, c_f_pointer, c_float, c_int, &
                                         c_null_char, c_null_ptr, c_ptr, c_short, c_size_t
  implicit none
  private

  ! Limits of a dataset.
  integer, parameter, public :: K4G_MAX_VARIABLES = 100
  integer, parameter, public :: K4G_MAX_TIMES = 400
  integer, parameter, public :: K4G_MAX_ROWS = 400
  integer, parameter, public :: K4G_MAX_COLUMNS = 400
  integer, parameter, public :: K4G_MAX_LEVELS = 100
  integer, parameter, public :: K4G_MAX_PROJ_ARGS = 100
  integer, parameter, public :: K4G_MAX_VERT_ARGS = 101
  ! Characters kept of a variable name and of its units.
  integer, parameter, public :: K4G_NAME_LEN = 9
  integer, parameter, public :: K4G_UNITS_LEN = 19

  ! A grid value at or above the threshold is missing; the library stores K4G_MISSING_VALUE.
  real(c_float), parameter, public :: K4G_MISSING_THRESHOLD = 1.0e30_c_float
  real(c_float), parameter, public :: K4G_MISSING_VALUE = 1.0e35_c_float

  ! Vertical coordinate systems.
  integer, parameter, public :: K4G_VERT_GENERIC_LINEAR = 0
  integer, parameter, public :: K4G_VERT_EQUAL_KM = 1
  integer, parameter, public :: K4G_VERT_UNEQUAL_KM = 2
  integer, parameter, public :: K4G_VERT_UNEQUAL_MB = 3

  ! Map projections.
  integer, parameter, public :: K4G_PROJ_GENERIC_LINEAR = 0
  integer, parameter, public :: K4G_PROJ_CYLINDRICAL_EQUIDISTANT = 1
  integer, parameter, public :: K4G_PROJ_LAMBERT_CONFORMAL = 2
  integer, parameter, public :: K4G_PROJ_STEREOGRAPHIC = 3
  integer, parameter, public :: K4G_PROJ_ROTATED_EQUIDISTANT = 4
  integer, parameter, public :: K4G_PROJ_MERCATOR = 5

  ! The library's dataset record as it lies in memory (k4gstruct of k4g.h; the C arrays
  ! [a][b] are (b, a) here). Read it through k4grecord; the library owns it.
  type, bind(C), public :: k4gstruct
    integer(c_int) :: NumTimes, NumVars, Nr, Nc
    integer(c_int) :: Nl(K4G_MAX_VARIABLES), LowLev(K4G_MAX_VARIABLES)
    character(kind=c_char) :: VarName(10, K4G_MAX_VARIABLES)
    character(kind=c_char) :: Units(20, K4G_MAX_VARIABLES)
    integer(c_int) :: TimeStamp(K4G_MAX_TIMES), DateStamp(K4G_MAX_TIMES)
    real(c_float) :: MinVal(K4G_MAX_VARIABLES), MaxVal(K4G_MAX_VARIABLES)
    integer(c_short) :: TarselFile(K4G_MAX_VARIABLES, K4G_MAX_TIMES)
    integer(c_short) :: TarselGrid(K4G_MAX_VARIABLES, K4G_MAX_TIMES)
    integer(c_int) :: VerticalSystem
    real(c_float) :: VertArgs(K4G_MAX_VERT_ARGS)
    integer(c_int) :: Projection
    real(c_float) :: ProjArgs(K4G_MAX_PROJ_ARGS)
    integer(c_int) :: CompressMode
    character(kind=c_char) :: FileVersion(10)
    integer(c_int) :: FileFormat
    integer(c_int) :: FileDesc
    character(kind=c_char) :: Mode
    integer(c_int) :: CurPos, FirstGridPos
    integer(c_int) :: GridSize(K4G_MAX_VARIABLES)
    integer(c_int) :: SumGridSizes
  end type k4gstruct

  ! A dataset open for reading. Close it with k4gclose(dataset).
  type, public :: k4gdataset
    private
    type(c_ptr) :: record = c_null_ptr
  end type k4gdataset

  public :: k4gcreate, k4gcreatesimple, k4gsetlowlev, k4gsetunits, k4gwrite, k4gtarselfile
  public :: k4gclose, k4gdump, k4gdumpstat
  public :: k4gopen, k4greadgrid, k4grecord
  public :: k4gnumtimes, k4gnumvars, k4gnr, k4gnc, k4gcompressmode, k4gprojection, k4gvertical
  public :: k4gnl, k4glowlev, k4gvarname, k4gunits, k4gminval, k4gmaxval
  public :: k4gtimestamp, k4gdatestamp, k4gheight, k4gprojargs, k4gvertargs

  ! k4gclose() ends the dataset being written; k4gclose(dataset) closes one open for reading.
  interface k4gclose
    module procedure close_written, close_read
  end interface k4gclose

  ! Arguments each projection uses, projections 0 to 5.
  integer, parameter :: projection_arg_counts(0:5) = [4, 4, 6, 5, 7, 4]

  ! The shape of the dataset being written, kept from a successful k4gcreate so that grids and
  ! level lists can be checked against it. After a refused k4gcreate the library may or may not
  ! hold a dataset, so nothing is known until the next k4gcreate or k4gclose.
  integer, parameter :: none_open = 0, open_known = 1, open_unknown = 2
  integer :: written_state = none_open
  integer :: written_nr = 0, written_nc = 0, written_numvars = 0
  integer :: written_nl(K4G_MAX_VARIABLES) = 0

  ! The C library: the by-reference binding, the dump routine and the full interface.
  interface
    function c_k4gcreate(name, numtimes, numvars, nr, nc, nl, varname, timestamp, datestamp, &
                         compressmode, projection, proj_args, vertical, vert_args, name_len, &
                         varname_len) bind(C, name='k4gcreate_') result(ok)
      import :: c_char, c_float, c_int, c_size_t
      character(kind=c_char), intent(in) :: name(*), varname(*)
      integer(c_int), intent(in) :: numtimes, numvars, nr, nc, nl(*), timestamp(*), datestamp(*)
      integer(c_int), intent(in) :: compressmode, projection, vertical
      real(c_float), intent(in) :: proj_args(*), vert_args(*)
      integer(c_size_t), value :: name_len, varname_len
      integer(c_int) :: ok
    end function c_k4gcreate

    function c_k4gsetlowlev(lowlev) bind(C, name='k4gsetlowlev_') result(ok)
      import :: c_int
      integer(c_int), intent(in) :: lowlev(*)
      integer(c_int) :: ok
    end function c_k4gsetlowlev

    function c_k4gsetunits(var, units, units_len) bind(C, name='k4gsetunits_') result(ok)
      import :: c_char, c_int, c_size_t
      integer(c_int), intent(in) :: var
      character(kind=c_char), intent(in) :: units(*)
      integer(c_size_t), value :: units_len
      integer(c_int) :: ok
    end function c_k4gsetunits

    function c_k4gwrite(time, var, data) bind(C, name='k4gwrite_') result(ok)
      import :: c_float, c_int
      integer(c_int), intent(in) :: time, var
      real(c_float), intent(in) :: data(*)
      integer(c_int) :: ok
    end function c_k4gwrite

    function c_k4gtarselfile(time, var, tarselfile, tarselgrid) &
        bind(C, name='k4gtarselfile_') result(ok)
      import :: c_int
      integer(c_int), intent(in) :: time, var, tarselfile, tarselgrid
      integer(c_int) :: ok
    end function c_k4gtarselfile

    function c_k4gclose() bind(C, name='k4gclose_') result(ok)
      import :: c_int
      integer(c_int) :: ok
    end function c_k4gclose

    subroutine c_k4gdump(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, varname, &
                         subfield, name_len, varname_len) bind(C, name='k4gdump_')
      import :: c_char, c_float, c_int, c_size_t
      character(kind=c_char), intent(in) :: name(*), varname(*)
      integer(c_int), intent(in) :: snx, sny, snz, nvar
      real(c_float), intent(in) :: sxcoord(*), sycoord(*), szcoord(*), time, subfield(*)
      integer(c_size_t), value :: name_len, varname_len
    end subroutine c_k4gdump

    function c_k4gdumpstat(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, &
                           varname, subfield, name_len, varname_len) &
        bind(C, name='k4gdumpstat_') result(ok)
      import :: c_char, c_float, c_int, c_size_t
      character(kind=c_char), intent(in) :: name(*), varname(*)
      integer(c_int), intent(in) :: snx, sny, snz, nvar
      real(c_float), intent(in) :: sxcoord(*), sycoord(*), szcoord(*), time, subfield(*)
      integer(c_size_t), value :: name_len, varname_len
      integer(c_int) :: ok
    end function c_k4gdumpstat

    function c_k4gopenfile(filename, v) bind(C, name='k4gOpenFile') result(record)
      import :: c_char, c_ptr
      character(kind=c_char), intent(in) :: filename(*)
      type(c_ptr), value :: v
      type(c_ptr) :: record
    end function c_k4gopenfile

    function c_k4gclosefile(v) bind(C, name='k4gCloseFile') result(ok)
      import :: c_int, c_ptr
      type(c_ptr), value :: v
      integer(c_int) :: ok
    end function c_k4gclosefile

    subroutine c_k4gfreestruct(v) bind(C, name='k4gFreeStruct')
      import :: c_ptr
      type(c_ptr), value :: v
    end subroutine c_k4gfreestruct

    function c_k4greadgrid(v, time, var, data) bind(C, name='k4gReadGrid') result(ok)
      import :: c_float, c_int, c_ptr
      type(c_ptr), value :: v
      integer(c_int), value :: time, var
      real(c_float), intent(inout) :: data(*)
      integer(c_int) :: ok
    end function c_k4greadgrid

    function c_puts(text) bind(C, name='puts') result(n)
      import :: c_char, c_int
      character(kind=c_char), intent(in) :: text(*)
      integer(c_int) :: n
    end function c_puts

    subroutine c_exit(status) bind(C, name='exit')
      import :: c_int
      integer(c_int), value :: status
    end subroutine c_exit
  end interface

contains

  ! ---- Messages ---------------------------------------------------------------------------------

  ! One line on the C library's standard output.
  subroutine say(text)
    character(len=*), intent(in) :: text
    integer(c_int) :: ignored
    ignored = c_puts(text // c_null_char)
  end subroutine say

  ! An integer as text, without blanks.
  function str(n) result(text)
    integer, intent(in) :: n
    character(len=:), allocatable :: text
    character(len=12) :: buf
    write (buf, '(i0)') n
    text = trim(buf)
  end function str

  ! "a x b x c" of a shape.
  function shape_text(s) result(text)
    integer, intent(in) :: s(:)
    character(len=:), allocatable :: text
    integer :: i
    text = str(s(1))
    do i = 2, size(s)
      text = text // ' x ' // str(s(i))
    end do
  end function shape_text

  ! True when an array holding have entries is long enough for need entries; the message names
  ! the array otherwise.
  logical function long_enough(caller, what, have, need)
    character(len=*), intent(in) :: caller, what
    integer, intent(in) :: have, need
    long_enough = have >= need
    if (.not. long_enough) then
      call say('Error in ' // caller // ': ' // what // ' has ' // str(have) // &
               ' entries, ' // str(need) // ' are needed')
    end if
  end function long_enough

  ! True when an argument list fits the library's list of capacity entries.
  logical function fits(caller, what, have, capacity)
    character(len=*), intent(in) :: caller, what
    integer, intent(in) :: have, capacity
    fits = have <= capacity
    if (.not. fits) then
      call say('Error in ' // caller // ': ' // what // ' has ' // str(have) // &
               ' entries, at most ' // str(capacity) // ' are stored')
    end if
  end function fits

  ! ---- Writing ----------------------------------------------------------------------------------

  ! Names as the binding reads them: 10 characters apart.
  subroutine pack_names(varname, n, packed)
    character(len=*), intent(in) :: varname(:)
    integer, intent(in) :: n
    character(len=10), intent(out) :: packed(:)
    integer :: i
    do i = 1, n
      packed(i) = varname(i)
    end do
  end subroutine pack_names

  ! Lists of the lengths a description needs, checked before the binding reads them. Counts that
  ! the binding itself refuses (numtimes or numvars below 1) are left for its message.
  logical function description_fits(caller, numtimes, numvars, nl_size, varname_size, &
                                    timestamp_size, datestamp_size)
    character(len=*), intent(in) :: caller
    integer, intent(in) :: numtimes, numvars, nl_size, varname_size
    integer, intent(in) :: timestamp_size, datestamp_size
    description_fits = .true.
    if (numvars > 0) then
      description_fits = long_enough(caller, 'nl', nl_size, numvars) .and. &
                         long_enough(caller, 'varname', varname_size, numvars)
    end if
    if (description_fits .and. numtimes > 0) then
      description_fits = long_enough(caller, 'timestamp', timestamp_size, numtimes) .and. &
                         long_enough(caller, 'datestamp', datestamp_size, numtimes)
    end if
  end function description_fits

  ! Remembers the dataset the library now holds, for the checks of later calls.
  subroutine remember_written(ok, nr, nc, numvars, nl)
    integer(c_int), intent(in) :: ok
    integer, intent(in) :: nr, nc, numvars, nl(:)
    if (ok /= 1) then
      written_state = open_unknown
      return
    end if
    written_state = open_known
    written_nr = nr
    written_nc = nc
    written_numvars = numvars
    written_nl = 0
    written_nl(1:numvars) = nl(1:numvars)
  end subroutine remember_written

  ! True when the shape of the dataset being written is known or no dataset is open (the library
  ! then refuses the call with its own message, reading nothing).
  logical function written_shape_known(caller)
    character(len=*), intent(in) :: caller
    written_shape_known = written_state /= open_unknown
    if (.not. written_shape_known) then
      call say('Error in ' // caller // ': no dataset created: the last k4gcreate failed')
    end if
  end function written_shape_known

  integer function k4gcreate(name, numtimes, numvars, nr, nc, nl, varname, timestamp, &
                             datestamp, compressmode, projection, proj_args, vertical, &
                             vert_args) result(ok)
    character(len=*), intent(in) :: name
    integer(c_int), intent(in) :: numtimes, numvars, nr, nc
    integer(c_int), intent(in) :: nl(:)
    character(len=*), intent(in) :: varname(:)
    integer(c_int), intent(in) :: timestamp(:), datestamp(:)
    integer(c_int), intent(in) :: compressmode, projection
    real(c_float), intent(in) :: proj_args(:)
    integer(c_int), intent(in) :: vertical
    real(c_float), intent(in) :: vert_args(:)
    character(len=*), parameter :: caller = 'k4gcreate'
    character(len=10) :: packed(max(numvars, 0))
    real(c_float) :: pa(K4G_MAX_PROJ_ARGS), va(K4G_MAX_VERT_ARGS)
    integer :: need

    ok = 0
    if (.not. description_fits(caller, numtimes, numvars, size(nl), size(varname), &
                               size(timestamp), size(datestamp))) return
    if (.not. fits(caller, 'proj_args', size(proj_args), K4G_MAX_PROJ_ARGS)) return
    if (.not. fits(caller, 'vert_args', size(vert_args), K4G_MAX_VERT_ARGS)) return
    if (projection >= lbound(projection_arg_counts, 1) .and. &
        projection <= ubound(projection_arg_counts, 1)) then
      if (.not. long_enough(caller, 'proj_args', size(proj_args), &
                            projection_arg_counts(projection))) return
    end if
    need = 0
    if (vertical == K4G_VERT_GENERIC_LINEAR .or. vertical == K4G_VERT_EQUAL_KM) need = 2
    if ((vertical == K4G_VERT_UNEQUAL_KM .or. vertical == K4G_VERT_UNEQUAL_MB) .and. &
        numvars > 0) need = min(maxval(nl(1:numvars)), K4G_MAX_VERT_ARGS)
    if (.not. long_enough(caller, 'vert_args', size(vert_args), need)) return

    call pack_names(varname, numvars, packed)
    pa = 0.0
    pa(1:size(proj_args)) = proj_args
    va = 0.0
    va(1:size(vert_args)) = vert_args
    ok = c_k4gcreate(name, numtimes, numvars, nr, nc, nl, packed, timestamp, datestamp, &
                     compressmode, projection, pa, vertical, va, len(name, c_size_t), &
                     10_c_size_t)
    call remember_written(ok, nr, nc, numvars, nl)
  end function k4gcreate

  integer function k4gcreatesimple(name, numtimes, numvars, nr, nc, nl, varname, timestamp, &
                                   datestamp, northlat, latinc, westlon, loninc, bottomhgt, &
                                   hgtinc) result(ok)
    character(len=*), intent(in) :: name
    integer(c_int), intent(in) :: numtimes, numvars, nr, nc, nl
    character(len=*), intent(in) :: varname(:)
    integer(c_int), intent(in) :: timestamp(:), datestamp(:)
    real(c_float), intent(in) :: northlat, latinc, westlon, loninc, bottomhgt, hgtinc
    integer(c_int) :: levels(max(numvars, 0))

    levels = nl
    ok = k4gcreate(name, numtimes, numvars, nr, nc, levels, varname, timestamp, datestamp, &
                   1_c_int, int(K4G_PROJ_CYLINDRICAL_EQUIDISTANT, c_int), &
                   [northlat, westlon, latinc, loninc], int(K4G_VERT_EQUAL_KM, c_int), &
                   [bottomhgt, hgtinc])
  end function k4gcreatesimple

  ! lowlev holds one lowest level per variable of the dataset being written.
  integer function k4gsetlowlev(lowlev) result(ok)
    integer(c_int), intent(in) :: lowlev(:)
    ok = 0
    if (.not. written_shape_known('k4gsetlowlev')) return
    if (written_state == open_known) then
      if (.not. long_enough('k4gsetlowlev', 'lowlev', size(lowlev), written_numvars)) return
    end if
    ok = c_k4gsetlowlev(lowlev)
  end function k4gsetlowlev

  ! The units of variable var: the text as it stands, up to 19 characters.
  integer function k4gsetunits(var, units) result(ok)
    integer(c_int), intent(in) :: var
    character(len=*), intent(in) :: units
    ok = c_k4gsetunits(var, units, len(units, c_size_t))
  end function k4gsetunits

  ! Writes grid (time, var): nr x nc x nl(var) values, row index fastest.
  integer function k4gwrite(time, var, grid) result(ok)
    integer(c_int), intent(in) :: time, var
    real(c_float), intent(in), contiguous :: grid(:, :, :)
    integer :: want(3)
    ok = 0
    if (.not. written_shape_known('k4gwrite')) return
    if (written_state == open_known .and. var >= 1 .and. var <= written_numvars) then
      want = [written_nr, written_nc, written_nl(var)]
      if (any(shape(grid) /= want)) then
        call say('Error in k4gwrite: grid of ' // shape_text(shape(grid)) // ' values, ' // &
                 'variable ' // str(var) // ' takes ' // shape_text(want))
        return
      end if
    end if
    ok = c_k4gwrite(time, var, grid)
  end function k4gwrite

  ! Archive file and grid numbers of grid (time, var) of the dataset being written.
  integer function k4gtarselfile(time, var, tarselfile, tarselgrid) result(ok)
    integer(c_int), intent(in) :: time, var, tarselfile, tarselgrid
    ok = c_k4gtarselfile(time, var, tarselfile, tarselgrid)
  end function k4gtarselfile

  ! Brings the header of the dataset being written up to date and closes it.
  integer function close_written() result(ok)
    ok = c_k4gclose()
    written_state = none_open
  end function close_written

  ! ---- The grid dump routine --------------------------------------------------------------------

  ! True when the arrays hold what the sizes say; the message names the first that does not.
  logical function dump_arguments_fit(caller, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, &
                                      varname, subfield)
    character(len=*), intent(in) :: caller
    integer(c_int), intent(in) :: snx, sny, snz, nvar
    real(c_float), intent(in) :: sxcoord(:), sycoord(:), szcoord(:)
    character(len=*), intent(in) :: varname(:)
    real(c_float), intent(in) :: subfield(:, :, :, :)
    integer :: want(4)
    dump_arguments_fit = .false.
    want = [snx, sny, snz, nvar]
    if (any(shape(subfield) /= want)) then
      call say('Error in ' // caller // ': subfield of ' // shape_text(shape(subfield)) // &
               ' values, snx x sny x snz x nvar is ' // shape_text(want))
      return
    end if
    dump_arguments_fit = long_enough(caller, 'sxcoord', size(sxcoord), snx) .and. &
                         long_enough(caller, 'sycoord', size(sycoord), sny) .and. &
                         long_enough(caller, 'szcoord', size(szcoord), snz) .and. &
                         long_enough(caller, 'varname', size(varname), nvar)
  end function dump_arguments_fit

  ! Writes one output time as one complete dataset file; ends the program with exit status 1
  ! when the dataset cannot be written (the reason printed first).
  subroutine k4gdump(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, varname, &
                     subfield)
    character(len=*), intent(in) :: name
    integer(c_int), intent(in) :: snx, sny, snz, nvar
    real(c_float), intent(in) :: sxcoord(:), sycoord(:), szcoord(:), time
    character(len=*), intent(in) :: varname(:)
    real(c_float), intent(in), contiguous :: subfield(:, :, :, :)
    character(len=10) :: packed(max(nvar, 0))
    if (.not. dump_arguments_fit('k4gdump', snx, sny, snz, nvar, sxcoord, sycoord, szcoord, &
                                 varname, subfield)) call c_exit(1_c_int)
    call pack_names(varname, nvar, packed)
    call c_k4gdump(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, packed, &
                   subfield, len(name, c_size_t), 10_c_size_t)
  end subroutine k4gdump

  ! As k4gdump, but answers 1 when the dataset is complete and 0 when it is not.
  integer function k4gdumpstat(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, &
                               varname, subfield) result(ok)
    character(len=*), intent(in) :: name
    integer(c_int), intent(in) :: snx, sny, snz, nvar
    real(c_float), intent(in) :: sxcoord(:), sycoord(:), szcoord(:), time
    character(len=*), intent(in) :: varname(:)
    real(c_float), intent(in), contiguous :: subfield(:, :, :, :)
    character(len=10) :: packed(max(nvar, 0))
    ok = 0
    if (.not. dump_arguments_fit('k4gdumpstat', snx, sny, snz, nvar, sxcoord, sycoord, &
                                 szcoord, varname, subfield)) return
    call pack_names(varname, nvar, packed)
    ok = c_k4gdumpstat(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, packed, &
                       subfield, len(name, c_size_t), 10_c_size_t)
  end function k4gdumpstat

  ! ---- Reading ----------------------------------------------------------------------------------

  ! Opens a dataset file for reading (the name with its trailing blanks removed); a dataset
  ! already open in the variable is closed first.
  integer function k4gopen(dataset, filename) result(ok)
    type(k4gdataset), intent(inout) :: dataset
    character(len=*), intent(in) :: filename
    integer :: ignored
    if (c_associated(dataset%record)) ignored = close_read(dataset)
    dataset%record = c_k4gopenfile(trim(filename) // c_null_char, c_null_ptr)
    ok = merge(1, 0, c_associated(dataset%record))
  end function k4gopen

  ! Closes a dataset open for reading and releases its record.
  integer function close_read(dataset) result(ok)
    type(k4gdataset), intent(inout) :: dataset
    ok = 0
    if (.not. c_associated(dataset%record)) then
      call say('Error in k4gclose: no dataset open')
      return
    end if
    ok = c_k4gclosefile(dataset%record)
    call c_k4gfreestruct(dataset%record)
    dataset%record = c_null_ptr
  end function close_read

  ! The library's record of an open dataset (null when none is open).
  function k4grecord(dataset) result(record)
    type(k4gdataset), intent(in) :: dataset
    type(k4gstruct), pointer :: record
    record => null()
    if (c_associated(dataset%record)) call c_f_pointer(dataset%record, record)
  end function k4grecord

  ! The record of an open dataset; null, after a message naming the caller, when none is open.
  function opened(dataset, caller) result(record)
    type(k4gdataset), intent(in) :: dataset
    character(len=*), intent(in) :: caller
    type(k4gstruct), pointer :: record
    record => k4grecord(dataset)
    if (.not. associated(record)) call say('Error in ' // caller // ': no dataset open')
  end function opened

  ! True when n counts from 1 to count; the message names the caller and what n counts.
  logical function in_range(caller, what, n, count)
    character(len=*), intent(in) :: caller, what
    integer, intent(in) :: n, count
    in_range = n >= 1 .and. n <= count
    if (.not. in_range) call say('Error in ' // caller // ': bad ' // what // ' number: ' // str(n))
  end function in_range

  ! The record of an open dataset whose variable var exists, or null after a message.
  function with_variable(dataset, caller, var) result(record)
    type(k4gdataset), intent(in) :: dataset
    character(len=*), intent(in) :: caller
    integer(c_int), intent(in) :: var
    type(k4gstruct), pointer :: record
    record => opened(dataset, caller)
    if (.not. associated(record)) return
    if (.not. in_range(caller, 'variable', var, min(record%NumVars, K4G_MAX_VARIABLES))) &
      record => null()
  end function with_variable

  ! The record of an open dataset whose time step time exists, or null after a message.
  function with_time(dataset, caller, time) result(record)
    type(k4gdataset), intent(in) :: dataset
    character(len=*), intent(in) :: caller
    integer(c_int), intent(in) :: time
    type(k4gstruct), pointer :: record
    record => opened(dataset, caller)
    if (.not. associated(record)) return
    if (.not. in_range(caller, 'time step', time, min(record%NumTimes, K4G_MAX_TIMES))) &
      record => null()
  end function with_time

  ! A zero-terminated text of the record as a blank-padded Fortran text.
  function text_of(chars) result(text)
    character(kind=c_char), intent(in) :: chars(:)
    character(len=size(chars) - 1) :: text
    integer :: i
    text = ' '
    do i = 1, len(text)
      if (chars(i) == c_null_char) exit
      text(i:i) = chars(i)
    end do
  end function text_of

  ! Sizes of an open dataset; 0 when none is open.
  integer function k4gnumtimes(dataset) result(n)
    type(k4gdataset), intent(in) :: dataset
    type(k4gstruct), pointer :: record
    n = 0
    record => opened(dataset, 'k4gnumtimes')
    if (associated(record)) n = record%NumTimes
  end function k4gnumtimes

  integer function k4gnumvars(dataset) result(n)
    type(k4gdataset), intent(in) :: dataset
    type(k4gstruct), pointer :: record
    n = 0
    record => opened(dataset, 'k4gnumvars')
    if (associated(record)) n = record%NumVars
  end function k4gnumvars

  integer function k4gnr(dataset) result(n)
    type(k4gdataset), intent(in) :: dataset
    type(k4gstruct), pointer :: record
    n = 0
    record => opened(dataset, 'k4gnr')
    if (associated(record)) n = record%Nr
  end function k4gnr

  integer function k4gnc(dataset) result(n)
    type(k4gdataset), intent(in) :: dataset
    type(k4gstruct), pointer :: record
    n = 0
    record => opened(dataset, 'k4gnc')
    if (associated(record)) n = record%Nc
  end function k4gnc

  ! Bytes per stored grid point: 1, 2 or 4.
  integer function k4gcompressmode(dataset) result(n)
    type(k4gdataset), intent(in) :: dataset
    type(k4gstruct), pointer :: record
    n = 0
    record => opened(dataset, 'k4gcompressmode')
    if (associated(record)) n = record%CompressMode
  end function k4gcompressmode

  ! K4G_PROJ_* of an open dataset; -1 when none is open.
  integer function k4gprojection(dataset) result(n)
    type(k4gdataset), intent(in) :: dataset
    type(k4gstruct), pointer :: record
    n = -1
    record => opened(dataset, 'k4gprojection')
    if (associated(record)) n = record%Projection
  end function k4gprojection

  ! K4G_VERT_* of an open dataset; -1 when none is open.
  integer function k4gvertical(dataset) result(n)
    type(k4gdataset), intent(in) :: dataset
    type(k4gstruct), pointer :: record
    n = -1
    record => opened(dataset, 'k4gvertical')
    if (associated(record)) n = record%VerticalSystem
  end function k4gvertical

  ! Levels of variable var; 0 for a bad number.
  integer function k4gnl(dataset, var) result(n)
    type(k4gdataset), intent(in) :: dataset
    integer(c_int), intent(in) :: var
    type(k4gstruct), pointer :: record
    n = 0
    record => with_variable(dataset, 'k4gnl', var)
    if (associated(record)) n = record%Nl(var)
  end function k4gnl

  ! Lowest level of variable var in the vertical system, counted from 0; 0 for a bad number.
  integer function k4glowlev(dataset, var) result(n)
    type(k4gdataset), intent(in) :: dataset
    integer(c_int), intent(in) :: var
    type(k4gstruct), pointer :: record
    n = 0
    record => with_variable(dataset, 'k4glowlev', var)
    if (associated(record)) n = record%LowLev(var)
  end function k4glowlev

  ! Name of variable var, blank-padded; blanks for a bad number.
  function k4gvarname(dataset, var) result(name)
    type(k4gdataset), intent(in) :: dataset
    integer(c_int), intent(in) :: var
    character(len=K4G_NAME_LEN) :: name
    type(k4gstruct), pointer :: record
    name = ' '
    record => with_variable(dataset, 'k4gvarname', var)
    if (associated(record)) name = text_of(record%VarName(:, var))
  end function k4gvarname

  ! Units of variable var, blank-padded; blanks for a bad number.
  function k4gunits(dataset, var) result(units)
    type(k4gdataset), intent(in) :: dataset
    integer(c_int), intent(in) :: var
    character(len=K4G_UNITS_LEN) :: units
    type(k4gstruct), pointer :: record
    units = ' '
    record => with_variable(dataset, 'k4gunits', var)
    if (associated(record)) units = text_of(record%Units(:, var))
  end function k4gunits

  ! Smallest and largest value written of variable var; K4G_MISSING_VALUE for a bad number.
  real(c_float) function k4gminval(dataset, var) result(x)
    type(k4gdataset), intent(in) :: dataset
    integer(c_int), intent(in) :: var
    type(k4gstruct), pointer :: record
    x = K4G_MISSING_VALUE
    record => with_variable(dataset, 'k4gminval', var)
    if (associated(record)) x = record%MinVal(var)
  end function k4gminval

  real(c_float) function k4gmaxval(dataset, var) result(x)
    type(k4gdataset), intent(in) :: dataset
    integer(c_int), intent(in) :: var
    type(k4gstruct), pointer :: record
    x = K4G_MISSING_VALUE
    record => with_variable(dataset, 'k4gmaxval', var)
    if (associated(record)) x = record%MaxVal(var)
  end function k4gmaxval

  ! Time of day (HHMMSS) and date (YYDDD) of time step time; -1 for a bad number.
  integer function k4gtimestamp(dataset, time) result(n)
    type(k4gdataset), intent(in) :: dataset
    integer(c_int), intent(in) :: time
    type(k4gstruct), pointer :: record
    n = -1
    record => with_time(dataset, 'k4gtimestamp', time)
    if (associated(record)) n = record%TimeStamp(time)
  end function k4gtimestamp

  integer function k4gdatestamp(dataset, time) result(n)
    type(k4gdataset), intent(in) :: dataset
    integer(c_int), intent(in) :: time
    type(k4gstruct), pointer :: record
    n = -1
    record => with_time(dataset, 'k4gdatestamp', time)
    if (associated(record)) n = record%DateStamp(time)
  end function k4gdatestamp

  ! Height in km of level level (from 1) of the vertical system: for equally spaced systems the
  ! bottom plus level - 1 increments, otherwise the stored height (pressure levels are stored as
  ! heights too). Variable var occupies levels k4glowlev + 1 to k4glowlev + k4gnl. Missing
  ! (K4G_MISSING_VALUE) for a level outside 1 to K4G_MAX_LEVELS or an unknown system.
  real(c_float) function k4gheight(dataset, level) result(h)
    type(k4gdataset), intent(in) :: dataset
    integer(c_int), intent(in) :: level
    type(k4gstruct), pointer :: record
    h = K4G_MISSING_VALUE
    record => opened(dataset, 'k4gheight')
    if (.not. associated(record)) return
    if (.not. in_range('k4gheight', 'level', level, K4G_MAX_LEVELS)) return
    select case (record%VerticalSystem)
    case (K4G_VERT_GENERIC_LINEAR, K4G_VERT_EQUAL_KM)
      h = record%VertArgs(1) + real(level - 1, c_float) * record%VertArgs(2)
    case (K4G_VERT_UNEQUAL_KM, K4G_VERT_UNEQUAL_MB)
      h = record%VertArgs(level)
    case default
      call say('Error in k4gheight: unknown vertical system ' // str(record%VerticalSystem))
    end select
  end function k4gheight

  ! The stored projection and vertical arguments; missing values when no dataset is open.
  function k4gprojargs(dataset) result(args)
    type(k4gdataset), intent(in) :: dataset
    real(c_float) :: args(K4G_MAX_PROJ_ARGS)
    type(k4gstruct), pointer :: record
    args = K4G_MISSING_VALUE
    record => opened(dataset, 'k4gprojargs')
    if (associated(record)) args = record%ProjArgs
  end function k4gprojargs

  function k4gvertargs(dataset) result(args)
    type(k4gdataset), intent(in) :: dataset
    real(c_float) :: args(K4G_MAX_VERT_ARGS)
    type(k4gstruct), pointer :: record
    args = K4G_MISSING_VALUE
    record => opened(dataset, 'k4gvertargs')
    if (associated(record)) args = record%VertArgs
  end function k4gvertargs

  ! Reads grid (time, var) into grid, shaped (nr, nc, nl(var)), row index fastest; the grid is
  ! left as it was when the read fails.
  integer function k4greadgrid(dataset, time, var, grid) result(ok)
    type(k4gdataset), intent(in) :: dataset
    integer(c_int), intent(in) :: time, var
    real(c_float), intent(inout), contiguous :: grid(:, :, :)
    type(k4gstruct), pointer :: record
    integer :: want(3)
    ok = 0
    record => with_variable(dataset, 'k4greadgrid', var)
    if (.not. associated(record)) return
    if (.not. in_range('k4greadgrid', 'time step', time, min(record%NumTimes, K4G_MAX_TIMES))) &
      return
    want = [record%Nr, record%Nc, record%Nl(var)]
    if (any(shape(grid) /= want)) then
      call say('Error in k4greadgrid: grid of ' // shape_text(shape(grid)) // ' values, ' // &
               'variable ' // str(var) // ' takes ' // shape_text(want))
      return
    end if
    ok = c_k4greadgrid(dataset%record, time - 1_c_int, var - 1_c_int, grid)
  end function k4greadgrid

end module k4g

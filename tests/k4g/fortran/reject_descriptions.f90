! Hands k4gcreate and k4gcreatesimple one spoiled description per check, from a valid one each
! time, and prints each case, the library's message and the result. Nothing may be created.
program reject_descriptions
  use say_mod, only: say, say_result
  implicit none
  integer k4gcreate, k4gcreatesimple
  external k4gcreate, k4gcreatesimple

  character*80 name
  character*10 varname(3)
  integer nl(3), times(2), dates(2)
  real proj_args(100), vert_args(101)
  integer numtimes, numvars, nr, nc, compressmode, projection, vertical
  real, parameter :: unset = 1.0e30

  call reset()
  numtimes = 0
  call try('numtimes 0')

  call reset()
  numvars = 0
  nr = 1
  call try('numvars 0 and nr 1')

  call reset()
  nr = 1
  call try('nr 1')

  call reset()
  nc = 1
  call try('nc 1')

  call reset()
  nl(2) = 0
  call try('nl(2) 0')

  call reset()
  nl(3) = -1
  varname(1) = ' '
  call try('nl(3) -1 and varname(1) blank')

  call reset()
  varname(2) = ' '
  call try('varname(2) blank')

  call reset()
  times(2) = -1
  call try('times(2) -1')

  call reset()
  times(2) = -1
  dates(1) = -1
  call try('times(2) -1 and dates(1) -1')

  call reset()
  compressmode = 3
  call try('compressmode 3')

  call reset()
  projection = 0
  proj_args(3) = unset
  call try('projection 0, proj_args(3) unset')

  call reset()
  proj_args(1) = unset
  call try('projection 1, proj_args(1) unset')

  call reset()
  proj_args(2) = unset
  call try('projection 1, proj_args(2) unset')

  call reset()
  proj_args(3) = unset
  call try('projection 1, proj_args(3) unset')

  call reset()
  proj_args(4) = unset
  call try('projection 1, proj_args(4) unset')

  call reset()
  projection = 2
  proj_args(6) = unset
  call try('projection 2, proj_args(6) unset')

  call reset()
  projection = 3
  proj_args(5) = unset
  call try('projection 3, proj_args(5) unset')

  call reset()
  projection = 4
  proj_args(7) = unset
  call try('projection 4, proj_args(7) unset')

  call reset()
  projection = 5
  proj_args(2) = unset
  call try('projection 5, proj_args(2) unset')

  call reset()
  projection = 6
  call try('projection 6')

  call reset()
  vertical = 0
  vert_args(1) = unset
  call try('vertical 0, vert_args(1) unset')

  call reset()
  vert_args(2) = unset
  call try('vertical 1, vert_args(2) unset')

  call reset()
  vertical = 2
  nl = (/5, 8, 1/)
  vert_args(1:7) = (/1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0/)
  vert_args(8) = unset
  call try('vertical 2, levels 5 8 1, vert_args(8) unset')

  call reset()
  vertical = 3
  vert_args(2) = unset
  call try('vertical 3, vert_args(2) unset')

  call reset()
  vertical = 4
  call try('vertical 4')

  call reset()
  call say('k4gcreatesimple latinc unset')
  call say_result('result', k4gcreatesimple(name, numtimes, numvars, nr, nc, nl(1), varname, &
                                            times, dates, 36.0, unset, -100.0, 0.2, 0.5, 0.25))

  call reset()
  call say('k4gcreatesimple hgtinc unset')
  call say_result('result', k4gcreatesimple(name, numtimes, numvars, nr, nc, nl(1), varname, &
                                            times, dates, 36.0, 0.1, -100.0, 0.2, 0.5, unset))
  call say('done')

contains

  ! A description that passes every check.
  subroutine reset()
    name = 'rejected.k4g'
    numtimes = 2
    numvars = 3
    nr = 4
    nc = 5
    nl = (/2, 3, 1/)
    varname(1) = 'temp'
    varname(2) = 'wind'
    varname(3) = 'rain'
    times = (/0, 10000/)
    dates = (/99001, 99001/)
    compressmode = 1
    projection = 1
    proj_args = 0.0
    proj_args(1:4) = (/40.0, -105.0, 0.5, 0.5/)
    vertical = 1
    vert_args = 0.0
    vert_args(1:2) = (/0.0, 1.0/)
  end subroutine reset

  subroutine try(what)
    character(*), intent(in) :: what
    call say('k4gcreate '//what)
    call say_result('result', k4gcreate(name, numtimes, numvars, nr, nc, nl, varname, times, &
                                        dates, compressmode, projection, proj_args, vertical, &
                                        vert_args))
  end subroutine try

end program reject_descriptions

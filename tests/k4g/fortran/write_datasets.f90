! Writes two datasets as a Fortran program would: full.k4g through k4gcreate (4-byte values,
! Mercator grid, pressure levels) and simple.k4g through k4gcreatesimple (1-byte values), each
! with units and lowest levels, every grid written and the file closed. The test reads them back.
program write_datasets
  use say_mod, only: say, say_result
  implicit none
  integer k4gcreate, k4gcreatesimple, k4gsetlowlev, k4gsetunits, k4gwrite, k4gtarselfile
  integer k4gclose

  character*80 name
  character*10 varname(3)
  character*20 units
  integer nl(3), lowlev(3), times(2), dates(2)
  real proj_args(100), vert_args(101)
  integer numtimes, numvars, nr, nc, compressmode, projection, vertical

  ! The simple dataset's name fills its whole field: no blank ends it.
  character*10 sname
  character*10 snames(2)
  integer stimes(3), sdates(3), slowlev(2)
  integer snumtimes, snumvars, snr, snc, snl

  real, allocatable :: grid(:)
  integer it, iv, ir, ic, il, ires
  character*40 label

  name = 'full.k4g'
  numtimes = 2
  numvars = 3
  nr = 4
  nc = 5
  nl = (/2, 3, 1/)
  varname(1) = 'temp'
  varname(2) = 'abcdefghij'
  varname(3) = 'q v'
  times = (/120000, 123000/)
  dates = (/99001, 99001/)
  compressmode = 4
  projection = 5
  proj_args = 0.0
  proj_args(1:4) = (/40.0, -105.0, 2.5, 3.0/)
  vertical = 3
  vert_args = 0.0
  vert_args(1:6) = (/1000.0, 925.0, 850.0, 700.0, 500.0, 300.0/)

  ires = k4gcreate(name, numtimes, numvars, nr, nc, nl, varname, times, dates, &
                   compressmode, projection, proj_args, vertical, vert_args)
  call say_result('k4gcreate full.k4g', ires)
  ires = k4gsetunits(1, 'K')
  call say_result('k4gsetunits 1', ires)
  units = 'g/kg'
  ires = k4gsetunits(2, units)
  call say_result('k4gsetunits 2', ires)
  lowlev = (/0, 1, 3/)
  ires = k4gsetlowlev(lowlev)
  call say_result('k4gsetlowlev', ires)

  do it = 1, numtimes
    do iv = 1, numvars
      allocate (grid(nr*nc*nl(iv)))
      do il = 1, nl(iv)
        do ic = 1, nc
          do ir = 1, nr
            grid(ir + nr*((ic - 1) + nc*(il - 1))) = &
              real(10000*iv + 1000*it + 100*il + 10*ic + ir)
          end do
        end do
      end do
      if (it == 2 .and. iv == 1) grid(1) = 1.0e35
      ires = k4gwrite(it, iv, grid)
      write (label, '(a,i0,a,i0)') 'k4gwrite ', it, ' ', iv
      call say_result(trim(label), ires)
      deallocate (grid)
    end do
  end do

  allocate (grid(nr*nc*nl(1)))
  grid = 0.0
  ires = k4gwrite(3, 1, grid)
  call say_result('k4gwrite 3 1', ires)
  ires = k4gwrite(1, 4, grid)
  call say_result('k4gwrite 1 4', ires)
  deallocate (grid)
  ires = k4gtarselfile(2, 3, 11, 12)
  call say_result('k4gtarselfile 2 3', ires)
  ires = k4gtarselfile(3, 1, 11, 12)
  call say_result('k4gtarselfile 3 1', ires)
  ires = k4gclose()
  call say_result('k4gclose', ires)
  ires = k4gclose()
  call say_result('k4gclose again', ires)

  sname = 'simple.k4g'
  snumtimes = 3
  snumvars = 2
  snr = 3
  snc = 2
  snl = 4
  snames(1) = 'u'
  snames(2) = 'v'
  stimes = (/0, 10000, 20000/)
  sdates = (/1, 1, 1/)
  ires = k4gcreatesimple(sname, snumtimes, snumvars, snr, snc, snl, snames, stimes, sdates, &
                         36.0, 0.1, -100.0, 0.2, 0.5, 0.25)
  call say_result('k4gcreatesimple simple.k4g', ires)
  ires = k4gsetunits(2, 'm/s')
  call say_result('k4gsetunits 2', ires)
  slowlev = (/0, 2/)
  ires = k4gsetlowlev(slowlev)
  call say_result('k4gsetlowlev', ires)

  allocate (grid(snr*snc*snl))
  do it = 1, snumtimes
    do iv = 1, snumvars
      do il = 1, snl
        do ic = 1, snc
          do ir = 1, snr
            grid(ir + snr*((ic - 1) + snc*(il - 1))) = &
              0.5*real(ir) + real(ic + 10*il + 100*iv + it)
          end do
        end do
      end do
      ires = k4gwrite(it, iv, grid)
      write (label, '(a,i0,a,i0)') 'k4gwrite ', it, ' ', iv
      call say_result(trim(label), ires)
    end do
  end do
  deallocate (grid)
  ires = k4gclose()
  call say_result('k4gclose', ires)
  call say('done')
end program write_datasets

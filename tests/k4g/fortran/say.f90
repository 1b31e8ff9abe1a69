! Output of the test programs. C stdio, where the library prints its messages, is flushed before
! every line of the program's own, so both reach a pipe in the order they were written.
module say_mod
  use iso_c_binding, only: c_int, c_ptr, c_null_ptr
  implicit none
  private
  public :: say, say_result

  interface
    integer(c_int) function c_fflush(stream) bind(c, name='fflush')
      import :: c_int, c_ptr
      type(c_ptr), value :: stream
    end function c_fflush
  end interface

contains

  subroutine say(text)
    character(*), intent(in) :: text
    if (c_fflush(c_null_ptr) /= 0) stop 2
    write (*, '(a)') trim(text)
    flush (6)
  end subroutine say

  ! One line: what was called and the result it gave.
  subroutine say_result(label, ires)
    character(*), intent(in) :: label
    integer, intent(in) :: ires
    character(len=120) :: line
    write (line, '(a,a,i0)') label, ': ', ires
    call say(line)
  end subroutine say_result

end module say_mod

/* Size and field offsets of the library's record, for the Fortran module's copy of its layout. */
#include <stddef.h>

#include "k4g/k4g.h"

size_t k4g_test_record_size(void);
size_t k4g_test_record_offset(int field);

size_t k4g_test_record_size(void) { return sizeof(k4gstruct); }

size_t k4g_test_record_offset(int field) {
  switch (field) {
    case 1:
      return offsetof(k4gstruct, TarselGrid);
    case 2:
      return offsetof(k4gstruct, VerticalSystem);
    case 3:
      return offsetof(k4gstruct, Mode);
    case 4:
      return offsetof(k4gstruct, CurPos);
    default:
      return offsetof(k4gstruct, SumGridSizes);
  }
}

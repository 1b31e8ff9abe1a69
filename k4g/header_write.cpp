// Header writer and grid positions: placeholder until it is written; every call fails.
#include <cstddef>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

namespace k4g::detail {
int write_k4g_header(k4gstruct *) { return 0; }
int write_tag(k4gstruct *, int, int, int) { return 0; }
off_t ltell(int) { return 0; }
int grid_position(const k4gstruct *, int, int) { return 0; }
}  // namespace k4g::detail

// Legacy nimpak reader: placeholder until it is written; every call fails.
#include <cstddef>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

namespace k4g::detail {
int read_comp_header(int, k4gstruct *) { return 0; }
int read_comp_grid(k4gstruct *, int, int, float *, float *, void *) { return 0; }
}  // namespace k4g::detail
extern "C" {
int k4gGetTarselgrid(const k4gstruct *, int, int, int *, int *) { return 0; }
int k4gSetTarselgrid(k4gstruct *, int, int, int, int) { return 0; }
}

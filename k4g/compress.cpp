// Grid compression: placeholder until it is written; every call fails.
#include <cstddef>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

namespace k4g::detail {
void compute_ga_gb(int, int, int, const float *, int, float *, float *, float *, float *) {}
}  // namespace k4g::detail
extern "C" {
void k4gCompressGrid(int, int, int, int, const float *, void *, float *, float *, float *, float *) {}
void k4gDecompressGrid(int, int, int, int, const void *, const float *, const float *, float *) {}
int k4gSizeofGrid(const k4gstruct *, int, int) { return 0; }
}

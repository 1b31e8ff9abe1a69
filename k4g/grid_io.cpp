// Create, write, read and close: placeholder until it is written; every call fails.
#include <cstddef>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

extern "C" {
int k4gCreateFile(const char *, k4gstruct *) { return 0; }
int k4gWriteGrid(k4gstruct *, int, int, const float *) { return 0; }
int k4gWriteCompressedGrid(const k4gstruct *, int, int, const float *, const float *, const void *) { return 0; }
int k4gCloseFile(k4gstruct *) { return 0; }
int k4gReadCompressedGrid(k4gstruct *, int, int, float *, float *, void *) { return 0; }
int k4gReadGrid(k4gstruct *, int, int, float *) { return 0; }
}

// Fortran binding: placeholder until it is written; every call fails.
#include <cstddef>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"
#include "k4g/k4g_fortran.h"

extern "C" {
int k4gcreate_(const char *, const int *, const int *, const int *, const int *, const int *, const char *, const int *, const int *, const int *, const int *, const float *, const int *, const float *, size_t, size_t) { return 0; }
int k4gcreatesimple_(const char *, const int *, const int *, const int *, const int *, const int *, const char *, const int *, const int *, const float *, const float *, const float *, const float *, const float *, const float *, size_t, size_t) { return 0; }
int k4gsetlowlev_(const int *) { return 0; }
int k4gsetunits_(const int *, const char *, size_t) { return 0; }
int k4gwrite_(const int *, const int *, const float *) { return 0; }
int k4gtarselfile_(const int *, const int *, const int *, const int *) { return 0; }
int k4gclose_(void) { return 0; }
}

// The grid dump routine: placeholder until it is written; it fails like a library failure.
#include "dump/k4gdump.h"

#include <cstdlib>

extern "C" void k4gdump_(const char *, const int *, const int *, const int *, const int *,
                         const float *, const float *, const float *, const float *, const char *,
                         const float *, size_t, size_t) {
  std::exit(1);
}

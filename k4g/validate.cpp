// Dataset validation: placeholder until it is written; every call fails.
#include <cstddef>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

extern "C" int k4gVerifyStruct(const k4gstruct *) { return 0; }

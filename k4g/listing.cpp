// Dataset listing: placeholder until it is written; every call fails.
#include <cstddef>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

extern "C" void k4gPrintStruct(const k4gstruct *) {}

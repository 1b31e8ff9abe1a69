// Opening files and reading headers: placeholder until it is written; every call fails.
#include <cstddef>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

namespace k4g::detail {
int read_k4g_header(k4gstruct *) { return 0; }
}  // namespace k4g::detail
extern "C" {
k4gstruct *k4gOpenFile(const char *, k4gstruct *) { return nullptr; }
k4gstruct *k4gUpdateFile(const char *, k4gstruct *) { return nullptr; }
}

// The dump routine called with one output time of the converter's loop.
#pragma once

#include "converter/settings.hpp"
#include "converter/time_loop.hpp"
#include "dump/k4gdump.h"

namespace zel2k4g {

inline void dump_with_k4gdump(const dump_request &r) {
  k4gdump_(r.outfile.data(), &r.snx, &r.sny, &r.snz, &r.nvar, r.sxcoord, r.sycoord, r.szcoord,
           &r.time, r.varnames.data(), r.subfield, r.outfile.size(), varname_length);
}

}  // namespace zel2k4g

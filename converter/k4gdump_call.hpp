// The dump routine called with one output time of the converter's loop.
#pragma once

#include "converter/run_failure.hpp"
#include "converter/settings.hpp"
#include "converter/time_loop.hpp"
#include "dump/k4gdump.h"

namespace zel2k4g {

// A dataset the dump routine could not write ends the run with status 1 after its messages.
inline void dump_with_k4gdump(const dump_request &r) {
  if (k4gdumpstat_(r.outfile.data(), &r.snx, &r.sny, &r.snz, &r.nvar, r.sxcoord, r.sycoord,
                   r.szcoord, &r.time, r.varnames.data(), r.subfield, r.outfile.size(),
                   varname_length) == 0) {
    throw run_failure({}, exit_library);
  }
}

}  // namespace zel2k4g

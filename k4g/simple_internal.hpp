// The simple writing interface's one open dataset, shared with the Fortran binding (which sets
// archive numbers on it directly). Not installed; tests may include it.
#pragma once

#include "k4g/k4g.h"

namespace k4g::detail {

// The dataset the simple interface is writing, or null when none is open.
k4gstruct *simple_dataset();

// How the simple interface obtains a new record: k4gNewStruct, unless a test puts a failing
// allocator here to see k4gCreate cope with exhausted memory.
using new_record_fn = k4gstruct *(*)();
new_record_fn &simple_new_record();

}  // namespace k4g::detail

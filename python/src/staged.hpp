// The publishing of a finished file, for Python: k4g._k4g.StagedFile.
#pragma once

#include <pybind11/pybind11.h>

namespace k4gpy {

// Adds the class StagedFile to the module.
void bind_staged_file(pybind11::module_ &m);

}  // namespace k4gpy

// The header as one Python type, k4g.Header: the record's fields by name, read from a file or
// given to describe a dataset to write. Its fields are one table (header.cpp); a new field is
// one line there, and k4g.Dataset, k4g.write and the netCDF code see it by its name.
#pragma once

#include <pybind11/pybind11.h>

#include "k4g/k4g.h"

namespace k4gpy_header {

namespace py = pybind11;

// Arguments each projection takes, by number.
inline constexpr int projection_args[] = {4, 4, 6, 5, 7, 4};

// The record a header argument describes, checked once as it enters: a Header, or a mapping of
// its fields (the file's own fields, which a caller does not give, are ignored).
k4gstruct entering(const py::object &header);

// Binds k4g.Header into the module.
void bind(py::module_ &m);

}  // namespace k4gpy_header

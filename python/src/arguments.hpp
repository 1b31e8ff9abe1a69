// Arguments from Python checked where they enter the binding, in Python's terms: integers as
// numpy takes indexes, real numbers as values, texts, sequences, paths as Python's open takes
// them; and the exceptions the binding raises.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace k4gpy_args {

namespace py = pybind11;

// A value as a message shows it: "1.5 (float)".
std::string shown(py::handle x);
// An integer as numpy takes an index (int, numpy's integers, anything with __index__; not
// bool, float or str): TypeError naming what otherwise, k4g.OutOfRange beyond 64 bits.
long long integer(py::handle x, const std::string &what);
// The same within 32 bits, ValueError otherwise.
int int32(py::handle x, const std::string &what);
// A finite real number (Python's or numpy's, not bool, complex or str) that a 32-bit float
// holds.
float real(py::handle x, const std::string &what);
// A text: str (stored as UTF-8) or bytes (as they are).
std::string text(py::handle x, const std::string &what);
// The items of a sequence (a list, a tuple, an array), not of a text.
std::vector<py::object> items(py::handle x, const std::string &what);
// A path as Python's open takes it (str, bytes, os.PathLike; a str with surrogate escapes) as
// the file system's bytes; ValueError for an embedded NUL.
std::string fs_path(py::handle path);
// The file system's bytes of a path as os.fsdecode shows them.
py::str fs_text(const std::string &path);

// k4g.Error, and k4g.OutOfRange (an IndexError too) raised for std::out_of_range, with the
// translation of the binding's own exceptions.
void bind_errors(py::module_ &m);

}  // namespace k4gpy_args

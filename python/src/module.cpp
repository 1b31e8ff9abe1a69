// The extension module k4g._k4g: the dataset library's reader and writer for Python. Every byte
// of a dataset file is read and written by the library; this module hands its header to Python
// as one type (Header), reads grids straight into numpy arrays and writes numpy arrays. What
// comes from Python (paths, headers, indexes, grids) is checked here, where it enters, and
// refused in Python's terms.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "python/src/arguments.hpp"
#include "python/src/core.hpp"
#include "python/src/header.hpp"
#include "python/src/staged.hpp"

namespace py = pybind11;

namespace {

using float_array = py::array_t<float, py::array::forcecast>;

// A grid array of shape (nl, nr, nc), newly made or the caller's out checked and reused, and
// where the library writes its values: its order is (level, column, row), and the array handed
// back is a view of it as (level, y, x) with y the row.
py::array grid_array(const py::object &out, py::ssize_t nl, py::ssize_t nr, py::ssize_t nc,
                     float *&data) {
  const auto f = static_cast<py::ssize_t>(sizeof(float));
  if (out.is_none()) {
    py::array_t<float> fresh({nl, nc, nr});
    data = fresh.mutable_data();
    return fresh.attr("transpose")(0, 2, 1);
  }
  py::array grid = py::array::ensure(out);
  const bool fits = grid && grid.dtype().is(py::dtype::of<float>()) && grid.writeable() &&
                    grid.ndim() == 3 && grid.shape(0) == nl && grid.shape(1) == nr &&
                    grid.shape(2) == nc && grid.strides(0) == nr * nc * f && grid.strides(1) == f &&
                    grid.strides(2) == nr * f;
  if (!fits) {
    throw py::value_error("out: a writeable float32 array (" + std::to_string(nl) + ", " +
                          std::to_string(nr) + ", " + std::to_string(nc) +
                          ") laid out as read() gives it expected");
  }
  data = static_cast<float *>(grid.mutable_data());
  return grid;
}

// What missing values read as: NaN for None or a NaN, else a real number that a float holds.
float missing_value(const py::object &missing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  if (missing.is_none()) return nan;
  const bool floating = PyFloat_Check(missing.ptr()) ||
                        py::isinstance(missing, py::module_::import("numpy").attr("floating"));
  if (floating && std::isnan(missing.cast<double>())) return nan;
  return k4gpy_args::real(missing, "missing");
}

// The grid of variable var at step time (both from 0, a negative time from the end), checked
// once: integers as numpy takes indexes, inside the dataset.
py::array read_grid(k4gpy::dataset &d, const py::object &var, const py::object &time,
                    const py::object &out, const py::object &missing) {
  const k4gpy::grid_index g =
      d.index(k4gpy_args::integer(var, "variable index"), k4gpy_args::integer(time, "time index"));
  const k4gstruct &v = d.header();
  const float fill = missing_value(missing);
  float *data = nullptr;
  py::array grid = grid_array(out, v.Nl[g.var()], v.Nr, v.Nc, data);
  {
    py::gil_scoped_release unlocked;
    d.read(g, data, fill);
  }
  return grid;
}

// One grid that grids(time, var) gave: real numbers of the shape the header describes.
k4gpy::grid_view checked_grid(const py::object &given, const k4gstruct &v, int time, int var,
                              float_array &held) {
  const std::string which =
      "grid of variable " + std::to_string(var) + " at time " + std::to_string(time);
  const py::array a = py::array::ensure(given);
  if (!a) throw py::type_error(which + ": an array expected, not " + k4gpy_args::shown(given));
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u') {
    throw py::type_error(which + ": real numbers expected, not " +
                         py::str(a.dtype()).cast<std::string>());
  }
  held = float_array::ensure(a);
  if (!held) throw py::error_already_set();
  const py::ssize_t nl = v.Nl[var];
  if (held.ndim() != 3 || held.shape(0) != nl || held.shape(1) != v.Nr || held.shape(2) != v.Nc) {
    throw py::value_error(which + ": shape (" + std::to_string(nl) + ", " + std::to_string(v.Nr) +
                          ", " + std::to_string(v.Nc) + ") expected");
  }
  k4gpy::grid_view g;
  g.data = held.data();
  for (int i = 0; i < 3; ++i) g.stride[i] = held.strides(i) / py::ssize_t{sizeof(float)};
  return g;
}

// grids(time, var), both from 0, gives each grid as an array of (level, y, x), asked for one
// after another; one is held at a time.
void write_dataset(const py::object &path, const py::object &header, const py::function &grids) {
  const std::string name = k4gpy_args::fs_path(path);
  const k4gstruct v = k4gpy_header::entering(header);
  float_array current;
  k4gpy::write(name, v, [&](int time, int var) {
    return checked_grid(grids(time, var), v, time, var, current);
  });
}

// An integer argument of a conversion, within 32 bits.
template <int (*convert)(int)>
int converted(const py::object &x, const char *what) {
  return convert(k4gpy_args::int32(x, what));
}

void bind_file(py::module_ &m) {
  py::class_<k4gpy::dataset>(m, "File", "A dataset file open for reading (k4g.open wraps it).")
      .def(py::init([](const py::object &path) {
             return std::make_unique<k4gpy::dataset>(k4gpy_args::fs_path(path));
           }),
           py::arg("path"))
      .def_property_readonly(
          "path", [](const k4gpy::dataset &d) { return k4gpy_args::fs_text(d.path()); },
          "The path as given, decoded as os.fsdecode decodes it.")
      .def_property_readonly(
          "header", [](const k4gpy::dataset &d) { return d.header(); },
          "The header (a Header, copied from the open file).")
      .def_property_readonly("warnings", &k4gpy::dataset::warnings,
                             "What the library said on opening that did not stop it.")
      .def_property_readonly("closed", &k4gpy::dataset::closed)
      .def("close", &k4gpy::dataset::close, "Closes the file; reads then raise ValueError.")
      .def("read", &read_grid, py::arg("var"), py::arg("time"), py::arg("out") = py::none(),
           py::arg("missing") = py::none(),
           "The grid of variable index var at step time (a negative time counts from the end) "
           "as a float32 array (level, y, x), missing values NaN (or missing, a real number, "
           "stored in the same pass); out, an array an earlier read gave for a grid of the same "
           "shape, is filled "
           "again instead of a new one.");
}

void bind_functions(py::module_ &m) {
  m.def(
      "recognise", [](const py::object &p) { return k4gpy::recognise(k4gpy_args::fs_path(p)); },
      py::arg("path"),
      "Whether the library takes the file at path for a dataset file, damaged or not.");
  m.def("write", &write_dataset, py::arg("path"), py::arg("header"), py::arg("grids"),
        "Writes the dataset header describes at path, each grid(time, var) an array (level, "
        "y, x), published under path only once complete.");
  m.def(
      "validation_problems",
      [](const py::object &h) { return k4gpy::validation_problems(k4gpy_header::entering(h)); },
      py::arg("header"), "Every problem the library's validation finds, empty when none.");
  m.def(
      "yyddd_to_days", [](const py::object &x) { return converted<k4gYYDDDtoDays>(x, "yyddd"); },
      py::arg("yyddd"), "Day number (1 January 1900 is day 1) of a YYDDD date.");
  m.def(
      "days_to_yyddd", [](const py::object &x) { return converted<k4gDaysToYYDDD>(x, "days"); },
      py::arg("days"), "YYDDD date of a day number.");
  m.def(
      "hhmmss_to_seconds",
      [](const py::object &x) { return converted<k4gHHMMSStoSeconds>(x, "hhmmss"); },
      py::arg("hhmmss"), "Seconds of an HHMMSS time.");
  m.def(
      "seconds_to_hhmmss",
      [](const py::object &x) { return converted<k4gSecondsToHHMMSS>(x, "seconds"); },
      py::arg("seconds"), "HHMMSS time of a number of seconds (hours not wrapped at 24).");
  m.def(
      "pressure_to_height",
      [](const py::object &p) { return pressure_to_height(k4gpy_args::real(p, "pressure")); },
      py::arg("pressure"), "Height in km of a pressure in mb.");
  m.def(
      "height_to_pressure",
      [](const py::object &h) { return height_to_pressure(k4gpy_args::real(h, "height")); },
      py::arg("height"), "Pressure in mb of a height in km.");
}

void bind_limits(py::module_ &m) {
  m.attr("MAX_VARIABLES") = K4G_MAX_VARIABLES;
  m.attr("MAX_TIMES") = K4G_MAX_TIMES;
  m.attr("MAX_ROWS") = K4G_MAX_ROWS;
  m.attr("MAX_COLUMNS") = K4G_MAX_COLUMNS;
  m.attr("MAX_LEVELS") = K4G_MAX_LEVELS;
  m.attr("MAX_PROJ_ARGS") = K4G_MAX_PROJ_ARGS;
  m.attr("MAX_VERT_ARGS") = K4G_MAX_VERT_ARGS;
  m.attr("MAX_NAME") = sizeof(k4gstruct::VarName[0]) - 1;
  m.attr("MAX_UNITS") = sizeof(k4gstruct::Units[0]) - 1;
  m.attr("MISSING_VALUE") = K4G_MISSING_VALUE;
  m.attr("MISSING_THRESHOLD") = K4G_MISSING_THRESHOLD;
  py::tuple args(std::size(k4gpy_header::projection_args));
  for (std::size_t p = 0; p < std::size(k4gpy_header::projection_args); ++p) {
    args[p] = k4gpy_header::projection_args[p];
  }
  m.attr("PROJECTION_ARGS") = args;
}

}  // namespace

PYBIND11_MODULE(_k4g, m) {
  m.doc() = "The dataset library's reader and writer.";
  m.attr("__version__") = K4G_VERSION;
  k4gpy_args::bind_errors(m);
  k4gpy_header::bind(m);
  bind_file(m);
  bind_functions(m);
  k4gpy::bind_staged_file(m);
  bind_limits(m);
}

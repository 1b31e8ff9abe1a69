// The extension module k4g._k4g: the dataset library's reader and writer for Python. Every byte
// of a dataset file is read and written by the library; this module hands its header to Python
// as plain values, reads grids straight into numpy arrays and writes numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "python/src/core.hpp"
#include "python/src/staged.hpp"

namespace py = pybind11;

namespace {

template <typename T, std::size_t n>
std::vector<T> first(const T (&a)[n], int count) {
  return std::vector<T>(a, a + std::clamp(count, 0, static_cast<int>(n)));
}

std::string text(const char *field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

py::dict header_of(const k4gstruct &v) {
  py::dict h;
  std::vector<std::string> names, units;
  for (int var = 0; var < v.NumVars; ++var) {
    names.push_back(text(v.VarName[var], sizeof v.VarName[var]));
    units.push_back(text(v.Units[var], sizeof v.Units[var]));
  }
  h["names"] = names;
  h["units"] = units;
  h["num_times"] = v.NumTimes;
  h["num_vars"] = v.NumVars;
  h["nr"] = v.Nr;
  h["nc"] = v.Nc;
  h["levels"] = first(v.Nl, v.NumVars);
  h["low_levels"] = first(v.LowLev, v.NumVars);
  h["times"] = first(v.TimeStamp, v.NumTimes);
  h["dates"] = first(v.DateStamp, v.NumTimes);
  h["min_values"] = first(v.MinVal, v.NumVars);
  h["max_values"] = first(v.MaxVal, v.NumVars);
  h["vertical"] = v.VerticalSystem;
  h["vert_args"] = first(v.VertArgs, K4G_MAX_VERT_ARGS);
  h["projection"] = v.Projection;
  h["proj_args"] = first(v.ProjArgs, K4G_MAX_PROJ_ARGS);
  h["compressmode"] = v.CompressMode;
  h["version"] = text(v.FileVersion, sizeof v.FileVersion);
  h["file_format"] = v.FileFormat;
  h["header_bytes"] = v.FirstGridPos;
  return h;
}

template <typename T, std::size_t n>
void fill(T (&dst)[n], const py::dict &h, const char *key, std::size_t count) {
  const auto values = h[key].cast<std::vector<T>>();
  if (values.size() != count) {
    throw py::value_error(std::string(key) + ": " + std::to_string(count) + " values expected, " +
                          std::to_string(values.size()) + " given");
  }
  if (values.size() > n) {
    throw py::value_error(std::string(key) + ": at most " + std::to_string(n) + " values");
  }
  std::copy(values.begin(), values.end(), dst);
}

void fill_text(char *dst, std::size_t width, const std::string &s, const char *what) {
  if (s.size() >= width) {
    throw py::value_error(std::string(what) + " '" + s + "' is longer than " +
                          std::to_string(width - 1) + " characters");
  }
  if (s.find('\0') != std::string::npos) throw py::value_error(std::string(what) + " holds NUL");
  std::memset(dst, 0, width);
  std::memcpy(dst, s.data(), s.size());
}

// A record described by a dict with the keys that header_of gives (min, max and the file's own
// fields are not taken).
k4gstruct record_of(const py::dict &h) {
  k4gstruct v;
  k4gInitStruct(&v);
  const auto names = h["names"].cast<std::vector<std::string>>();
  const auto units = h["units"].cast<std::vector<std::string>>();
  const auto dates = h["dates"].cast<std::vector<int>>();
  if (names.size() > K4G_MAX_VARIABLES) {
    throw py::value_error("too many variables: " + std::to_string(names.size()) + " (" +
                          std::to_string(K4G_MAX_VARIABLES) + " is maximum)");
  }
  if (dates.size() > K4G_MAX_TIMES) {
    throw py::value_error("too many times: " + std::to_string(dates.size()) + " (" +
                          std::to_string(K4G_MAX_TIMES) + " is maximum)");
  }
  v.NumVars = static_cast<int>(names.size());
  v.NumTimes = static_cast<int>(dates.size());
  if (units.size() != names.size()) throw py::value_error("units: one per variable expected");
  for (std::size_t i = 0; i < names.size(); ++i) {
    fill_text(v.VarName[i], sizeof v.VarName[i], names[i], "variable name");
    fill_text(v.Units[i], sizeof v.Units[i], units[i], "units");
  }
  v.Nr = h["nr"].cast<int>();
  v.Nc = h["nc"].cast<int>();
  fill(v.Nl, h, "levels", names.size());
  fill(v.LowLev, h, "low_levels", names.size());
  fill(v.DateStamp, h, "dates", dates.size());
  fill(v.TimeStamp, h, "times", dates.size());
  v.VerticalSystem = h["vertical"].cast<int>();
  v.Projection = h["projection"].cast<int>();
  const auto vert = h["vert_args"].cast<std::vector<float>>();
  const auto proj = h["proj_args"].cast<std::vector<float>>();
  if (vert.size() > K4G_MAX_VERT_ARGS) throw py::value_error("vert_args: at most 101 values");
  if (proj.size() > K4G_MAX_PROJ_ARGS) throw py::value_error("proj_args: at most 100 values");
  std::copy(vert.begin(), vert.end(), v.VertArgs);
  std::copy(proj.begin(), proj.end(), v.ProjArgs);
  v.CompressMode = h["compressmode"].cast<int>();
  return v;
}

using float_array = py::array_t<float, py::array::forcecast>;

// The library's order is (level, column, row); the array handed back is a view of it as
// (level, y, x) with y the row. out: such an array from an earlier read, filled again in place.
py::array read_grid(k4gpy::dataset &d, int var, int time, const py::object &out) {
  const k4gstruct &v = d.header();
  if (var < 0 || var >= v.NumVars) throw py::index_error("variable index out of range");
  const py::ssize_t nl = v.Nl[var], nr = v.Nr, nc = v.Nc;
  const auto f = static_cast<py::ssize_t>(sizeof(float));
  py::array grid;
  float *data = nullptr;
  if (out.is_none()) {
    py::array_t<float> fresh({nl, nc, nr});
    data = fresh.mutable_data();
    grid = fresh.attr("transpose")(0, 2, 1);
  } else {
    grid = py::array::ensure(out);
    const bool fits = grid && grid.dtype().is(py::dtype::of<float>()) && grid.writeable() &&
                      grid.ndim() == 3 && grid.shape(0) == nl && grid.shape(1) == nr &&
                      grid.shape(2) == nc && grid.strides(0) == nr * nc * f &&
                      grid.strides(1) == f && grid.strides(2) == nr * f;
    if (!fits) {
      throw py::value_error("out: a writeable float32 array (" + std::to_string(nl) + ", " +
                            std::to_string(nr) + ", " + std::to_string(nc) +
                            ") laid out as read() gives it expected");
    }
    data = static_cast<float *>(grid.mutable_data());
  }
  {
    py::gil_scoped_release unlocked;
    d.read(var, time, data);
  }
  return grid;
}

// grids(time, var), both from 0, gives each grid as an array of (level, y, x), asked for one
// after another; one is held at a time.
void write_dataset(const std::string &path, const py::dict &header, const py::function &grids) {
  const k4gstruct v = record_of(header);
  float_array current;
  k4gpy::write(path, v, [&](int time, int var) {
    current = float_array::ensure(grids(time, var));
    if (!current) throw py::error_already_set();
    const py::ssize_t nl = v.Nl[var];
    if (current.ndim() != 3 || current.shape(0) != nl || current.shape(1) != v.Nr ||
        current.shape(2) != v.Nc) {
      throw py::value_error("grid of variable " + std::to_string(var) + " at time " +
                            std::to_string(time) + ": shape (" + std::to_string(nl) + ", " +
                            std::to_string(v.Nr) + ", " + std::to_string(v.Nc) + ") expected");
    }
    k4gpy::grid_view g;
    g.data = current.data();
    for (int i = 0; i < 3; ++i) {
      g.stride[i] = current.strides(i) / static_cast<py::ssize_t>(sizeof(float));
    }
    return g;
  });
}

}  // namespace

PYBIND11_MODULE(_k4g, m) {
  m.doc() = "The dataset library's reader and writer.";
  static py::exception<k4gpy::error> format_error(m, "Error");
  format_error.attr("__module__") = "k4g";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const k4gpy::error &e) {
      if (e.what_kind() == k4gpy::error::kind::os) {
        py::object err = py::reinterpret_steal<py::object>(PyObject_CallFunction(
            PyExc_OSError, "iss", e.errnum(), e.reason().c_str(), e.path().c_str()));
        if (err) PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(err.ptr())), err.ptr());
      } else {
        format_error(e.what());
      }
    }
  });

  py::class_<k4gpy::dataset>(m, "File")
      .def(py::init<const std::string &>(), py::arg("path"))
      .def_property_readonly("path", &k4gpy::dataset::path)
      .def_property_readonly("header",
                             [](const k4gpy::dataset &d) { return header_of(d.header()); })
      .def_property_readonly("warnings", &k4gpy::dataset::warnings)
      .def_property_readonly("closed", &k4gpy::dataset::closed)
      .def("close", &k4gpy::dataset::close)
      .def("read", &read_grid, py::arg("var"), py::arg("time"), py::arg("out") = py::none());

  k4gpy::bind_staged_file(m);
  m.def("recognise", &k4gpy::recognise, py::arg("path"));
  m.def("write", &write_dataset, py::arg("path"), py::arg("header"), py::arg("grids"));
  m.def(
      "validation_problems",
      [](const py::dict &header) { return k4gpy::validation_problems(record_of(header)); },
      py::arg("header"));
  m.def("yyddd_to_days", &k4gYYDDDtoDays);
  m.def("days_to_yyddd", &k4gDaysToYYDDD);
  m.def("hhmmss_to_seconds", &k4gHHMMSStoSeconds);
  m.def("seconds_to_hhmmss", &k4gSecondsToHHMMSS);
  m.def("pressure_to_height", &pressure_to_height);
  m.def("height_to_pressure", &height_to_pressure);
}

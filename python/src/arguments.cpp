/*
 * Converts Python arguments into C++ values for the binding code and registers the module's
 * exception types. Each converter checks the Python type itself and raises TypeError or ValueError
 * with a message naming the argument, using shown() for the value. fs_path and fs_text carry paths
 * as the file system's bytes in both directions. bind_errors makes k4g.Error and two classes that
 * also derive from built-in exceptions, then installs one translator that maps k4gpy::error and
 * std::out_of_range onto them.
 */
#include "python/src/arguments.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "python/src/core.hpp"

namespace k4gpy_args {
namespace {

// The message reads, for example, "count: an integer expected, not 'a' (str)".
[[noreturn]] void type_error(const std::string &what, const char *expected, py::handle x) {
  throw py::type_error(what + ": " + expected + " expected, not " + shown(x));
}

// An exception class deriving from k4g.Error and a built-in one, its text shown as Error's.
py::object both(py::module_ &m, const char *name, py::handle error, PyObject *builtin,
                const char *doc) {
  py::dict body;
  body["__module__"] = "k4g";
  body["__doc__"] = doc;
  // Exception's __str__ keeps the message plain; KeyError's own would show it quoted as a repr.
  body["__str__"] = py::module_::import("builtins").attr("Exception").attr("__str__");
  // Calling type with a name, bases and body makes the class as a class statement would, with
  // Error first among its bases.
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
  py::object made = type(name, py::make_tuple(error, py::handle(builtin)), body);
  m.attr(name) = made;
  return made;
}

// A message or path of the file system's bytes as Python text: undecodable bytes kept as
// surrogate escapes, as os.fsdecode keeps them.
py::object decoded(const std::string &text) {
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
}

void raise_os_error(const k4gpy::error &e) {
  // OSError called with an errno picks the matching subclass (FileNotFoundError for ENOENT), so
  // the error is raised with the type of the object made.
  py::object err = py::reinterpret_steal<py::object>(PyObject_CallFunction(
      PyExc_OSError, "isO", e.errnum(), e.reason().c_str(), fs_text(e.path()).ptr()));
  if (err) PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(err.ptr())), err.ptr());
}

}  // namespace

std::string shown(py::handle x) {
  std::string text = py::repr(x).cast<std::string>();
  // A repr of 100 characters becomes its first 57 plus "...", 60 in all, before the type name is
  // added.
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text + " (" + py::str(py::type::handle_of(x).attr("__name__")).cast<std::string>() + ")";
}

long long integer(py::handle x, const std::string &what) {
  // bool is a subclass of int, so it is turned away here; any object with __index__ passes.
  if (PyBool_Check(x.ptr()) || !PyIndex_Check(x.ptr())) type_error(what, "an integer", x);
  const py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(x.ptr()));
  if (!i) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  // Thrown as std::out_of_range, which the translator raises as k4g.OutOfRange.
  if (overflow != 0)
    throw std::out_of_range(what + " " + py::str(i).cast<std::string>() + " out of range");
  return n;
}

int int32(py::handle x, const std::string &what) {
  const long long n = integer(x, what);
  // A value such as 2**31 passes integer() but fails here.
  if (n < INT_MIN || n > INT_MAX) {
    throw py::value_error(what + ": " + std::to_string(n) + " does not fit a 32-bit integer");
  }
  return static_cast<int>(n);
}

float real(py::handle x, const std::string &what) {
  static const char *expected = "a real number";
  if (PyBool_Check(x.ptr())) type_error(what, expected, x);
  const py::object real_type = py::module_::import("numbers").attr("Real");
  if (!py::isinstance(x, real_type)) type_error(what, expected, x);
  const double d = PyFloat_AsDouble(x.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  if (!std::isfinite(d)) throw py::value_error(what + ": " + shown(x) + " is not finite");
  // 1e39 is a finite double but above FLT_MAX, so it is refused rather than narrowed to infinity.
  if (std::fabs(d) > FLT_MAX) {
    throw py::value_error(what + ": " + shown(x) + " does not fit a 32-bit float");
  }
  return static_cast<float>(d);
}

std::string text(py::handle x, const std::string &what) {
  // Bytes are taken as they are, without checking that they are UTF-8.
  if (PyBytes_Check(x.ptr())) return x.cast<std::string>();
  if (!PyUnicode_Check(x.ptr())) type_error(what, "a text", x);
  Py_ssize_t size = 0;
  const char *utf8 = PyUnicode_AsUTF8AndSize(x.ptr(), &size);
  // A str holding lone surrogates cannot be encoded; that Python error is replaced by this
  // message.
  if (utf8 == nullptr) {
    PyErr_Clear();
    throw py::value_error(what + ": " + shown(x) + " cannot be written as UTF-8");
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

std::vector<py::object> items(py::handle x, const std::string &what) {
  // str and bytes are sequences too, but are refused so that a single text is never split into
  // characters.
  if (PyUnicode_Check(x.ptr()) || PyBytes_Check(x.ptr()) || !PySequence_Check(x.ptr())) {
    type_error(what, "a sequence (a list)", x);
  }
  std::vector<py::object> out;
  for (py::handle item : py::reinterpret_borrow<py::sequence>(x)) {
    out.push_back(py::reinterpret_borrow<py::object>(item));
  }
  return out;
}

std::string fs_path(py::handle path) {
  PyObject *converted = nullptr;
  // Accepts str, bytes or a path-like object; a str is encoded with the file system's encoding.
  if (PyUnicode_FSConverter(path.ptr(), &converted) == 0) throw py::error_already_set();
  const py::bytes bytes = py::reinterpret_steal<py::bytes>(converted);
  return bytes.cast<std::string>();
}

py::str fs_text(const std::string &path) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

void bind_errors(py::module_ &m) {
  // Static so that the translator can reach it without capturing anything.
  static py::exception<k4gpy::error> error(m, "Error");
  error.attr("__module__") = "k4g";
  error.attr("__doc__") = "A file or a description the dataset library refuses; says why.";
  // Kept for the life of the process: the interpreter is gone when static objects are destroyed.
  static PyObject *out_of_range =
      both(m, "OutOfRange", error, PyExc_IndexError,
           "A variable or time index outside the dataset (an IndexError and a k4g.Error).")
          .release()
          .ptr();
  both(m, "UnknownVariable", error, PyExc_KeyError,
       "A variable name the dataset does not have (a KeyError and a k4g.Error).");
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const k4gpy::error &e) {
      // System errors become OSError subclasses instead of k4g.Error.
      if (e.what_kind() == k4gpy::error::kind::os) {
        raise_os_error(e);
      } else {
        PyErr_SetObject(error.ptr(), decoded(e.what()).ptr());
      }
    } catch (const std::out_of_range &e) {
      // Any std::out_of_range, including those from integer(), is raised as k4g.OutOfRange, so it
      // is also caught as an IndexError.
      PyErr_SetObject(out_of_range, decoded(e.what()).ptr());
    }
  });
}

}  // namespace k4gpy_args

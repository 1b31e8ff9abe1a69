/*
 * Exposes the library's header record to Python as k4g.Header, driven by a single table where each
 * field pairs a Python name with a getter and, for fields a caller may give, a setter that checks
 * and stores the value. Construction from keyword arguments, conversion of a mapping by entering,
 * attribute and item access, keys, as_dict, equality and repr all walk that table, so one new row
 * adds a field everywhere. Setters run in table order on a record fresh from k4gInitStruct, and
 * later setters size their checks by counts that earlier ones stored. Pickling copies the record's
 * raw bytes.
 */
#include "python/src/header.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "python/src/arguments.hpp"
#include "python/src/core.hpp"

namespace k4gpy_header {
namespace {

// Counts are clamped to the arrays' capacity, so loops over a header read from a damaged file (a
// negative or oversized count) stay inside the record's arrays.
int vars(const k4gstruct &v) { return std::clamp(v.NumVars, 0, K4G_MAX_VARIABLES); }
int times(const k4gstruct &v) { return std::clamp(v.NumTimes, 0, K4G_MAX_TIMES); }

// Levels of the vertical system in use: the largest Nl + LowLev.
int levels(const k4gstruct &v) {
  int n = 0;
  // Example: Nl {5, 3} with LowLev {0, 4} gives max(5, 7) = 7 levels; Nl and LowLev must already
  // be stored when this runs.
  for (int var = 0; var < vars(v); ++var) n = std::max(n, v.Nl[var] + v.LowLev[var]);
  return n;
}

using getter = py::object (*)(const k4gstruct &);
using setter = void (*)(k4gstruct &, py::handle, const std::string &name);

// The int member is chosen by pointer to member; the setter takes any integer that numpy takes as
// an index and refuses one beyond 32 bits.
template <int k4gstruct::*m>
py::object get_int(const k4gstruct &v) {
  return py::int_(v.*m);
}
template <int k4gstruct::*m>
void set_int(k4gstruct &v, py::handle x, const std::string &name) {
  v.*m = k4gpy_args::int32(x, name);
}
py::object get_format(const k4gstruct &v) { return py::int_(v.FileFormat); }
// FileVersion is a fixed-width char field: field_text stops at its first NUL or at its width and
// shows non-UTF-8 bytes as the tools do.
py::object get_version(const k4gstruct &v) {
  return py::str(k4gpy::field_text(v.FileVersion, sizeof v.FileVersion));
}

// Values of an array field, one per variable or per step (count), or all of them.
template <auto m, int (*count)(const k4gstruct &)>
py::object get_values(const k4gstruct &v) {
  py::list out;
  for (int i = 0; i < count(v); ++i) out.append((v.*m)[i]);
  return out;
}
// The full length of an array member, used as the count when a getter gives back every slot
// (vert_args, proj_args) rather than one per variable or step.
template <auto m>
int whole(const k4gstruct &v) {
  return static_cast<int>(std::size(v.*m));
}

std::vector<py::object> counted_items(py::handle x, const std::string &name, int n,
                                      const char *per) {
  std::vector<py::object> given = k4gpy_args::items(x, name);
  // Example: with 3 variables stored and two units given, the message is "units: one value per
  // variable expected (3), 2 given".
  if (given.size() != static_cast<std::size_t>(n)) {
    throw py::value_error(name + ": one value per " + per + " expected (" + std::to_string(n) +
                          "), " + std::to_string(given.size()) + " given");
  }
  return given;
}

template <auto m, int (*count)(const k4gstruct &), const char *per>
void set_ints(k4gstruct &v, py::handle x, const std::string &name) {
  // count(v) reads a count that another setter stored earlier (NumVars from names, NumTimes from
  // dates), which is why the table's order matters.
  const std::vector<py::object> given = counted_items(x, name, count(v), per);
  for (std::size_t i = 0; i < given.size(); ++i) {
    (v.*m)[i] = k4gpy_args::int32(given[i], name + "[" + std::to_string(i) + "]");
  }
}

constexpr char per_variable[] = "variable";
constexpr char per_step[] = "time step";

// A text field: at most width - 1 bytes, no NUL. The limit is in bytes, whatever the
// characters; a name of ASCII characters is said in characters, as before.
void store_text(char *field, std::size_t width, const std::string &s, const std::string &what) {
  // field_text reads a field only up to its first NUL, so an embedded NUL would silently cut the
  // text when read back.
  if (s.find('\0') != std::string::npos) throw py::value_error(what + " holds NUL");
  // The width includes the terminating NUL: a field of width 10 takes at most 9 bytes, and a
  // non-ASCII name is measured in UTF-8 bytes, so "é" counts as 2.
  if (s.size() >= width) {
    const bool ascii = std::all_of(s.begin(), s.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    throw py::value_error(what + " '" + k4gpy::field_text(s.c_str(), s.size()) + "' is " +
                          (ascii ? "longer than " + std::to_string(width - 1) + " characters"
                                 : std::to_string(s.size()) + " bytes in UTF-8, longer than the " +
                                       std::to_string(width - 1) + " bytes a dataset holds"));
  }
  // Zeroing the whole field first leaves no bytes of an earlier value behind the new text and
  // guarantees the terminating NUL.
  std::memset(field, 0, width);
  std::memcpy(field, s.data(), s.size());
}

template <auto m>
py::object get_texts(const k4gstruct &v) {
  py::list out;
  for (int var = 0; var < vars(v); ++var) {
    out.append(py::str(k4gpy::field_text((v.*m)[var], sizeof((v.*m)[var]))));
  }
  return out;
}

void set_names(k4gstruct &v, py::handle x, const std::string &name) {
  const std::vector<py::object> given = k4gpy_args::items(x, name);
  // names is the one setter that stores NumVars; its length becomes the count that units, levels
  // and low_levels are then checked against.
  if (given.size() > K4G_MAX_VARIABLES) {
    throw py::value_error("too many variables: " + std::to_string(given.size()) + " (" +
                          std::to_string(K4G_MAX_VARIABLES) + " is maximum)");
  }
  v.NumVars = static_cast<int>(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    store_text(v.VarName[i], sizeof v.VarName[i], k4gpy_args::text(given[i], name),
               "variable name");
  }
}

void set_units(k4gstruct &v, py::handle x, const std::string &name) {
  const std::vector<py::object> given = counted_items(x, name, vars(v), per_variable);
  for (std::size_t i = 0; i < given.size(); ++i) {
    store_text(v.Units[i], sizeof v.Units[i], k4gpy_args::text(given[i], name), "units");
  }
}

void set_dates(k4gstruct &v, py::handle x, const std::string &name) {
  const std::vector<py::object> given = k4gpy_args::items(x, name);
  if (given.size() > K4G_MAX_TIMES) {
    throw py::value_error("too many times: " + std::to_string(given.size()) + " (" +
                          std::to_string(K4G_MAX_TIMES) + " is maximum)");
  }
  // NumTimes is stored first so that set_ints, counting with times(v), expects exactly as many
  // items as were given, and then stores the dates itself.
  v.NumTimes = static_cast<int>(given.size());
  set_ints<&k4gstruct::DateStamp, times, per_step>(v, x, name);
}

// Indexed by the VerticalSystem and Projection values; a value outside these arrays is reported by
// a generic word instead of being used as an index.
constexpr const char *vertical_names[] = {"generic linear", "equally spaced km",
                                          "unequally spaced km", "unequally spaced mb"};
constexpr const char *projection_names[] = {"generic linear",      "cylindrical equidistant",
                                            "Lambert conformal",   "stereographic",
                                            "rotated equidistant", "Mercator"};

// The arguments of the vertical system or projection: as many as the system takes, or the
// record's whole array (what a Header gives back).
template <auto m>
void store_args(k4gstruct &v, const std::vector<py::object> &given, const std::string &name) {
  // Slots beyond those given are zeroed, so a short list never leaves values of a previous record
  // in the array.
  std::fill(std::begin(v.*m), std::end(v.*m), 0.0f);
  for (std::size_t i = 0; i < given.size(); ++i) {
    (v.*m)[i] = k4gpy_args::real(given[i], name + "[" + std::to_string(i) + "]");
  }
}

void set_vert_args(k4gstruct &v, py::handle x, const std::string &name) {
  const std::vector<py::object> given = k4gpy_args::items(x, name);
  const int s = v.VerticalSystem;
  const bool known = s >= 0 && s < 4;
  // Systems 0 and 1 (and negative values) take 2 values, while 2 and 3 take one per level, e.g. 7
  // for Nl {5, 3} and LowLev {0, 4}. The record's whole array is also accepted so that vert_args
  // read back from a Header can be given again; an unknown system is held only to the array's
  // size.
  const std::size_t takes = s <= 1 ? 2 : static_cast<std::size_t>(levels(v));
  if (given.size() > K4G_MAX_VERT_ARGS ||
      (known && given.size() != takes && given.size() != K4G_MAX_VERT_ARGS)) {
    const std::string what = s <= 1
                                 ? " values (the lowest level and the spacing)"
                                 : " values (one per level: " + std::to_string(takes) + " levels)";
    throw py::value_error(name + ": the " + (known ? vertical_names[s] : "vertical") + " system (" +
                          std::to_string(s) + ") takes " + std::to_string(takes) + what + ", " +
                          std::to_string(given.size()) + " given");
  }
  store_args<&k4gstruct::VertArgs>(v, given, name);
}

void set_proj_args(k4gstruct &v, py::handle x, const std::string &name) {
  const std::vector<py::object> given = k4gpy_args::items(x, name);
  const int p = v.Projection;
  const bool known = p >= 0 && p < static_cast<int>(std::size(projection_args));
  // projection_args gives how many values each known projection takes; an unknown projection is
  // checked only against the array's size, and the whole array is accepted as for vert_args.
  const std::size_t takes = known ? static_cast<std::size_t>(projection_args[p]) : 0;
  if (given.size() > K4G_MAX_PROJ_ARGS ||
      (known && given.size() != takes && given.size() != K4G_MAX_PROJ_ARGS)) {
    throw py::value_error(name + ": the " + (known ? projection_names[p] : "unknown") +
                          " projection (" + std::to_string(p) + ") takes " + std::to_string(takes) +
                          " values, " + std::to_string(given.size()) + " given");
  }
  store_args<&k4gstruct::ProjArgs>(v, given, name);
}

// One field of the header: its name in Python, what it holds, how it is read from the record
// and, for a field a caller gives, how it is checked and stored (null: the file's own). The
// order is the order a description is stored in: every count before what it counts, the
// vertical system and levels before vert_args, the projection before proj_args.
struct field {
  const char *name;
  const char *doc;
  getter get;
  // Null for fields that the file itself determines (counts, extremes, version, format, header
  // size); describe refuses or ignores them.
  setter set;
  bool optional;  // may be left out: empty units, lowest levels 0
};

// Reordering rows changes which counts a setter sees, and also the key order of keys(), as_dict
// and a Header's repr.
const field fields[] = {
    {"names", "the variables' names", get_texts<&k4gstruct::VarName>, set_names, false},
    {"units", "the variables' units", get_texts<&k4gstruct::Units>, set_units, true},
    {"num_times", "time steps", get_int<&k4gstruct::NumTimes>, nullptr, false},
    {"num_vars", "variables", get_int<&k4gstruct::NumVars>, nullptr, false},
    {"nr", "rows (y)", get_int<&k4gstruct::Nr>, set_int<&k4gstruct::Nr>, false},
    {"nc", "columns (x)", get_int<&k4gstruct::Nc>, set_int<&k4gstruct::Nc>, false},
    {"levels", "levels of each variable", get_values<&k4gstruct::Nl, vars>,
     set_ints<&k4gstruct::Nl, vars, per_variable>, false},
    {"low_levels", "lowest level of each variable (from 0)", get_values<&k4gstruct::LowLev, vars>,
     set_ints<&k4gstruct::LowLev, vars, per_variable>, true},
    {"dates", "YYDDD date of each step", get_values<&k4gstruct::DateStamp, times>, set_dates,
     false},
    {"times", "HHMMSS time of each step", get_values<&k4gstruct::TimeStamp, times>,
     set_ints<&k4gstruct::TimeStamp, times, per_step>, false},
    {"min_values", "smallest value written of each variable", get_values<&k4gstruct::MinVal, vars>,
     nullptr, false},
    {"max_values", "largest value written of each variable", get_values<&k4gstruct::MaxVal, vars>,
     nullptr, false},
    {"vertical", "vertical coordinate system (0 to 3)", get_int<&k4gstruct::VerticalSystem>,
     set_int<&k4gstruct::VerticalSystem>, false},
    {"vert_args", "arguments of the vertical system (the record's whole array)",
     get_values<&k4gstruct::VertArgs, whole<&k4gstruct::VertArgs>>, set_vert_args, false},
    {"projection", "map projection (0 to 5)", get_int<&k4gstruct::Projection>,
     set_int<&k4gstruct::Projection>, false},
    {"proj_args", "arguments of the projection (the record's whole array)",
     get_values<&k4gstruct::ProjArgs, whole<&k4gstruct::ProjArgs>>, set_proj_args, false},
    {"compressmode", "bytes per value: 1, 2 or 4", get_int<&k4gstruct::CompressMode>,
     set_int<&k4gstruct::CompressMode>, false},
    {"version", "the file's format version", get_version, nullptr, false},
    {"file_format", "0, or the id of the older nimpak format", get_format, nullptr, false},
    {"header_bytes", "the file position of the first grid", get_int<&k4gstruct::FirstGridPos>,
     nullptr, false},
};

// Linear search over the table; a name not in it gives null, which describe turns into TypeError
// and item into KeyError.
const field *find(const std::string &name) {
  for (const field &f : fields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// A record described by given (name: value); fields left out are a new record's, which the
// optional ones may be. The file's own fields are ignored when ignore_own, refused otherwise.
k4gstruct describe(const py::dict &given, bool ignore_own) {
  // Every key is checked before any field is stored, so an unknown name, or the file's own name,
  // is reported ahead of a missing or ill-valued field.
  for (const auto &[key, value] : given) {
    const std::string name = py::str(key).cast<std::string>();
    const field *f = find(name);
    if (f == nullptr) throw py::type_error("Header: no field '" + name + "'");
    if (f->set == nullptr && !ignore_own) {
      throw py::type_error("Header: " + name + " is the file's own, not given");
    }
  }
  // Fields left out keep k4gInitStruct's values, and only fields marked optional may be left out.
  k4gstruct v;
  k4gInitStruct(&v);
  for (const field &f : fields) {
    if (f.set == nullptr) continue;
    if (given.contains(f.name)) {
      f.set(v, given[f.name], f.name);
    } else if (!f.optional) {
      throw py::type_error(std::string("Header: missing field '") + f.name + "'");
    }
  }
  return v;
}

py::dict as_dict(const k4gstruct &v) {
  py::dict d;
  for (const field &f : fields) d[f.name] = f.get(v);
  return d;
}

py::object item(const k4gstruct &v, const std::string &key) {
  const field *f = find(key);
  if (f == nullptr) throw py::key_error(key);
  return f->get(v);
}

std::string shown(const k4gstruct &v) {
  // Example: "<k4g.Header: 2 variables ['U', 'V'], 4 times, 50 x 60 points>", the names shown as
  // Python's repr of the list.
  return "<k4g.Header: " + std::to_string(v.NumVars) + " variables " +
         py::repr(as_dict(v)["names"]).cast<std::string>() + ", " + std::to_string(v.NumTimes) +
         " times, " + std::to_string(v.Nr) + " x " + std::to_string(v.Nc) + " points>";
}

// The record's raw bytes, including its file descriptor and mode; from_state accepts only bytes of
// exactly this size, so a pickle loads only where the record has the same size.
py::bytes state(const k4gstruct &v) {
  return py::bytes(reinterpret_cast<const char *>(&v), sizeof v);
}

k4gstruct from_state(const py::bytes &b) {
  const std::string bytes = b;
  if (bytes.size() != sizeof(k4gstruct)) throw py::value_error("Header: not a pickled header");
  k4gstruct v;
  std::memcpy(&v, bytes.data(), sizeof v);
  // A header restored from a pickle refers to no open file: FileDesc -1 and Mode 0, the mode that
  // write's closer treats as nothing to close.
  v.FileDesc = -1;
  v.Mode = 0;
  return v;
}

}  // namespace

k4gstruct entering(const py::object &header) {
  // A Header is returned by value, as a copy of its record.
  if (py::isinstance<k4gstruct>(header)) return header.cast<k4gstruct>();
  // Any other mapping with keys() is copied into a dict and described with ignore_own set, so the
  // output of as_dict, including the file's own fields, can be given back.
  if (!PyMapping_Check(header.ptr()) || !py::hasattr(header, "keys")) {
    throw py::type_error("header: a k4g.Header (or a dict of its fields) expected, not " +
                         k4gpy_args::shown(header));
  }
  py::dict given;
  for (const py::handle key : header.attr("keys")()) given[key] = header[key];
  return describe(given, true);
}

void bind(py::module_ &m) {
  auto c = py::class_<k4gstruct>(m, "Header",
                                 "A dataset's header: Header(names=..., nr=..., ...) describes "
                                 "a dataset to write, k4g.open(path).header is a file's. Its "
                                 "fields are attributes, and items as of a dict.");
  // Keyword construction refuses the file's own fields, unlike entering, which ignores them.
  c.def(py::init([](const py::kwargs &given) { return describe(given, false); }));
  // Attributes are read-only, so a different header means building a new Header.
  for (const field &f : fields) c.def_property_readonly(f.name, f.get, f.doc);
  // Items, keys and as_dict all follow the table; equality compares as_dict results, so bytes
  // outside the table, such as the file descriptor, never make two Headers differ.
  c.def("__getitem__", &item, py::arg("key"))
      .def("keys",
           [](const k4gstruct &) {
             py::list keys;
             for (const field &f : fields) keys.append(f.name);
             return keys;
           })
      .def("as_dict", &as_dict, "Every field as a dict.")
      .def(
          "__eq__",
          [](const k4gstruct &a, const k4gstruct &b) { return as_dict(a).equal(as_dict(b)); },
          py::is_operator())
      .def("__repr__", &shown)
      .def(py::pickle(&state, &from_state));
  c.attr("__module__") = "k4g";
  // Since equality compares field values, hashing is disabled and a Header cannot be a dict key or
  // a set member.
  c.attr("__hash__") = py::none();
}

}  // namespace k4gpy_header

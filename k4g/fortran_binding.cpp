// Fortran binding: arguments by reference, blank-padded texts bounded by the lengths gfortran
// passes along, numbers counted from 1; checks a description before handing it to k4gCreate.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "k4g/k4g.h"
#include "k4g/k4g_fortran.h"
#include "k4g/k4g_internal.hpp"
#include "k4g/simple_internal.hpp"

namespace {

constexpr std::size_t file_name_size = 100;
constexpr std::size_t var_name_size = 10;
constexpr std::size_t units_size = 20;

// File name: the caller's text up to its first blank (or zero), at most size - 1 characters.
void copy_string(char *dst, const char *src, std::size_t src_len, std::size_t size) {
  const std::size_t limit = std::min(src_len, size - 1);
  std::size_t i = 0;
  for (; i < limit && src[i] != ' ' && src[i] != '\0'; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

// Variable name: a row of the caller's names, trailing blanks removed, at most 9 characters
// kept, inner blanks kept. A row narrower than 10 is taken whole. Answers the name's length.
int copy_string2(char *dst, const char *src, std::size_t src_len) {
  const std::size_t taken = std::min(src_len, var_name_size);
  std::copy(src, src + taken, dst);
  std::fill(dst + taken, dst + var_name_size, '\0');
  dst[var_name_size - 1] = '\0';
  for (std::size_t i = std::min(taken, var_name_size - 1); i-- > 0 && dst[i] == ' ';) dst[i] = '\0';
  return static_cast<int>(std::strlen(dst));
}

// An argument is unset when it holds a missing value; NaN and large negative values are set.
bool unset(float arg) { return static_cast<double>(arg) >= K4G_MISSING_THRESHOLD; }

// Reports the first of count arguments that is unset, by its own line or by its position.
bool arguments_set(const float *args, int count, const char *const *named, const char *format) {
  for (int i = 0; i < count; ++i) {
    if (!unset(args[i])) continue;
    if (named != nullptr)
      k4g::detail::message("%s\n", named[i]);
    else
      k4g::detail::message(format, i + 1);
    return false;
  }
  return true;
}

constexpr const char *cylindrical_args[] = {
    "Error: northlat (proj_args(1)) invalid", "Error: westlon (proj_args(2)) invalid",
    "Error: latinc (proj_args(3)) invalid", "Error: loninc (proj_args(4)) invalid"};
constexpr const char *equal_height_args[] = {"Error: bottomhgt (vert_args(1)) invalid",
                                             "Error: hgtinc (vert_args(2)) invalid"};

// Arguments each projection uses, numbered from 0 as the record counts projections.
constexpr int projection_arg_counts[] = {4, 4, 6, 5, 7, 4};

bool projection_valid(int projection, const float *proj_args) {
  if (projection < 0 || projection > K4G_PROJ_MERCATOR) {
    k4g::detail::message("%s\n", "Error: projection invalid");
    return false;
  }
  const char *const *named =
      projection == K4G_PROJ_CYLINDRICAL_EQUIDISTANT ? cylindrical_args : nullptr;
  return arguments_set(proj_args, projection_arg_counts[projection], named,
                       "Error: proj_args(%d) invalid\n");
}

// Heights are looked at for every level in use, but never past the caller's 101 arguments.
bool vertical_valid(int vertical, const float *vert_args, int maxnl) {
  switch (vertical) {
    case K4G_VERT_GENERIC_LINEAR:
    case K4G_VERT_EQUAL_KM:
      return arguments_set(vert_args, 2, equal_height_args, nullptr);
    case K4G_VERT_UNEQUAL_KM:
    case K4G_VERT_UNEQUAL_MB:
      return arguments_set(vert_args, std::min(maxnl, K4G_MAX_VERT_ARGS), nullptr,
                           "Error: vert_args(%d) invalid\n");
    default:
      k4g::detail::message("%s\n", "Error: vertical invalid");
      return false;
  }
}

// A description as the caller hands it over. The level counts step by nl_step entries per
// variable: 1 for a list, 0 for one count shared by all variables.
struct description {
  const char *name;
  std::size_t name_len;
  int numtimes, numvars, nr, nc;
  const int *nl;
  std::size_t nl_step;
  const char *varname;
  std::size_t varname_len;
  const int *timestamp, *datestamp;
  int compressmode, projection;
  const float *proj_args;
  int vertical;
  const float *vert_args;
};

bool counts_valid(const description &d) {
  const char *problem = d.numtimes <= 0  ? "Error: numtimes invalid"
                        : d.numvars <= 0 ? "Error: numvars invalid"
                        : d.nr <= 1      ? "Error: nr invalid"
                        : d.nc <= 1      ? "Error: nc invalid"
                                         : nullptr;
  if (problem != nullptr) k4g::detail::message("%s\n", problem);
  return problem == nullptr;
}

// Checks every level count; maxnl receives the largest.
bool levels_valid(const description &d, int &maxnl) {
  maxnl = 0;
  for (int i = 0; i < d.numvars; ++i) {
    const int nl = d.nl[static_cast<std::size_t>(i) * d.nl_step];
    if (nl <= 0) {
      k4g::detail::message("Error: nl(%d) invalid\n", i + 1);
      return false;
    }
    maxnl = std::max(maxnl, nl);
  }
  return true;
}

// Converts every name; those past the record's capacity are checked but not kept.
bool names_valid(const description &d, char (*names)[var_name_size]) {
  // Names are 10 characters apart. The passed length is that of one element of a name array, or
  // of one text holding every name; stepping by it could run past such a text, so it only
  // narrows the rows of an array of shorter names.
  const std::size_t row = std::min(d.varname_len, var_name_size);
  for (int i = 0; i < d.numvars; ++i) {
    char spare[var_name_size];
    char *dst = i < K4G_MAX_VARIABLES ? names[i] : spare;
    if (copy_string2(dst, d.varname + static_cast<std::size_t>(i) * row, row) == 0) {
      k4g::detail::message("Error: unitialized varname(%d)\n", i + 1);
      return false;
    }
  }
  return true;
}

bool steps_valid(const description &d) {
  for (int i = 0; i < d.numtimes; ++i) {
    if (d.timestamp[i] < 0) {
      k4g::detail::message("Error: times(%d) invalid\n", i + 1);
      return false;
    }
    if (d.datestamp[i] < 0) {
      k4g::detail::message("Error: dates(%d) invalid\n", i + 1);
      return false;
    }
  }
  return true;
}

bool compressmode_valid(int compressmode) {
  if (compressmode == 1 || compressmode == 2 || compressmode == 4) return true;
  k4g::detail::message("%s\n", "Error: compressmode invalid");
  return false;
}

int create(const description &d) {
  char file_name[file_name_size];
  copy_string(file_name, d.name, d.name_len, file_name_size);
  char names[K4G_MAX_VARIABLES][var_name_size] = {};
  int maxnl = 0;
  if (!counts_valid(d) || !levels_valid(d, maxnl) || !names_valid(d, names) || !steps_valid(d) ||
      !compressmode_valid(d.compressmode) || !projection_valid(d.projection, d.proj_args) ||
      !vertical_valid(d.vertical, d.vert_args, maxnl))
    return 0;
  int shared_levels[K4G_MAX_VARIABLES];
  const int *nl = d.nl;
  if (d.nl_step == 0) {
    std::fill(shared_levels, shared_levels + K4G_MAX_VARIABLES, *d.nl);
    nl = shared_levels;
  }
  return k4gCreate(file_name, d.numtimes, d.numvars, d.nr, d.nc, nl, names, d.timestamp,
                   d.datestamp, d.compressmode, d.projection, d.proj_args, d.vertical, d.vert_args);
}

}  // namespace

extern "C" {

int k4gcreate_(const char *name, const int *numtimes, const int *numvars, const int *nr,
               const int *nc, const int *nl, const char *varname, const int *timestamp,
               const int *datestamp, const int *compressmode, const int *projection,
               const float *proj_args, const int *vertical, const float *vert_args, size_t name_len,
               size_t varname_len) noexcept {
  return create({name, name_len, *numtimes, *numvars, *nr, *nc, nl, 1, varname, varname_len,
                 timestamp, datestamp, *compressmode, *projection, proj_args, *vertical,
                 vert_args});
}

int k4gcreatesimple_(const char *name, const int *numtimes, const int *numvars, const int *nr,
                     const int *nc, const int *nl, const char *varname, const int *timestamp,
                     const int *datestamp, const float *northlat, const float *latinc,
                     const float *westlon, const float *loninc, const float *bottomhgt,
                     const float *hgtinc, size_t name_len, size_t varname_len) noexcept {
  // Entries that projection 1 and vertical system 1 leave unused are stored as zero.
  const float proj_args[K4G_MAX_PROJ_ARGS] = {*northlat, *westlon, *latinc, *loninc};
  const float vert_args[K4G_MAX_VERT_ARGS] = {*bottomhgt, *hgtinc};
  return create({name, name_len, *numtimes, *numvars, *nr, *nc, nl, 0, varname, varname_len,
                 timestamp, datestamp, 1, K4G_PROJ_CYLINDRICAL_EQUIDISTANT, proj_args,
                 K4G_VERT_EQUAL_KM, vert_args});
}

int k4gsetlowlev_(const int *lowlev) noexcept { return k4gSetLowLev(lowlev); }

int k4gsetunits_(const int *var, const char *units, size_t units_len) noexcept {
  // Trailing blanks are kept: the units are the caller's text as it stands, up to 19 characters.
  char text[units_size];
  const std::size_t n = std::min(units_len, units_size - 1);
  std::size_t i = 0;
  for (; i < n && units[i] != '\0'; ++i) text[i] = units[i];
  text[i] = '\0';
  return k4gSetUnits(*var, text);
}

int k4gwrite_(const int *time, const int *var, const float *data) noexcept {
  return k4gWrite(*time, *var, data);
}

int k4gtarselfile_(const int *time, const int *var, const int *tarselfile,
                   const int *tarselgrid) noexcept {
  k4gstruct *v = k4g::detail::simple_dataset();
  if (v == nullptr) {
    k4g::detail::message("%s\n", "Error: must call k4gCreate before k4gSetTarselgrid");
    return 0;
  }
  // A record that failed validation may count more steps or variables than its tables hold.
  if (*time < 1 || *time > std::min(v->NumTimes, K4G_MAX_TIMES)) {
    k4g::detail::message("Bad time argument to k4gSetTarselgrid: %d\n", *time);
    return 0;
  }
  if (*var < 1 || *var > std::min(v->NumVars, K4G_MAX_VARIABLES)) {
    k4g::detail::message("Bad var argument to k4gSetTarselgrid: %d\n", *var);
    return 0;
  }
  v->TarselFile[*time - 1][*var - 1] = static_cast<short>(*tarselfile);
  v->TarselGrid[*time - 1][*var - 1] = static_cast<short>(*tarselgrid);
  return 1;
}

int k4gclose_(void) noexcept { return k4gClose(); }

}  // extern "C"

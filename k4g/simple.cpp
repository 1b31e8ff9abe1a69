// Simple writing interface: one dataset at a time, kept in Simple, numbers counted from 1.
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"
#include "k4g/simple_internal.hpp"

namespace {

// The dataset being written; null when none is open.
k4gstruct *Simple = nullptr;

// Copies of caller arrays stop at the record's capacity; validation at creation then reports
// a count above it.
int bounded(int count, int capacity) { return std::clamp(count, 0, capacity); }

// Copies at most width - 1 characters, stopping at a zero, and zero-fills the rest of dst.
void copy_text(char *dst, const char *src, std::size_t width) {
  std::size_t i = 0;
  for (; i + 1 < width && src[i] != '\0'; ++i) dst[i] = src[i];
  std::fill(dst + i, dst + width, '\0');
}

void describe_variables(k4gstruct &v, int numvars, const int nl[], const char varname[][10]) {
  v.NumVars = numvars;
  const int n = bounded(numvars, K4G_MAX_VARIABLES);
  for (int var = 0; var < n; ++var) {
    v.Nl[var] = nl[var];
    v.LowLev[var] = 0;
    copy_text(v.VarName[var], varname[var], sizeof v.VarName[var]);
  }
}

void describe_steps(k4gstruct &v, int numtimes, const int timestamp[], const int datestamp[]) {
  v.NumTimes = numtimes;
  const int n = bounded(numtimes, K4G_MAX_TIMES);
  std::copy(timestamp, timestamp + n, v.TimeStamp);
  std::copy(datestamp, datestamp + n, v.DateStamp);
}

// The record keeps heights; with pressure levels the caller gives millibars.
void describe_vertical(k4gstruct &v, int vertical, const float vert_args[]) {
  v.VerticalSystem = vertical;
  for (int i = 0; i < K4G_MAX_VERT_ARGS; ++i) {
    const float arg = vert_args[i];
    if (vertical != K4G_VERT_UNEQUAL_MB)
      v.VertArgs[i] = arg;
    else
      v.VertArgs[i] = static_cast<double>(arg) > 0.000001 ? pressure_to_height(arg) : 0.0f;
  }
}

// Ends the dataset in Simple: header brought up to date, file closed, record freed.
int close_simple() {
  const int status = k4gCloseFile(Simple);
  k4gFreeStruct(Simple);
  Simple = nullptr;
  return status;
}

// A dataset left open when the next one is created is finished as k4gClose would, so that its
// gathered minima, maxima, units and lowest levels reach its file. A record whose file never
// opened has nothing to finish.
void finish_earlier_dataset() {
  if (Simple == nullptr) return;
  if (Simple->Mode != '\0') {
    close_simple();
    return;
  }
  k4gFreeStruct(Simple);
  Simple = nullptr;
}

// The checks of the simple writers before a grid (time, var), both from 1, is written: an open
// dataset and numbers within it. Prints the first failure.
bool may_write(int time, int var, const char *who) {
  if (Simple == nullptr) {
    k4g::detail::message("Error: must call k4gCreate before %s\n", who);
    return false;
  }
  // A record that failed validation may count more steps or variables than it can hold.
  if (time < 1 || time > bounded(Simple->NumTimes, K4G_MAX_TIMES)) {
    k4g::detail::message("Error in %s: bad timestep number: %d\n", who, time);
    return false;
  }
  if (var < 1 || var > bounded(Simple->NumVars, K4G_MAX_VARIABLES)) {
    k4g::detail::message("Error in %s: bad variable number: %d\n", who, var);
    return false;
  }
  return true;
}

}  // namespace

namespace k4g::detail {

k4gstruct *simple_dataset() { return Simple; }

new_record_fn &simple_new_record() {
  static new_record_fn fn = k4gNewStruct;
  return fn;
}

}  // namespace k4g::detail

extern "C" {

int k4gCreate(const char *name, int numtimes, int numvars, int nr, int nc, const int nl[],
              const char varname[][10], const int timestamp[], const int datestamp[],
              int compressmode, int projection, const float proj_args[], int vertical,
              const float vert_args[]) noexcept {
  k4gstruct *v = k4g::detail::simple_new_record()();
  if (v == nullptr) {
    k4g::detail::message("%s\n", "Error in k4gCreate: out of memory");
    return 0;
  }
  finish_earlier_dataset();
  Simple = v;
  v->Nr = nr;
  v->Nc = nc;
  describe_variables(*v, numvars, nl, varname);
  describe_steps(*v, numtimes, timestamp, datestamp);
  v->CompressMode = compressmode;
  v->Projection = projection;
  std::copy(proj_args, proj_args + K4G_MAX_PROJ_ARGS, v->ProjArgs);
  describe_vertical(*v, vertical, vert_args);
  if (k4gCreateFile(name, v) != 1) {
    k4g::detail::message("Error in k4gCreateSimpleFile: unable to create %s\n", name);
    return 0;
  }
  return 1;
}

int k4gCreateSimple(const char *name, int numtimes, int numvars, int nr, int nc, int nl,
                    const char varname[][10], const int timestamp[], const int datestamp[],
                    float northlat, float latinc, float westlon, float loninc, float bottomhgt,
                    float hgtinc) noexcept {
  int levels[K4G_MAX_VARIABLES];
  std::fill(levels, levels + K4G_MAX_VARIABLES, nl);
  // Entries that projection 1 and vertical system 1 leave unused are stored as zero.
  float proj_args[K4G_MAX_PROJ_ARGS] = {northlat, westlon, latinc, loninc};
  float vert_args[K4G_MAX_VERT_ARGS] = {bottomhgt, hgtinc};
  return k4gCreate(name, numtimes, numvars, nr, nc, levels, varname, timestamp, datestamp, 1,
                   K4G_PROJ_CYLINDRICAL_EQUIDISTANT, proj_args, K4G_VERT_EQUAL_KM, vert_args);
}

int k4gSetLowLev(const int lowlev[]) noexcept {
  if (Simple == nullptr) {
    k4g::detail::message("%s\n", "Error: must call k4gCreate before k4gSetLowLev");
    return 0;
  }
  std::copy(lowlev, lowlev + bounded(Simple->NumVars, K4G_MAX_VARIABLES), Simple->LowLev);
  return 1;
}

int k4gSetUnits(int var, const char *units) noexcept {
  if (Simple == nullptr) {
    k4g::detail::message("%s\n", "Error: must call k4gCreate before k4gSetUnits");
    return 0;
  }
  if (var < 1 || var > bounded(Simple->NumVars, K4G_MAX_VARIABLES)) {
    k4g::detail::message("%s\n", "Error: bad variable number in k4gSetUnits");
    return 0;
  }
  copy_text(Simple->Units[var - 1], units, sizeof Simple->Units[var - 1]);
  return 1;
}

int k4gWrite(int time, int var, const float data[]) noexcept {
  if (!may_write(time, var, "k4gWrite")) return 0;
  return k4gWriteGrid(Simple, time - 1, var - 1, data);
}

int k4gWriteLevels(int time, int var, k4gLevelFunction source, void *context) noexcept {
  if (!may_write(time, var, "k4gWriteLevels")) return 0;
  // The caller counts levels from 1, as it counts times and variables.
  struct from_one {
    k4gLevelFunction source;
    void *context;
    static float *level(void *self, int lev) {
      const auto *f = static_cast<const from_one *>(self);
      return f->source(f->context, lev + 1);
    }
  } levels{source, context};
  return k4g::detail::write_grid_levels(Simple, time - 1, var - 1, {&from_one::level, &levels});
}

int k4gClose(void) noexcept {
  if (Simple == nullptr) {
    k4g::detail::message("%s\n", "Error: k4gClose: no file to close");
    return 0;
  }
  return close_simple();
}

}  // extern "C"

// The grid dump routine: one output time of the zel model becomes one complete dataset file,
// written through the dataset writer (dump/dataset.hpp) and the by-reference binding.
#include "dump/k4gdump.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "dump/dataset.hpp"
#include "k4g/k4g.h"
#include "k4g/k4g_fortran.h"

namespace {

// The file name as the binding takes it from the caller's text: up to the first blank or zero,
// at most 99 characters.
constexpr std::size_t binding_name_size = 100;

std::string final_name(const char *name, std::size_t name_len) {
  const std::size_t limit = std::min(name_len, binding_name_size - 1);
  std::size_t n = 0;
  while (n < limit && name[n] != ' ' && name[n] != '\0') ++n;
  return std::string(name, n);
}

bool dump(const char *name, int snx, int sny, int snz, int nvar, const float *sxcoord,
          const float *sycoord, const float *szcoord, float time, const char *varname,
          const float *subfield, std::size_t name_len, std::size_t varname_len) {
  // The lists handed on hold the library's maximum of levels and variables; never write past them.
  if (snz > K4G_MAX_LEVELS) {
    std::printf("Error in k4gdump: too many levels: %d (%d is maximum)\n", snz, K4G_MAX_LEVELS);
    return false;
  }
  if (nvar > K4G_MAX_VARIABLES) {
    std::printf("Error in k4gdump: too many variables: %d (%d is maximum)\n", nvar,
                K4G_MAX_VARIABLES);
    return false;
  }
  const std::optional<int> timestamp = k4gdump::model_timestamp(time);
  if (!timestamp) {
    std::printf("Error in k4gdump: bad time: %g\n", static_cast<double>(time));
    return false;
  }
  k4gdump::dataset_description d;
  d.name = final_name(name, name_len);
  d.snx = snx;
  d.sny = sny;
  d.snz = snz;
  d.sxcoord = sxcoord;
  d.sycoord = sycoord;
  d.szcoord = szcoord;
  d.nvar = nvar;
  d.varnames = varname;
  d.varname_len = varname_len;
  d.timestamps = {*timestamp};
  d.datestamps = {k4gdump::model_datestamp};
  k4gdump::dataset_writer writer(std::move(d));
  return writer.open() && writer.write_time(1, subfield) && writer.close();
}

}  // namespace

extern "C" int k4gdumpstat_(const char *name, const int *snx, const int *sny, const int *snz,
                            const int *nvar, const float *sxcoord, const float *sycoord,
                            const float *szcoord, const float *time, const char *varname,
                            const float *subfield, size_t name_len, size_t varname_len) noexcept {
  try {
    return dump(name, *snx, *sny, *snz, *nvar, sxcoord, sycoord, szcoord, *time, varname, subfield,
                name_len, varname_len)
               ? 1
               : 0;
  } catch (const std::bad_alloc &) {
    // Only the file names are made on the heap; nothing is left behind.
    std::printf("Error in k4gdump: out of memory\n");
    return 0;
  }
}

extern "C" void k4gdump_(const char *name, const int *snx, const int *sny, const int *snz,
                         const int *nvar, const float *sxcoord, const float *sycoord,
                         const float *szcoord, const float *time, const char *varname,
                         const float *subfield, size_t name_len, size_t varname_len) noexcept {
  if (k4gdumpstat_(name, snx, sny, snz, nvar, sxcoord, sycoord, szcoord, time, varname, subfield,
                   name_len, varname_len) == 0) {
    std::exit(1);
  }
}

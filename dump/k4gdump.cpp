// The grid dump routine: one output time of the zel model becomes one complete dataset file,
// written through the dataset writer (dump/dataset.hpp) and the by-reference binding. The grid
// buffer and the grid order are shared with the writer (dump/reorder.hpp).
#include "dump/k4gdump.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "dump/dataset.hpp"
#include "dump/reorder.hpp"
#include "k4g/k4g.h"
#include "k4g/k4g_fortran.h"

namespace {

// HHMMSS of a model time in seconds, hours not reduced modulo 24 (90000 s is 250000). Empty when
// the time is not a number or the result does not fit an int.
std::optional<int> time_of_day(float time) {
  if (!(std::fabs(time) < 1.0e12f)) return std::nullopt;
  const auto it = static_cast<std::int64_t>(time);
  const std::int64_t hh = it / 3600;
  const std::int64_t rest = it - 3600 * hh;
  const std::int64_t mm = rest / 60;
  const std::int64_t ss = rest - 60 * mm;
  const std::int64_t hhmmss = 10000 * hh + 100 * mm + ss;
  if (hhmmss < INT32_MIN || hhmmss > INT32_MAX) return std::nullopt;
  return static_cast<int>(hhmmss);
}

}  // namespace

namespace k4gdump {

grid_array new_grid(std::size_t n) {
  const std::size_t bytes = n * sizeof(float);
  auto *p =
      static_cast<float *>(::operator new[](bytes, std::align_val_t(huge_page), std::nothrow));
  if (p != nullptr && bytes >= huge_page) ::madvise(p, bytes & ~(huge_page - 1), MADV_HUGEPAGE);
  return grid_array(p);
}

}  // namespace k4gdump

namespace {

// Four consecutive floats; the compiler maps shuffles of it to the target's vector instructions.
typedef float float4 __attribute__((vector_size(16)));

float4 load4(const float *p) {
  float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store4(float *p, float4 v) { std::memcpy(p, &v, sizeof v); }

// Block of 4 x 4 values: rows jb..jb+3 and columns ib..ib+3 of the level become the bottom-up
// reversed slices of columns ib..ib+3 of the grid.
void reorder_block(const float *level, std::size_t snx, std::size_t sny, std::size_t ib,
                   std::size_t jb, float *grid) {
  const float *src = level + jb * snx + ib;
  const float4 r3 = load4(src + 3 * snx), r2 = load4(src + 2 * snx);
  const float4 r1 = load4(src + snx), r0 = load4(src);
  const float4 lo32 = __builtin_shufflevector(r3, r2, 0, 4, 1, 5);
  const float4 hi32 = __builtin_shufflevector(r3, r2, 2, 6, 3, 7);
  const float4 lo10 = __builtin_shufflevector(r1, r0, 0, 4, 1, 5);
  const float4 hi10 = __builtin_shufflevector(r1, r0, 2, 6, 3, 7);
  float *dst = grid + ib * sny + (sny - 4 - jb);
  store4(dst, __builtin_shufflevector(lo32, lo10, 0, 1, 4, 5));
  store4(dst + sny, __builtin_shufflevector(lo32, lo10, 2, 3, 6, 7));
  store4(dst + 2 * sny, __builtin_shufflevector(hi32, hi10, 0, 1, 4, 5));
  store4(dst + 3 * sny, __builtin_shufflevector(hi32, hi10, 2, 3, 6, 7));
}

}  // namespace

namespace k4gdump {

// One level from the model's order (x fastest, southern row first) into the library's (row
// fastest, northern row first). It is a transpose: done in tiles so that the lines being read
// and written stay in cache, and within a tile in 4 x 4 blocks moved with vector shuffles.
void reorder_level(const float *level, std::size_t snx, std::size_t sny, float *grid) {
  constexpr std::size_t tile = 64;
#if defined(K4G_PORTABLE)
  // The plain build moves every value one at a time, in the loop for the leftovers below.
  const std::size_t nx4 = 0;
  const std::size_t ny4 = 0;
#else
  const std::size_t nx4 = snx / 4 * 4;
  const std::size_t ny4 = sny / 4 * 4;
#endif
  for (std::size_t j0 = 0; j0 < ny4; j0 += tile) {
    const std::size_t j1 = std::min(j0 + tile, ny4);
    for (std::size_t i0 = 0; i0 < nx4; i0 += tile) {
      const std::size_t i1 = std::min(i0 + tile, nx4);
      for (std::size_t ib = i0; ib < i1; ib += 4) {
        for (std::size_t jb = j0; jb < j1; jb += 4) reorder_block(level, snx, sny, ib, jb, grid);
      }
    }
  }
  // The rows and columns left over by the 4 x 4 blocks, one value at a time.
  for (std::size_t i = 0; i < snx; ++i) {
    for (std::size_t j = i < nx4 ? ny4 : 0; j < sny; ++j) {
      grid[i * sny + (sny - 1 - j)] = level[j * snx + i];
    }
  }
}

}  // namespace k4gdump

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
  const std::optional<int> timestamp = time_of_day(time);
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

// The converter's dataset writer: the description handed to the binding, and the grids of each
// time reordered into the library's order and written.
#include "dump/dataset.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "k4g/k4g.h"
#include "k4g/k4g_fortran.h"
#include "publish/publish.hpp"

namespace k4gdump {
namespace {

// One level in the library's order.
using level_array = std::unique_ptr<float[]>;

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

constexpr float lat_degrees_per_km = 0.008999281f;
constexpr float degrees_per_radian = 57.295826f;
// 36 degrees, the default north bound, in the radians the dump routine has always used.
constexpr float default_north_radians = 0.628318f;
constexpr float earth_radius_km = 6371.0f;

// Grid spacing in the middle of a coordinate list of n points; 0 when there is no pair of points.
float middle_spacing(const float *coord, int n) {
  if (n < 2) return 0.0f;
  const int h = n / 2;
  return coord[h] - coord[h - 1];
}

// The binding takes file names of at most 99 characters.
constexpr std::size_t max_name = 99;

// The system's reason on a line of its own, after the message naming what failed.
void print_reason(int error) { std::printf("%s\n", std::strerror(error)); }

// The buffer of one level in the library's order, empty when the create call is bound to refuse
// the sizes, nothing when there is no memory; taken before any file is made, so that a lack of
// memory leaves every file as it was.
std::optional<level_array> level_for(int snx, int sny) {
  if (snx < 1 || snx > K4G_MAX_COLUMNS || sny < 1 || sny > K4G_MAX_ROWS) return level_array();
  level_array level(
      new (std::nothrow) float[static_cast<std::size_t>(snx) * static_cast<std::size_t>(sny)]);
  if (!level) return std::nullopt;
  return level;
}

// What the library's level function needs to hand over level `lev` of variable var: the
// source's level, turned into the library's order in the level buffer. An exception of the
// source is kept, to be thrown again once the library has returned.
struct level_feed {
  const level_source &levels;
  int var;
  std::size_t snx, sny;
  float *level;
  std::exception_ptr failure;

  static float *next(void *self, int lev) {
    auto &f = *static_cast<level_feed *>(self);
    try {
      const float *values = f.levels(f.var, lev - 1);
      if (values == nullptr) return nullptr;
      reorder_level(values, f.snx, f.sny, f.level);
      return f.level;
    } catch (...) {
      f.failure = std::current_exception();
      return nullptr;
    }
  }
};

}  // namespace

std::optional<int> model_timestamp(float seconds) {
  if (!(std::fabs(seconds) < 1.0e12f)) return std::nullopt;
  const auto it = static_cast<std::int64_t>(seconds);
  const std::int64_t hh = it / 3600;
  const std::int64_t rest = it - 3600 * hh;
  const std::int64_t mm = rest / 60;
  const std::int64_t ss = rest - 60 * mm;
  const std::int64_t hhmmss = 10000 * hh + 100 * mm + ss;
  if (hhmmss < INT32_MIN || hhmmss > INT32_MAX) return std::nullopt;
  return static_cast<int>(hhmmss);
}

create_arguments create_arguments_of(const dataset_description &d) {
  create_arguments a;
  const int nvar = std::clamp(d.nvar, 0, K4G_MAX_VARIABLES);
  for (int v = 0; v < nvar; ++v) {
    a.nl[std::size_t(v)] = d.levels.empty() ? d.snz : d.levels[std::size_t(v)];
  }
  const float dx = middle_spacing(d.sxcoord, d.snx);
  const float dy = middle_spacing(d.sycoord, d.sny);
  a.proj_args[0] = d.north;
  a.proj_args[1] = d.west;
  a.proj_args[2] = dy * lat_degrees_per_km;
  // Longitude spacing along the north bound's parallel, each step rounded to single precision.
  const float arc = dx * degrees_per_radian;
  const float north_radians =
      d.north == default_north ? default_north_radians : d.north / degrees_per_radian;
  const float cos_ref = std::cos(north_radians);
  const float parallel_radius = cos_ref * earth_radius_km;
  a.proj_args[3] = arc / parallel_radius;
  std::copy_n(d.szcoord, std::clamp(d.snz, 0, K4G_MAX_LEVELS), a.vert_args.begin());
  return a;
}

struct dataset_writer::state {
  dataset_description d;
  create_arguments args;
  level_array level;  // made when the dataset is opened, released with the writer
  // Written under a temporary name and renamed when complete: a failed or killed writer never
  // leaves an incomplete file under the name, nor harms an earlier one.
  std::optional<publish::staged_file> file;
  bool open = false;
};

dataset_writer::dataset_writer(dataset_description d) : state_(std::make_unique<state>()) {
  state_->d = std::move(d);
}

dataset_writer::~dataset_writer() {
  // A dataset that failed is closed all the same, so that no file stays open in the library; the
  // temporary file is then removed.
  if (state_->open) k4gclose_();
}

bool dataset_writer::open() {
  state &st = *state_;
  const dataset_description &d = st.d;
  // The lists handed on hold the library's maximum of levels and variables; never write past them.
  if (d.snz > K4G_MAX_LEVELS) {
    std::printf("Error in k4gdump: too many levels: %d (%d is maximum)\n", d.snz, K4G_MAX_LEVELS);
    return false;
  }
  if (d.nvar > K4G_MAX_VARIABLES) {
    std::printf("Error in k4gdump: too many variables: %d (%d is maximum)\n", d.nvar,
                K4G_MAX_VARIABLES);
    return false;
  }
  st.args = create_arguments_of(d);
  std::optional<level_array> level = level_for(d.snx, d.sny);
  if (!level) {
    std::printf("Error in k4gdump: no memory for a level of %d x %d values\n", d.sny, d.snx);
    return false;
  }
  st.level = std::move(*level);
  st.file.emplace(d.name, max_name);
  if (!st.file->reserved()) {
    std::printf("Error in k4gdump: unable to create %s\n", st.file->final_name().c_str());
    print_reason(st.file->error());
    return false;
  }
  const std::string &path = st.file->path();
  const int numtimes = static_cast<int>(d.timestamps.size());
  const int projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  const int vertical = K4G_VERT_UNEQUAL_KM;
  if (k4gcreate_(path.c_str(), &numtimes, &d.nvar, &d.sny, &d.snx, st.args.nl.data(), d.varnames,
                 d.timestamps.data(), d.datestamps.data(), &d.compressmode, &projection,
                 st.args.proj_args.data(), &vertical, st.args.vert_args.data(), path.size(),
                 d.varname_len) == 0) {
    return false;
  }
  st.open = true;
  for (std::size_t v = 0; v < d.units.size() && v < std::size_t(d.nvar); ++v) {
    if (d.units[v].empty()) continue;
    const int var = static_cast<int>(v) + 1;
    if (k4gsetunits_(&var, d.units[v].data(), d.units[v].size()) == 0) return false;
  }
  return true;
}

bool dataset_writer::write_time(int time, const level_source &levels) {
  const state &st = *state_;
  const dataset_description &d = st.d;
  if (!st.open) return false;
  // Sizes are within the library's limits once the create call accepted them, and the level
  // buffer was made for every such size.
  if (st.level == nullptr) {
    std::printf("Error in k4gdump: no level buffer for %d x %d values\n", d.sny, d.snx);
    return false;
  }
  for (int v = 1; v <= d.nvar; ++v) {
    level_feed feed{levels, v - 1, std::size_t(d.snx), std::size_t(d.sny), st.level.get(), {}};
    const int written = k4gWriteLevels(time, v, &level_feed::next, &feed);
    if (feed.failure) std::rethrow_exception(feed.failure);
    if (written == 0) return false;
  }
  return true;
}

bool dataset_writer::write_time(int time, const float *subfield) {
  const dataset_description &d = state_->d;
  const std::size_t level = std::size_t(d.snx) * std::size_t(d.sny);
  const auto snz = static_cast<std::size_t>(d.snz);
  return write_time(time, [subfield, level, snz](int var, int lev) {
    return subfield + (std::size_t(var) * snz + std::size_t(lev)) * level;
  });
}

bool dataset_writer::close() {
  state &st = *state_;
  if (!st.open) return false;
  st.open = false;
  if (k4gclose_() == 0) return false;
  if (!st.file->publish()) {
    std::printf("Error in k4gdump: unable to rename %s to %s\n", st.file->temporary_name().c_str(),
                st.file->final_name().c_str());
    print_reason(st.file->error());
    return false;
  }
  return true;
}

}  // namespace k4gdump

/*
 * Sizes and allocates the time loop's buffers from a descriptor. sizes_of counts the values of one
 * level and, when the sub-domain is narrower than the grid and a grid row fits in a band, the
 * whole rows a band holds. level_buffer_bytes gives those sizes in bytes for planning, and make
 * allocates them once.
 */
#include "converter/time_buffers.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "converter/run_failure.hpp"

namespace zel2k4g {
namespace {

// Anything above this for one level is a mistake in the settings or the descriptor.
constexpr std::uint64_t max_level_bytes = std::uint64_t{1} << 40;

// Counts of floats; overflow is set when snx*sny does not fit 64 bits.
struct buffer_sizes {
  std::uint64_t level = 0;  // values
  std::uint64_t rows = 0;   // values
  std::uint64_t band_rows = 0;
  bool overflow = false;
};

buffer_sizes sizes_of(const descriptor &d) {
  buffer_sizes s;
  const auto nx = std::uint64_t(std::max(d.nx, 0)), snx = std::uint64_t(std::max(d.snx, 0));
  const auto sny = std::uint64_t(std::max(d.sny, 0));
  s.overflow = __builtin_mul_overflow(snx, sny, &s.level);
  const std::uint64_t row_bytes = nx * sizeof(float);
  // Example: nx=1000 gives 4000-byte rows, so 262144/4000 = 65 rows per band; with sny=200 that is
  // 65 rows, or 65000 values.
  if (snx < nx && row_bytes <= row_band_bytes) {
    s.band_rows = std::min<std::uint64_t>(sny, row_band_bytes / row_bytes);
    s.rows = s.band_rows * nx;
  }
  return s;
}

}  // namespace

std::uint64_t level_buffer_bytes(const descriptor &d) {
  const buffer_sizes s = sizes_of(d);
  return s.overflow ? UINT64_MAX : (s.level + s.rows) * sizeof(float);
}

void level_buffers::make(const descriptor &d) {
  if (level_) return;
  const buffer_sizes s = sizes_of(d);
  if (s.overflow || s.level > max_level_bytes / sizeof(float)) {
    throw run_failure("zel2k4g: one level of the sub-domain (" + std::to_string(d.snx) + " x " +
                      std::to_string(d.sny) + " values) is too large to hold in memory");
  }
  level_.reset(new (std::nothrow) float[s.level]);
  if (s.rows > 0) rows_.reset(new (std::nothrow) float[s.rows]);
  // level_ is released because make checks only level_ on entry, so a later call retries instead
  // of keeping a missing rows buffer.
  if (!level_ || (s.rows > 0 && !rows_)) {
    level_.reset();
    throw run_failure("zel2k4g: no memory for one level of the sub-domain (" +
                      std::to_string((s.level + s.rows) * sizeof(float)) + " bytes)");
  }
  band_rows_ = static_cast<std::size_t>(s.band_rows);
}

}  // namespace zel2k4g

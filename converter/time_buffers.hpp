// The buffers of the time loop: one level of the sub-domain and the rows it is cut from, made
// once and reused for every level of every variable and time, so that they stay in the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "converter/descriptor.hpp"

namespace zel2k4g {

// Bytes of whole rows read at once when the sub-domain is narrower than the grid.
inline constexpr std::size_t row_band_bytes = std::size_t{256} << 10;

// The sub-domain of one level (snx*sny values) and, when the sub-domain is narrower than the
// grid and a row is no larger than a band, a band of whole rows that covers part of it.
class level_buffers {
 public:
  // Makes the buffers at the first call; refuses sizes too large to hold.
  void make(const descriptor &d);
  float *level() const { return level_.get(); }
  float *rows() const { return rows_.get(); }
  // Rows of the grid that rows() holds; 0 when the sub-domain's rows are read one by one.
  std::size_t band_rows() const { return band_rows_; }

 private:
  std::unique_ptr<float[]> level_;
  std::unique_ptr<float[]> rows_;
  std::size_t band_rows_ = 0;
};

// Bytes the buffers of make(d) take.
std::uint64_t level_buffer_bytes(const descriptor &d);

}  // namespace zel2k4g

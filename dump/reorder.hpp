// The grid buffer and the grid order of the dump routine: the model's levels (x fastest, the
// southern row first) turned into the library's (row fastest, the northern row first).
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace k4gdump {

inline constexpr std::size_t huge_page = std::size_t{2} << 20;

struct grid_free {
  void operator()(float *p) const { ::operator delete[](p, std::align_val_t(huge_page)); }
};
using grid_array = std::unique_ptr<float[], grid_free>;

// A grid buffer of n floats in the library's order. Aligned to huge pages and advised to use
// them: tens of megabytes filled in small pages cost more in page faults than the reorder
// itself. Null when there is no memory.
grid_array new_grid(std::size_t n);

// One level of snx x sny values from the model's order into grid (sny x snx values).
void reorder_level(const float *level, std::size_t snx, std::size_t sny, float *grid);

}  // namespace k4gdump

// The level buffer and the grid order of the dump routine: the model's levels (x fastest, the
// southern row first) turned into the library's (row fastest, the northern row first).
#pragma once

#include <cstddef>
#include <memory>

namespace k4gdump {

// One level in the library's order.
using level_array = std::unique_ptr<float[]>;

// One level of snx x sny values from the model's order into grid (sny x snx values).
void reorder_level(const float *level, std::size_t snx, std::size_t sny, float *grid);

}  // namespace k4gdump

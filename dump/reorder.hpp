// The grid buffer and the grid order of the dump routine: the model's levels (x fastest, the
// southern row first) turned into the library's (row fastest, the northern row first).
#pragma once

#include <cstddef>

namespace k4gdump {

// The grid buffer of n floats, kept from call to call and grown when needed; null when there is
// no memory for it.
float *grid_storage(std::size_t n);

// One level of snx x sny values from the model's order into grid (sny x snx values).
void reorder_level(const float *level, std::size_t snx, std::size_t sny, float *grid);

}  // namespace k4gdump

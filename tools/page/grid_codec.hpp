// The coding of a grid in the page's data: codes of 1 or 2 bytes a point with a scale and offset
// per level (the dataset library's coding), the range of each level as those codes give it back,
// and the codes told as differences from their neighbours' guess in a JavaScript string literal.
// The page undoes it in grids.js (unpack).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "k4g/k4g.h"

namespace k4g_tools {

// One grid as the page holds it: codes of `bytes` bytes (host order), a scale and offset per
// level, and the smallest and largest value of each level as the codes give them back.
struct packed_grid {
  std::vector<std::uint16_t> codes;  // 2-byte codes, or 1-byte codes two to an element
  size_t points = 0;
  const unsigned char *bytes() const {
    return reinterpret_cast<const unsigned char *>(codes.data());
  }
  std::vector<float> ga, gb;
  std::vector<double> low, high;  // NaN for a level without a value
};

// Reads grid (time, var) packed in `bytes` bytes a point: as stored when the file holds it so,
// else from its values through the library's compression. Values that are not numbers, and the
// infinitely low, become missing (their place in a coding of a finite range is nowhere).
bool pack_grid(k4gstruct &v, int time, int var, int bytes, std::vector<float> &values,
               packed_grid &g);

// A buffer reused from grid to grid, never cleared: only what is written is read.
struct script_buffer {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t size = 0;
  char *reserve(size_t n) {
    if (n > capacity) {
      data.reset(new char[n]);
      capacity = n;
    }
    return data.get();
  }
  std::string_view text() const { return {data.get(), size}; }
};

// head, the bytes of the grid's codes as a string literal's inside (led by all 256 byte values
// in order, by which the page sees that the browser read them in the right encoding), then tail,
// into out. The grid has nr x nc x nl points.
void grid_script(std::string_view head, const packed_grid &g, int bytes, int nr, int nc, int nl,
                 std::string_view tail, script_buffer &out);

}  // namespace k4g_tools

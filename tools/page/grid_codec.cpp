#include "tools/page/grid_codec.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "tools/dataset.hpp"

namespace k4g_tools {

namespace {

// The range of every level, decoded by the library itself so that it is what the page shows.
template <class code>
void level_ranges(const code *codes, packed_grid &g, int bytes, size_t per_level, int nl) {
  constexpr unsigned missing = (1u << (8 * sizeof(code))) - 1;
  g.low.assign(static_cast<size_t>(nl), NAN);
  g.high.assign(static_cast<size_t>(nl), NAN);
  for (int l = 0; l < nl; ++l) {
    unsigned lo = missing, hi = 0;
    const code *level = codes + per_level * static_cast<size_t>(l);
    for (size_t i = 0; i < per_level; ++i) {
      const unsigned c = level[i];
      lo = std::min(lo, c);                     // the missing code is the largest
      hi = std::max(hi, c == missing ? 0 : c);  // so it is left out here
    }
    if (lo == missing) continue;  // no value on this level
    const code ends[2] = {static_cast<code>(lo), static_cast<code>(hi)};
    float values[2];
    const auto lu = static_cast<size_t>(l);
    k4gDecompressGrid(1, 2, 1, bytes, ends, &g.ga[lu], &g.gb[lu], values);
    g.low[lu] = std::min(values[0], values[1]);
    g.high[lu] = std::max(values[0], values[1]);
  }
}

// Bytes into a JavaScript string literal that the page reads in the encoding x-user-defined,
// where every byte is one character: only the quote, the backslash and the line ends need
// escaping, which at most doubles the bytes.
class literal_writer {
 public:
  explicit literal_writer(char *at) : at_(at) {}
  char *end() const { return at_; }

  void put(unsigned char c) {
    switch (c) {
      case '"':
        *at_++ = '\\', *at_++ = '"';
        break;
      case '\\':
        *at_++ = '\\', *at_++ = '\\';
        break;
      case '\n':
        *at_++ = '\\', *at_++ = 'n';
        break;
      case '\r':
        *at_++ = '\\', *at_++ = 'r';
        break;
      default:
        *at_++ = static_cast<char>(c);
    }
  }

 private:
  char *at_;
};

// The codes of a grid told by their difference from a guess made of the neighbours already
// told, level by level, in the grid's order (rows fastest). The guess is the median edge
// detector of lossless image coding: the neighbour across an edge it sees, else the plane
// through the three neighbours. Smooth fields leave small differences and empty ones none.
//
// Each difference e (modulo 2^8 or 2^16, taken from -2^(n-1)) becomes z = 2|e| or 2|e| - 1
// (zigzag), written as
//   0x00-0x7f          z from 0 to 127
//   0x80-0xbf, 1 byte  z = 128 + (low 6 bits << 8 | byte), up to 16511
//   0xc0, 2 bytes      z = byte << 8 | byte
//   0xc1, 2 bytes      a run of 2 + (byte << 8 | byte) zeros
//   0xc2-0xff          a run of 2 to 63 zeros
// The page undoes it (viewer.js, unpack).
// Writes the zigzagged differences as bytes, zeros gathered into runs.
class difference_writer {
 public:
  explicit difference_writer(literal_writer &out) : out_(out) {}

  void put(unsigned z) {
    if (z == 0) {
      ++zeros_;
      return;
    }
    flush_zeros();
    if (z < 128) {
      out_.put(static_cast<unsigned char>(z));
    } else if (z < 128 + 16384) {
      out_.put(static_cast<unsigned char>(0x80 | ((z - 128) >> 8)));
      out_.put(static_cast<unsigned char>((z - 128) & 0xff));
    } else {
      out_.put(0xc0);
      out_.put(static_cast<unsigned char>(z >> 8));
      out_.put(static_cast<unsigned char>(z & 0xff));
    }
  }

  void flush_zeros() {
    while (zeros_ > 0) {
      if (zeros_ == 1) {
        out_.put(0);
        zeros_ = 0;
      } else if (zeros_ <= 63) {
        out_.put(static_cast<unsigned char>(0xc0 + zeros_));
        zeros_ = 0;
      } else {
        const size_t run = std::min<size_t>(zeros_, 65537);
        out_.put(0xc1);
        out_.put(static_cast<unsigned char>((run - 2) >> 8));
        out_.put(static_cast<unsigned char>((run - 2) & 0xff));
        zeros_ -= run;
      }
    }
  }

 private:
  literal_writer &out_;
  size_t zeros_ = 0;
};

// A difference of codes, modulo the codes' range and taken from -half, zigzagged.
template <class code>
std::uint16_t zigzag(int difference) {
  constexpr int bits = 8 * sizeof(code);
  constexpr unsigned mask = (1u << bits) - 1;
  constexpr int half = 1 << (bits - 1);
  const int e = static_cast<int>(static_cast<unsigned>(difference + half) & mask) - half;
  return static_cast<std::uint16_t>((static_cast<unsigned>(e) << 1) ^ (e < 0 ? ~0u : 0u));
}

// The zigzagged differences of one level (rows x columns codes, rows fastest) from what its
// neighbours above and before predict.
template <class code>
void level_differences(const code *level, size_t rows, size_t columns, std::uint16_t *told) {
  told[0] = zigzag<code>(level[0]);
  for (size_t r = 1; r < rows; ++r) told[r] = zigzag<code>(level[r] - level[r - 1]);
  for (size_t c = 1; c < columns; ++c) {
    const code *column = level + rows * c, *before = column - rows;
    std::uint16_t *z = told + rows * c;
    z[0] = zigzag<code>(column[0] - before[0]);
    for (size_t r = 1; r < rows; ++r) {
      const int a = column[r - 1], b = before[r], d = before[r - 1];
      const int hi = std::max(a, b), lo = std::min(a, b);
      const int guess = d >= hi ? lo : d <= lo ? hi : a + b - d;
      z[r] = zigzag<code>(column[r] - guess);
    }
  }
}

template <class code>
void predictive_codes(const code *codes, int nr, int nc, int nl, literal_writer &out) {
  const size_t rows = static_cast<size_t>(nr);
  const size_t per_level = rows * static_cast<size_t>(nc);
  std::vector<std::uint16_t> told(per_level);  // the zigzagged differences of one level
  difference_writer differences(out);
  for (int l = 0; l < nl; ++l) {
    level_differences(codes + per_level * static_cast<size_t>(l), rows, static_cast<size_t>(nc),
                      told.data());
    for (size_t i = 0; i < per_level; ++i) differences.put(told[i]);
  }
  differences.flush_zeros();
}

}  // namespace

// Reads grid (time, var) packed in `bytes` bytes a point: as stored when the file holds it so,
// else from its values through the library's compression. Values that are not numbers, and the
// infinitely low, become missing (their place in a coding of a finite range is nowhere).
bool pack_grid(k4gstruct &v, int time, int var, int bytes, std::vector<float> &values,
               packed_grid &g) {
  const long n = grid_points(v, var);
  if (n < 0) return false;
  const int nl = v.Nl[var];
  g.ga.assign(K4G_MAX_LEVELS, 0.0f);
  g.gb.assign(K4G_MAX_LEVELS, 0.0f);
  g.points = static_cast<size_t>(n);
  g.codes.resize((g.points * static_cast<size_t>(bytes) + 1) / 2);
  if (v.CompressMode == bytes) {
    if (k4gReadCompressedGrid(&v, time, var, g.ga.data(), g.gb.data(), g.codes.data()) != 1) {
      return false;
    }
  } else {
    if (!read_grid(v, time, var, values)) return false;
    // The comparison is false for NaN and for minus infinity.
    for (float &x : values) x = x >= -FLT_MAX ? x : K4G_MISSING_VALUE;
    float lo = 0, hi = 0;
    k4gCompressGrid(v.Nr, v.Nc, nl, bytes, values.data(), g.codes.data(), g.ga.data(), g.gb.data(),
                    &lo, &hi);
  }
  g.ga.resize(static_cast<size_t>(nl));
  g.gb.resize(static_cast<size_t>(nl));
  const size_t per_level = static_cast<size_t>(v.Nr) * static_cast<size_t>(v.Nc);
  if (bytes == 1) {
    level_ranges(g.bytes(), g, bytes, per_level, nl);
  } else {
    level_ranges(g.codes.data(), g, bytes, per_level, nl);
  }
  return true;
}

void grid_script(std::string_view head, const packed_grid &g, int bytes, int nr, int nc, int nl,
                 std::string_view tail, script_buffer &out) {
  // At most 3 bytes a point, each escaped into 2.
  char *start = out.reserve(head.size() + 2 * (256 + 3 * g.points) + tail.size());
  std::memcpy(start, head.data(), head.size());
  literal_writer w(start + head.size());
  for (int i = 0; i < 256; ++i) w.put(static_cast<unsigned char>(i));
  if (bytes == 1) {
    predictive_codes(g.bytes(), nr, nc, nl, w);
  } else {
    predictive_codes(g.codes.data(), nr, nc, nl, w);
  }
  std::memcpy(w.end(), tail.data(), tail.size());
  out.size = static_cast<size_t>(w.end() - start) + tail.size();
}

}  // namespace k4g_tools

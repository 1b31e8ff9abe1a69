// Compression against a plain reference: scales, codes and decoded values written out one value
// at a time in the order the format describes them, compared bit for bit with the library on
// many seeded random grids. Only grids the common lattice can hold are compared (every level's
// minimum within one step above its offset, every code within the code range); the library
// stores the others in a way of its own.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "k4g/k4g.h"

namespace {

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Single-precision a * b, formed exactly in double and rounded once: no fused multiply-add.
float mul(float a, float b) {
  return static_cast<float>(static_cast<double>(a) * static_cast<double>(b));
}

struct scales {
  std::vector<float> ga, gb;
  float minval, maxval;
};

// The scale and offset of every level, step by step; nothing when the lattice cannot hold a
// level: its quotient leaves 32 bits, or its offset lies a step or more below its minimum.
std::optional<scales> reference_scales(std::size_t n, int nl, int mode,
                                       const std::vector<float> &x) {
  const auto levels = static_cast<std::size_t>(nl);
  scales s{std::vector<float>(levels), std::vector<float>(levels), 1.0e30f, -1.0e30f};
  std::vector<float> levmin(levels), levmax(levels);
  float gridmin = 1.0e30f, gridmax = -1.0e30f;
  for (std::size_t lev = 0; lev < levels; ++lev) {
    float lo = 1.0e30f, hi = -1.0e30f;
    for (std::size_t i = lev * n; i < (lev + 1) * n; ++i) {
      if (!(x[i] < 1.0e30f)) continue;
      if (x[i] < lo) lo = x[i];
      if (x[i] > hi) hi = x[i];
    }
    if (lo < gridmin) gridmin = lo;
    if (hi > gridmax) gridmax = hi;
    levmin[lev] = lo;
    levmax[lev] = hi;
  }
  float dmax = 0;
  for (std::size_t lev = 0; lev < levels; ++lev) {
    const bool empty =
        static_cast<double>(levmin[lev]) >= 1.0e30 && static_cast<double>(levmax[lev]) <= -1.0e30;
    const float d = empty ? 0.0f : levmax[lev] - levmin[lev];
    if (d > dmax) dmax = d;
  }
  for (std::size_t lev = 0; lev < levels; ++lev) {
    if (dmax == 0.0f) {
      s.ga[lev] = gridmin == gridmax ? gridmin : levmin[lev];
      s.gb[lev] = 0;
    } else if (mode == 4) {
      s.ga[lev] = 1;
      s.gb[lev] = 0;
    } else {
      const float ival = dmax / (mode == 1 ? 254.0f : 65534.0f);
      const float mval = gridmin;
      s.ga[lev] = ival;
      s.gb[lev] = 0;
      if (levmin[lev] > levmax[lev]) continue;
      const float q = (levmin[lev] - mval) / ival;
      if (!(q >= 0 && q < 2147483648.0f)) return std::nullopt;
      const int k = static_cast<int>(q);
      s.gb[lev] = mul(static_cast<float>(k), ival) + mval;
      if (!(mul(levmin[lev] - s.gb[lev], 1.0f / ival) < 1.0f)) return std::nullopt;
    }
  }
  s.minval = gridmin;
  s.maxval = gridmax;
  return s;
}

// The codes of a grid in mode 1 or 2; nothing when one of them leaves the code range.
std::optional<std::vector<unsigned>> reference_codes(std::size_t n, int nl, int mode,
                                                     const std::vector<float> &x, const scales &s) {
  const unsigned top = mode == 1 ? 254 : 65534;
  std::vector<unsigned> codes;
  for (std::size_t lev = 0; lev < static_cast<std::size_t>(nl); ++lev) {
    const float a = s.ga[lev], b = s.gb[lev];
    const float one_over_a = a == 0.0f ? 1.0f : 1.0f / a;
    for (std::size_t i = lev * n; i < (lev + 1) * n; ++i) {
      if (static_cast<double>(x[i]) >= 1.0e30) {
        codes.push_back(top + 1);
        continue;
      }
      const double c = std::rint(static_cast<double>(mul(x[i] - b, one_over_a)));
      if (!(c >= 0 && c <= top + 1)) return std::nullopt;
      codes.push_back(c == top + 1 ? top : static_cast<unsigned>(c));
    }
  }
  return codes;
}

// Whether the near-zero rule applies to a 1-byte level, and its replacement value aa.
bool reference_near_zero(float a, float b, float &aa) {
  aa = static_cast<float>(static_cast<double>(a) * 1.0e-6);
  if (!(static_cast<double>(a) > 1.0e-10)) return false;
  const float q = b / a;
  const double fl = std::floor(static_cast<double>(q));
  if (!(fl >= -2147483648.0 && fl < 2147483648.0)) return false;  // no integer: far from zero
  const int id = static_cast<int>(fl);
  const float frac = q - static_cast<float>(id);
  return id >= -254 && id <= 0 && aa > frac;
}

std::vector<float> reference_values(std::size_t n, int nl, int mode,
                                    const std::vector<unsigned> &codes,
                                    const std::vector<float> &ga, const std::vector<float> &gb) {
  const unsigned missing = mode == 1 ? 255 : 65535;
  std::vector<float> out;
  for (std::size_t lev = 0; lev < static_cast<std::size_t>(nl); ++lev) {
    const float a = ga[lev], b = gb[lev];
    float aa = 0;
    const bool rule = mode == 1 && reference_near_zero(a, b, aa);
    for (std::size_t i = lev * n; i < (lev + 1) * n; ++i) {
      if (codes[i] == missing) {
        out.push_back(1.0e35f);
        continue;
      }
      float v = mul(static_cast<float>(codes[i]), a) + b;
      if (rule && std::fabs(v) < aa) v = aa;
      out.push_back(v);
    }
  }
  return out;
}

std::vector<unsigned char> packed_codes(int mode, const std::vector<unsigned> &codes) {
  std::vector<unsigned char> out(codes.size() * static_cast<std::size_t>(mode));
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (mode == 1) out[i] = static_cast<K4Gubyte>(codes[i]);
    if (mode == 2) {
      const auto c = static_cast<K4Gushort>(codes[i]);
      std::memcpy(&out[2 * i], &c, 2);
    }
  }
  return out;
}

// Seeded grids of the kinds real fields have: ranges of any size and sign, levels that all span
// the same range (so that top codes come close to the code range's end), constant and entirely
// missing levels, scattered missing values, zeros of both signs, values on a coarse binary
// lattice (so that codes fall exactly halfway between two steps) and levels far apart.
class grid_maker {
 public:
  explicit grid_maker(std::uint32_t seed) : rng_(seed) {}

  int pick(int lo, int hi) {
    return lo + static_cast<int>(rng_() % static_cast<unsigned>(hi - lo + 1));
  }
  double unit() { return static_cast<double>(rng_()) / 4294967296.0; }
  bool chance(double p) { return unit() < p; }

  std::vector<float> grid(std::size_t n, int nl, bool constant_grid) {
    std::vector<float> x;
    const double scale = std::pow(10.0, pick(-4, 5));  // order of the whole field
    const double common = scale * std::pow(10.0, -unit() * 2);
    for (int lev = 0; lev < nl; ++lev) level(x, n, scale, common, constant_grid);
    return x;
  }

 private:
  enum kind { constant, empty, varied, full_range, binary, zeros, near_zero, kinds };

  void level(std::vector<float> &x, std::size_t n, double scale, double common,
             bool constant_grid) {
    const int k = constant_grid ? pick(constant, empty) : pick(constant, kinds - 1);
    const double centre = (unit() * 2 - 1) * scale * (chance(0.2) ? 30.0 : 1.0);
    const double spread = k == full_range ? common : scale * std::pow(10.0, -unit() * 3);
    const double missing = k == empty ? 1.0 : chance(0.5) ? unit() * 0.3 : 0.0;
    const double grain = std::ldexp(1.0, pick(-6, 2));
    const double fixed = chance(0.2) ? (chance(0.5) ? 0.0 : -0.0) : centre;
    const std::size_t at = x.size();
    for (std::size_t i = 0; i < n; ++i) {
      double v = centre + spread * unit();
      if (k == constant) v = fixed;
      if (k == binary) v = std::round(v / grain) * grain;
      if (k == zeros && chance(0.3)) v = chance(0.5) ? 0.0 : -0.0;
      if (k == near_zero) v = spread * (unit() * 2 - 1) * 1.0e-3;
      x.push_back(static_cast<float>(v));
    }
    if (k == full_range) {  // both ends present
      x[at + static_cast<std::size_t>(pick(0, static_cast<int>(n) - 1))] =
          static_cast<float>(centre);
      x[at + static_cast<std::size_t>(pick(0, static_cast<int>(n) - 1))] =
          static_cast<float>(centre + spread);
    }
    for (std::size_t i = at; i < x.size(); ++i)
      if (chance(missing)) x[i] = chance(0.5) ? 1.0e35f : 1.0e30f;
  }

  std::mt19937 rng_;
};

struct library_result {
  std::vector<float> ga, gb, decoded;
  std::vector<unsigned> codes;
  float minval, maxval;
};

library_result library(int nr, int nc, int nl, int mode, const std::vector<float> &x) {
  const auto levels = static_cast<std::size_t>(nl);
  library_result r{std::vector<float>(levels), std::vector<float>(levels), {}, {}, 0, 0};
  std::vector<unsigned char> comp(x.size() * static_cast<std::size_t>(mode));
  k4gCompressGrid(nr, nc, nl, mode, x.data(), comp.data(), r.ga.data(), r.gb.data(), &r.minval,
                  &r.maxval);
  for (std::size_t i = 0; i < x.size() && mode != 4; ++i) {
    K4Gushort c = comp[i];
    if (mode == 2) std::memcpy(&c, &comp[2 * i], 2);
    r.codes.push_back(c);
  }
  r.decoded.resize(x.size());
  k4gDecompressGrid(nr, nc, nl, mode, comp.data(), r.ga.data(), r.gb.data(), r.decoded.data());
  return r;
}

void expect_same(const std::vector<float> &got, const std::vector<float> &want, const char *what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(bits(got[i]), bits(want[i]))
        << what << "[" << i << "]: " << got[i] << " instead of " << want[i];
  }
}

// One grid through the library and through the reference; false when the reference cannot
// code it.
bool compare(int nr, int nc, int nl, int mode, const std::vector<float> &x) {
  const auto n = static_cast<std::size_t>(nr * nc);
  const std::optional<scales> s = reference_scales(n, nl, mode, x);
  if (!s) return false;
  std::optional<std::vector<unsigned>> codes;
  if (mode != 4) {
    codes = reference_codes(n, nl, mode, x, *s);
    if (!codes) return false;
  }
  const library_result got = library(nr, nc, nl, mode, x);
  expect_same(got.ga, s->ga, "ga");
  expect_same(got.gb, s->gb, "gb");
  EXPECT_EQ(bits(got.minval), bits(s->minval)) << got.minval;
  EXPECT_EQ(bits(got.maxval), bits(s->maxval)) << got.maxval;
  if (mode == 4) {
    expect_same(got.decoded, x, "stored");
  } else {
    EXPECT_EQ(got.codes, *codes);
    expect_same(got.decoded, reference_values(n, nl, mode, *codes, s->ga, s->gb), "decoded");
  }
  return true;
}

TEST(CompressReference, RandomGridsMatchTheReferenceBitForBit) {
  grid_maker make(20261213);
  int compared = 0, tried = 0;
  for (int round = 0; round < 4000 && !HasFailure(); ++round) {
    const int mode = round % 5 == 4 ? 4 : 1 + round % 2;
    // Level sizes below, at and above the widths of the vector loops, with tails.
    const int nr = make.pick(2, 21), nc = make.pick(2, 9), nl = make.pick(1, 7);
    const std::vector<float> x = make.grid(static_cast<std::size_t>(nr * nc), nl, round % 7 == 0);
    SCOPED_TRACE(testing::Message() << "round " << round << ", mode " << mode);
    ++tried;
    if (compare(nr, nc, nl, mode, x)) ++compared;
  }
  // The generator must give mostly grids the reference can code, or this test proves little.
  EXPECT_GT(compared, tried * 9 / 10) << compared << " of " << tried;
}

// Codes, scales and offsets of any kind, the near-zero rule's boundaries among them: decoding
// is checked on its own, whatever compression would have chosen.
TEST(CompressReference, RandomDecodingMatchesTheReference) {
  grid_maker make(7);
  for (int round = 0; round < 2000; ++round) {
    const int mode = 1 + round % 2;
    const int nr = make.pick(2, 19), nc = make.pick(2, 5), nl = make.pick(1, 5);
    const auto n = static_cast<std::size_t>(nr * nc);
    std::vector<float> ga, gb;
    for (int lev = 0; lev < nl; ++lev) {
      const float a = static_cast<float>(std::pow(10.0, make.pick(-12, 3)) * make.unit());
      // Offsets a whole number of steps below zero, give or take a little: the rule's edges.
      const double steps = -make.pick(-2, 257) + (make.unit() - 0.5) * 2.0e-6 * make.pick(0, 2);
      ga.push_back(make.chance(0.1) ? -a : a);
      gb.push_back(make.chance(0.8) ? static_cast<float>(steps * a)
                                    : static_cast<float>(make.unit()));
    }
    std::vector<unsigned> codes;
    for (std::size_t i = 0; i < n * static_cast<std::size_t>(nl); ++i)
      codes.push_back(mode == 1 ? static_cast<unsigned>(make.pick(0, 255))
                                : static_cast<unsigned>(make.pick(0, 65535)));
    const std::vector<unsigned char> comp = packed_codes(mode, codes);
    std::vector<float> got(codes.size());
    k4gDecompressGrid(nr, nc, nl, mode, comp.data(), ga.data(), gb.data(), got.data());
    SCOPED_TRACE(testing::Message() << "round " << round << ", mode " << mode);
    expect_same(got, reference_values(n, nl, mode, codes, ga, gb), "decoded");
  }
}

}  // namespace

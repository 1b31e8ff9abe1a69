// Grid compression: scales, codes and decoded values bit for bit, the code range of grids whose
// levels lie far apart, non-finite values, and the fatal path of a bad mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

namespace {

constexpr float miss = 1.0e35f;
constexpr float inf = std::numeric_limits<float>::infinity();

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

void expect_same_floats(const std::vector<float> &got, const std::vector<float> &want,
                        const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(bits(got[i]), bits(want[i]))
        << what << "[" << i << "]: " << got[i] << " instead of " << want[i];
  }
}

// One grid through k4gCompressGrid and back through k4gDecompressGrid.
struct packed {
  std::vector<float> ga, gb;
  std::vector<unsigned> codes;  // modes 1 and 2
  std::vector<float> stored;    // mode 4
  std::vector<float> decoded;
  float minval = 0, maxval = 0;
};

packed round_trip(int nr, int nc, int nl, int mode, const std::vector<float> &values) {
  const std::size_t n = values.size();
  packed p;
  p.ga.assign(static_cast<std::size_t>(nl), -1.0f);
  p.gb.assign(static_cast<std::size_t>(nl), -1.0f);
  std::vector<unsigned char> comp(n * static_cast<std::size_t>(mode));
  k4gCompressGrid(nr, nc, nl, mode, values.data(), comp.data(), p.ga.data(), p.gb.data(), &p.minval,
                  &p.maxval);
  for (std::size_t i = 0; i < n; ++i) {
    if (mode == 1) p.codes.push_back(comp[i]);
    if (mode == 2) {
      K4Gushort c;
      std::memcpy(&c, comp.data() + 2 * i, 2);
      p.codes.push_back(c);
    }
  }
  if (mode == 4) {
    p.stored.resize(n);
    std::memcpy(p.stored.data(), comp.data(), n * 4);
  }
  p.decoded.assign(n, -7.0f);
  k4gDecompressGrid(nr, nc, nl, mode, comp.data(), p.ga.data(), p.gb.data(), p.decoded.data());
  return p;
}

struct exact_case {
  const char *what;
  int mode;
  int nl;  // levels of 2 x 2 values
  std::vector<float> values, ga, gb;
  std::vector<unsigned> codes;
  std::vector<float> decoded;
  float minval, maxval;
};

const float tenth = 25.4f / 254.0f;

const exact_case exact_cases[] = {
    {"zero comes back through the near-zero rule",
     1,
     1,
     {0, 1, 2, 254},
     {1},
     {0},
     {0, 1, 2, 254},
     {1.0e-6f, 1, 2, 254},
     0,
     254},
    {"two-byte values are exact and zero stays zero",
     2,
     1,
     {0, 1, 2, 65534},
     {1},
     {0},
     {0, 1, 2, 65534},
     {0, 1, 2, 65534},
     0,
     65534},
    {"constant level with a missing value",
     1,
     1,
     {miss, 5, 5, 5},
     {5},
     {0},
     {255, 1, 1, 1},
     {miss, 5, 5, 5},
     5,
     5},
    {"1e30 itself is missing",
     1,
     1,
     {100, 150, 200, 1.0e30f},
     {100.0f / 254.0f},
     {100},
     {0, 127, 254, 255},
     {100, 150, 200, miss},
     100,
     200},
    {"every value missing",
     1,
     1,
     {miss, miss, miss, miss},
     {1.0e30f},
     {0},
     {255, 255, 255, 255},
     {miss, miss, miss, miss},
     1.0e30f,
     -1.0e30f},
    {"negative constant",
     1,
     1,
     {-3, -3, -3, -3},
     {-3},
     {0},
     {1, 1, 1, 1},
     {-3, -3, -3, -3},
     -3,
     -3},
    {"zero constant keeps the rule off",
     1,
     1,
     {0, 0, 0, 0},
     {0},
     {0},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     0,
     0},
    {"constant levels keep their own constants",
     1,
     2,
     {3, 3, 3, 3, 7, 7, 7, 7},
     {3, 7},
     {0, 0},
     {1, 1, 1, 1, 1, 1, 1, 1},
     {3, 3, 3, 3, 7, 7, 7, 7},
     3,
     7},
    {"levels share one step, offsets on its lattice",
     1,
     2,
     {0, 10, 20, 25.4f, 100, 101, 102, 103},
     {tenth, tenth},
     {0, 100},
     {0, 100, 200, 254, 0, 10, 20, 30},
     {1.0000000116860974e-07f, 10, 20, 25.4f, 100, 101, 102, 103},
     0,
     103},
    {"code 255 is stored as 254",
     1,
     2,
     {0, 10, 20, 25.4f, 0.09f, 0.09f, 25.49f, 25.49f},
     {tenth, tenth},
     {0, 0},
     {0, 100, 200, 254, 1, 1, 254, 254},
     {1.0000000116860974e-07f, 10, 20, 25.4f, tenth, tenth, 25.4f, 25.4f},
     0,
     25.49f},
    {"ties round to even",
     1,
     1,
     {-5, -2.5f, 0, 5},
     {10.0f / 254.0f},
     {-5},
     {0, 64, 127, 254},
     {-5, -2.4803149700164795f, 3.937007875265408e-08f, 5},
     -5,
     5},
    {"ties round to even on a step of 1",
     1,
     2,
     {0, 1, 2, 254, 0.5f, 1.5f, 2.5f, 3.5f},
     {1, 1},
     {0, 0},
     {0, 1, 2, 254, 0, 2, 2, 4},
     {1.0e-6f, 1, 2, 254, 1.0e-6f, 2, 2, 4},
     0,
     254},
};

TEST(Compress, ScalesCodesAndValuesAreExact) {
  for (const exact_case &c : exact_cases) {
    SCOPED_TRACE(c.what);
    const packed p = round_trip(2, 2, c.nl, c.mode, c.values);
    expect_same_floats(p.ga, c.ga, "ga");
    expect_same_floats(p.gb, c.gb, "gb");
    EXPECT_EQ(p.codes, c.codes);
    expect_same_floats(p.decoded, c.decoded, "decoded");
    EXPECT_EQ(bits(p.minval), bits(c.minval));
    EXPECT_EQ(bits(p.maxval), bits(c.maxval));
  }
}

TEST(Compress, FourByteModeStoresTheValuesThemselves) {
  const std::vector<float> values = {1.5f, 1.0e31f, 2.5f, miss, -0.0f, NAN, -inf, 7};
  const packed p = round_trip(2, 2, 2, 4, values);
  expect_same_floats(p.stored, values, "stored");
  expect_same_floats(p.decoded, values, "decoded");
  expect_same_floats(p.ga, {1, 1}, "ga");
  expect_same_floats(p.gb, {0, 0}, "gb");
  EXPECT_EQ(p.minval, -inf);  // stored floats keep -inf; NaN takes no part
  EXPECT_EQ(p.maxval, 7.0f);
}

TEST(Compress, FourByteModeWithConstantLevelsTakesTheConstantAsScale) {
  const packed p = round_trip(2, 2, 2, 4, {2, 2, 2, 2, 9, 9, miss, 9});
  expect_same_floats(p.ga, {2, 9}, "ga");
  expect_same_floats(p.gb, {0, 0}, "gb");
}

// The scan runs in several lanes; the sign of a zero minimum or maximum must still be that of
// the first zero in order, as ga and minval carry it into the file.
TEST(Compress, SignOfZeroIsThatOfTheFirstZero) {
  struct zero_case {
    const char *what;
    int first, second;  // positions of -0 and +0 in a 4 x 4 level of 5s
    float want;
  };
  const zero_case cases[] = {{"-0 first", 3, 9, -0.0f}, {"+0 first", 9, 3, 0.0f}};
  for (const zero_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> level(16, 5.0f);
    level[static_cast<std::size_t>(c.first)] = -0.0f;
    level[static_cast<std::size_t>(c.second)] = 0.0f;
    const packed p = round_trip(4, 4, 1, 4, level);
    EXPECT_EQ(bits(p.minval), bits(c.want));
    // A zero level after some missing values: its constant, signed, becomes the scale.
    std::vector<float> zeros(16, 0.0f);
    for (int i = 0; i < std::min(c.first, c.second); ++i) zeros[static_cast<std::size_t>(i)] = miss;
    zeros[static_cast<std::size_t>(c.first)] = -0.0f;
    const packed z = round_trip(4, 4, 1, 1, zeros);
    EXPECT_EQ(bits(z.ga[0]), bits(c.first < c.second ? -0.0f : 0.0f));
  }
}

// The encoding written out step by step, one value at a time, as the format describes it.
// Where it breaks down (a quotient beyond 32 bits, a code out of range) it records
// out_of_range instead of computing something undefined.
constexpr unsigned out_of_range = 0xffffffffu;

struct reference {
  std::vector<float> ga, gb;
  std::vector<unsigned> codes;
  float minval, maxval;
};

reference describe(std::size_t n, int nl, int mode, const std::vector<float> &x) {
  const auto levels = static_cast<std::size_t>(nl);
  reference r{std::vector<float>(levels), std::vector<float>(levels), {}, 1.0e30f, -1.0e30f};
  std::vector<float> lo(levels), hi(levels);
  for (std::size_t l = 0; l < levels; ++l) {
    lo[l] = 1.0e30f;
    hi[l] = -1.0e30f;
    for (std::size_t i = l * n; i < (l + 1) * n; ++i) {
      if (x[i] >= 1.0e30) continue;
      if (x[i] < lo[l]) lo[l] = x[i];
      if (x[i] > hi[l]) hi[l] = x[i];
    }
    if (lo[l] < r.minval) r.minval = lo[l];
    if (hi[l] > r.maxval) r.maxval = hi[l];
  }
  float dmax = 0;
  for (std::size_t l = 0; l < levels; ++l) {
    const float d = lo[l] >= 1.0e30 && hi[l] <= -1.0e30 ? 0.0f : hi[l] - lo[l];
    if (d > dmax) dmax = d;
  }
  const unsigned top = mode == 1 ? 254 : 65534;
  const float ival = dmax / static_cast<float>(top);
  for (std::size_t l = 0; l < levels; ++l) {
    r.ga[l] = ival;
    r.gb[l] = 0;
    const float q = (lo[l] - r.minval) / ival;
    const bool fits = q >= 0 && q < 2147483648.0f;
    if (lo[l] <= hi[l]) {
      const auto kf = static_cast<float>(fits ? static_cast<int>(q) : 0);
      const auto product = static_cast<float>(static_cast<double>(kf) * ival);  // no fusing
      r.gb[l] = fits ? product + r.minval : NAN;
    }
    const float over = 1.0f / r.ga[l];
    for (std::size_t i = l * n; i < (l + 1) * n; ++i) {
      if (x[i] >= 1.0e30) {
        r.codes.push_back(top + 1);
        continue;
      }
      const double c = std::rint(static_cast<double>((x[i] - r.gb[l]) * over));
      const bool in_range = c >= 0 && c <= top + 1;
      r.codes.push_back(!in_range ? out_of_range : c > top ? top : static_cast<unsigned>(c));
    }
  }
  return r;
}

float describe_value(unsigned c, float a, float b) {
  const auto product = static_cast<float>(static_cast<double>(c) * a);
  return product + b;
}

// A smooth field over several levels with missing values, zeros and negative values.
std::vector<float> weather(int nr, int nc, int nl) {
  std::vector<float> x;
  for (int l = 0; l < nl; ++l) {
    for (int c = 0; c < nc; ++c) {
      for (int r = 0; r < nr; ++r) {
        const double s = std::sin(0.21 * r + 0.05 * l) * std::cos(0.17 * c - 0.3 * l);
        double v = 280.0 - 6.5 * l + 12.0 * s;
        if ((r * 7 + c * 3 + l) % 29 == 0) v = 1.0e35;
        if (l == 1) v = s > 0.2 ? (s - 0.2) * 3.0e-3 : 0.0;  // a moisture-like level, many zeros
        if (l == 2) v = -40.0 * s;
        x.push_back(static_cast<float>(v));
      }
    }
  }
  return x;
}

TEST(Compress, RealisticGridMatchesTheStepByStepEncoding) {
  const int nr = 37, nc = 23, nl = 6;
  const std::vector<float> x = weather(nr, nc, nl);
  const auto n = static_cast<std::size_t>(nr * nc);
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const packed p = round_trip(nr, nc, nl, mode, x);
    const reference r = describe(n, nl, mode, x);
    expect_same_floats(p.ga, r.ga, "ga");
    expect_same_floats(p.gb, r.gb, "gb");
    EXPECT_EQ(p.codes, r.codes);
    EXPECT_EQ(bits(p.minval), bits(r.minval));
    EXPECT_EQ(bits(p.maxval), bits(r.maxval));
    for (std::size_t i = 0; i < x.size(); ++i) {
      const std::size_t l = i / n;
      const unsigned c = p.codes[i];
      if (c == (mode == 1 ? 255u : 65535u)) {
        EXPECT_EQ(p.decoded[i], miss);
        continue;
      }
      const float v = describe_value(c, r.ga[l], r.gb[l]);
      // Values the near-zero rule may replace are held to the step only.
      if (mode == 2 || std::fabs(v) >= r.ga[l] * 1.0e-6f) {
        EXPECT_EQ(bits(p.decoded[i]), bits(v)) << i;
      }
      EXPECT_LE(std::fabs(p.decoded[i] - x[i]), r.ga[l]) << i;
    }
  }
}

// Grids whose levels the common lattice cannot hold (on_lattice false: the step-by-step encoding
// would leave the code range): codes must stay in range and every value must come back within
// one step of its level; the other levels keep the common step and their lattice offsets.
struct far_case {
  const char *what;
  int mode;
  std::vector<float> values;     // 2 x 2 levels
  std::vector<bool> on_lattice;  // levels that keep the common step
};

const far_case far_cases[] = {
    {"quotient beyond 32 bits, 2 bytes",
     2,
     {0, 0.001f, 0.002f, 0.003f, 1e6f, 1e6f, 1e6f, 1.0000000625e6f},
     {true, false}},
    {"quotient beyond 32 bits, 1 byte",
     1,
     {0, 1, 2, 3, 1e9f, 1e9f, 1e9f, 1.000000064e9f},
     {true, false}},
    {"offset rounded above the level's minimum",
     2,
     {0, 1, 2, 3, 30000, 30000.004f, 30000, 30000},
     {true, false}},
    {"level far below the others",
     2,
     {-1e7f, -1e7f, -1e7f, -1e7f, 5, 5.25f, 5.5f, 5.75f},
     {true, false}},
    {"offset rounded more than a step below the level's minimum",
     1,
     {-0x1.4bc6a8p+44f, -0x1.4bc6a8p+44f, -0x1.4bc6a8p+44f, -0x1.4bc6a8p+44f, 0x1.a3d98ep+16f, 1e6f,
      1e7f, 0x1.30525ep+24f},
     {true, false}},
    {"range of one denormal", 2, {0, 1.4e-45f, 0, 0}, {false}},
    {"tiny constant whose reciprocal overflows", 1, {1e-39f, 1e-39f, 1e-39f, 1e-39f}, {false}},
    {"lowest float beside a small level still fits the lattice",
     2,
     {0, 1, 2, 3, -FLT_MAX, -FLT_MAX, -FLT_MAX, -3.4e38f},
     {true, true}},
};

TEST(Compress, FarApartLevelsStayInRangeAndWithinOneStep) {
  for (const far_case &c : far_cases) {
    SCOPED_TRACE(c.what);
    const int nl = static_cast<int>(c.values.size() / 4);
    const packed p = round_trip(2, 2, nl, c.mode, c.values);
    const unsigned top = c.mode == 1 ? 254 : 65534;
    const reference r = describe(4, nl, c.mode, c.values);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const std::size_t l = i / 4;
      EXPECT_LE(p.codes[i], top) << i;
      EXPECT_LE(std::fabs(p.decoded[i] - c.values[i]), p.ga[l]) << i << ": " << p.decoded[i];
      EXPECT_TRUE(std::isfinite(p.decoded[i])) << i;
    }
    for (std::size_t l = 0; l < c.on_lattice.size(); ++l) {
      // The step-by-step encoding breaks down when a code leaves the range or a value comes
      // back more than a step (and the 1/16 allowed for rounding) away.
      bool breaks = false;
      for (std::size_t i = 4 * l; i < 4 * l + 4; ++i) {
        if (r.codes[i] == top + 1) continue;
        breaks = breaks || r.codes[i] == out_of_range ||
                 std::fabs(describe_value(r.codes[i], r.ga[l], r.gb[l]) - c.values[i]) >
                     1.0625f * r.ga[l];
      }
      EXPECT_EQ(breaks, !c.on_lattice[l]) << "level " << l;
      if (!c.on_lattice[l]) continue;
      EXPECT_EQ(bits(p.ga[l]), bits(r.ga[l])) << "level " << l;
      EXPECT_EQ(bits(p.gb[l]), bits(r.gb[l])) << "level " << l;
    }
  }
}

TEST(Compress, NonFiniteValuesAreCodedAsMissing) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const packed p = round_trip(2, 2, 1, mode, {NAN, -inf, 2, inf});
    const unsigned missing = mode == 1 ? 255 : 65535;
    EXPECT_EQ(p.codes, (std::vector<unsigned>{missing, missing, 1, missing}));
    expect_same_floats(p.decoded, {miss, miss, 2, miss}, "decoded");
    EXPECT_EQ(p.minval, 2.0f);
    EXPECT_EQ(p.maxval, 2.0f);
  }
}

// The same within a level wide enough for the vector scan, where -inf reaches the lanes.
TEST(Compress, NonFiniteValuesInWideLevelsAreCodedAsMissing) {
  std::vector<float> x(16, 2.0f);
  x[3] = -inf;
  x[6] = NAN;
  x[9] = inf;
  x[12] = 4.0f;
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const packed p = round_trip(4, 4, 1, mode, x);
    const unsigned missing = mode == 1 ? 255 : 65535;
    const unsigned top = mode == 1 ? 254 : 65534;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const unsigned want = std::isfinite(x[i]) ? (x[i] == 4.0f ? top : 0) : missing;
      EXPECT_EQ(p.codes[i], want) << i;
    }
    EXPECT_EQ(p.minval, 2.0f);
    EXPECT_EQ(p.maxval, 4.0f);
    EXPECT_EQ(p.gb[0], 2.0f);
  }
}

TEST(Compress, LevelsCanBeLargerThanTheLaneWidth) {
  // 5 x 3 levels leave a tail after the 8-value blocks; the extremes sit in the tail.
  std::vector<float> x(30, 1.0f);
  x[14] = -2.0f;
  x[29] = 9.0f;
  x[20] = miss;
  const packed p = round_trip(5, 3, 2, 1, x);
  EXPECT_EQ(p.minval, -2.0f);
  EXPECT_EQ(p.maxval, 9.0f);
  EXPECT_EQ(p.codes[14], 0u);
  EXPECT_EQ(p.codes[20], 255u);
  EXPECT_EQ(p.codes[29], 254u);
}

struct decode_case {
  const char *what;
  float a, b;
  unsigned code;
  float want;
};

// a * 1e-6 for a = 0.5, computed in double and rounded to single as the decoder does.
constexpr float near_zero_half = static_cast<float>(0.5 * 1.0e-6);

const decode_case decode_cases[] = {
    {"rule on just above 1e-10", 1.0e-10f, 0, 0, 1.0000000168623835e-16f},
    {"rule off at 1e-10 and below", 9.999999439624929e-11f, 0, 0, 0},
    {"rule on 254 steps below zero", 1, -254, 254, 1.0e-6f},
    {"rule on when aa exceeds the offset's fraction", 0.5f, -0.9999998807907104f, 2,
     4.999999987376214e-07f},
    {"rule off when it does not", 0.10000000149011612f, -0.19999997317790985f, 2,
     2.9802322387695312e-08f},
    // b / a is exactly aa = a * 1e-6: aa is not above the fraction, so 0 * a + b stays.
    {"rule off when aa equals the offset's fraction", 0.5f, near_zero_half * 0.5f, 0,
     near_zero_half * 0.5f},
    {"rule off for an offset beyond any float quotient", 2e-10f, 1e30f, 0, 1e30f},
    {"missing code whatever the scales", NAN, NAN, 255, miss},
};

TEST(Decompress, NearZeroRuleOfOneByteGrids) {
  for (const decode_case &c : decode_cases) {
    SCOPED_TRACE(c.what);
    const K4Gubyte codes[4] = {static_cast<K4Gubyte>(c.code), static_cast<K4Gubyte>(c.code),
                               static_cast<K4Gubyte>(c.code), static_cast<K4Gubyte>(c.code)};
    float out[4];
    k4gDecompressGrid(2, 2, 1, 1, codes, &c.a, &c.b, out);
    EXPECT_EQ(bits(out[0]), bits(c.want)) << out[0];
  }
}

TEST(Decompress, TwoByteGridsHaveNoNearZeroRule) {
  const K4Gushort codes[4] = {0, 1, 65534, 65535};
  const float ga = 0.5f, gb = -0.5f;
  float out[4];
  k4gDecompressGrid(2, 2, 1, 2, codes, &ga, &gb, out);
  expect_same_floats({out, out + 4}, {-0.5f, 0.0f, 32766.5f, miss}, "decoded");
}

// Scales where c * a + b rounded once (a fused multiply-add) differs from rounding the product
// and then the sum for some codes.
TEST(Decompress, ProductAndSumAreRoundedSeparately) {
  const float ga = 0.1f, gb = 3.7f;
  std::vector<K4Gubyte> bytes;
  std::vector<K4Gushort> shorts;
  std::vector<float> want;
  for (unsigned c = 0; c < 250; ++c) {
    bytes.push_back(static_cast<K4Gubyte>(c));
    shorts.push_back(static_cast<K4Gushort>(c));
    want.push_back(describe_value(c, ga, gb));
  }
  std::vector<float> out(250);
  k4gDecompressGrid(25, 10, 1, 1, bytes.data(), &ga, &gb, out.data());
  expect_same_floats(out, want, "1-byte");
  k4gDecompressGrid(25, 10, 1, 2, shorts.data(), &ga, &gb, out.data());
  expect_same_floats(out, want, "2-byte");
}

TEST(Compress, SizeofGrid) {
  k4gstruct v;
  k4gInitStruct(&v);
  v.Nr = 400;
  v.Nc = 400;
  v.Nl[3] = 100;
  const int want[] = {0, 16000000, 32000000, 0, 64000000};
  for (int mode : {1, 2, 4}) {
    v.CompressMode = mode;
    EXPECT_EQ(k4gSizeofGrid(&v, 7, 3), want[mode]) << mode;
  }
  v.Nl[3] = 1 << 20;  // would overflow an int
  EXPECT_EQ(k4gSizeofGrid(&v, 0, 3), 0);
  EXPECT_EQ(k4gSizeofGrid(&v, 0, -1), 0);
  EXPECT_EQ(k4gSizeofGrid(&v, 0, K4G_MAX_VARIABLES), 0);
}

TEST(Compress, EmptyGridsTouchNothing) {
  float ga = -1, gb = -1, mn = 0, mx = 0;
  unsigned char comp = 7;
  const float x = 1;
  k4gCompressGrid(0, 2, 1, 1, &x, &comp, &ga, &gb, &mn, &mx);
  EXPECT_EQ(comp, 7);
  EXPECT_EQ(mn, 1.0e30f);
  EXPECT_EQ(mx, -1.0e30f);
  EXPECT_EQ(ga, 1.0e30f);  // the scale of an entirely missing level
  ga = -1;
  k4gCompressGrid(2, 2, 0, 4, &x, &comp, &ga, &gb, &mn, &mx);
  EXPECT_EQ(comp, 7);
  EXPECT_EQ(ga, -1.0f);
}

TEST(CompressDeathTest, BadModeIsFatal) {
  const float x[4] = {1, 2, 3, 4};
  float ga, gb, mn, mx, out[4];
  unsigned char comp[16];
  EXPECT_DEATH(
      {
        dup2(2, 1);
        k4gCompressGrid(2, 2, 1, 3, x, comp, &ga, &gb, &mn, &mx);
      },
      "^Fatal error in k4gCompressGrid\\(\\): bad compressmode \\(3\\)\n$");
  EXPECT_DEATH(
      {
        dup2(2, 1);
        k4gDecompressGrid(2, 2, 1, 0, comp, &ga, &gb, out);
      },
      "^Fatal error in k4gDecompressGrid\\(\\): bad compressmode \\(0\\)\n$");
  EXPECT_DEATH(
      {
        dup2(2, 1);
        k4g::detail::compute_ga_gb(2, 2, 1, x, 8, &ga, &gb, &mn, &mx);
      },
      "^Fatal error in compute_ga_gb\\(\\): bad compressmode \\(8\\)\n$");
}

}  // namespace

// Grid compression: a scale and offset per level, values coded in 1 or 2 bytes (or kept as
// floats), and the decoding back to floats.
//
// Other programs read these files, so every step is single-precision arithmetic rounded after
// each operation, exactly as the format prescribes.
#if defined(__FAST_MATH__)
#error "compress.cpp needs IEEE arithmetic: build it without -ffast-math"
#endif
// c * a + b must be rounded twice: a fused multiply-add would change decoded values, so the
// build compiles the library with -ffp-contract=off.

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// The coding loops use SSE2 where the target has it, unless the plain loops are asked for.
#if defined(__SSE2__) && !defined(K4G_PORTABLE)
#define K4G_COMPRESS_SSE2 1
#include <emmintrin.h>
#endif

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

namespace {

constexpr float missing_threshold = 1.0e30f;  // same as comparing the widened value with 1.0e30
constexpr float no_min = 1.0e30f;
constexpr float no_max = -1.0e30f;
constexpr std::uint32_t missing_bits = std::bit_cast<std::uint32_t>(K4G_MISSING_VALUE);
constexpr float infinity = std::numeric_limits<float>::infinity();
// Adding 2^23 to a float in [0, 2^23) rounds it to an integer (ties to even, as rint does in
// the default rounding mode) and leaves that integer in the low mantissa bits.
constexpr float round_magic = 8388608.0f;

// Code range of a compressed mode: value codes 0..top, and the code of a missing value.
template <typename code>
struct code_range {
  static constexpr unsigned top = std::numeric_limits<code>::max() - 1u;
  static constexpr unsigned missing = std::numeric_limits<code>::max();
};

[[noreturn]] void bad_mode(const char *what, int compressmode) {
  std::printf("Fatal error in %s(): bad compressmode (%d)\n", what, compressmode);
  std::fflush(stdout);
  std::abort();
}

void check_mode(const char *what, int compressmode) {
  if (compressmode != 1 && compressmode != 2 && compressmode != 4) bad_mode(what, compressmode);
}

std::size_t level_size(int nr, int nc) {
  if (nr <= 0 || nc <= 0) return 0;
  return static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);
}

// Smallest value that takes part in coding: 1- and 2-byte codes cannot hold -inf, so it is
// coded as missing there (NaN always is); stored floats keep it.
float lowest_value(int compressmode) { return compressmode == 4 ? -infinity : -FLT_MAX; }

// Both comparisons are made (no short circuit) so that the coding loop has no branch.
bool is_value(float x, float lowest) { return (x >= lowest) & (x < missing_threshold); }

struct extent {
  float lo;
  float hi;
};

// Four floats, for the scan below: the compiler does not vectorise a min or max reduction on
// its own, as that reorders the comparisons.
using float4 = float __attribute__((vector_size(16)));

// Smallest and largest value of x[0..n) in order, as in extent below, one value at a time.
extent ordered_extent(const float *x, std::size_t n, float lowest, extent e) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = x[i];
    if (!is_value(v, lowest)) continue;
    e.lo = v < e.lo ? v : e.lo;
    e.hi = v > e.hi ? v : e.hi;
  }
  return e;
}

// The level's smallest and largest value as a scan in order would find them (no_min and
// no_max when it has none). Each of eight lanes scans its own share in order; lanes hold equal
// values at the end except for the sign of a zero, which is settled afterwards. A missing value
// or NaN never passes `< lo`, and NaN or -inf never passes `> hi`, so only the maximum needs a
// mask; -inf, which 1- and 2-byte codes leave out, is dealt with after the scan.
extent level_extent(const float *x, std::size_t n, float lowest) {
#if defined(K4G_PORTABLE)
  return ordered_extent(x, n, lowest, extent{no_min, no_max});
#else
  const float4 lows = {no_min, no_min, no_min, no_min};
  const float4 highs = {no_max, no_max, no_max, no_max};
  float4 lo0 = lows, lo1 = lows, hi0 = highs, hi1 = highs;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    float4 a, b;
    std::memcpy(&a, x + i, sizeof a);
    std::memcpy(&b, x + i + 4, sizeof b);
    const float4 ahi = a < missing_threshold ? a : highs;
    const float4 bhi = b < missing_threshold ? b : highs;
    lo0 = a < lo0 ? a : lo0;
    lo1 = b < lo1 ? b : lo1;
    hi0 = ahi > hi0 ? ahi : hi0;
    hi1 = bhi > hi1 ? bhi : hi1;
  }
  extent e{no_min, no_max};
  for (int j = 0; j < 4; ++j) {
    e.lo = lo0[j] < e.lo ? lo0[j] : e.lo;
    e.lo = lo1[j] < e.lo ? lo1[j] : e.lo;
    e.hi = hi0[j] > e.hi ? hi0[j] : e.hi;
    e.hi = hi1[j] > e.hi ? hi1[j] : e.hi;
  }
  e = ordered_extent(x + i, n - i, lowest, e);
  if (e.lo < lowest) e = ordered_extent(x, n, lowest, extent{no_min, no_max});
  // Equal values differ only in the sign of zero; an ordered scan keeps the first zero met.
  if (e.lo == 0.0f || e.hi == 0.0f) {
    for (std::size_t k = 0; k < n; ++k) {
      if (x[k] == 0.0f) {
        if (e.lo == 0.0f) e.lo = x[k];
        if (e.hi == 0.0f) e.hi = x[k];
        break;
      }
    }
  }
  return e;
#endif
}

float reciprocal(float a) { return a == 0.0f ? 1.0f : 1.0f / a; }

// Whether the scale a and offset b code every value of [lo, hi] faithfully: the lowest gets a
// code of at least 0 and the highest a product (x - b) * r of at most top + 1, so that it comes
// back at most one step lower (with 1/16 of a step for the rounding of the offset and of
// 1 / a). Coding is monotonic in x, so the two ends decide.
bool codes_fit(float lo, float hi, float a, float b, unsigned top) {
  const float r = reciprocal(a);
  const float plo = (lo - b) * r;
  const float phi = (hi - b) * r;
  if (!std::isfinite(plo) || !std::isfinite(phi)) return false;
  const double low = std::min(plo, phi);
  const double high = std::max(plo, phi);
  return std::rint(low) >= 0.0 && high <= static_cast<double>(top) + 1.0625;
}

// Scale and offset of a level coded with a step of its own: its range split into top steps,
// the step rounded up so that the top value still gets a code, and kept where 1 / step and
// top * step are finite.
void own_step(float lo, float hi, unsigned top, float &a, float &b) {
  const double span = static_cast<double>(hi) - static_cast<double>(lo);
  float step = static_cast<float>(span / top);
  if (static_cast<double>(step) * top < span) step = std::nextafter(step, infinity);
  const float widest = std::nextafter(static_cast<float>(static_cast<double>(FLT_MAX) / top), 0.0f);
  if (!(step >= FLT_MIN)) step = FLT_MIN;
  if (step > widest) step = widest;
  a = step;
  b = lo;
}

// Offsets on the common lattice gridmin + k * ival. Levels the lattice cannot hold (too far
// from gridmin compared with ival, or a step that is no usable number) get a step of their own.
void lattice_scales(int nl, float dmax, float mval, unsigned top, float *ga, float *gb) {
  const float ival = dmax / static_cast<float>(top);
  const bool usable = std::isfinite(ival) && ival > 0.0f && std::isfinite(1.0f / ival);
  for (int lev = 0; lev < nl; ++lev) {
    const float lo = ga[lev];
    const float hi = gb[lev];
    if (lo > hi) {  // entirely missing
      ga[lev] = ival;
      gb[lev] = 0.0f;
      continue;
    }
    const float q = usable ? (lo - mval) / ival : -1.0f;
    if (q >= 0.0f && q < 2147483648.0f) {
      const int k = static_cast<int>(q);
      const float b = static_cast<float>(k) * ival + mval;
      if (codes_fit(lo, hi, ival, b, top)) {
        ga[lev] = ival;
        gb[lev] = b;
        continue;
      }
    }
    own_step(lo, hi, top, ga[lev], gb[lev]);
  }
}

// Every level constant or entirely missing: the constant itself is the scale.
void constant_scales(int nl, float gridmin, float gridmax, int compressmode, float *ga, float *gb) {
  const unsigned top = compressmode == 1 ? code_range<K4Gubyte>::top : code_range<K4Gushort>::top;
  for (int lev = 0; lev < nl; ++lev) {
    const float lo = ga[lev];
    const float hi = gb[lev];
    ga[lev] = gridmin == gridmax ? gridmin : lo;
    gb[lev] = 0.0f;
    if (compressmode != 4 && lo <= hi && !codes_fit(lo, hi, ga[lev], 0.0f, top)) {
      own_step(lo, hi, top, ga[lev], gb[lev]);  // e.g. a tiny constant whose reciprocal overflows
    }
  }
}

// Codes of one level: missing (or NaN, -inf) gives the missing code; another value gets
// (x - b) * r rounded to the nearest integer, ties to even, and clamped to 0..top. The rounding
// adds 2^23 (the sum is rounded, not fused with the product); clamping that sum keeps the steps
// free of branches. Returns the float whose low mantissa bits hold the code.
template <typename code>
float code_of(float v, float b, float r) {
  constexpr float zero = round_magic;
  constexpr float top = round_magic + static_cast<float>(code_range<code>::top);
  constexpr float missing = round_magic + static_cast<float>(code_range<code>::missing);
  float c = (v - b) * r + round_magic;
  c = zero < c ? c : zero;  // NaN too
  c = c < top ? c : top;
  return is_value(v, -FLT_MAX) ? c : missing;
}

template <typename code>
void encode_values(const float *x, std::size_t n, float b, float r, code *out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float c = code_of<code>(x[i], b, r);
    std::uint32_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    out[i] = static_cast<code>(bits);
  }
}

#if defined(K4G_COMPRESS_SSE2)
// The same steps as code_of on four values; max and min take their second operand for NaN, as
// the comparisons above do.
struct code_steps {
  __m128 b, r, magic, top, missing, lowest, threshold;

  template <typename code>
  static code_steps make(float b, float r) {
    return {_mm_set1_ps(b),
            _mm_set1_ps(r),
            _mm_set1_ps(round_magic),
            _mm_set1_ps(round_magic + static_cast<float>(code_range<code>::top)),
            _mm_set1_ps(round_magic + static_cast<float>(code_range<code>::missing)),
            _mm_set1_ps(-FLT_MAX),
            _mm_set1_ps(missing_threshold)};
  }

  __m128i operator()(const float *x) const {
    const __m128 v = _mm_loadu_ps(x);
    __m128 c = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(v, b), r), magic);
    c = _mm_min_ps(_mm_max_ps(c, magic), top);
    const __m128 ok = _mm_and_ps(_mm_cmpge_ps(v, lowest), _mm_cmplt_ps(v, threshold));
    c = _mm_or_ps(_mm_and_ps(ok, c), _mm_andnot_ps(ok, missing));
    return _mm_castps_si128(c);
  }
};

// Low 16 bits of each 32-bit lane, sign-extended, so that the saturating pack keeps them as
// they are.
__m128i low16(__m128i w) { return _mm_srai_epi32(_mm_slli_epi32(w, 16), 16); }

void encode_level(const float *x, std::size_t n, float b, float r, K4Gubyte *out) {
  const code_steps step = code_steps::make<K4Gubyte>(b, r);
  const __m128i byte = _mm_set1_epi32(0xff);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i c0 = _mm_and_si128(step(x + i), byte);
    const __m128i c1 = _mm_and_si128(step(x + i + 4), byte);
    const __m128i c2 = _mm_and_si128(step(x + i + 8), byte);
    const __m128i c3 = _mm_and_si128(step(x + i + 12), byte);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), packed);
  }
  encode_values(x + i, n - i, b, r, out + i);
}

void encode_level(const float *x, std::size_t n, float b, float r, K4Gushort *out) {
  const code_steps step = code_steps::make<K4Gushort>(b, r);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i packed = _mm_packs_epi32(low16(step(x + i)), low16(step(x + i + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), packed);
  }
  encode_values(x + i, n - i, b, r, out + i);
}
#else
template <typename code>
void encode_level(const float *x, std::size_t n, float b, float r, code *out) {
  encode_values(x, n, b, r, out);
}
#endif

template <typename code>
void encode_grid(std::size_t n, int nl, const float *data, const float *ga, const float *gb,
                 code *out) {
  for (int lev = 0; lev < nl; ++lev) {
    const std::size_t at = static_cast<std::size_t>(lev) * n;
    encode_level(data + at, n, gb[lev], reciprocal(ga[lev]), out + at);
  }
}

// Values of one level: c * a + b in single precision, the missing code as the value whose bits
// are fill (K4G_MISSING_VALUE's for the classic readers), and with the near-zero rule a
// magnitude below aa replaced by aa. Masked, a value that is not below the threshold (a NaN
// too) becomes fill as well, so that a missing value has one form whatever its origin.
template <typename code, bool near_zero, bool masked>
void decode_level(const code *in, std::size_t n, float a, float b, float aa, std::uint32_t fill,
                  float *out) {
  constexpr auto missing = static_cast<code>(code_range<code>::missing);
  for (std::size_t i = 0; i < n; ++i) {
    const code c = in[i];
    float v = static_cast<float>(c) * a + b;
    if constexpr (near_zero) v = std::fabs(v) < aa ? aa : v;
    bool stays = c != missing;
    if constexpr (masked) stays = stays && v < missing_threshold;
    // A select on the bits: with a plain ?: the compiler moves c * a + b into a branch.
    const std::uint32_t keep = 0u - static_cast<std::uint32_t>(stays);
    std::uint32_t value;
    std::memcpy(&value, &v, sizeof value);
    value = (value & keep) | (fill & ~keep);
    std::memcpy(&out[i], &value, sizeof value);
  }
}

// Whether 1-byte values of a level near zero come back as aa (a small positive number) rather
// than as computed: when the offset lies less than aa above a step, at most 254 steps below 0.
bool near_zero_rule(float a, float b, float &aa) {
  aa = static_cast<float>(static_cast<double>(a) * 1.0e-6);
  if (!(static_cast<double>(a) > 1.0e-10)) return false;
  const float q = b / a;
  const float id = std::floor(q);
  if (!(id >= -254.0f && id <= 0.0f)) return false;
  const float frac = q - static_cast<float>(static_cast<int>(id));
  return aa > frac;
}

// How a grid's missing values are decoded: as the bits of fill, and masked or not (see
// decode_level).
struct fill_rule {
  std::uint32_t fill = missing_bits;
  bool masked = false;
};

template <typename code, bool near_zero>
void decode_level_as(const code *in, std::size_t n, float a, float b, float aa, fill_rule rule,
                     float *out) {
  if (rule.masked) {
    decode_level<code, near_zero, true>(in, n, a, b, aa, rule.fill, out);
  } else {
    decode_level<code, near_zero, false>(in, n, a, b, aa, rule.fill, out);
  }
}

void decode_bytes(std::size_t n, int nl, const K4Gubyte *in, const float *ga, const float *gb,
                  fill_rule rule, float *data) {
  for (int lev = 0; lev < nl; ++lev) {
    const std::size_t at = static_cast<std::size_t>(lev) * n;
    float aa;
    if (near_zero_rule(ga[lev], gb[lev], aa)) {
      decode_level_as<K4Gubyte, true>(in + at, n, ga[lev], gb[lev], aa, rule, data + at);
    } else {
      decode_level_as<K4Gubyte, false>(in + at, n, ga[lev], gb[lev], aa, rule, data + at);
    }
  }
}

void decode_shorts(std::size_t n, int nl, const K4Gushort *in, const float *ga, const float *gb,
                   fill_rule rule, float *data) {
  for (int lev = 0; lev < nl; ++lev) {
    const std::size_t at = static_cast<std::size_t>(lev) * n;
    decode_level_as<K4Gushort, false>(in + at, n, ga[lev], gb[lev], 0.0f, rule, data + at);
  }
}

void decompress(int nr, int nc, int nl, int compressmode, const void *compdata, const float *ga,
                const float *gb, fill_rule rule, float *data) {
  const std::size_t n = level_size(nr, nc);
  if (compressmode == 1) {
    decode_bytes(n, nl, static_cast<const K4Gubyte *>(compdata), ga, gb, rule, data);
  } else if (compressmode == 2) {
    decode_shorts(n, nl, static_cast<const K4Gushort *>(compdata), ga, gb, rule, data);
  } else if (nl > 0 && n > 0 && !rule.masked) {
    std::memcpy(data, compdata, n * static_cast<std::size_t>(nl) * sizeof(float));
  } else if (nl > 0 && n > 0) {
    k4g::detail::copy_missing_as(compdata, false, n * static_cast<std::size_t>(nl),
                                 std::bit_cast<float>(rule.fill), data);
  }
}

#if defined(K4G_COMPRESS_SSE2)
// Four words of in put into host order (bytes within each 16-bit half, then the two halves) when
// swapped, each value not below the threshold replaced by fill. Returns the words done.
std::size_t copy_missing_as_sse2(const unsigned char *in, bool swapped, std::size_t n, float fill,
                                 float *out) {
  const __m128 threshold = _mm_set1_ps(missing_threshold);
  const __m128 with = _mm_set1_ps(fill);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * i));
    if (swapped) {
      w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
      w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, 0xb1), 0xb1);
    }
    const __m128 v = _mm_castsi128_ps(w);
    const __m128 gone = _mm_cmpnlt_ps(v, threshold);
    _mm_storeu_ps(out + i, _mm_or_ps(_mm_and_ps(gone, with), _mm_andnot_ps(gone, v)));
  }
  return i;
}
#endif

}  // namespace

namespace k4g::detail {

void copy_missing_as(const void *src, bool file_order, std::size_t n, float fill, float *dest) {
  const auto *in = static_cast<const unsigned char *>(src);
  const bool swapped = file_order && std::endian::native == std::endian::little;
  std::size_t i = 0;
#if defined(K4G_COMPRESS_SSE2)
  i = copy_missing_as_sse2(in, swapped, n, fill, dest);
#endif
  for (; i < n; ++i) {
    std::uint32_t w;
    std::memcpy(&w, in + 4 * i, sizeof w);
    if (swapped) w = __builtin_bswap32(w);
    const auto v = std::bit_cast<float>(w);
    dest[i] = v < missing_threshold ? v : fill;
  }
}

void decompress_missing_as(int nr, int nc, int nl, int compressmode, const void *compdata,
                           const float *ga, const float *gb, float fill, float *data) {
  check_mode("decompress_missing_as", compressmode);
  decompress(nr, nc, nl, compressmode, compdata, ga, gb,
             fill_rule{std::bit_cast<std::uint32_t>(fill), true}, data);
}

// ga and gb hold each level's smallest and largest value until the scales replace them.
void level_range(const float *level, std::size_t n, int compressmode, float *lo, float *hi) {
  check_mode("level_range", compressmode);
  const extent e = level_extent(level, n, lowest_value(compressmode));
  *lo = e.lo;
  *hi = e.hi;
}

void scales_of_ranges(int nl, int compressmode, float *ga, float *gb, float *minval,
                      float *maxval) {
  check_mode("scales_of_ranges", compressmode);
  float gridmin = no_min;
  float gridmax = no_max;
  for (int lev = 0; lev < nl; ++lev) {
    if (ga[lev] < gridmin) gridmin = ga[lev];
    if (gb[lev] > gridmax) gridmax = gb[lev];
  }
  float dmax = 0.0f;
  for (int lev = 0; lev < nl; ++lev) {
    const bool empty =
        static_cast<double>(ga[lev]) >= 1.0e30 && static_cast<double>(gb[lev]) <= -1.0e30;
    const float d = empty ? 0.0f : gb[lev] - ga[lev];
    if (d > dmax) dmax = d;
  }
  if (dmax == 0.0f) {
    constant_scales(nl, gridmin, gridmax, compressmode, ga, gb);
  } else if (compressmode == 1) {
    lattice_scales(nl, dmax, gridmin, code_range<K4Gubyte>::top, ga, gb);
  } else if (compressmode == 2) {
    lattice_scales(nl, dmax, gridmin, code_range<K4Gushort>::top, ga, gb);
  } else {
    for (int lev = 0; lev < nl; ++lev) {
      ga[lev] = 1.0f;
      gb[lev] = 0.0f;
    }
  }
  *minval = gridmin;
  *maxval = gridmax;
}

void compute_ga_gb(int nr, int nc, int nl, const float *data, int compressmode, float *ga,
                   float *gb, float *minval, float *maxval) {
  check_mode("compute_ga_gb", compressmode);
  const std::size_t n = level_size(nr, nc);
  for (int lev = 0; lev < nl; ++lev) {
    level_range(data + static_cast<std::size_t>(lev) * n, n, compressmode, &ga[lev], &gb[lev]);
  }
  scales_of_ranges(nl, compressmode, ga, gb, minval, maxval);
}

void encode_codes(int compressmode, const float *data, std::size_t n, float ga, float gb,
                  void *codes) {
  if (compressmode == 1) {
    encode_level(data, n, gb, reciprocal(ga), static_cast<K4Gubyte *>(codes));
  } else {
    encode_level(data, n, gb, reciprocal(ga), static_cast<K4Gushort *>(codes));
  }
}

}  // namespace k4g::detail

extern "C" {

void k4gCompressGrid(int nr, int nc, int nl, int compressmode, const float *data, void *compdata,
                     float *ga, float *gb, float *minval, float *maxval) noexcept {
  check_mode("k4gCompressGrid", compressmode);
  k4g::detail::compute_ga_gb(nr, nc, nl, data, compressmode, ga, gb, minval, maxval);
  const std::size_t n = level_size(nr, nc);
  if (compressmode == 1) {
    encode_grid(n, nl, data, ga, gb, static_cast<K4Gubyte *>(compdata));
  } else if (compressmode == 2) {
    encode_grid(n, nl, data, ga, gb, static_cast<K4Gushort *>(compdata));
  } else if (nl > 0 && n > 0) {
    std::memcpy(compdata, data, n * static_cast<std::size_t>(nl) * sizeof(float));
  }
}

void k4gDecompressGrid(int nr, int nc, int nl, int compressmode, const void *compdata,
                       const float *ga, const float *gb, float *data) noexcept {
  check_mode("k4gDecompressGrid", compressmode);
  decompress(nr, nc, nl, compressmode, compdata, ga, gb, fill_rule{}, data);
}

int k4gSizeofGrid(const k4gstruct *v, int time, int var) noexcept {
  (void)time;
  if (v == nullptr || var < 0 || var >= K4G_MAX_VARIABLES) return 0;
  // A record that was never validated must not make the product overflow.
  int bytes = 0;
  if (__builtin_mul_overflow(v->Nr, v->Nc, &bytes) ||
      __builtin_mul_overflow(bytes, v->Nl[var], &bytes) ||
      __builtin_mul_overflow(bytes, v->CompressMode, &bytes) || bytes < 0) {
    return 0;
  }
  return bytes;
}

}  // extern "C"

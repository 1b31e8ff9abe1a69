// Big-endian binary I/O: one system call per operation, bytes reversed in place on little-endian
// hosts (the caller's array is restored after a write).
#include "binio/binio.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Byte reversal uses SSE2 where the target has it, unless the plain loop is asked for.
#if defined(__SSE2__) && !defined(K4G_PORTABLE)
#define BINIO_SSE2 1
#include <emmintrin.h>
#endif

#if defined(__cpp_exceptions)
#error "binio is built with -fno-exceptions: nothing may throw through its C interface"
#endif

#include "syscalls/syscalls.hpp"

namespace {

constexpr bool swap_needed = std::endian::native == std::endian::little;

#if defined(BINIO_SSE2)
// Reverses four 4-byte words at once: bytes within each 16-bit half, then the two halves.
// Returns the number of words done; the caller finishes the rest one by one.
size_t reverse_words4_sse2(const unsigned char *in, unsigned char *out, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * i));
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xb1), 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * i), v);
  }
  return i;
}
#endif

// Reverses the bytes of n elements of 2 or 4 bytes from src into dest (which may be src).
// memcpy keeps this free of aliasing trouble; 2-byte words vectorise as they are, 4-byte words
// need the explicit shuffles above (the compiler keeps them as scalar byte swaps).
template <typename word>
void reverse_words(const void *src, void *dest, size_t n) {
  const auto *in = static_cast<const unsigned char *>(src);
  auto *out = static_cast<unsigned char *>(dest);
  size_t i = 0;
#if defined(BINIO_SSE2)
  if constexpr (sizeof(word) == 4) i = reverse_words4_sse2(in, out, n);
#endif
  for (; i < n; ++i) {
    word w;
    std::memcpy(&w, in + i * sizeof(word), sizeof(word));
    if constexpr (sizeof(word) == 4) {
      w = __builtin_bswap32(w);
    } else {
      w = __builtin_bswap16(w);
    }
    std::memcpy(out + i * sizeof(word), &w, sizeof(word));
  }
}

void to_file_order(void *data, size_t n, int size) {
  if constexpr (swap_needed) {
    if (size == 4) {
      reverse_words<std::uint32_t>(data, data, n);
    } else if (size == 2) {
      reverse_words<std::uint16_t>(data, data, n);
    }
  }
}

ssize_t sys_read(int f, void *b, size_t n) { return syscalls::ops().read(f, b, n); }
ssize_t sys_write(int f, const void *b, size_t n) { return syscalls::ops().write(f, b, n); }

// One read of n elements of the given size; the whole elements that arrived are put into host
// order. Returns their number, 0 at end of file or on error.
int read_array(int f, void *data, int n, int size) {
  if (n <= 0) return 0;
  const ssize_t got = sys_read(f, data, static_cast<size_t>(n) * static_cast<size_t>(size));
  if (got <= 0) return 0;
  const auto whole = static_cast<size_t>(got) / static_cast<size_t>(size);
  to_file_order(data, whole, size);
  return static_cast<int>(whole);
}

// One write of n elements, reversed in place for the call and restored afterwards whatever the
// outcome, so the caller's array keeps its values.
int write_array(int f, const void *data, int n, int size) {
  if (n <= 0) return 0;
  void *bytes = const_cast<void *>(data);
  const size_t count = static_cast<size_t>(n);
  to_file_order(bytes, count, size);
  const ssize_t put = sys_write(f, bytes, count * static_cast<size_t>(size));
  to_file_order(bytes, count, size);
  if (put <= 0) return 0;
  return static_cast<int>(static_cast<size_t>(put) / static_cast<size_t>(size));
}

int read_word(int f, void *dest) {
  std::uint32_t w;
  if (sys_read(f, &w, 4) != 4) return 0;
  if constexpr (swap_needed) w = __builtin_bswap32(w);
  std::memcpy(dest, &w, 4);
  return 1;
}

int write_word(int f, const void *src) {
  std::uint32_t w;
  std::memcpy(&w, src, 4);
  if constexpr (swap_needed) w = __builtin_bswap32(w);
  return sys_write(f, &w, 4) > 0 ? 1 : 0;
}

[[noreturn]] void bad_elsize(const char *what, int elsize) {
  std::printf("Fatal error in %s(): bad elsize (%d)\n", what, elsize);
  std::fflush(stdout);
  std::abort();
}

}  // namespace

extern "C" {

void flip4(const unsigned int *src, unsigned int *dest, int n) noexcept {
  if (n > 0) reverse_words<std::uint32_t>(src, dest, static_cast<size_t>(n));
}

void flip2(const unsigned short *src, unsigned short *dest, int n) noexcept {
  if (n > 0) reverse_words<std::uint16_t>(src, dest, static_cast<size_t>(n));
}

int read_bytes(int f, void *b, int n) noexcept {
  if (n < 0) return -1;
  return static_cast<int>(sys_read(f, b, static_cast<size_t>(n)));
}

int read_int2_array(int f, short *iarray, int n) noexcept { return read_array(f, iarray, n, 2); }
int read_uint2_array(int f, unsigned short *iarray, int n) noexcept {
  return read_array(f, iarray, n, 2);
}
int read_int4(int f, int *i) noexcept { return read_word(f, i); }
int read_int4_array(int f, int *iarray, int n) noexcept { return read_array(f, iarray, n, 4); }
int read_float4(int f, float *x) noexcept { return read_word(f, x); }
int read_float4_array(int f, float *x, int n) noexcept { return read_array(f, x, n, 4); }

int read_block(int f, void *data, int elements, int elsize) noexcept {
  if (elsize == 1) return read_bytes(f, data, elements);
  if (elsize != 2 && elsize != 4) bad_elsize("read_block", elsize);
  if (elements < 0) return 0;
  const ssize_t got =
      sys_read(f, data, static_cast<size_t>(elements) * static_cast<size_t>(elsize));
  const int whole = got <= 0 ? 0 : static_cast<int>(got / elsize);
  // After a short read the data stay in file order: the caller treats them as failed anyway.
  if (whole == elements) to_file_order(data, static_cast<size_t>(whole), elsize);
  return whole;
}

int write_bytes(int f, const void *b, int n) noexcept {
  if (n < 0) return -1;
  return static_cast<int>(sys_write(f, b, static_cast<size_t>(n)));
}

int write_int2_array(int f, const short *iarray, int n) noexcept {
  return write_array(f, iarray, n, 2);
}
int write_uint2_array(int f, const unsigned short *iarray, int n) noexcept {
  return write_array(f, iarray, n, 2);
}
int write_int4(int f, int i) noexcept { return write_word(f, &i); }
int write_int4_array(int f, const int *i, int n) noexcept { return write_array(f, i, n, 4); }
int write_float4(int f, float x) noexcept { return write_word(f, &x); }
int write_float4_array(int f, const float *x, int n) noexcept { return write_array(f, x, n, 4); }

int write_block(int f, const void *data, int elements, int elsize) noexcept {
  if (elsize == 1) return write_bytes(f, data, elements);
  if (elsize != 2 && elsize != 4) bad_elsize("write_block", elsize);
  if (elements <= 0) return 0;
  return write_array(f, data, elements, elsize);
}

}  // extern "C"

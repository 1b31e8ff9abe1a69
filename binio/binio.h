/* Big-endian binary I/O on POSIX file descriptors.
 *
 * Every 2- and 4-byte integer and every 4-byte float is stored most significant byte first,
 * whatever the host's byte order. Each call issues exactly one read() or write() at the
 * descriptor's current offset; positioning is the caller's business (lseek).
 *
 * Write functions reverse the caller's array in place for the duration of the call and restore
 * it before they return, so the array must be writable memory even though it is declared const.
 */
#ifndef BINIO_BINIO_H
#define BINIO_BINIO_H

/* BINIO_API marks the functions below: the only names that the shared library exports. */
#if defined(__GNUC__) || defined(__clang__)
#define BINIO_API __attribute__((visibility("default")))
#else
#define BINIO_API
#endif

/* C++ callers see every function as noexcept: none of them throws, whatever fails. */
#if defined(__cplusplus)
#define BINIO_NOEXCEPT noexcept
#else
#define BINIO_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Byte reversal of n words from src into dest (src == dest reverses in place); n <= 0 does nothing.
 */
BINIO_API void flip4(const unsigned int *src, unsigned int *dest, int n) BINIO_NOEXCEPT;
BINIO_API void flip2(const unsigned short *src, unsigned short *dest, int n) BINIO_NOEXCEPT;

/* Result of one read() of n bytes: bytes read, 0 at end of file, -1 on error. */
BINIO_API int read_bytes(int f, void *b, int n) BINIO_NOEXCEPT;
/* Number of whole 2-byte elements read (0 at end of file or on error). */
BINIO_API int read_int2_array(int f, short *iarray, int n) BINIO_NOEXCEPT;
BINIO_API int read_uint2_array(int f, unsigned short *iarray, int n) BINIO_NOEXCEPT;
/* 1 when 4 bytes were read and stored through i; 0 otherwise, leaving *i unchanged. */
BINIO_API int read_int4(int f, int *i) BINIO_NOEXCEPT;
/* Number of whole 4-byte elements read (0 at end of file or on error). */
BINIO_API int read_int4_array(int f, int *iarray, int n) BINIO_NOEXCEPT;
/* 1 when 4 bytes were read and stored through x; 0 otherwise, leaving *x unchanged. */
BINIO_API int read_float4(int f, float *x) BINIO_NOEXCEPT;
/* Number of whole 4-byte elements read (0 at end of file or on error). */
BINIO_API int read_float4_array(int f, float *x, int n) BINIO_NOEXCEPT;
/* elsize 1: the read() result; elsize 2 or 4: whole elements read, byte-swapped only when all
   arrived. Any other elsize prints a fatal message and aborts. */
BINIO_API int read_block(int f, void *data, int elements, int elsize) BINIO_NOEXCEPT;

/* Result of one write() of n bytes: bytes written or -1. */
BINIO_API int write_bytes(int f, const void *b, int n) BINIO_NOEXCEPT;
/* Number of whole 2-byte elements written, 0 on error. */
BINIO_API int write_int2_array(int f, const short *iarray, int n) BINIO_NOEXCEPT;
BINIO_API int write_uint2_array(int f, const unsigned short *iarray, int n) BINIO_NOEXCEPT;
/* 1 when the write of 4 bytes wrote at least one byte (a short write counts), 0 when it failed. */
BINIO_API int write_int4(int f, int i) BINIO_NOEXCEPT;
/* Number of whole 4-byte elements written, 0 on error. */
BINIO_API int write_int4_array(int f, const int *i, int n) BINIO_NOEXCEPT;
/* 1 when the write of 4 bytes wrote at least one byte (a short write counts), 0 when it failed. */
BINIO_API int write_float4(int f, float x) BINIO_NOEXCEPT;
/* Number of whole 4-byte elements written, 0 on error. */
BINIO_API int write_float4_array(int f, const float *x, int n) BINIO_NOEXCEPT;
/* elsize 1: the write() result; elsize 2 or 4: whole elements written. Any other elsize prints a
   fatal message and aborts. */
BINIO_API int write_block(int f, const void *data, int elements, int elsize) BINIO_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* BINIO_BINIO_H */

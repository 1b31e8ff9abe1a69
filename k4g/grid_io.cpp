// Creating and closing dataset files, and writing and reading their grids at the positions the
// header fixes: a grid is written through a small block in file order, read in one piece.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "binio/binio.h"
#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"
#include "syscalls/syscalls.hpp"

namespace {

using k4g::detail::grid_position;

struct grid_shape {
  int nl;
  int values;  // Nr * Nc * Nl
  int bytes;   // values * CompressMode
};

// One of the four grid entry points, as its checks and messages name it.
struct entry_point {
  const char *name;
  bool writes;
  const char *variable;  // the word for the variable index in its message
};

constexpr entry_point write_grid{"k4gWriteGrid", true, "variable"};
constexpr entry_point write_compressed_grid{"k4gWriteCompressedGrid", true, "variable"};
constexpr entry_point read_grid{"k4gReadGrid", false, "variable"};
constexpr entry_point read_grid_missing_as{"k4gReadGridMissingAs", false, "variable"};
constexpr entry_point read_compressed_grid{"k4gReadCompressedGrid", false, "var"};

// The checks every grid entry point makes first, in this order: a record in the writing state
// (writers), a time step and a variable within the record and its arrays, and a record of this
// library's own format (writers: legacy files are only read). Prints the first failure.
bool preamble(const k4gstruct &v, int time, int var, const entry_point &e) {
  if (e.writes && v.Mode != 'w') {
    k4g::detail::message("Error in %s: file opened for reading, not writing.\n", e.name);
    return false;
  }
  if (time < 0 || time >= v.NumTimes || time >= K4G_MAX_TIMES) {
    k4g::detail::message("Error in %s: bad timestep argument (%d)\n", e.name, time);
    return false;
  }
  if (var < 0 || var >= v.NumVars || var >= K4G_MAX_VARIABLES) {
    k4g::detail::message("Error in %s: bad %s argument (%d)\n", e.name, e.variable, var);
    return false;
  }
  if (e.writes && v.FileFormat != 0) {
    k4g::detail::message("Error in %s: k4g library can't write nimpak format files.\n", e.name);
    return false;
  }
  return true;
}

// The shape of a grid of var, or nothing (after a message) when the record breaks the limits
// that the 100-level scale arrays and 32-bit sizes rely on: possible when a record was changed
// after its header was written, or when a file's header failed validation.
std::optional<grid_shape> checked_shape(const k4gstruct &v, int var, const char *who) {
  const int mode = v.CompressMode;
  if (mode != 1 && mode != 2 && mode != 4) {
    k4g::detail::message("Error in %s: bad CompressMode (%d)\n", who, mode);
    return std::nullopt;
  }
  const int nl = v.Nl[var];
  if (nl < 1 || nl > K4G_MAX_LEVELS) {
    k4g::detail::message("Error in %s: bad number of levels for variable %d (%d)\n", who, var, nl);
    return std::nullopt;
  }
  long long values = 0;
  long long bytes = 0;
  // Rows and columns within the record's limits also bound what a damaged header can make a
  // read allocate.
  if (v.Nr < 1 || v.Nr > K4G_MAX_ROWS || v.Nc < 1 || v.Nc > K4G_MAX_COLUMNS ||
      __builtin_mul_overflow(static_cast<long long>(v.Nr), v.Nc, &values) ||
      __builtin_mul_overflow(values, nl, &values) || __builtin_mul_overflow(values, mode, &bytes) ||
      bytes > INT32_MAX) {
    k4g::detail::message("Error in %s: bad grid size (%d x %d x %d)\n", who, v.Nr, v.Nc, nl);
    return std::nullopt;
  }
  return grid_shape{nl, static_cast<int>(values), static_cast<int>(bytes)};
}

// The grid's file position, or -1 (after a message) when its record would not lie within
// 32-bit positions.
long long checked_position(const k4gstruct &v, int time, int var, const grid_shape &s,
                           const char *who) {
  // Without a header there is no grid area: such positions would land on the header's place
  // and a write there would be reported as a success over a file nobody can read.
  if (v.FirstGridPos == 0) {
    k4g::detail::message("Error in %s: no header written, the grids have no place in the file\n",
                         who);
    return -1;
  }
  const int pos = grid_position(&v, time, var);
  if (pos < 0 || pos + 8LL * s.nl + s.bytes > INT32_MAX) {
    k4g::detail::message("Error in %s: grid position beyond 2^31 bytes\n", who);
    return -1;
  }
  return pos;
}

struct located {
  grid_shape shape;
  long long pos;
};

// Shape and position of grid (time, var), both checked.
std::optional<located> locate(const k4gstruct &v, int time, int var, const char *who) {
  const auto shape = checked_shape(v, var, who);
  if (!shape) return std::nullopt;
  const long long pos = checked_position(v, time, var, *shape, who);
  if (pos < 0) return std::nullopt;
  return located{*shape, pos};
}

// The buffer of one grid for k4gReadGrid (its compressed values) and for a grid gathered a level
// at a time (its floats), kept by the calling thread from call to call (a fresh allocation of
// tens of megabytes per grid is a new mapping whose page faults cost more than the read) and
// released by k4gCloseFile. Large buffers are aligned to huge pages and ask for them. Writes of
// whole grids need no such buffer.
constexpr size_t huge_page = size_t{2} << 20;

struct grid_buffer_free {
  void operator()(unsigned char *p) const { ::operator delete[](p, std::align_val_t(huge_page)); }
};

struct thread_buffer {
  std::unique_ptr<unsigned char[], grid_buffer_free> data;
  size_t size = 0;
};

thread_buffer &thread_grid_buffer() {
  thread_local thread_buffer b;
  return b;
}

unsigned char *grid_buffer(size_t bytes) {
  thread_buffer &b = thread_grid_buffer();
  if (bytes > b.size) {
    b.data.reset();
    b.size = 0;
    auto *p = static_cast<unsigned char *>(
        ::operator new[](bytes, std::align_val_t(huge_page), std::nothrow));
    if (p == nullptr) return nullptr;
    if (bytes >= huge_page) ::madvise(p, bytes & ~(huge_page - 1), MADV_HUGEPAGE);
    b.data.reset(p);
    b.size = bytes;
  }
  return b.data.get();
}

void release_grid_buffer() {
  thread_buffer &b = thread_grid_buffer();
  b.data.reset();
  b.size = 0;
}

constexpr bool little_endian_host = std::endian::native == std::endian::little;

// Copy n 2- or 4-byte elements from src to dest in the other byte order than src holds them
// (a plain copy on a big-endian host): the copy and the byte reversal in one pass.
void copy_swapped4(const void *src, void *dest, int n) {
  if constexpr (little_endian_host) {
    flip4(static_cast<const unsigned int *>(src), static_cast<unsigned int *>(dest), n);
  } else if (src != dest) {
    std::memcpy(dest, src, static_cast<size_t>(n) * 4);
  }
}
void copy_swapped2(const void *src, void *dest, int n) {
  if constexpr (little_endian_host) {
    flip2(static_cast<const unsigned short *>(src), static_cast<unsigned short *>(dest), n);
  } else {
    std::memcpy(dest, src, static_cast<size_t>(n) * 2);
  }
}

// Grid values reach the file through a block of this size on the stack, put into file order
// there. The kernel copies a block that stays in the cache into the page cache several times
// faster than a grid-sized buffer that has just been filled; smaller blocks cost more calls.
constexpr int value_block_bytes = 64 * 1024;

// Seeks to byte pos of the record's file; false after the message when it cannot.
bool seek_to(const k4gstruct &v, long long pos, const char *who) {
  if (syscalls::ops().lseek(v.FileDesc, pos, SEEK_SET) == pos) return true;
  k4g::detail::message("Error in %s: seek failed, disk full?\n", who);
  return false;
}

int write_failed(const char *who) {
  k4g::detail::message("Error in %s: write failed, disk full?\n", who);
  return 0;
}

bool write_scales(int f, const float *ga, const float *gb, int nl) {
  return write_float4_array(f, ga, nl) == nl && write_float4_array(f, gb, nl) == nl;
}

// Writes count values of size bytes each, which fill(first, n, out) puts into file order n at a
// time in a block on the stack.
template <class Fill>
bool write_values(int f, int count, int size, const Fill &fill) {
  alignas(64) unsigned char block[value_block_bytes];
  const int per_block = value_block_bytes / size;
  for (int first = 0; first < count; first += per_block) {
    const int n = std::min(per_block, count - first);
    fill(first, n, static_cast<void *>(block));
    if (write_bytes(f, block, n * size) != n * size) return false;
  }
  return true;
}

// Writes a grid record at its place: the scale arrays, then the grid's values (see
// write_values).
template <class Fill>
int write_grid_record(const k4gstruct &v, const located &at, const float *ga, const float *gb,
                      int size, const char *who, const Fill &fill) {
  if (!seek_to(v, at.pos, who)) return 0;
  const grid_shape &shape = at.shape;
  if (!write_scales(v.FileDesc, ga, gb, shape.nl) ||
      !write_values(v.FileDesc, shape.values, size, fill)) {
    return write_failed(who);
  }
  return 1;
}

// How read_grid_record leaves a grid's values: in host order, or as the file holds them for a
// caller that reverses them while copying them on.
enum class value_order { host, file };

// Reads a grid record of this format.
int read_grid_record(k4gstruct &v, int time, int var, float *ga, float *gb, void *values,
                     value_order order) {
  const auto at = locate(v, time, var, read_compressed_grid.name);
  if (!at) return 0;
  const grid_shape &shape = at->shape;
  const int f = v.FileDesc;
  bool ok = syscalls::ops().lseek(f, at->pos, SEEK_SET) == at->pos &&
            read_float4_array(f, ga, shape.nl) == shape.nl &&
            read_float4_array(f, gb, shape.nl) == shape.nl;
  if (ok && order == value_order::host) {
    ok = read_block(f, values, shape.values, v.CompressMode) == shape.values;
  } else if (ok) {
    ok = read_bytes(f, values, shape.bytes) == shape.bytes;
  }
  if (!ok) {
    k4g::detail::message("Error in k4gReadCompressedGrid: read failed, bad file?\n");
    return 0;
  }
  return 1;
}

// The work of k4gReadGrid and, with a missing value to store, k4gReadGridMissingAs: the grid
// read into the thread's buffer and decoded (put into host order, for floats) into data in one
// pass that also stores *missing for every missing value when missing is given.
int read_whole_grid(k4gstruct &v, int time, int var, float *data, const float *missing) {
  const char *who = missing ? read_grid_missing_as.name : read_grid.name;
  if (!preamble(v, time, var, missing ? read_grid_missing_as : read_grid)) return 0;
  const auto shape = checked_shape(v, var, who);
  if (!shape) return 0;
  unsigned char *buf = grid_buffer(static_cast<size_t>(shape->bytes));
  if (buf == nullptr) {
    k4g::detail::message("Error in %s: out of memory (needed %d bytes)\n", who, shape->bytes);
    return 0;
  }
  float ga[K4G_MAX_LEVELS];
  float gb[K4G_MAX_LEVELS];
  const int mode = v.CompressMode;
  const auto values = static_cast<size_t>(shape->values);
  if (mode == 4 && v.FileFormat == 0) {
    // Floats as stored: read them in file order and reverse them while copying them out.
    if (!read_grid_record(v, time, var, ga, gb, buf, value_order::file)) return 0;
    if (missing) {
      k4g::detail::copy_missing_as(buf, true, values, *missing, data);
    } else {
      copy_swapped4(buf, data, shape->values);
    }
    return 1;
  }
  if (!k4gReadCompressedGrid(&v, time, var, ga, gb, buf)) return 0;
  if (missing) {
    k4g::detail::decompress_missing_as(v.Nr, v.Nc, shape->nl, mode, buf, ga, gb, *missing, data);
  } else {
    k4gDecompressGrid(v.Nr, v.Nc, shape->nl, mode, buf, ga, gb, data);
  }
  return 1;
}

// The work of k4gWriteGrid once the grid is located: scales and extremes of the whole grid,
// the running range widened, the record written.
int write_whole_grid(k4gstruct &v, int var, const located &at, const float *data) {
  const char *who = write_grid.name;
  const grid_shape &shape = at.shape;
  float ga[K4G_MAX_LEVELS];
  float gb[K4G_MAX_LEVELS];
  float mn = 0.0f;
  float mx = 0.0f;
  const int mode = v.CompressMode;
  k4g::detail::compute_ga_gb(v.Nr, v.Nc, shape.nl, data, mode, ga, gb, &mn, &mx);
  // The running range is kept whatever becomes of the write.
  if (v.MinVal[var] > mn) v.MinVal[var] = mn;
  if (mx > v.MaxVal[var]) v.MaxVal[var] = mx;
  if (mode == 4) {
    // Stored as floats: one copy puts them in file order.
    return write_grid_record(v, at, ga, gb, 4, who, [data](int first, int n, void *out) {
      copy_swapped4(data + first, out, n);
    });
  }
  // Coded level by level, as k4gCompressGrid codes them; a block may span levels.
  const int level_values = v.Nr * v.Nc;
  return write_grid_record(v, at, ga, gb, mode, who, [&](int first, int n, void *out) {
    auto *codes = static_cast<unsigned char *>(out);
    while (n > 0) {
      const int lev = first / level_values;
      const int k = std::min(n, (lev + 1) * level_values - first);
      k4g::detail::encode_codes(mode, data + first, static_cast<size_t>(k), ga[lev], gb[lev],
                                codes);
      if (mode == 2 && little_endian_host) {
        auto *words = reinterpret_cast<unsigned short *>(codes);
        flip2(words, words, k);
      }
      codes += static_cast<size_t>(k) * static_cast<size_t>(mode);
      first += k;
      n -= k;
    }
  });
}

// Stored floats: each level is written as it arrives, behind the place of the scales, and its
// range kept; the scales, which can depend on every level's range (a grid of constant levels
// keeps its constants there), are written last. A level is put into file order where the source
// left it (the source hands it over for that) and written in one piece: a buffer of one level
// stays in the cache, and one write per level costs far fewer calls than a block at a time.
int write_float_levels(k4gstruct &v, int var, const located &at,
                       const k4g::detail::level_source &source) {
  const char *who = write_grid.name;
  const grid_shape &shape = at.shape;
  const int level_values = v.Nr * v.Nc;
  const int f = v.FileDesc;
  float ga[K4G_MAX_LEVELS];
  float gb[K4G_MAX_LEVELS];
  if (!seek_to(v, at.pos + 8LL * shape.nl, who)) return 0;
  for (int lev = 0; lev < shape.nl; ++lev) {
    float *level = source.level(source.context, lev);
    if (level == nullptr) return 0;
    k4g::detail::level_range(level, static_cast<size_t>(level_values), 4, &ga[lev], &gb[lev]);
    copy_swapped4(level, level, level_values);
    if (write_bytes(f, level, level_values * 4) != level_values * 4) return write_failed(who);
  }
  float mn = 0.0f;
  float mx = 0.0f;
  k4g::detail::scales_of_ranges(shape.nl, 4, ga, gb, &mn, &mx);
  if (v.MinVal[var] > mn) v.MinVal[var] = mn;
  if (mx > v.MaxVal[var]) v.MaxVal[var] = mx;
  if (!seek_to(v, at.pos, who)) return 0;
  return write_scales(f, ga, gb, shape.nl) ? 1 : write_failed(who);
}

}  // namespace

extern "C" {

int k4gCreateFile(const char *filename, k4gstruct *v) noexcept {
  // Everything that can refuse the record is checked before the open: a refused create leaves
  // an existing file of that name as it was.
  if (!k4g::detail::check_header(v)) {
    v->FileDesc = -1;
    v->Mode = 0;
    return 0;
  }
  const int fd = syscalls::ops().open(filename, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    k4g::detail::message("Error in k4gCreateFile: open failed\n");
    v->FileDesc = -1;
    v->Mode = 0;
    return 0;
  }
  v->FileDesc = fd;
  v->Mode = 'w';
  return k4g::detail::write_k4g_header(v);
}

int k4gWriteCompressedGrid(const k4gstruct *v, int time, int var, const float *ga, const float *gb,
                           const void *compdata) noexcept {
  const char *who = write_compressed_grid.name;
  if (!preamble(*v, time, var, write_compressed_grid)) return 0;
  const auto at = locate(*v, time, var, who);
  if (!at) return 0;
  const grid_shape &shape = at->shape;
  // The caller's arrays are only read (they may be constant memory, or read by another
  // thread): the scales and the values are put into file order in copies of our own.
  float sga[K4G_MAX_LEVELS];
  float sgb[K4G_MAX_LEVELS];
  std::copy_n(ga, shape.nl, sga);
  std::copy_n(gb, shape.nl, sgb);
  const auto *in = static_cast<const unsigned char *>(compdata);
  const int size = v->CompressMode;
  return write_grid_record(*v, *at, sga, sgb, size, who, [in, size](int first, int n, void *out) {
    const unsigned char *from = in + static_cast<size_t>(first) * static_cast<size_t>(size);
    if (size == 4) {
      copy_swapped4(from, out, n);
    } else if (size == 2) {
      copy_swapped2(from, out, n);
    } else {
      std::memcpy(out, from, static_cast<size_t>(n));
    }
  });
}

int k4gWriteGrid(k4gstruct *v, int time, int var, const float *data) noexcept {
  if (!preamble(*v, time, var, write_grid)) return 0;
  const auto at = locate(*v, time, var, write_grid.name);
  if (!at) return 0;
  return write_whole_grid(*v, var, *at, data);
}

int k4gCloseFile(k4gstruct *v) noexcept {
  auto &sys = syscalls::ops();
  int status = 1;
  if (v->Mode == 'w') {
    // Written again at close so that the gathered minima and maxima reach the file.
    status = k4g::detail::write_k4g_header(v);
    // A failed close of a written file can mean that written data never reached the disk.
    if (sys.close(v->FileDesc) != 0) {
      k4g::detail::message("Error in k4gCloseFile: close failed, disk full?\n");
      status = 0;
    }
  } else if (v->Mode == 'r') {
    sys.close(v->FileDesc);
  } else {
    k4g::detail::message("Error in k4gCloseFile: bad k4gstruct argument\n");
    return 0;
  }
  v->FileDesc = -1;
  v->Mode = 0;
  release_grid_buffer();
  return status;
}

int k4gReadCompressedGrid(k4gstruct *v, int time, int var, float *ga, float *gb,
                          void *compdata) noexcept {
  if (!preamble(*v, time, var, read_compressed_grid)) return 0;
  if (v->FileFormat != 0) return k4g::detail::read_comp_grid(v, time, var, ga, gb, compdata);
  return read_grid_record(*v, time, var, ga, gb, compdata, value_order::host);
}

int k4gReadGrid(k4gstruct *v, int time, int var, float *data) noexcept {
  return read_whole_grid(*v, time, var, data, nullptr);
}

int k4gReadGridMissingAs(k4gstruct *v, int time, int var, float *data, float missing) noexcept {
  return read_whole_grid(*v, time, var, data, &missing);
}

}  // extern "C"

namespace k4g::detail {

int write_grid_levels(k4gstruct *v, int time, int var, const level_source &source) {
  if (!preamble(*v, time, var, write_grid)) return 0;
  const auto at = locate(*v, time, var, write_grid.name);
  if (!at) return 0;
  if (v->CompressMode == 4) return write_float_levels(*v, var, *at, source);
  // The scales of 1- and 2-byte codes depend on every level: the grid is gathered first.
  const auto level_values = static_cast<size_t>(v->Nr) * static_cast<size_t>(v->Nc);
  const auto bytes = static_cast<size_t>(at->shape.values) * sizeof(float);
  auto *grid = reinterpret_cast<float *>(grid_buffer(bytes));
  if (grid == nullptr) {
    k4g::detail::message("Error in k4gWriteGrid: out of memory (needed %zu bytes)\n", bytes);
    return 0;
  }
  for (int lev = 0; lev < at->shape.nl; ++lev) {
    const float *level = source.level(source.context, lev);
    if (level == nullptr) return 0;
    std::memcpy(grid + static_cast<size_t>(lev) * level_values, level,
                level_values * sizeof(float));
  }
  return write_whole_grid(*v, var, *at, grid);
}

}  // namespace k4g::detail

// The file header format: the header writer, its item writer, the grid-area layout and the
// position of every grid.
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <cstdio>

#include "binio/binio.h"
#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"
#include "syscalls/syscalls.hpp"

namespace {

constexpr int file_id = 0x4B34470A;  // "K4G\n" read as a big-endian int4
constexpr int end_tag = 9999;
constexpr int reserved_header_bytes = 10000;
constexpr int end_item_bytes = 8;
constexpr long long max_position = INT32_MAX;

// Bytes of the items in front of the end item.
long long header_items_bytes(long long numvars, long long numtimes) {
  return 938 + 118 * numvars + 32 * numtimes;
}
long long header_items_bytes(const k4gstruct &v) {
  return header_items_bytes(v.NumVars, v.NumTimes);
}

// Sizes of the grid area that a header fixes.
struct grid_layout {
  int sizes[K4G_MAX_VARIABLES] = {};
  int sum = 0;
};

// The layout of a grid area at first_grid_pos; false when a size is negative or overflows, or
// the grid area would reach beyond 2^31 - 1 bytes.
bool layout_of(const k4gstruct &v, long long first_grid_pos, grid_layout &out) {
  if (v.NumVars > K4G_MAX_VARIABLES || first_grid_pos < 0) return false;
  long long sum = 0;
  for (int var = 0; var < v.NumVars; ++var) {
    // The shape of a corrupt header may be anything: the bytes of the values (what
    // k4gSizeofGrid answers for a shape that fits) are multiplied with overflow checks.
    long long bytes = 0;
    const int nl = v.Nl[var];
    if (__builtin_mul_overflow(static_cast<long long>(v.Nr), v.Nc, &bytes) ||
        __builtin_mul_overflow(bytes, nl, &bytes) ||
        __builtin_mul_overflow(bytes, v.CompressMode, &bytes) || bytes < 0 ||
        bytes > max_position || nl < 0) {
      return false;
    }
    const long long size = 8LL * nl + bytes;
    if (size > max_position) return false;
    out.sizes[var] = static_cast<int>(size);
    sum += size;
  }
  const long long steps = v.NumTimes > 0 ? v.NumTimes : 0;
  if (sum > max_position || first_grid_pos + steps * sum > max_position) return false;
  out.sum = static_cast<int>(sum);
  return true;
}

void apply_layout(k4gstruct &v, const grid_layout &layout) {
  for (int var = 0; var < v.NumVars; ++var) v.GridSize[var] = layout.sizes[var];
  v.SumGridSizes = layout.sum;
}

// Everything that can refuse a header, checked before a byte of it is written: the record's
// format, its validity, the reach of its grid area and, for a header written again, the space
// in front of the grid area. Prints why and returns false; the record is not changed.
bool plan_header(const k4gstruct &v, grid_layout &layout) {
  if (v.FileFormat != 0) {
    k4g::detail::message("Error: k4g library can't write nimpak format files.\n");
    return false;
  }
  if (!k4gVerifyStruct(&v)) return false;
  const bool newfile = v.FirstGridPos == 0;
  const long long first_grid_pos =
      newfile ? header_items_bytes(v) + end_item_bytes + reserved_header_bytes : v.FirstGridPos;
  // Positions are 32-bit in the record and in other readers: refuse what they cannot reach.
  if (!layout_of(v, first_grid_pos, layout)) {
    k4g::detail::message("Error: dataset too large, its grids would reach beyond byte %lld\n",
                         max_position);
    return false;
  }
  // A rewrite that cannot fit is refused before its first item: rewriting the front of the
  // header and stopping half-way would leave the file's header damaged.
  if (!newfile && header_items_bytes(v) + end_item_bytes > v.FirstGridPos) {
    k4g::detail::message("Error: out of header space!\n");
    return false;
  }
  return true;
}

// Writes the items of one header in order, stopping at the first write that fails or comes
// back short, so that a full disk is never taken for a complete header.
class item_writer {
 public:
  item_writer(k4gstruct *v, int newfile) : v_(v), newfile_(newfile) {}

  bool ok() const { return ok_; }

  void tag(int tag, int length) {
    if (ok_) ok_ = k4g::detail::write_tag(v_, tag, length, newfile_) != 0;
  }
  void int4(int x) {
    if (ok_) ok_ = write_int4_array(v_->FileDesc, &x, 1) == 1;
  }
  void float4(float x) {
    if (ok_) ok_ = write_float4_array(v_->FileDesc, &x, 1) == 1;
  }
  void floats(const float *x, int n) {
    if (ok_) ok_ = write_float4_array(v_->FileDesc, x, n) == n;
  }
  void bytes(const void *b, int n) {
    if (ok_) ok_ = write_bytes(v_->FileDesc, b, n) == n;
  }

  void int_item(int tag, int x) {
    this->tag(tag, 4);
    int4(x);
  }
  void indexed_int(int tag, int index, int x) {
    this->tag(tag, 8);
    int4(index);
    int4(x);
  }
  void indexed_float(int tag, int index, float x) {
    this->tag(tag, 8);
    int4(index);
    float4(x);
  }
  void indexed_text(int tag, int index, const char *text, int width) {
    this->tag(tag, 4 + width);
    int4(index);
    bytes(text, width);
  }
  void float_array(int tag, const float *x, int count) {
    this->tag(tag, 4 + 4 * count);
    int4(count);
    floats(x, count);
  }

 private:
  k4gstruct *v_;
  int newfile_;
  bool ok_ = true;
};

// Items 1 to 19 of the header, in the order readers of other implementations expect.
bool write_items(k4gstruct *v, item_writer &w) {
  static const char version[10] = "4.3";
  w.tag(file_id, 0);
  w.tag(1000, 10);
  w.bytes(version, 10);
  w.int_item(1001, v->NumTimes);
  w.int_item(1002, v->NumVars);
  for (int var = 0; var < v->NumVars; ++var) w.indexed_text(1003, var, v->VarName[var], 10);
  for (int var = 0; var < v->NumVars; ++var) w.indexed_text(1015, var, v->Units[var], 20);
  for (int t = 0; t < v->NumTimes; ++t) {
    w.indexed_int(1010, t, v->TimeStamp[t]);
    w.indexed_int(1011, t, v->DateStamp[t]);
  }
  w.int_item(1004, v->Nr);
  w.int_item(1005, v->Nc);
  for (int var = 0; var < v->NumVars; ++var) {
    w.indexed_int(1007, var, v->Nl[var]);
    w.indexed_int(1008, var, v->LowLev[var]);
  }
  for (int var = 0; var < v->NumVars; ++var) {
    w.indexed_float(1012, var, v->MinVal[var]);
    w.indexed_float(1013, var, v->MaxVal[var]);
  }
  w.int_item(1014, v->CompressMode);
  w.int_item(2000, v->VerticalSystem);
  w.float_array(2100, v->VertArgs, K4G_MAX_VERT_ARGS);
  w.int_item(3000, v->Projection);
  w.float_array(3100, v->ProjArgs, K4G_MAX_PROJ_ARGS);
  return w.ok();
}

// A new file reserves free space behind the end item and places the grid area after it.
bool write_new_end(k4gstruct *v, item_writer &w) {
  w.tag(end_tag, reserved_header_bytes);
  if (!w.ok()) return false;
  auto &sys = syscalls::ops();
  if (sys.lseek(v->FileDesc, reserved_header_bytes, SEEK_CUR) < 0) return false;
  const off_t pos = k4g::detail::ltell(v->FileDesc);
  if (pos <= 0 || pos > max_position) return false;
  v->FirstGridPos = static_cast<int>(pos);
  return true;
}

// A rewritten header's end item reaches exactly to the grid area, which never moves.
bool write_rewrite_end(k4gstruct *v, item_writer &w) {
  const long long length = static_cast<long long>(v->FirstGridPos) - v->CurPos - end_item_bytes;
  if (length < 0) {
    k4g::detail::message("Error: out of header space!\n");
    return false;
  }
  w.tag(end_tag, static_cast<int>(length));
  return w.ok();
}

}  // namespace

namespace k4g::detail {

off_t ltell(int f) { return syscalls::ops().lseek(f, 0, SEEK_CUR); }

int set_grid_layout(k4gstruct *v, long long first_grid_pos) {
  grid_layout layout;
  if (!layout_of(*v, first_grid_pos, layout)) return 0;
  apply_layout(*v, layout);
  return 1;
}

long long new_header_bytes(int numvars, int numtimes) {
  return header_items_bytes(numvars, numtimes) + end_item_bytes + reserved_header_bytes;
}

int write_tag(k4gstruct *v, int tag, int length, int newfile) {
  if (!newfile && static_cast<long long>(v->CurPos) + 8 + length > v->FirstGridPos) {
    k4g::detail::message("Error: out of header space!\n");
    return 0;
  }
  int words[2] = {tag, length};
  if (write_int4_array(v->FileDesc, words, 2) != 2) return 0;
  v->CurPos += 8 + length;
  return 1;
}

int check_header(const k4gstruct *v) {
  grid_layout layout;
  return plan_header(*v, layout) ? 1 : 0;
}

int write_k4g_header(k4gstruct *v) {
  grid_layout layout;
  if (!plan_header(*v, layout)) return 0;
  apply_layout(*v, layout);
  const int newfile = v->FirstGridPos == 0 ? 1 : 0;
  if (syscalls::ops().lseek(v->FileDesc, 0, SEEK_SET) != 0) return 0;
  v->CurPos = 0;
  item_writer w(v, newfile);
  if (!write_items(v, w)) return 0;
  const bool ended = newfile ? write_new_end(v, w) : write_rewrite_end(v, w);
  return ended ? 1 : 0;
}

int grid_position(const k4gstruct *v, int time, int var) {
  assert(time >= 0 && time < v->NumTimes);
  assert(var >= 0 && var < v->NumVars && var < K4G_MAX_VARIABLES);
  long long pos = v->FirstGridPos + static_cast<long long>(time) * v->SumGridSizes;
  for (int i = 0; i < var; ++i) pos += v->GridSize[i];
  return pos >= 0 && pos <= max_position ? static_cast<int>(pos) : -1;
}

}  // namespace k4g::detail

extern "C" {

long long k4gSizeofFile(const k4gstruct *v) noexcept {
  if (v == nullptr || v->NumTimes < 0 || v->NumTimes > K4G_MAX_TIMES || v->NumVars < 0 ||
      v->NumVars > K4G_MAX_VARIABLES || v->Nr < 0 || v->Nc < 0 ||
      (v->CompressMode != 1 && v->CompressMode != 2 && v->CompressMode != 4)) {
    return -1;
  }
  // One time step: each grid's values and its two scales per level.
  long long step = 0;
  for (int var = 0; var < v->NumVars; ++var) {
    const int nl = v->Nl[var];
    long long grid = 0;
    if (nl < 0 || __builtin_mul_overflow(static_cast<long long>(v->Nr), v->Nc, &grid) ||
        __builtin_mul_overflow(grid, nl, &grid) ||
        __builtin_mul_overflow(grid, v->CompressMode, &grid) ||
        __builtin_add_overflow(grid, 8LL * nl, &grid) ||
        __builtin_add_overflow(step, grid, &step)) {
      return -1;
    }
  }
  long long bytes = 0;
  if (__builtin_mul_overflow(step, static_cast<long long>(v->NumTimes), &bytes) ||
      __builtin_add_overflow(bytes, k4g::detail::new_header_bytes(v->NumVars, v->NumTimes),
                             &bytes)) {
    return -1;
  }
  return bytes;
}

}  // extern "C"

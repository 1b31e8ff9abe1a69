// Opening dataset files: recognising the format and reading the header into the record. The
// file may come from anywhere, so every length, count and index is checked against the record
// before anything is stored; a header that breaks them makes the open fail with a message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "binio/binio.h"
#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"
#include "syscalls/syscalls.hpp"

namespace {

constexpr int file_id = 0x4B34470A;  // "K4G\n" read as a big-endian int4
constexpr int end_tag = 9999;
constexpr unsigned first_nimpak_id = K4G_NIMPAK_ID1;
constexpr unsigned last_nimpak_id = K4G_NIMPAK_ID4;

bool premature_eof() {
  k4g::detail::message("Error while reading header, premature EOF\n");
  return false;
}
bool bad_length(int tag, int length) {
  k4g::detail::message("Error while reading header, bad length %d for tag %d\n", length, tag);
  return false;
}
bool bad_index(int tag, int index) {
  k4g::detail::message("Error while reading header, bad index %d in tag %d\n", index, tag);
  return false;
}

// A text field of the file may fill its whole width; it is cut at its last byte so that the
// record always holds a terminated text.
void store_text(char *field, const char *bytes, size_t width) {
  std::memcpy(field, bytes, width);
  if (std::memchr(field, '\0', width) == nullptr) field[width - 1] = '\0';
}

// The header's bytes from a position on, read from the file a block at a time: a system call
// for each number would make opening a file of a long run cost milliseconds. The file's offset
// is left where the header reader stops when sync is called.
class header_source {
 public:
  header_source(int fd, off_t at) : fd_(fd), pos_(at) {}
  // n bytes from the position on into out; false when the file ends first.
  bool take(void *out, size_t n) {
    auto *to = static_cast<unsigned char *>(out);
    while (n > 0) {
      if (!(pos_ >= start_ && pos_ < start_ + static_cast<off_t>(have_)) && !fill()) return false;
      const auto at = static_cast<size_t>(pos_ - start_);
      const size_t part = std::min(n, have_ - at);
      std::memcpy(to, block_ + at, part);
      to += part;
      n -= part;
      pos_ += static_cast<off_t>(part);
    }
    return true;
  }
  void skip(int length) { pos_ += length; }
  off_t position() const { return pos_; }
  // Puts the file's offset at the position; false if the seek fails.
  bool sync() const { return syscalls::ops().lseek(fd_, pos_, SEEK_SET) == pos_; }

 private:
  bool fill() {
    auto &sys = syscalls::ops();
    have_ = 0;
    if (sys.lseek(fd_, pos_, SEEK_SET) != pos_) return false;
    const ssize_t got = sys.read(fd_, block_, sizeof block_);
    if (got <= 0) return false;
    start_ = pos_;
    have_ = static_cast<size_t>(got);
    return true;
  }
  int fd_;
  off_t pos_;
  off_t start_ = 0;
  size_t have_ = 0;
  unsigned char block_[16384];
};

// Big-endian numbers of the header.
bool take_int4(header_source &in, int &x) {
  unsigned char b[4];
  if (!in.take(b, 4)) return false;
  x = static_cast<int>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                       (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]});
  return true;
}
bool take_floats(header_source &in, float *x, int n) {
  for (int i = 0; i < n; ++i) {
    int bits = 0;
    if (!take_int4(in, bits)) return false;
    std::memcpy(&x[i], &bits, sizeof bits);
  }
  return true;
}

// The payload of one item. Every read must arrive whole: a short one is a header that ends early.
struct item {
  k4gstruct &v;
  header_source &in;
  int tag;
  int length;

  bool int4(int &x) const { return take_int4(in, x) || premature_eof(); }
  bool float4(float &x) const { return take_floats(in, &x, 1) || premature_eof(); }
  bool bytes(char *b, int n) const {
    return (n > 0 && in.take(b, static_cast<size_t>(n))) || premature_eof();
  }
  bool floats(float *x, int n) const {
    return n == 0 || (n > 0 && take_floats(in, x, n)) || premature_eof();
  }
  // An index into one of the record's arrays of the given capacity.
  bool index(int &i, int capacity) const {
    return int4(i) && ((i >= 0 && i < capacity) || bad_index(tag, i));
  }
};

bool read_version(const item &it) {
  char text[10];
  if (!it.bytes(text, 10)) return false;
  const std::string_view version(text, strnlen(text, sizeof text));
  if (version > "4.3") {
    k4g::detail::message(
        "Warning: Trying to read a version %.*s file, you should upgrade Nimbrix.\n",
        static_cast<int>(version.size()), version.data());
  }
  store_text(it.v.FileVersion, text, 10);
  return true;
}

bool read_count(const item &it, int &field, int capacity, const char *what) {
  int n = 0;
  if (!it.int4(n)) return false;
  if (n > capacity) {
    k4g::detail::message("Error while reading header, too many %s (%d)\n", what, n);
    return false;
  }
  field = n;
  return true;
}

template <size_t width>
bool read_var_text(const item &it, char (&fields)[K4G_MAX_VARIABLES][width]) {
  int var = 0;
  char text[width];
  if (!it.index(var, K4G_MAX_VARIABLES) || !it.bytes(text, static_cast<int>(width))) return false;
  store_text(fields[var], text, width);
  return true;
}

template <typename T, size_t capacity>
bool read_indexed(const item &it, T (&field)[capacity]) {
  int i = 0;
  T x{};
  bool got;
  if constexpr (std::is_same_v<T, float>) {
    got = it.index(i, static_cast<int>(capacity)) && it.float4(x);
  } else {
    got = it.index(i, static_cast<int>(capacity)) && it.int4(x);
  }
  if (got) field[i] = x;
  return got;
}

bool read_float_array(const item &it, float *field, int capacity) {
  int count = 0;
  if (!it.int4(count)) return false;
  if (count < 0 || count > capacity) {
    k4g::detail::message("Error while reading header, bad count %d in tag %d\n", count, it.tag);
    return false;
  }
  if (it.length != 4 + 4 * count) return bad_length(it.tag, it.length);
  float values[K4G_MAX_VERT_ARGS];
  if (!it.floats(values, count)) return false;
  std::copy_n(values, count, field);
  return true;
}

bool read_vertical_system(const item &it) {
  if (!it.int4(it.v.VerticalSystem)) return false;
  const int s = it.v.VerticalSystem;
  if (s < K4G_VERT_GENERIC_LINEAR || s > K4G_VERT_UNEQUAL_MB) {
    k4g::detail::message("Error: bad vertical coordinate system: %d\n", s);
  }
  return true;
}

bool read_projection(const item &it) {
  if (!it.int4(it.v.Projection)) return false;
  const int p = it.v.Projection;
  if (p < K4G_PROJ_GENERIC_LINEAR || p > K4G_PROJ_MERCATOR) {
    k4g::detail::message("Error while reading header, bad projection (%d)\n", p);
    return false;
  }
  return true;
}

// Older files give the levels once for every variable described so far.
bool read_common_levels(const item &it) {
  int n = 0;
  if (!it.int4(n)) return false;
  const int vars = std::clamp(it.v.NumVars, 0, K4G_MAX_VARIABLES);
  std::fill_n(it.v.Nl, vars, n);
  return true;
}

bool read_vert_arg(const item &it, int index) { return it.float4(it.v.VertArgs[index]); }

// Older projection items 3001..3015: the ProjArgs entry each sets under projections 0..5, or -1
// when the item means nothing under that projection.
constexpr int old_proj_arg[15][6] = {
    {0, 0, -1, -1, 0, -1},   {1, 1, -1, -1, 1, -1},   {2, 2, -1, -1, 2, -1},
    {3, 3, 5, 4, 3, -1},     {-1, -1, 0, -1, -1, -1}, {-1, -1, 1, -1, -1, -1},
    {-1, -1, 2, -1, -1, -1}, {-1, -1, 3, -1, -1, -1}, {-1, -1, 4, 1, 5, 1},
    {-1, -1, -1, 0, 4, 0},   {-1, -1, -1, 2, -1, -1}, {-1, -1, -1, 3, -1, -1},
    {-1, -1, -1, -1, 6, -1}, {-1, -1, -1, -1, -1, 2}, {-1, -1, -1, -1, -1, 3},
};

bool read_old_proj_arg(const item &it) {
  float x = 0.0f;
  if (!it.float4(x)) return false;
  const int p = it.v.Projection;
  if (p >= K4G_PROJ_GENERIC_LINEAR && p <= K4G_PROJ_MERCATOR) {
    const int arg = old_proj_arg[it.tag - 3001][p];
    if (arg >= 0) it.v.ProjArgs[arg] = x;
  }
  return true;
}

// Reads the payload of every item but the end item. The known items have fixed lengths; a
// different one means a damaged header whose payload cannot be trusted.
bool read_item(const item &it) {
  k4gstruct &v = it.v;
  const auto fixed = [&](int length) {
    return it.length == length || bad_length(it.tag, it.length);
  };
  switch (it.tag) {
    case 1000:
      return fixed(10) && read_version(it);
    case 1001:
      return fixed(4) && read_count(it, v.NumTimes, K4G_MAX_TIMES, "timesteps");
    case 1002:
      return fixed(4) && read_count(it, v.NumVars, K4G_MAX_VARIABLES, "variables");
    case 1003:
      return fixed(14) && read_var_text(it, v.VarName);
    case 1004:
      return fixed(4) && it.int4(v.Nr);
    case 1005:
      return fixed(4) && it.int4(v.Nc);
    case 1006:
      return fixed(4) && read_common_levels(it);
    case 1007:
      return fixed(8) && read_indexed(it, v.Nl);
    case 1008:
      return fixed(8) && read_indexed(it, v.LowLev);
    case 1010:
      return fixed(8) && read_indexed(it, v.TimeStamp);
    case 1011:
      return fixed(8) && read_indexed(it, v.DateStamp);
    case 1012:
      return fixed(8) && read_indexed(it, v.MinVal);
    case 1013:
      return fixed(8) && read_indexed(it, v.MaxVal);
    case 1014:
      return fixed(4) && it.int4(v.CompressMode);
    case 1015:
      return fixed(24) && read_var_text(it, v.Units);
    case 2000:
      return fixed(4) && read_vertical_system(it);
    case 2001:
      return fixed(4) && read_vert_arg(it, 0);
    case 2002:
      return fixed(4) && read_vert_arg(it, 1);
    case 2003:
      return fixed(8) && read_indexed(it, v.VertArgs);
    case 2100:
      return read_float_array(it, v.VertArgs, K4G_MAX_VERT_ARGS);
    case 3000:
      return fixed(4) && read_projection(it);
    case 3100:
      return read_float_array(it, v.ProjArgs, K4G_MAX_PROJ_ARGS);
    default:
      if (it.tag >= 3001 && it.tag <= 3015) return fixed(4) && read_old_proj_arg(it);
      return false;
  }
}

bool known_tag(int tag) {
  return (tag >= 1000 && tag <= 1015 && tag != 1009) || (tag >= 2000 && tag <= 2003) ||
         tag == 2100 || (tag >= 3000 && tag <= 3015) || tag == 3100;
}

// The item loop, up to and over the end item and its filler; the file's offset is left behind
// them.
bool read_items(k4gstruct &v, header_source &in) {
  for (;;) {
    int tag = 0;
    int length = 0;
    if (!take_int4(in, tag) || !take_int4(in, length)) return premature_eof();
    if (length < 0) return bad_length(tag, length);
    if (tag == end_tag) {
      in.skip(length);
      return in.sync() || premature_eof();
    }
    if (known_tag(tag)) {
      if (!read_item(item{v, in, tag, length})) return false;
    } else {
      k4g::detail::message("Unknown tag: %d  length=%d\n", tag, length);
      in.skip(length);
    }
  }
}

// A record passed to an update keeps what no item set, which may be beyond its capacity.
bool counts_fit(const k4gstruct &v) {
  if (v.NumVars > K4G_MAX_VARIABLES) {
    k4g::detail::message("Error while reading header, too many variables (%d)\n", v.NumVars);
    return false;
  }
  if (v.NumTimes > K4G_MAX_TIMES) {
    k4g::detail::message("Error while reading header, too many timesteps (%d)\n", v.NumTimes);
    return false;
  }
  return true;
}

int read_current_format(k4gstruct &v) {
  header_source in(v.FileDesc, 8);  // behind the identification
  if (!read_items(v, in) || !counts_fit(v)) return 0;
  k4gVerifyStruct(&v);  // reports what is wrong; the file is opened all the same
  const off_t pos = in.position();
  if (pos < 0 || pos > INT32_MAX || !k4g::detail::set_grid_layout(&v, pos)) {
    k4g::detail::message(
        "Error while reading header, grids lie beyond 2^31 bytes or have bad sizes\n");
    return 0;
  }
  v.FirstGridPos = static_cast<int>(pos);
  return 1;
}

k4gstruct *open_dataset(const char *filename, k4gstruct *v, int flags, char mode) {
  auto &sys = syscalls::ops();
  const int fd = k4g::detail::open_regular(filename, flags, 0);
  if (fd < 0) return nullptr;
  k4gstruct *rec = v;
  if (rec == nullptr) {
    rec = k4gNewStruct();
  } else if (mode == 'r') {
    k4gInitStruct(rec);
  }
  if (rec != nullptr) {
    rec->FileDesc = fd;
    rec->Mode = mode;
    if (k4g::detail::read_k4g_header(rec)) return rec;
    // A failed open leaves no file attached: a later close must not write a header over it.
    rec->FileDesc = -1;
    rec->Mode = 0;
    if (v == nullptr) k4gFreeStruct(rec);
  }
  sys.close(fd);
  return nullptr;
}

}  // namespace

namespace k4g::detail {

int open_regular(const char *path, int flags, mode_t mode) {
  auto &sys = syscalls::ops();
  const int fd = sys.open(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st;
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    sys.close(fd);
    return -1;
  }
  return fd;
}

int read_k4g_header(k4gstruct *v) {
  int id = 0;
  int length = 0;
  const bool got = read_int4(v->FileDesc, &id) == 1 && read_int4(v->FileDesc, &length) == 1;
  if (got && id == file_id && length == 0) {
    v->FileFormat = 0;
    v->CompressMode = 1;
    return read_current_format(*v);
  }
  const auto uid = static_cast<unsigned>(id);
  if (got && uid >= first_nimpak_id && uid <= last_nimpak_id) {
    v->FileFormat = uid;
    return read_comp_header(v->FileDesc, uid, v);
  }
  k4g::detail::message("Error: not a k4g file\n");
  return 0;
}

}  // namespace k4g::detail

extern "C" {

k4gstruct *k4gOpenFile(const char *filename, k4gstruct *v) noexcept {
  return open_dataset(filename, v, O_RDONLY, 'r');
}

k4gstruct *k4gUpdateFile(const char *filename, k4gstruct *v) noexcept {
  return open_dataset(filename, v, O_RDWR, 'w');
}

}  // extern "C"

// Records, files and failing system calls shared by the dataset file tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "syscalls/syscalls.hpp"
#include "tests/support/capture.hpp"

namespace k4g_fixture {

using bytes = std::vector<unsigned char>;

// A valid record: nvars variables of nl levels ("V0", "V1", ...), ntimes steps one hour apart.
inline k4gstruct record(int nvars, int ntimes, int nr, int nc, int nl, int mode) {
  k4gstruct v;
  k4gInitStruct(&v);
  v.NumVars = nvars;
  v.NumTimes = ntimes;
  v.Nr = nr;
  v.Nc = nc;
  v.CompressMode = mode;
  for (int var = 0; var < nvars; ++var) {
    std::string name = "V" + std::to_string(var);
    std::strcpy(v.VarName[var], name.c_str());
    std::strcpy(v.Units[var], "m/s");
    v.Nl[var] = nl;
  }
  for (int t = 0; t < ntimes; ++t) {
    v.DateStamp[t] = 99001 + t / 24;
    v.TimeStamp[t] = 10000 * (t % 24);
  }
  v.VerticalSystem = K4G_VERT_EQUAL_KM;
  v.VertArgs[0] = 0.0f;
  v.VertArgs[1] = 0.5f;
  v.Projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  v.ProjArgs[0] = 50.0f;
  v.ProjArgs[1] = -100.0f;
  v.ProjArgs[2] = 0.25f;
  v.ProjArgs[3] = 0.25f;
  return v;
}

// The vertical system and projection of the golden files in tests/data.
inline void golden_geometry(k4gstruct &v) {
  v.VertArgs[1] = 1.0f;
  v.ProjArgs[0] = 10.0f;
  v.ProjArgs[1] = 20.0f;
  v.ProjArgs[2] = v.ProjArgs[3] = 1.0f;
}

// Text in a fixed-width field, NUL-filled behind it as the library leaves its own.
inline void set_text(char *field, size_t width, const char *text) {
  std::memset(field, 0, width);
  std::strcpy(field, text);
}

// A file of tests/data.
inline std::string data_file(const std::string &name) {
  return (std::filesystem::path(K4G_TEST_DATA_DIR) / name).string();
}

inline bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const bytes &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Equal byte strings, or where the first difference lies.
inline ::testing::AssertionResult same_bytes(const bytes &got, const bytes &want) {
  const size_t n = std::min(got.size(), want.size());
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != want[i]) {
      return ::testing::AssertionFailure() << "first difference at byte " << i << ": "
                                           << int{got[i]} << " instead of " << int{want[i]};
    }
  }
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size();
  }
  return ::testing::AssertionSuccess();
}

inline std::int32_t be32(const bytes &b, size_t at) {
  const std::uint32_t u = (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) |
                          (std::uint32_t{b.at(at + 2)} << 8) | std::uint32_t{b.at(at + 3)};
  return static_cast<std::int32_t>(u);
}

inline float be_float(const bytes &b, size_t at) {
  const std::int32_t i = be32(b, at);
  float f;
  std::memcpy(&f, &i, 4);
  return f;
}

// Builds header bytes item by item, big-endian, for files the writer would never make.
class header_builder {
 public:
  header_builder &int4(std::int32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out_.push_back(static_cast<unsigned char>(x >> shift));
    return *this;
  }
  header_builder &float4(float x) {
    std::int32_t i;
    std::memcpy(&i, &x, 4);
    return int4(i);
  }
  header_builder &text(const std::string &s, size_t width) {
    for (size_t i = 0; i < width; ++i)
      out_.push_back(i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
    return *this;
  }
  header_builder &id() { return int4(0x4B34470A).int4(0); }
  header_builder &tag(std::int32_t tag, std::int32_t length) { return int4(tag).int4(length); }
  header_builder &int_item(std::int32_t tag, std::int32_t x) { return this->tag(tag, 4).int4(x); }
  header_builder &pair(std::int32_t tag, std::int32_t index, std::int32_t x) {
    return this->tag(tag, 8).int4(index).int4(x);
  }
  header_builder &float_item(std::int32_t tag, float x) { return this->tag(tag, 4).float4(x); }
  header_builder &end(std::int32_t filler = 0) { return tag(9999, filler); }
  const bytes &get() const { return out_; }
  size_t size() const { return out_.size(); }

 private:
  bytes out_;
};

// Replaces one system call of the library for the lifetime of the object. Plain function
// pointers cannot carry state, so the calls are counted in statics shared by all instances.
class sys_fault {
 public:
  enum class call { write, lseek, close };
  // The nth call (from 1) of the kind fails with -1, or, when partial_bytes >= 0, a write moves
  // only that many bytes. Later calls go through.
  sys_fault(call which, int nth, int partial_bytes = -1) : saved_(syscalls::ops()) {
    nth_ = nth;
    seen_ = 0;
    partial_ = partial_bytes;
    auto &ops = syscalls::ops();
    if (which == call::write) ops.write = fake_write;
    if (which == call::lseek) ops.lseek = fake_lseek;
    if (which == call::close) ops.close = fake_close;
  }
  ~sys_fault() { syscalls::ops() = saved_; }
  sys_fault(const sys_fault &) = delete;
  sys_fault &operator=(const sys_fault &) = delete;
  // Calls of the kind seen so far.
  static int seen() { return seen_; }

 private:
  static bool this_one() { return ++seen_ == nth_; }
  static ssize_t fake_write(int fd, const void *buf, size_t n) {
    if (!this_one()) return syscalls::posix().write(fd, buf, n);
    if (partial_ < 0) return -1;
    return syscalls::posix().write(
        fd, buf, static_cast<size_t>(partial_) < n ? static_cast<size_t>(partial_) : n);
  }
  static off_t fake_lseek(int fd, off_t off, int whence) {
    return this_one() ? -1 : syscalls::posix().lseek(fd, off, whence);
  }
  static int fake_close(int fd) {
    const int r = syscalls::posix().close(fd);
    return this_one() ? -1 : r;
  }

  syscalls::table saved_;
  static inline int nth_ = 0;
  static inline int seen_ = 0;
  static inline int partial_ = -1;
};

// The result of a library call; what it printed goes to *out when out is given.
template <typename call>
auto printing(call fn, std::string *out) {
  decltype(fn()) result{};
  const std::string printed = k4g_test::capture_stdout([&] { result = fn(); });
  if (out != nullptr) *out = printed;
  return result;
}

inline int create(const std::string &path, k4gstruct &v, std::string *out = nullptr) {
  return printing([&] { return k4gCreateFile(path.c_str(), &v); }, out);
}
inline int close_file(k4gstruct &v, std::string *out = nullptr) {
  return printing([&] { return k4gCloseFile(&v); }, out);
}
inline int write_grid(k4gstruct &v, int t, int var, const std::vector<float> &g,
                      std::string *out = nullptr) {
  return printing([&] { return k4gWriteGrid(&v, t, var, g.data()); }, out);
}
inline k4gstruct *open_file(const std::string &path, k4gstruct *v, std::string *out = nullptr) {
  return printing([&] { return k4gOpenFile(path.c_str(), v); }, out);
}

// Number of descriptors open in this process, to show that a failed call leaks none.
inline int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace k4g_fixture

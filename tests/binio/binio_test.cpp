// Big-endian I/O: byte layouts on the file, counts of short reads and writes, the caller's array
// after a write, failures through the system-call seam, and the fatal path of a bad elsize.
#include "binio/binio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "syscalls/syscalls.hpp"
#include "tests/support/scratch.hpp"

namespace {

using bytes = std::vector<unsigned char>;

// A scratch file open for reading and writing.
class BinioFile : public ::testing::Test {
 protected:
  // O_TRUNC gives every test an empty file. A failed ASSERT here stops the test before its body
  // runs.
  void SetUp() override {
    fd_ = ::open(dir_.file("data").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    // The seam table is one global shared by every test. It is restored before anything else, so a
    // limited_read or limited_write a test installed cannot reach the next test.
    syscalls::ops() = syscalls::posix();
    ::close(fd_);
  }

  // The file holds exactly b, with the offset back at its start.
  void holds(const bytes &b) {
    // pwrite leaves the file offset where it was, so the lseek is what moves it back to 0 after
    // earlier reads or writes moved it.
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::pwrite(fd_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
  }
  bytes contents() const {
    // Seeking to the end gives the size and leaves the offset there. pread then reads from 0
    // without moving it.
    bytes b(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)));
    EXPECT_EQ(::pread(fd_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    return b;
  }
  off_t offset() const { return ::lseek(fd_, 0, SEEK_CUR); }

  k4g_test::scratch_dir dir_;
  int fd_ = -1;
};

template <typename T>
bytes raw(const T &value) {
  // Copies the object's bytes in host order. This lets a test see exactly which bytes a read left
  // in memory without converting them.
  bytes b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

// ---- Writing ------------------------------------------------------------------------------

struct write_case {
  const char *what;
  // Each case runs against the fixture's descriptor, and its return value is compared with result.
  std::function<int(int)> write;  // returns the operation's result
  int result;
  bytes file;
};

// These are not const, and every write test checks them afterwards: whatever a write does with the
// caller's array, each value must read the same after it returns, even when the write failed.
short shorts[] = {1, -2};
unsigned short ushorts[] = {1, 65534};
int ints[] = {258, -2};
float floats[] = {1.0f, -2.0f};

// Expected bytes are big-endian. For example, 258 is 0x00000102, giving {0, 0, 1, 2}, and -2 is
// 0xfffffffe. Single values return 1, arrays return their element count, a block of 1-byte
// elements returns its byte count, and write_bytes returns the bytes it wrote.
const write_case write_cases[] = {
    {"int4 258", [](int f) { return write_int4(f, 258); }, 1, {0, 0, 1, 2}},
    {"int4 -2", [](int f) { return write_int4(f, -2); }, 1, {0xff, 0xff, 0xff, 0xfe}},
    {"float4 1.0", [](int f) { return write_float4(f, 1.0f); }, 1, {0x3f, 0x80, 0, 0}},
    {"int2 array", [](int f) { return write_int2_array(f, shorts, 2); }, 2, {0, 1, 0xff, 0xfe}},
    {"uint2 array", [](int f) { return write_uint2_array(f, ushorts, 2); }, 2, {0, 1, 0xff, 0xfe}},
    {"int4 array",
     [](int f) { return write_int4_array(f, ints, 2); },
     2,
     {0, 0, 1, 2, 0xff, 0xff, 0xff, 0xfe}},
    {"float4 array",
     [](int f) { return write_float4_array(f, floats, 2); },
     2,
     {0x3f, 0x80, 0, 0, 0xc0, 0, 0, 0}},
    {"block of 2-byte elements",
     [](int f) { return write_block(f, shorts, 2, 2); },
     2,
     {0, 1, 0xff, 0xfe}},
    {"block of 4-byte elements",
     [](int f) { return write_block(f, ints, 2, 4); },
     2,
     {0, 0, 1, 2, 0xff, 0xff, 0xff, 0xfe}},
    {"block of bytes: the byte count",
     [](int f) { return write_block(f, "\x01\x02\x03", 3, 1); },
     3,
     {1, 2, 3}},
    {"raw bytes", [](int f) { return write_bytes(f, "\xfe\x01", 2); }, 2, {0xfe, 0x01}},
    {"empty array", [](int f) { return write_int4_array(f, ints, 0); }, 0, {}},
    {"empty block", [](int f) { return write_block(f, ints, 0, 4); }, 0, {}},
};

TEST_F(BinioFile, WritesBigEndianAndRestoresTheCallersArray) {
  for (const write_case &c : write_cases) {
    SCOPED_TRACE(c.what);
    // The file is emptied before each case, so contents() shows only what that one call wrote.
    holds({});
    EXPECT_EQ(c.write(fd_), c.result);
    EXPECT_EQ(contents(), c.file);
    EXPECT_EQ(shorts[0], 1);
    EXPECT_EQ(shorts[1], -2);
    EXPECT_EQ(ushorts[1], 65534);
    EXPECT_EQ(ints[0], 258);
    EXPECT_EQ(floats[1], -2.0f);
  }
}

// ---- Reading ------------------------------------------------------------------------------

TEST_F(BinioFile, ReadsBackWhatWasWritten) {
  // The reads below consume this in order: one int4 (258), one float4 (1.0), two int2, two uint2
  // (the same four bytes, read as 1, 65534), and a last int4 (-2). That is 20 bytes, each read
  // starting where the previous one stopped.
  holds({0, 0, 1, 2, 0x3f, 0x80, 0, 0, 0, 1, 0xff, 0xfe, 0, 1, 0xff, 0xfe, 0xff, 0xff, 0xff, 0xfe});
  int i = 0;
  float x = 0;
  short s[2] = {};
  unsigned short u[2] = {};
  int a[1] = {};
  EXPECT_EQ(read_int4(fd_, &i), 1);
  EXPECT_EQ(i, 258);
  EXPECT_EQ(read_float4(fd_, &x), 1);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(read_int2_array(fd_, s, 2), 2);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[1], -2);
  EXPECT_EQ(read_uint2_array(fd_, u, 2), 2);
  EXPECT_EQ(u[0], 1);
  EXPECT_EQ(u[1], 65534);
  EXPECT_EQ(read_int4_array(fd_, a, 1), 1);
  EXPECT_EQ(a[0], -2);
}

TEST_F(BinioFile, FloatBitPatternsComeBackUnchanged) {
  // memcmp compares bytes rather than values, so any change to a pattern is caught even where
  // float comparison would not show it. The second check also proves the input array came back
  // unchanged after the write.
  const std::uint32_t patterns[] = {0x7fc00001u, 0xff800000u, 0x00000001u, 0x80000000u};
  float in[4], out[4] = {};
  std::memcpy(in, patterns, sizeof in);
  holds({});
  EXPECT_EQ(write_float4_array(fd_, in, 4), 4);
  ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
  EXPECT_EQ(read_float4_array(fd_, out, 4), 4);
  EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
  EXPECT_EQ(std::memcmp(in, patterns, sizeof in), 0);
}

TEST_F(BinioFile, ShortArrayReadKeepsTheIncompleteElementAsItCame) {
  // Two whole int4 elements and two bytes of a third. The expected raw bytes of a[2] show that the
  // incomplete element's two file bytes are stored unconverted over the first half of -1, and the
  // 0xff bytes of -1 remain in the rest.
  holds({0, 0, 0, 1, 0, 0, 0, 2, 0xab, 0xcd});
  int a[3] = {-1, -1, -1};
  EXPECT_EQ(read_int4_array(fd_, a, 3), 2);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(raw(a[2]), (bytes{0xab, 0xcd, 0xff, 0xff}));
}

TEST_F(BinioFile, SingleValueReadsLeaveTheTargetAloneWhenFourBytesDoNotArrive) {
  for (const bytes &file : {bytes{}, bytes{1, 2, 3}}) {
    SCOPED_TRACE(file.size());
    holds(file);
    int i = 77;
    EXPECT_EQ(read_int4(fd_, &i), 0);
    EXPECT_EQ(i, 77);
    // The failed int read may have consumed up to 3 bytes, so the file and offset are reset before
    // the float read.
    holds(file);
    float x = 7.5f;
    EXPECT_EQ(read_float4(fd_, &x), 0);
    EXPECT_EQ(x, 7.5f);
  }
}

TEST_F(BinioFile, ShortBlockReadCountsWholeElementsAndLeavesFileOrder) {
  // Six bytes satisfy only three of the four 2-byte elements. The count is 3, and the expected
  // bytes show them left in file order, unconverted. The untouched fourth element 9 appears as {9,
  // 0}, its little-endian layout in memory.
  holds({0, 1, 0, 2, 0, 3});
  short s[4] = {9, 9, 9, 9};
  EXPECT_EQ(read_block(fd_, s, 4, 2), 3);
  EXPECT_EQ(raw(s), (bytes{0, 1, 0, 2, 0, 3, 9, 0}));

  holds({0, 0, 0, 5, 0, 0});
  int a[2] = {};
  EXPECT_EQ(read_block(fd_, a, 2, 4), 1);
  EXPECT_EQ(raw(a), (bytes{0, 0, 0, 5, 0, 0, 0, 0}));

  // When every element arrives, the same call does convert, giving 5 and 6.
  holds({0, 0, 0, 5, 0, 0, 0, 6});
  EXPECT_EQ(read_block(fd_, a, 2, 4), 2);
  EXPECT_EQ(a[0], 5);
  EXPECT_EQ(a[1], 6);

  // An empty file yields 0 elements for a byte block, not the -1 that a failing system call gives.
  holds({});
  unsigned char b[2] = {4, 4};
  EXPECT_EQ(read_block(fd_, b, 2, 1), 0);
  EXPECT_EQ(b[0], 4);
}

TEST_F(BinioFile, EmptyRequestsReadNothing) {
  // Zero-count calls must neither store anything nor move the offset. The three untouched 5s sum
  // to 15.
  holds({1, 2, 3, 4});
  short s[1] = {5};
  unsigned short u[1] = {5};
  int a[1] = {5};
  float x[1] = {5};
  EXPECT_EQ(read_int2_array(fd_, s, 0), 0);
  EXPECT_EQ(read_uint2_array(fd_, u, 0), 0);
  EXPECT_EQ(read_int4_array(fd_, a, 0), 0);
  EXPECT_EQ(read_float4_array(fd_, x, 0), 0);
  EXPECT_EQ(read_block(fd_, a, 0, 4), 0);
  EXPECT_EQ(read_bytes(fd_, a, 0), 0);
  EXPECT_EQ(s[0] + u[0] + a[0], 15);
  EXPECT_EQ(x[0], 5.0f);
  EXPECT_EQ(offset(), 0);
}

TEST(Binio, FlipReversesEveryElementInPlaceOrIntoAnother) {
  // w[2] lies beyond the count of 2, and the in-place flip must leave it 7.
  unsigned int w[3] = {0x01020304u, 0xa0b0c0d0u, 7};
  unsigned int d[2] = {};
  flip4(w, d, 2);
  EXPECT_EQ(d[0], 0x04030201u);
  EXPECT_EQ(d[1], 0xd0c0b0a0u);
  flip4(w, w, 2);
  EXPECT_EQ(w[0], 0x04030201u);
  EXPECT_EQ(w[2], 7u);
  // Long enough for the wide path and a tail.
  unsigned int many[7], back[7];
  for (unsigned int k = 0; k < 7; ++k) many[k] = 0x01020304u * (k + 1);
  flip4(many, back, 7);
  for (unsigned int k = 0; k < 7; ++k) EXPECT_EQ(back[k], __builtin_bswap32(many[k])) << k;
  flip4(back, back, 7);
  EXPECT_EQ(std::memcmp(back, many, sizeof many), 0);
  unsigned short h[2] = {0x0102, 0xff00};
  flip2(h, h, 2);
  EXPECT_EQ(h[0], 0x0201);
  EXPECT_EQ(h[1], 0x00ff);
  // Counts of 0 and -1 must change nothing: h[0] and w[0] keep the values from the earlier flips.
  flip2(h, h, 0);
  flip4(w, w, -1);
  EXPECT_EQ(h[0], 0x0201);
  EXPECT_EQ(w[0], 0x04030201u);
}

// ---- Failures through the seam ------------------------------------------------------------

// How many bytes the next read or write really moves; -1 makes it fail. Also counts the calls.
int allow = -1;
// Reset by a test before the calls it counts. NegativeCountsMakeNoSystemCall relies on it staying
// 0.
int calls = 0;

// Goes through posix(), not ops(), so the capped call reaches the real file instead of recursing
// into itself.
ssize_t limited_read(int fd, void *buf, size_t n) {
  ++calls;
  if (allow < 0) return -1;
  return syscalls::posix().read(fd, buf, std::min(n, static_cast<size_t>(allow)));
}
ssize_t limited_write(int fd, const void *buf, size_t n) {
  ++calls;
  if (allow < 0) return -1;
  return syscalls::posix().write(fd, buf, std::min(n, static_cast<size_t>(allow)));
}

struct seam_case {
  const char *what;
  int allow;  // bytes the system call moves, -1 for a failure
  std::function<int(int)> call;
  int result;
};

// Raw reads and byte blocks report -1 for a failing call, while element-counting reads report 0.
// With 5 bytes allowed, an 8-byte request for four int2 yields 2 whole elements: the expected 2
// means only the first 5 bytes arrive. Likewise 7 bytes make 1 whole 4-byte element.
const seam_case read_seam_cases[] = {
    {"failed raw read", -1,
     [](int f) {
       char b[4];
       return read_bytes(f, b, 4);
     },
     -1},
    {"failed byte block", -1,
     [](int f) {
       char b[4];
       return read_block(f, b, 4, 1);
     },
     -1},
    {"failed 4-byte block", -1,
     [](int f) {
       int b[2];
       return read_block(f, b, 2, 4);
     },
     0},
    {"failed array", -1,
     [](int f) {
       short b[2];
       return read_int2_array(f, b, 2);
     },
     0},
    {"short array", 5,
     [](int f) {
       short b[4];
       return read_int2_array(f, b, 4);
     },
     2},
    {"short 4-byte block", 7,
     [](int f) {
       float b[2];
       return read_block(f, b, 2, 4);
     },
     1},
    {"short raw read", 3,
     [](int f) {
       char b[8];
       return read_bytes(f, b, 8);
     },
     3},
};

TEST_F(BinioFile, FailingOrShortReadsAreReportedInTheCount) {
  for (const seam_case &c : read_seam_cases) {
    SCOPED_TRACE(c.what);
    // The file, the offset and the installed read are reset for every case. TearDown puts the real
    // read back only once, after the loop.
    holds({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    syscalls::ops().read = limited_read;
    allow = c.allow;
    EXPECT_EQ(c.call(fd_), c.result);
  }
}

TEST_F(BinioFile, FailingReadLeavesSingleValuesAlone) {
  holds({0, 0, 0, 1});
  syscalls::ops().read = limited_read;
  allow = -1;
  int i = 3;
  float x = 3;
  EXPECT_EQ(read_int4(fd_, &i), 0);
  EXPECT_EQ(read_float4(fd_, &x), 0);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(x, 3.0f);
}

// Here a partial transfer still counts the elements it began: 2 bytes of one int4 count 1, and 5
// bytes of two float4 count 1. A failure gives -1 only for raw bytes and byte blocks.
const seam_case write_seam_cases[] = {
    {"failed raw write", -1, [](int f) { return write_bytes(f, "abcd", 4); }, -1},
    {"failed byte block", -1, [](int f) { return write_block(f, "abcd", 4, 1); }, -1},
    {"failed int4", -1, [](int f) { return write_int4(f, 1); }, 0},
    {"failed float4", -1, [](int f) { return write_float4(f, 1); }, 0},
    {"failed array", -1, [](int f) { return write_int4_array(f, ints, 2); }, 0},
    {"failed 2-byte block", -1, [](int f) { return write_block(f, shorts, 2, 2); }, 0},
    {"partial int4 still counts", 2, [](int f) { return write_int4(f, 1); }, 1},
    {"partial array", 5, [](int f) { return write_float4_array(f, floats, 2); }, 1},
    {"partial 2-byte block", 3, [](int f) { return write_block(f, ushorts, 2, 2); }, 1},
    {"nothing written", 0, [](int f) { return write_int2_array(f, shorts, 2); }, 0},
};

TEST_F(BinioFile, FailingOrShortWritesAreReportedAndTheArrayRestored) {
  for (const seam_case &c : write_seam_cases) {
    SCOPED_TRACE(c.what);
    holds({});
    syscalls::ops().write = limited_write;
    allow = c.allow;
    EXPECT_EQ(c.call(fd_), c.result);
    // The shared arrays must read the same even after a write that failed or was cut short.
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(shorts[1], -2);
    EXPECT_EQ(ushorts[1], 65534);
    EXPECT_EQ(floats[0], 1.0f);
  }
}

// allow is 100, so any call that did reach the seam would succeed. calls staying 0 is therefore
// the real check that negative counts are refused before any system call.
TEST_F(BinioFile, NegativeCountsMakeNoSystemCall) {
  syscalls::ops().read = limited_read;
  syscalls::ops().write = limited_write;
  allow = 100;
  calls = 0;
  char b[4];
  EXPECT_EQ(read_bytes(fd_, b, -1), -1);
  EXPECT_EQ(write_bytes(fd_, b, -1), -1);
  EXPECT_EQ(read_block(fd_, b, -1, 1), -1);
  EXPECT_EQ(read_block(fd_, b, -1, 4), 0);
  EXPECT_EQ(write_block(fd_, b, -1, 2), 0);
  EXPECT_EQ(read_int4_array(fd_, ints, -3), 0);
  EXPECT_EQ(write_float4_array(fd_, floats, -3), 0);
  EXPECT_EQ(calls, 0);
}

// ---- Fatal path ---------------------------------------------------------------------------

TEST(BinioDeathTest, BadElementSizeIsFatal) {
  int data[2] = {};
  for (int elsize : {3, 0, 8}) {
    SCOPED_TRACE(elsize);
    const std::string n = std::to_string(elsize);
    // Standard output is sent to standard error inside the dying child, because EXPECT_DEATH
    // matches only standard error and the regex anchors the whole of it to the one message line.
    EXPECT_DEATH(
        {
          dup2(2, 1);
          read_block(0, data, 1, elsize);
        },
        "^Fatal error in read_block\\(\\): bad elsize \\(" + n + "\\)\n$");
    EXPECT_DEATH(
        {
          dup2(2, 1);
          write_block(1, data, 1, elsize);
        },
        "^Fatal error in write_block\\(\\): bad elsize \\(" + n + "\\)\n$");
  }
}

}  // namespace

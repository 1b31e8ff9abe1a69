// The system calls that binio and the dataset library make, behind one seam so that tests can
// make a chosen call fail or come back short. Production code always goes through
// syscalls::ops(), which starts as the real POSIX calls and is changed only by tests.
//
// An internal library: never installed, its names never exported. libbinio.a carries it for
// everything linked statically (one table in a test program); each shared library that calls
// through it carries a hidden copy of its own (see syscalls/CMakeLists.txt).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace syscalls {

struct table {
  ssize_t (*read)(int fd, void *buf, size_t n);
  ssize_t (*write)(int fd, const void *buf, size_t n);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*open)(const char *path, int flags, mode_t mode);
  int (*close)(int fd);
};

// The table in use; starts as the real POSIX calls.
table &ops();
// The real POSIX calls, for tests that wrap them.
const table &posix();

}  // namespace syscalls

// The system calls binio and the dataset library make, behind one seam so that tests can make a
// chosen call fail or come back short. Production code always goes through binio::sys::ops().
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace binio::sys {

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

}  // namespace binio::sys

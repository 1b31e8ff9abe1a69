// The fuzzers' input as a file: the bytes written into a memory file (memfd_create), which the
// readers open by name as they open any file, and which goes with the object.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace k4g_fuzz {

class memory_file {
 public:
  memory_file(const char *name, const std::uint8_t *data, std::size_t size)
      : fd_(::memfd_create(name, 0)) {
    if (fd_ >= 0 && size > 0 && ::write(fd_, data, size) != static_cast<ssize_t>(size)) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~memory_file() {
    if (fd_ >= 0) ::close(fd_);
  }
  memory_file(const memory_file &) = delete;
  memory_file &operator=(const memory_file &) = delete;

  // False when the file could not be made or filled: the input is then skipped.
  bool made() const { return fd_ >= 0; }
  // The name that opens the file.
  const std::string &path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace k4g_fuzz

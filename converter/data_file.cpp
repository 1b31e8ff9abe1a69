/*
 * Opens the data file once, keeps its size for records(), and serves each read at an explicit
 * offset with pread. Because of this, reads never move a shared file position.
 */
#include "converter/data_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "converter/run_failure.hpp"

namespace zel2k4g {

data_file::data_file(std::string name, std::int64_t record_bytes)
    : name_(std::move(name)), record_bytes_(record_bytes) {
  // O_CLOEXEC keeps the descriptor out of any program this process executes.
  fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    throw run_failure("zel2k4g: cannot open data file '" + name_ + "': " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    // A directory can be opened read-only but cannot be read as data, so it is refused with
    // EISDIR. The error is taken before close, which may change errno; the descriptor is closed
    // here because a throwing constructor never runs the destructor.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd_);
    throw run_failure("zel2k4g: cannot read data file '" + name_ + "': " + std::strerror(error));
  }
  size_ = st.st_size;
}

data_file::~data_file() { ::close(fd_); }

void data_file::read(void *dst, std::size_t bytes, std::int64_t offset) const {
  // One pread moves at most about 2 GiB on Linux; larger reads go in pieces.
  constexpr std::size_t max_piece = std::size_t{1} << 30;
  auto *out = static_cast<char *>(dst);
  while (bytes > 0) {
    const ssize_t n = ::pread(fd_, out, std::min(bytes, max_piece), static_cast<off_t>(offset));
    // An interrupted pread is retried with the same piece.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = n < 0 ? std::strerror(errno) : "unexpected end of file";
      // offset has already advanced past the bytes read, so the record named is the one where
      // reading stopped: with 400-byte records, a failure at offset 1000 names record 3.
      throw run_failure("zel2k4g: data file '" + name_ + "', record " +
                        std::to_string(offset / record_bytes_ + 1) + ": " + why);
    }
    out += n;
    bytes -= static_cast<std::size_t>(n);
    offset += n;
  }
}

}  // namespace zel2k4g

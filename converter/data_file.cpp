#include "converter/data_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "converter/run_failure.hpp"

namespace zel2k4g {
namespace {

// What the bus-error handler writes: made before the view exists, as a handler may not format.
char lost_bytes_message[768];
std::size_t lost_bytes_length = 0;
struct sigaction previous_bus_action {};

extern "C" void on_lost_bytes(int) {
  if (::write(1, lost_bytes_message, lost_bytes_length) < 0) {
    // Nothing more can be done about a message that cannot be written.
  }
  ::_exit(exit_error);
}

}  // namespace

data_file::data_file(std::string name, std::int64_t record_bytes)
    : name_(std::move(name)), record_bytes_(record_bytes) {
  fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    throw run_failure("zel2k4g: cannot open data file '" + name_ + "': " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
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
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = n < 0 ? std::strerror(errno) : "unexpected end of file";
      throw run_failure("zel2k4g: data file '" + name_ + "', record " +
                        std::to_string(offset / record_bytes_ + 1) + ": " + why);
    }
    out += n;
    bytes -= static_cast<std::size_t>(n);
    offset += n;
  }
}

}  // namespace zel2k4g

namespace zel2k4g {

file_view::file_view(const data_file &f, std::int64_t offset, std::size_t bytes) {
  const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  const std::int64_t start = offset / page * page;
  length_ = bytes + static_cast<std::size_t>(offset - start);
  map_ = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, f.fd_, static_cast<off_t>(start));
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    return;
  }
  ::madvise(map_, length_, MADV_SEQUENTIAL);
  const int n = std::snprintf(lost_bytes_message, sizeof lost_bytes_message,
                              "zel2k4g: data file '%s' shrank or failed while it was being read\n",
                              f.name().c_str());
  lost_bytes_length = std::min(sizeof lost_bytes_message - 1, static_cast<std::size_t>(n));
  struct sigaction action {};
  action.sa_handler = on_lost_bytes;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous_bus_action);
  data_ = reinterpret_cast<const float *>(static_cast<const char *>(map_) + (offset - start));
}

file_view::~file_view() {
  if (map_ == nullptr) return;
  ::munmap(map_, length_);
  ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

}  // namespace zel2k4g

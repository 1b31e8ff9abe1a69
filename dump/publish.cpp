#include "dump/publish.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

namespace k4gdump {
namespace {

// Tells the temporary files of one process apart, whichever thread makes them.
std::atomic<unsigned long> temporary_count{0};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether name is "<prefix><digits>.<digits>.tmp", a temporary file of the same final name.
bool is_temporary_of(std::string_view name, std::string_view prefix) {
  constexpr std::string_view suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view middle =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t dot = middle.find('.');
  return dot != std::string_view::npos && all_digits(middle.substr(0, dot)) &&
         all_digits(middle.substr(dot + 1));
}

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

staged_file::staged_file(std::string final_name, std::size_t max_path)
    : final_name_(std::move(final_name)) {
  reserve(max_path);
}

staged_file::~staged_file() {
  if (lock_fd_ >= 0) {
    if (!published_) ::unlinkat(dir_fd_, temp_.c_str(), 0);
    ::close(lock_fd_);
  }
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void staged_file::reserve(std::size_t max_path) {
  const std::size_t slash = final_name_.rfind('/');
  const std::string dir_prefix =
      slash == std::string::npos ? std::string() : final_name_.substr(0, slash + 1);
  base_ = final_name_.substr(dir_prefix.size());
  if (base_.empty() || base_ == "." || base_ == "..") {
    error_ = final_name_.empty() ? ENOENT : EISDIR;
    return;
  }
  dir_fd_ = ::open(dir_prefix.empty() ? "." : dir_prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    error_ = errno;
    return;
  }
  // An existing file of the final name is replaced only where writing it in place could have
  // replaced its contents: never a directory, never a file the caller may not write.
  mode_t mode = 0;
  struct stat existing {};
  if (::fstatat(dir_fd_, base_.c_str(), &existing, 0) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      error_ = EISDIR;
      return;
    }
    if (::faccessat(dir_fd_, base_.c_str(), W_OK, AT_EACCESS) != 0) {
      error_ = errno;
      return;
    }
    if (S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  }
  const std::string pid = std::to_string(::getpid());
  // A directory too long to name beside the file is reached through its descriptor instead.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(dir_fd_) + "/";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string n = std::to_string(++temporary_count);
    temp_ = "." + base_ + "." + pid + "." + n + ".tmp";
    path_ = dir_prefix + temp_;
    if (path_.size() > max_path) path_ = by_descriptor + temp_;
    if (path_.size() > max_path) {
      error_ = ENAMETOOLONG;
      break;
    }
    const int fd = ::openat(dir_fd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error_ = errno;
      break;
    }
    // Locked from here on; a cleaner that found the name unlocked just before may have removed
    // it, and then another name is taken.
    struct stat created {
    }, named{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &created) != 0 ||
        ::fstatat(dir_fd_, temp_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(created, named)) {
      ::close(fd);
      continue;
    }
    if (mode != 0) ::fchmod(fd, mode);
    lock_fd_ = fd;
    return;
  }
  if (error_ == 0) error_ = EEXIST;
  temp_.clear();
  path_.clear();
}

bool staged_file::publish() {
  if (!reserved() || published_) return published_;
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, base_.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  published_ = true;
  remove_leftovers();
  return true;
}

void staged_file::remove_leftovers() const {
  const int fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR *dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const std::string prefix = "." + base_ + ".";
  while (const dirent *e = ::readdir(dir)) {
    if (!is_temporary_of(e->d_name, prefix)) continue;
    // A writer that is alive holds the lock on its file; only the files of dead ones go.
    const int leftover = ::openat(dir_fd_, e->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (leftover < 0) continue;
    struct stat opened {
    }, named{};
    if (::fstat(leftover, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::flock(leftover, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd_, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(opened, named)) {
      ::unlinkat(dir_fd_, e->d_name, 0);
    }
    ::close(leftover);
  }
  ::closedir(dir);
}

}  // namespace k4gdump

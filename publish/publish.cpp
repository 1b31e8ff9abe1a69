#include "publish/publish.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace publish {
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

// Whether the name in dir still names the file open as fd.
bool still_named(int dir_fd, const std::string &name, int fd) {
  struct stat opened {
  }, named{};
  return ::fstat(fd, &opened) == 0 &&
         ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(opened, named);
}

// A writer's lock: a write lock of fcntl's on the whole file that belongs to the descriptor (an
// open file description lock). Unlike a process's fcntl lock it is not lost when any other
// descriptor of the file is closed, and it keeps out the writers of other descriptors within the
// process as well; unlike flock it leaves the file to a writer of the contents that takes its own
// flock (HDF5 does). 0 when taken.
int lock_whole(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &whole);
}

// A file system without locks answers with one of these.
bool no_locks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP; }

// Whether no writer holds the file open: neither a writer's lock nor a flock (which writers took
// before they locked with fcntl, and which the writer of the contents may hold) is held on it.
bool abandoned(int fd) { return lock_whole(fd) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// What create_temporary answers when the name it tried is not to be had: the next one is tried.
constexpr int name_taken = -2;

// The temporary files of the process that are not published yet, for remove_temporaries: a
// fixed table that a signal handler can walk. dir_fd is -1 for a free entry and -2 while one is
// being filled or emptied.
struct live_temporary {
  std::atomic<int> dir_fd{-1};
  char name[NAME_MAX + 1];
};
constexpr int live_capacity = 256;
live_temporary live[live_capacity];

int enter_live(int dir_fd, const std::string &name) {
  if (name.size() > NAME_MAX) return -1;
  for (int k = 0; k < live_capacity; ++k) {
    int expected = -1;
    if (!live[k].dir_fd.compare_exchange_strong(expected, -2)) continue;
    std::memcpy(live[k].name, name.c_str(), name.size() + 1);
    live[k].dir_fd.store(dir_fd);
    return k;
  }
  return -1;
}

void leave_live(int slot) {
  if (slot >= 0) live[slot].dir_fd.store(-1);
}

// The signals on which a program removes its temporary files are held back while a temporary
// file comes into being or goes, so that none is ever left between its creation and its entry.
class signals_held {
 public:
  signals_held() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~signals_held() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

staged_file::staged_file(std::string final_name, std::size_t max_path)
    : final_name_(std::move(final_name)) {
  reserve(max_path);
}

staged_file::~staged_file() {
  if (fd_ >= 0) {
    const signals_held held;
    if (!published_ && still_named(dir_fd_, temp_, fd_)) ::unlinkat(dir_fd_, temp_.c_str(), 0);
    leave_live(slot_);
    ::close(fd_);
  }
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void staged_file::reserve(std::size_t max_path) {
  mode_t mode = 0;
  if (!open_directory() || !replaceable(mode)) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Signals held until the new file is entered among those removed on a signal.
    const signals_held held;
    const int fd = create_temporary();
    if (fd == name_taken) continue;
    if (fd < 0 || !take(fd, mode, max_path)) break;
    return;
  }
  temp_.clear();
  named_.clear();
  path_.clear();
}

// The directory of the final name, opened; base_ set to the name within it.
bool staged_file::open_directory() {
  const std::size_t slash = final_name_.rfind('/');
  base_ = slash == std::string::npos ? final_name_ : final_name_.substr(slash + 1);
  if (base_.empty() || base_ == "." || base_ == "..") {
    error_ = final_name_.empty() ? ENOENT : EISDIR;
    return false;
  }
  const std::string dir = slash == std::string::npos ? "." : final_name_.substr(0, slash + 1);
  dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) error_ = errno;
  return dir_fd_ >= 0;
}

// An existing file of the final name is replaced only where writing it in place could have
// replaced its contents: never a directory, never a file the caller may not write. mode: the
// permissions the new file takes over from it, 0 for none.
bool staged_file::replaceable(mode_t &mode) {
  struct stat existing {};
  if (::fstatat(dir_fd_, base_.c_str(), &existing, 0) != 0) return true;
  if (S_ISDIR(existing.st_mode)) {
    error_ = EISDIR;
    return false;
  }
  if (::faccessat(dir_fd_, base_.c_str(), W_OK, AT_EACCESS) != 0) {
    error_ = errno;
    return false;
  }
  if (S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  return true;
}

// The next temporary name, created exclusively and locked: its descriptor; name_taken when the
// name cannot be had and the next one is tried, -1 on failure (error_ set).
int staged_file::create_temporary() {
  temp_ = "." + base_ + "." + std::to_string(::getpid()) + "." + std::to_string(++temporary_count) +
          ".tmp";
  const int fd =
      ::openat(dir_fd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = errno;
    // A name taken (by a planted file or link, say) is passed over for the next one.
    return error_ == EEXIST ? name_taken : -1;
  }
  // Locked from here on; a cleaner that found the name unlocked just before may have removed
  // it, and then another name is taken. Without locks the file is written unlocked.
  const bool locked = lock_whole(fd) == 0;
  if (!locked && no_locks(errno)) {
    unlocked_ = true;
  } else if (!locked) {
    error_ = errno;
  }
  if ((!locked && !unlocked_) || !still_named(dir_fd_, temp_, fd)) {
    if (still_named(dir_fd_, temp_, fd)) ::unlinkat(dir_fd_, temp_.c_str(), 0);
    ::close(fd);
    if (error_ == 0) error_ = ENOENT;
    return name_taken;
  }
  return fd;
}

// The created file becomes this staged file: its permissions set and its path() chosen, written
// through this process's own descriptor of it where /proc allows, by its name otherwise.
bool staged_file::take(int fd, mode_t mode, std::size_t max_path) {
  if (mode != 0) ::fchmod(fd, mode);
  named_ = final_name_.substr(0, final_name_.size() - base_.size()) + temp_;
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
  struct stat opened {
  }, reached{};
  const bool through_proc = ::fstat(fd, &opened) == 0 &&
                            ::stat(by_descriptor.c_str(), &reached) == 0 &&
                            same_file(opened, reached);
  path_ = through_proc ? by_descriptor : named_;
  if (path_.size() > max_path) {
    ::unlinkat(dir_fd_, temp_.c_str(), 0);
    ::close(fd);
    error_ = ENAMETOOLONG;
    return false;
  }
  fd_ = fd;
  slot_ = enter_live(dir_fd_, temp_);
  error_ = 0;
  return true;
}

bool staged_file::publish() {
  if (!reserved() || published_) return published_;
  {
    const signals_held held;
    if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, base_.c_str()) != 0) {
      error_ = errno;
      return false;
    }
    published_ = true;
    leave_live(slot_);
    slot_ = -1;
  }
  if (!unlocked_) remove_leftovers();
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
    struct stat opened {};
    if (::fstat(leftover, &opened) == 0 && S_ISREG(opened.st_mode) && abandoned(leftover) &&
        still_named(dir_fd_, e->d_name, leftover)) {
      ::unlinkat(dir_fd_, e->d_name, 0);
    }
    ::close(leftover);
  }
  ::closedir(dir);
}

bool name_fits(const std::string &final_name, std::size_t max_path) {
  const std::size_t slash = final_name.rfind('/');
  const std::size_t dir = slash == std::string::npos ? 0 : slash + 1;
  // The longest process id and count: ten and twenty digits.
  const std::size_t temp = 1 + (final_name.size() - dir) + 1 + 10 + 1 + 20 + 4;
  if (temp > NAME_MAX) return false;
  struct stat proc {};
  const bool through_proc = ::stat("/proc/self/fd", &proc) == 0 && S_ISDIR(proc.st_mode);
  return (through_proc ? std::size_t{14 + 10} : dir + temp) <= max_path;
}

std::string publish_bytes(const std::string &final_name, std::string_view bytes) {
  staged_file f(final_name, PATH_MAX);
  const auto failed = [&](int error) {
    return "cannot write " + final_name + ": " + std::strerror(error);
  };
  if (!f.reserved()) return failed(f.error());
  const char *p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(f.fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) return failed(ENOSPC);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (!f.publish()) return failed(f.error());
  return {};
}

void remove_temporaries() noexcept {
  for (live_temporary &t : live) {
    const int dir_fd = t.dir_fd.load();
    if (dir_fd >= 0) ::unlinkat(dir_fd, t.name, 0);
  }
}

void forget_temporaries() noexcept {
  for (live_temporary &t : live) t.dir_fd.store(-1);
}

}  // namespace publish

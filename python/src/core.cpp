#include "python/src/core.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "k4g/utf8.hpp"
#include "publish/publish.hpp"

namespace k4gpy {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The library's messages may hold names and units that are not UTF-8: shown as the tools show
// them.
// An exception says it is an error already: the library's "Error: " before a line is dropped.
std::string without_error_word(const std::string &text) {
  static const std::string word = "Error: ";
  std::string out;
  for (const std::string &line : lines_of(text)) {
    if (!out.empty()) out += '\n';
    out += line.starts_with(word) ? line.substr(word.size()) : line;
  }
  return out;
}

[[noreturn]] void fail(const std::string &what, const std::string &messages) {
  const std::string reason = without_error_word(k4g::readable_text(trimmed(messages)));
  throw error(error::kind::format, reason.empty() ? what : what + ": " + reason);
}

[[noreturn]] void fail_os(const std::string &what, int errnum) {
  throw error(what, errnum, std::strerror(errnum));
}

}  // namespace

message_capture::message_capture() {
  k4gGetMessageFunction(&previous_, &previous_context_);
  k4gSetMessageFunction(&message_capture::receive, this);
}

message_capture::~message_capture() { k4gSetMessageFunction(previous_, previous_context_); }

void message_capture::receive(void *context, const char *text) {
  // Out of memory while keeping a message: it is lost rather than thrown through the library.
  try {
    static_cast<message_capture *>(context)->text_ += text;
  } catch (...) {
  }
}

std::string message_capture::take() {
  std::string text;
  text.swap(text_);
  return text;
}

std::string validation_problems(const k4gstruct &description) {
  message_capture capture;
  if (k4gVerifyStruct(&description) != 0) return {};
  std::string problems = trimmed(capture.take());
  return problems.empty() ? "invalid dataset description" : problems;
}

bool recognise(const std::string &path) {
  // Opened without waiting, so that a FIFO is answered at once rather than read from.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char head[8] = {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t got = regular ? ::pread(fd, head, sizeof head, 0) : 0;
  ::close(fd);
  // The signatures the reader takes: "K4G\n" and a zero length, or a nimpak id.
  static const unsigned char current[8] = {'K', '4', 'G', '\n', 0, 0, 0, 0};
  if (got == 8 && std::memcmp(head, current, sizeof current) == 0) return true;
  if (got < 4) return false;
  const unsigned id = unsigned{head[0]} << 24 | unsigned{head[1]} << 16 | unsigned{head[2]} << 8 |
                      unsigned{head[3]};
  return id >= K4G_NIMPAK_ID1 && id <= K4G_NIMPAK_ID4;
}

namespace {

// Refuses what is not a regular file readable here without waiting on it (a FIFO), with the
// system's reason when it cannot be opened (past the limit of open files, for one).
void check_regular_file(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail_os(path, errno);
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  const int errnum = errno;
  ::close(fd);
  if (!stated) fail_os(path, errnum);
  if (S_ISDIR(st.st_mode)) fail_os(path, EISDIR);
  if (!S_ISREG(st.st_mode)) fail(path, "not a regular file");
}

// The file's length against the end of its last grid, as k4ginfo checks it.
std::string length_problem(const k4gstruct &v, std::vector<std::string> &warnings) {
  struct stat st {};
  if (::fstat(v.FileDesc, &st) != 0) return std::strerror(errno);
  const long long actual = st.st_size;
  const long long expected = static_cast<long long>(v.FirstGridPos) +
                             static_cast<long long>(std::max(v.NumTimes, 0)) * v.SumGridSizes;
  if (actual < expected) {
    return "file is truncated: " + std::to_string(actual) + " bytes, its header describes " +
           std::to_string(expected) + " (grids from byte " + std::to_string(v.FirstGridPos) + ", " +
           std::to_string(v.NumTimes) + " x " + std::to_string(v.SumGridSizes) + " bytes)";
  }
  if (actual > expected) {
    warnings.push_back(std::to_string(actual - expected) +
                       " bytes after the last grid (the header describes " +
                       std::to_string(expected) + " bytes)");
  }
  return {};
}

}  // namespace

std::string field_text(const char *field, std::size_t width) {
  return k4g::readable_text(std::string_view(field, strnlen(field, width)));
}

dataset::dataset(const std::string &path) : path_(path) {
  if (path.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
  check_regular_file(path);
  message_capture capture;
  errno = 0;
  v_ = k4gOpenFile(path.c_str(), nullptr);
  if (v_ == nullptr) {
    const int errnum = errno;
    const std::string messages = capture.take();
    if (messages.empty() && errnum != 0) fail_os(path, errnum);
    fail(path, messages.empty() ? "cannot be opened as a dataset file" : messages);
  }
  check_header(capture.take());
}

void dataset::check_header(const std::string &reader_messages) {
  // The reader fills what the header carries and leaves the rest at its initial state: a
  // header that lacks an item, or holds values no dataset may have, is damaged. What the
  // reader said comes first. Older nimpak headers are taken as the reader takes them.
  std::string problems;
  if (v_->FileFormat == 0) {
    char missing[128];
    const int lacks = k4gMissingItems(v_, missing, sizeof missing);
    problems = lacks > 0   ? std::string(missing)
               : lacks < 0 ? std::string("cannot read it again: ") + std::strerror(errno)
                           : validation_problems(*v_);
  }
  if (!problems.empty()) {
    close();
    fail(path_ + ": damaged header", reader_messages + problems);
  }
  warnings_ = lines_of(k4g::readable_text(reader_messages));
  const std::string length = length_problem(*v_, warnings_);
  if (!length.empty()) {
    close();
    fail(path_, length);
  }
}

dataset::~dataset() { close(); }

const k4gstruct &dataset::header() const {
  if (v_ == nullptr) throw std::invalid_argument(path_ + ": dataset is closed");
  return *v_;
}

void dataset::close() {
  if (v_ == nullptr) return;
  const std::lock_guard<std::mutex> lock(read_mutex_);
  message_capture capture;
  k4gCloseFile(v_);
  k4gFreeStruct(v_);
  v_ = nullptr;
}

grid_index dataset::index(long long var, long long time) const {
  const k4gstruct &v = header();
  if (var < 0 || var >= v.NumVars) {
    throw std::out_of_range("variable index " + std::to_string(var) + " out of range (" +
                            std::to_string(v.NumVars) + " variables)");
  }
  const long long step = time < 0 ? time + v.NumTimes : time;
  if (step < 0 || step >= v.NumTimes) {
    throw std::out_of_range("time index " + std::to_string(time) + " out of range (" +
                            std::to_string(v.NumTimes) + " times)");
  }
  return grid_index(static_cast<int>(var), static_cast<int>(step));
}

std::size_t dataset::grid_values(const grid_index &g) const {
  const k4gstruct &v = header();
  return static_cast<std::size_t>(v.Nr) * static_cast<std::size_t>(v.Nc) *
         static_cast<std::size_t>(v.Nl[g.var()]);
}

void dataset::read(const grid_index &g, float *out, float missing) {
  const std::lock_guard<std::mutex> lock(read_mutex_);
  header();  // throws when closed
  message_capture capture;
  if (k4gReadGridMissingAs(v_, g.time(), g.var(), out, missing) == 0) {
    fail(path_ + ": grid of variable " + std::to_string(g.var()) + " at time " +
             std::to_string(g.time()),
         capture.take());
  }
}

namespace {

// A grid in the library's order (level after level, column after column, the row fastest),
// NaN turned into the missing value.
void pack_grid(const grid_view &g, const k4gstruct &v, int var, std::vector<float> &buffer) {
  const std::size_t nr = static_cast<std::size_t>(v.Nr);
  const std::size_t nc = static_cast<std::size_t>(v.Nc);
  const std::size_t nl = static_cast<std::size_t>(v.Nl[var]);
  buffer.resize(nl * nr * nc);
  float *out = buffer.data();
  for (std::size_t l = 0; l < nl; ++l) {
    for (std::size_t c = 0; c < nc; ++c) {
      const float *in = g.data + static_cast<std::ptrdiff_t>(l) * g.stride[0] +
                        static_cast<std::ptrdiff_t>(c) * g.stride[2];
      for (std::size_t r = 0; r < nr; ++r) {
        const float x = in[static_cast<std::ptrdiff_t>(r) * g.stride[1]];
        *out++ = std::isnan(x) ? K4G_MISSING_VALUE : x;
      }
    }
  }
}

}  // namespace

void write(const std::string &path, const k4gstruct &description,
           const std::function<grid_view(int time, int var)> &grid) {
  std::unique_ptr<k4gstruct, void (*)(k4gstruct *)> v(k4gNewStruct(), k4gFreeStruct);
  if (!v) throw std::bad_alloc();
  k4gCopyDescription(v.get(), &description);
  if (v->NumTimes == 0) {
    fail(path + ": dataset cannot be written",
         "no time steps (a dataset holds 1 to " + std::to_string(K4G_MAX_TIMES) + ")");
  }
  const std::string problems = validation_problems(*v);
  if (!problems.empty()) fail(path + ": dataset cannot be written", problems);

  publish::staged_file file(path, PATH_MAX - 1);
  if (!file.reserved()) fail_os(path, file.error());
  message_capture capture;
  // Closes the library's file on every way out; the staged file is then removed unless it was
  // published.
  struct closer {
    k4gstruct *v;
    ~closer() {
      if (v->Mode != 0) k4gCloseFile(v);
    }
  } closing{v.get()};
  if (k4gCreateFile(file.path().c_str(), v.get()) == 0) fail(path, capture.take());

  std::vector<float> buffer;
  for (int time = 0; time < v->NumTimes; ++time) {
    for (int var = 0; var < v->NumVars; ++var) {
      pack_grid(grid(time, var), *v, var, buffer);
      if (k4gWriteGrid(v.get(), time, var, buffer.data()) == 0) fail(path, capture.take());
    }
  }
  const int closed = k4gCloseFile(v.get());
  if (closed == 0) fail(path, capture.take());
  if (!file.publish()) fail_os(path, file.error());
}

}  // namespace k4gpy

#include "python/src/core.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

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

[[noreturn]] void fail(const std::string &what, const std::string &messages) {
  const std::string reason = trimmed(messages);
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
  message_capture capture;
  k4gstruct *v = k4gOpenFile(path.c_str(), nullptr);
  if (v != nullptr) {
    k4gCloseFile(v);
    k4gFreeStruct(v);
    return true;
  }
  // Files the reader does not take fail at once with this message; one it took but could not
  // read says why, and one it could not open says nothing.
  const std::string messages = capture.take();
  return !messages.empty() && messages != "Error: not a k4g file\n";
}

dataset::dataset(const std::string &path) : path_(path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail_os(path, errno);
  if (S_ISDIR(st.st_mode)) fail_os(path, EISDIR);
  if (!S_ISREG(st.st_mode)) fail(path, "not a regular file");
  if (::access(path.c_str(), R_OK) != 0) fail_os(path, errno);
  message_capture capture;
  v_ = k4gOpenFile(path.c_str(), nullptr);
  if (v_ == nullptr) {
    const std::string messages = capture.take();
    fail(path, messages.empty() ? "cannot be opened as a dataset file" : messages);
  }
  const std::string reader_messages = capture.take();
  // The reader fills what the header carries and leaves the rest at its initial state: a
  // header that lacks an item, or holds values no dataset may have, fails validation. What
  // the reader said comes first.
  const std::string problems = validation_problems(*v_);
  if (!problems.empty()) {
    close();
    fail(path + ": damaged header", reader_messages + problems);
  }
  warnings_ = lines_of(reader_messages);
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

std::size_t dataset::grid_values(int var) const {
  const k4gstruct &v = header();
  if (var < 0 || var >= v.NumVars) throw std::out_of_range("variable index out of range");
  return static_cast<std::size_t>(v.Nr) * static_cast<std::size_t>(v.Nc) *
         static_cast<std::size_t>(v.Nl[var]);
}

void dataset::check_index(int var, int time) const {
  const k4gstruct &v = header();
  if (var < 0 || var >= v.NumVars) {
    throw std::out_of_range("variable index " + std::to_string(var) + " out of range (" +
                            std::to_string(v.NumVars) + " variables)");
  }
  if (time < 0 || time >= v.NumTimes) {
    throw std::out_of_range("time index " + std::to_string(time) + " out of range (" +
                            std::to_string(v.NumTimes) + " times)");
  }
}

void dataset::read(int var, int time, float *out) {
  const std::lock_guard<std::mutex> lock(read_mutex_);
  check_index(var, time);
  message_capture capture;
  if (k4gReadGrid(v_, time, var, out) == 0) {
    fail(path_ + ": grid of variable " + std::to_string(var) + " at time " + std::to_string(time),
         capture.take());
  }
  // For a single-precision value, comparing with the single-precision threshold is the same
  // as comparing it widened with the double one; so written, the loop is vectorised.
  const std::size_t n = grid_values(var);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto threshold = static_cast<float>(K4G_MISSING_THRESHOLD);
  for (std::size_t i = 0; i < n; ++i) out[i] = out[i] >= threshold ? nan : out[i];
}

void write(const std::string &path, const k4gstruct &description,
           const std::function<grid_view(int time, int var)> &grid) {
  std::unique_ptr<k4gstruct, void (*)(k4gstruct *)> v(k4gNewStruct(), k4gFreeStruct);
  if (!v) throw std::bad_alloc();
  std::memcpy(v.get(), &description, sizeof description);
  // The file fields belong to the library: a fresh record's.
  const k4gstruct fresh = [] {
    k4gstruct r;
    k4gInitStruct(&r);
    return r;
  }();
  std::strcpy(v->FileVersion, fresh.FileVersion);
  v->FileFormat = 0;
  v->FileDesc = -1;
  v->Mode = 0;
  v->CurPos = 0;
  v->FirstGridPos = 0;
  std::memset(v->GridSize, 0, sizeof v->GridSize);
  v->SumGridSizes = 0;
  std::copy(std::begin(fresh.MinVal), std::end(fresh.MinVal), std::begin(v->MinVal));
  std::copy(std::begin(fresh.MaxVal), std::end(fresh.MaxVal), std::begin(v->MaxVal));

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

  const std::size_t nr = static_cast<std::size_t>(v->Nr);
  const std::size_t nc = static_cast<std::size_t>(v->Nc);
  std::vector<float> buffer;
  for (int time = 0; time < v->NumTimes; ++time) {
    for (int var = 0; var < v->NumVars; ++var) {
      const grid_view g = grid(time, var);
      const std::size_t nl = static_cast<std::size_t>(v->Nl[var]);
      buffer.resize(nl * nr * nc);
      // The library's order: level after level, column after column, the row fastest.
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
      if (k4gWriteGrid(v.get(), time, var, buffer.data()) == 0) fail(path, capture.take());
    }
  }
  const int closed = k4gCloseFile(v.get());
  if (closed == 0) fail(path, capture.take());
  if (!file.publish()) fail_os(path, file.error());
}

}  // namespace k4gpy

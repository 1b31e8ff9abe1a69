/*
 * Points descriptor 1 at an unlinked temporary file while the call runs, restores it, then reads
 * the file back from its start, so C stdio and direct writes are both caught.
 */
#include "tests/support/capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace k4g_test {

std::string capture_stdout(const std::function<void()> &fn) {
  // Flushed first so output buffered before the call does not land in the capture.
  std::fflush(stdout);
  char path[] = "/tmp/k4g_capture_XXXXXX";
  const int tmp = ::mkstemp(path);
  if (tmp < 0) throw std::runtime_error("capture_stdout: mkstemp failed");
  ::unlink(path);
  const int saved = ::dup(1);
  ::dup2(tmp, 1);
  try {
    fn();
  } catch (...) {
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(tmp);
    throw;
  }
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::string out;
  ::lseek(tmp, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(tmp, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(tmp);
  return out;
}

}  // namespace k4g_test

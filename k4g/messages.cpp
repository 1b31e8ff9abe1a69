// Where the library's messages go: standard output, or the function the calling thread set.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

namespace {

// Each thread has its own receiver, so a caller that collects one call's messages never sees
// those of a call running in another thread.
thread_local k4gMessageFunction receiver = nullptr;
thread_local void *receiver_context = nullptr;

}  // namespace

namespace k4g::detail {

void message(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  if (receiver == nullptr) {
    std::vprintf(format, args);
    va_end(args);
    return;
  }
  char line[512];
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof line) {
    va_end(again);
    receiver(receiver_context, line);
    return;
  }
  // A long message (a file name quoted in it) gets a buffer of its size; without memory, its
  // first part is handed on.
  char *whole = static_cast<char *>(std::malloc(static_cast<std::size_t>(n) + 1));
  if (whole != nullptr) std::vsnprintf(whole, static_cast<std::size_t>(n) + 1, format, again);
  va_end(again);
  receiver(receiver_context, whole != nullptr ? whole : line);
  std::free(whole);
}

}  // namespace k4g::detail

extern "C" {

void k4gSetMessageFunction(k4gMessageFunction function, void *context) noexcept {
  receiver = function;
  receiver_context = function != nullptr ? context : nullptr;
}

void k4gGetMessageFunction(k4gMessageFunction *function, void **context) noexcept {
  if (function != nullptr) *function = receiver;
  if (context != nullptr) *context = receiver_context;
}

}  // extern "C"

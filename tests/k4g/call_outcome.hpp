// What a library call returned together with what it printed, compared as one value.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "tests/support/capture.hpp"

namespace k4g_test {

struct call_outcome {
  int result;
  std::string printed;
  bool operator==(const call_outcome &) const = default;
};

inline void PrintTo(const call_outcome &o, std::ostream *os) {
  *os << "result " << o.result << " after printing \"" << o.printed << "\"";
}

// Runs call with standard output captured.
template <class Call>
call_outcome run(Call &&call) {
  call_outcome o{-1, ""};
  o.printed = capture_stdout([&] { o.result = std::forward<Call>(call)(); });
  return o;
}

}  // namespace k4g_test

// Captures what a call writes to standard output (file descriptor 1), C stdio included.
#pragma once

#include <functional>
#include <string>

namespace k4g_test {

// Runs fn with descriptor 1 redirected to a temporary file and returns everything written.
std::string capture_stdout(const std::function<void()> &fn);

}  // namespace k4g_test

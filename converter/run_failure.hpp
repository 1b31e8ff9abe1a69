// How a run of the converter ends early: the message to print, an optional stop code and the
// exit status. The parsers and the loop throw it; only main() prints it and exits.
#pragma once

#include <stdexcept>
#include <string>

namespace zel2k4g {

// Exit statuses (see converter/README.md).
inline constexpr int exit_usage = 1;         // the usage line
inline constexpr int exit_library = 1;       // a dataset the library refuses (or would refuse)
inline constexpr int exit_error = 2;         // every error of the converter's own
inline constexpr int stop_read_error = 889;  // read error while searching the descriptor
inline constexpr int stop_normal = 99999;    // the normal end

class run_failure : public std::runtime_error {
 public:
  explicit run_failure(const std::string &message, int status = exit_error,
                       std::string stop_code = {})
      : std::runtime_error(message), status_(status), stop_code_(std::move(stop_code)) {}

  int status() const { return status_; }
  // The stop code line printed after the message, or empty.
  const std::string &stop_code() const { return stop_code_; }

 private:
  int status_;
  std::string stop_code_;
};

// Ends the run with the converter's own message, "zel2k4g: " and the text.
[[noreturn]] inline void refuse(const std::string &message, int status = exit_error) {
  throw run_failure("zel2k4g: " + message, status);
}

}  // namespace zel2k4g

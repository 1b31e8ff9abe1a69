/*
 * Refills the stream buffer from descriptor 0 with raw reads, retrying after a signal interruption
 * and throwing on any other read error.
 */
#include "converter/standard_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "converter/run_failure.hpp"

namespace zel2k4g {

standard_input::int_type standard_input::underflow() {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw run_failure(std::string("zel2k4g: cannot read standard input: ") +
                        std::strerror(errno));
    }
    if (n == 0) return traits_type::eof();
    // The whole chunk becomes the get area; its first byte is returned but not consumed.
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(buffer_[0]);
  }
}

}  // namespace zel2k4g

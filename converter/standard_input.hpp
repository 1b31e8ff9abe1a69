// Standard input as a stream that reports a read error with the system's reason (reading a
// directory, an I/O error) instead of taking it for the end of the input.
#pragma once

#include <array>
#include <streambuf>

namespace zel2k4g {

class standard_input : public std::streambuf {
 protected:
  // Throws run_failure "zel2k4g: cannot read standard input: reason" on a read error; a stream
  // that sets badbit in its exceptions() passes it on.
  int_type underflow() override;

 private:
  std::array<char, 65536> buffer_;
};

}  // namespace zel2k4g

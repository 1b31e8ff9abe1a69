// List-directed input of the descriptor's variable list: items separated by blanks or commas,
// quoted or undelimited names, a slash ending the read, repeat counts (2*5), and a read that
// continues on the following lines while it needs more items.
#pragma once

#include <string>

#include "converter/line_reader.hpp"

namespace zel2k4g {

inline constexpr std::size_t list_name_length = 20;

struct name_and_count {
  std::string name;  // at most 20 characters, blank-filled to 20
  int count;
};

// Reads a name and an integer starting at the next line; the rest of the last line read is
// ignored. Throws run_failure (naming the line) on a missing or malformed item or the end of the
// file; what names the record being read in messages.
name_and_count read_name_and_count(line_reader &lines, const std::string &what);

}  // namespace zel2k4g

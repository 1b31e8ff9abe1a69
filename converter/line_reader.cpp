/*
 * Wraps an istream with the current line, its number and the file name, so that failures and the
 * end of the file become run_failure messages naming them.
 */
#include "converter/line_reader.hpp"

#include "converter/run_failure.hpp"

namespace zel2k4g {

bool line_reader::next() {
  if (!std::getline(in_, line_)) return false;
  ++number_;
  // Lines ending in CR LF read the same as lines ending in LF.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

void line_reader::fail(const std::string &what) const {
  throw run_failure("zel2k4g: descriptor file '" + file_name_ + "', line " +
                    std::to_string(number_) + ": " + what);
}

void line_reader::require_next(const std::string &reading) {
  if (next()) return;
  // fail never returns, so the throw below is reached only at a plain end of file.
  if (read_error()) fail("read error while reading " + reading);
  throw run_failure("zel2k4g: descriptor file '" + file_name_ + "': end of file after line " +
                    std::to_string(number_) + " while reading " + reading);
}

}  // namespace zel2k4g

// The descriptor file read line by line, with its name and line numbers for messages.
#pragma once

#include <istream>
#include <string>

namespace zel2k4g {

class line_reader {
 public:
  line_reader(std::istream &in, std::string file_name)
      : in_(in), file_name_(std::move(file_name)) {}

  // Reads the next line (a trailing carriage return dropped); false at the end of the file or
  // on a read error (then read_error() is true).
  bool next();
  bool read_error() const { return in_.bad(); }
  const std::string &line() const { return line_; }
  int number() const { return number_; }
  const std::string &file_name() const { return file_name_; }

  // Throws run_failure naming the file and the current line.
  [[noreturn]] void fail(const std::string &what) const;
  // Reads the next line; the end of the file or a read error fails with what was being read.
  void require_next(const std::string &reading);

 private:
  std::istream &in_;
  std::string file_name_;
  std::string line_;
  int number_ = 0;
};

}  // namespace zel2k4g

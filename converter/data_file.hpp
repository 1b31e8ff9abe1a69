// A model data file: fixed-length records without headers, numbered from 1, read with pread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel2k4g {

class data_file {
 public:
  // Opens name read-only; throws run_failure naming the file when it cannot.
  data_file(std::string name, std::int64_t record_bytes);
  ~data_file();
  data_file(const data_file &) = delete;
  data_file &operator=(const data_file &) = delete;

  const std::string &name() const { return name_; }
  std::int64_t record_bytes() const { return record_bytes_; }
  // Whole records the file holds.
  std::int64_t records() const { return size_ / record_bytes_; }
  // Reads bytes at offset into dst; throws run_failure naming the file and record on a read
  // error or an unexpected end of the file.
  void read(void *dst, std::size_t bytes, std::int64_t offset) const;

 private:
  std::string name_;
  std::int64_t record_bytes_;
  std::int64_t size_ = 0;
  int fd_ = -1;
};

}  // namespace zel2k4g

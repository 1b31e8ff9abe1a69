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
  friend class file_view;
  std::string name_;
  std::int64_t record_bytes_;
  std::int64_t size_ = 0;
  int fd_ = -1;
};

}  // namespace zel2k4g

namespace zel2k4g {

// Bytes of a data file seen in place, from the page cache: no copy and no fresh memory. Should
// the file shrink under the view (or a page fail to come in), touching the lost bytes ends the
// process with exit status 2 after a message naming the file, instead of a crash.
class file_view {
 public:
  // The view of bytes at offset; empty (false) when the system cannot map them.
  file_view(const data_file &f, std::int64_t offset, std::size_t bytes);
  ~file_view();
  file_view(const file_view &) = delete;
  file_view &operator=(const file_view &) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  const float *data() const { return data_; }

 private:
  void *map_ = nullptr;
  std::size_t length_ = 0;
  const float *data_ = nullptr;
};

}  // namespace zel2k4g

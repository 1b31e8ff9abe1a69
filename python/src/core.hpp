// The part of the Python binding that needs no interpreter: opening a dataset with its header
// checked, reading grids into a caller's buffer, and writing a dataset from strided grids, each
// with the library's messages turned into exceptions instead of printed lines.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "k4g/k4g.h"

namespace k4gpy {

// A failure, its text the library's messages (or the system's reason) without the last line feed.
class error : public std::runtime_error {
 public:
  enum class kind { format, os };
  error(kind k, const std::string &text) : std::runtime_error(text), kind_(k) {}
  // A system error of a file: "path: reason".
  error(const std::string &path, int errnum, const std::string &reason)
      : std::runtime_error(path + ": " + reason),
        kind_(kind::os),
        errnum_(errnum),
        path_(path),
        reason_(reason) {}
  kind what_kind() const { return kind_; }
  int errnum() const { return errnum_; }
  const std::string &path() const { return path_; }
  const std::string &reason() const { return reason_; }

 private:
  kind kind_;
  int errnum_ = 0;
  std::string path_, reason_;
};

// Collects the library's messages of the calling thread while it lives; the thread's earlier
// message function comes back afterwards.
class message_capture {
 public:
  message_capture();
  ~message_capture();
  message_capture(const message_capture &) = delete;
  message_capture &operator=(const message_capture &) = delete;
  // The messages so far (whole lines) and forgets them.
  std::string take();

 private:
  static void receive(void *context, const char *text);
  std::string text_;
  k4gMessageFunction previous_ = nullptr;
  void *previous_context_ = nullptr;
};

// A grid of an open dataset: a variable and a time step, both from 0, inside the dataset.
// Only dataset::index makes one, so that a read checks its indexes once.
class grid_index {
 public:
  int var() const { return var_; }
  int time() const { return time_; }

 private:
  friend class dataset;
  grid_index(int v, int t) : var_(v), time_(t) {}
  int var_, time_;
};

// A dataset file open for reading, taken or refused as the tools take or refuse it: a regular
// file, whose header of the current format lacks no item (k4gMissingItems) and passes the
// library's validation (a file of the older nimpak format is read as the reader reads it), and
// which is as long as its header says. Reads of one dataset from several threads take turns
// (they share the file's offset).
class dataset {
 public:
  explicit dataset(const std::string &path);
  ~dataset();
  dataset(const dataset &) = delete;
  dataset &operator=(const dataset &) = delete;

  const std::string &path() const { return path_; }
  const k4gstruct &header() const;
  // Lines the library printed while it opened the file that did not stop it (an unknown item,
  // a newer version), and bytes behind the last grid.
  const std::vector<std::string> &warnings() const { return warnings_; }
  bool closed() const { return v_ == nullptr; }
  void close();

  // The grid of variable var at step time, both from 0; a negative time counts from the end
  // (-1 the last). Throws std::out_of_range naming the index and the count when either lies
  // outside the dataset.
  grid_index index(long long var, long long time) const;
  // Values in the grid: Nl[var] levels of Nc columns of Nr rows.
  std::size_t grid_values(const grid_index &g) const;
  // Values of the grid written straight into out (grid_values(g) floats, the row fastest);
  // missing values (a NaN too) become missing, in the same pass.
  void read(const grid_index &g, float *out,
            float missing = std::numeric_limits<float>::quiet_NaN());

 private:
  void check_header(const std::string &reader_messages);
  std::string path_;
  k4gstruct *v_ = nullptr;
  std::vector<std::string> warnings_;
  std::mutex read_mutex_;
};

// One grid handed to write: element (level, row, column) lies at
// data[level * stride[0] + row * stride[1] + column * stride[2]]; NaN is a missing value.
struct grid_view {
  const float *data = nullptr;
  std::ptrdiff_t stride[3] = {0, 0, 0};
};

// Writes the dataset that description describes (its description fields, as k4gCopyDescription
// takes them) to path: checked by the library's validation, and refused when it has no time
// step (a dataset holds 1 to 400), before any file is touched; written
// under an exclusive temporary name beside path and renamed onto path once complete. grid(time,
// var), both from 0, gives each grid; it may throw, and then nothing is published.
void write(const std::string &path, const k4gstruct &description,
           const std::function<grid_view(int time, int var)> &grid);

// Whether the file at path starts as a dataset file (of either format) does, judged by its first
// bytes alone, whether or not it is damaged further on: false for what is not a readable regular
// file or starts otherwise.
bool recognise(const std::string &path);

// The text of every validation problem of the record, empty when it is valid.
std::string validation_problems(const k4gstruct &description);

// A text field of the record (a name, units) as UTF-8: its bytes up to the first NUL when they
// are UTF-8, otherwise taken as Latin-1, as the tools show them.
std::string field_text(const char *field, std::size_t width);

}  // namespace k4gpy

// A model run as the page shows it: the times of one or more dataset files of one grid, joined in
// time order, as k4g2nc joins them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "k4g/k4g.h"
#include "tools/dataset.hpp"

namespace k4g_tools {

// Where a time sorts: the day (from the year and day of its date stamp) and the seconds of its
// time stamp (which, for model times, run beyond a day).
using time_key = std::pair<long long, long long>;
time_key key_of_time(const k4gstruct &v, int time);

// One time of the run: in which file, at which index, and its label on the page.
struct run_time {
  std::size_t file = 0;
  int index = 0;
  time_key key;
  std::string stamp;
};

struct run_files {
  std::vector<std::string> files;
  std::vector<run_time> times;  // in time order
};

// How b's grid differs from a's (rows, columns, projection, levels, variables), as a phrase
// ("40 rows, not 50"); empty when it is the same grid.
std::string grid_difference(const k4gstruct &a, const k4gstruct &b);

// A number that tells grids apart: equal for records of one grid (grid_difference empty).
std::uint64_t grid_fingerprint(const k4gstruct &v);

// The times of v (the file numbered `file` of the run) appended to times.
void add_times(const k4gstruct &v, std::size_t file, std::vector<run_time> &times);

// Sorts the run's times (the times of one file keep their order); the message naming two files
// that hold the same time, or empty.
std::string order_times(run_files &run);

// Opens the files of a run (a message "k4gplot: FILE: reason" on standard error for one that
// cannot be), checks that each has the grid of the first and gathers their times into run; the
// first file open, or null after a message.
dataset join_files(const std::vector<std::string> &paths, run_files &run);

}  // namespace k4g_tools

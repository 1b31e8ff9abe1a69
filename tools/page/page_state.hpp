// What a page's folder holds of its run, so that a later k4gplot adds only the times it lacks:
// the grid, the coding, the variables drawn, every time written and each level's range over
// them. It is kept as comment lines at the end of data.js, replaced with it in one rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/page/run.hpp"

namespace k4g_tools {

struct page_time {
  time_key key;
  std::string stamp;  // as the page shows it
};

struct page_state {
  std::uint64_t grid = 0;  // grid_fingerprint of the run
  int bytes = 2;           // bytes per grid point of the grids' scripts
  std::vector<int> vars;   // the variables drawn, from 0
  std::vector<page_time> times;
  // Each level's smallest and largest value over the times, per variable drawn (NaN for none).
  std::vector<std::vector<double>> low, high;
};

// The state at the end of the description data.js at path; nothing when there is no such file
// or it holds no state (a page of an earlier k4gplot, or not a page at all).
std::optional<page_state> read_page_state(const std::string &path);

// The comment lines that keep s.
std::string page_state_lines(const page_state &s);

}  // namespace k4g_tools

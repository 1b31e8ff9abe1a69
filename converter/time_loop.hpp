// The loop over the plan's output times: each time's progress lines, and the requested
// variables' sub-domain read from the data files a level at a time as the dump routine asks.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "converter/descriptor.hpp"
#include "converter/plan.hpp"
#include "converter/settings.hpp"
#include "converter/time_buffers.hpp"
#include "dump/dataset.hpp"

namespace zel2k4g {

// Writes one output time of the plan: the dataset it belongs to is the plan's
// datasets[t.dataset], and the time is its step t.step; the values come from levels, level
// `level` (from 0) of requested variable `var` (from 0) at a time, levels up to snz or 1 for a
// 2-D variable; levels throws run_failure when they cannot be read.
using dump_function =
    std::function<void(const output_time &t, const k4gdump::level_source &levels)>;

// The output times of a run, each converted on its own, in any order and in any process.
class time_converter {
 public:
  // The times of the plan (from plan_run, which made every check that comes before anything is
  // written), read from the data files of the descriptor's grid.
  time_converter(const run_settings &s, const std::vector<std::string> &varname,
                 const descriptor &d, const run_plan &plan);
  // Number of output times, zelti to zeltf (0 when zeltf < zelti).
  std::int64_t count() const;
  // Output time index of the k-th time (from 0).
  int itime(std::int64_t k) const;
  // Converts the k-th time of the plan: its progress lines to out, its dataset through dump,
  // which reads the levels as it writes them. Throws run_failure on an error.
  void convert(std::int64_t k, std::ostream &out, const dump_function &dump);

 private:
  const std::vector<std::string> &varname_;
  const descriptor &d_;
  const run_plan &plan_;
  subdomain box_;
  level_buffers buffers_;
};

// Converts every output time of the plan; throws run_failure on an error (the dataset files
// already written stay).
void run_time_loop(const run_settings &s, const std::vector<std::string> &varname,
                   const descriptor &d, const run_plan &plan, std::ostream &out,
                   const dump_function &dump);

}  // namespace zel2k4g

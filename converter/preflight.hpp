// What a run is going to write, and every check it passes before the first data byte is read:
// a refused run reads no data and leaves no dataset file.
#pragma once

#include <string>
#include <vector>

#include "converter/descriptor.hpp"
#include "converter/settings.hpp"

namespace zel2k4g {

// One output time as the datasets stamp it.
struct output_time {
  int itime;      // output time index
  int tsec;       // model time in whole seconds
  int datestamp;  // YYDDD; 990000 without tstart
  int timestamp;  // HHMMSS; the model time as hours, minutes and seconds without tstart
};

struct run_plan {
  std::vector<output_time> times;     // zelti to zeltf
  std::vector<int> levels;            // levels of each requested variable: snz, or 1 for a 2-D one
  std::vector<std::string> units;     // units of each requested variable (empty without units)
  std::string onefile_name;           // the one dataset of onefile = .true.; empty otherwise
  std::vector<std::string> warnings;  // what the run notices and goes on with, one line each
};

// Refuses a dsettype other than 1 or 2 with the line " Unsupported dsettpe ...".
void check_dsettype(const run_settings &s);

// Checks the run against the dataset library's limits (exit status 1, as the library's own
// refusal), the dates, the data files' presence and size against the descriptor's records and
// time blocks, and that no dataset of the run would replace one of its own input files (exit
// status 2), and returns what the run will write, with a warning when the descriptor's tdef count
// disagrees. Throws run_failure naming the problem and the value.
run_plan plan_run(const run_settings &s, const std::vector<std::string> &varname,
                  const descriptor &d);

}  // namespace zel2k4g

// What a run is going to write, and every check it passes before the first data byte is read:
// a refused run reads no data and leaves no dataset file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/descriptor.hpp"
#include "converter/settings.hpp"
#include "dump/dataset.hpp"

namespace zel2k4g {

// Records of one variable of one output time, from 1: its lowest level and its highest.
struct record_range {
  int first, last;
};

// One output time as the run converts it: everything about it is decided here, once.
struct output_time {
  int itime = 0;         // output time index
  int tsec = 0;          // model time in whole seconds
  int datestamp = 0;     // YYDDD; 990000 without tstart
  int timestamp = 0;     // HHMMSS; the model time as hours, minutes and seconds without tstart
  std::string datafile;  // the data file holding it
  int zelt = 1;          // its time block in that file, from 1
  // The records of each requested variable in the data file, from 1; nullopt when they do not
  // fit 32 bits (which plan_run refuses).
  std::vector<std::optional<record_range>> records;
  std::size_t dataset = 0;  // its dataset among the plan's datasets
  int step = 1;             // its place in that dataset, from 1
};

// Moved, never copied: its datasets point into its own names, which a move keeps in place.
struct run_plan {
  run_plan() = default;
  run_plan(run_plan &&) = default;
  run_plan &operator=(run_plan &&) = default;
  run_plan(const run_plan &) = delete;
  run_plan &operator=(const run_plan &) = delete;

  std::vector<output_time> times;  // zelti to zeltf
  std::vector<int> levels;         // levels of each requested variable: snz, or 1 for a 2-D one
  std::vector<char> names;         // the requested names, varname_length characters each
  // What each dataset holds: one per output time, or with onefile one for every time. Its
  // coordinates point into the descriptor the plan was made from and its names into `names`.
  std::vector<k4gdump::dataset_description> datasets;
  std::string onefile_name;           // the one dataset of onefile = .true.; empty otherwise
  std::vector<std::string> warnings;  // what the run notices and goes on with, one line each
};

// Refuses a dsettype other than 1 or 2 with the line " Unsupported dsettpe ...". It is checked
// once, before the descriptor is read; everything after it takes the dsettype as checked.
void check_dsettype(const run_settings &s);

// The output times of a run, their datasets, data files and first records, with the checks
// that need no file: model times and dates that a dataset cannot hold.
run_plan plan_times(const run_settings &s, const std::vector<std::string> &varname,
                    const descriptor &d);

// Checks the run against the dataset library's limits (exit status 1, as the library's own
// refusal), the dates, the data files' presence and size against the descriptor's records and
// time blocks, and that no dataset of the run would replace one of its own input files (exit
// status 2), and returns what the run will write, with a warning when the descriptor's tdef count
// disagrees. Throws run_failure naming the problem and the value.
run_plan plan_run(const run_settings &s, const std::vector<std::string> &varname,
                  const descriptor &d);

}  // namespace zel2k4g

// What a run is going to write, decided once from the settings and the descriptor: each output
// time (its model time, date and time stamps, data file and records) and the datasets the times
// go into. The checks (converter/preflight.hpp) read the plan; the loop converts it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "converter/descriptor.hpp"
#include "converter/settings.hpp"
#include "dump/dataset.hpp"

namespace zel2k4g {

inline constexpr std::size_t outfile_length = 20;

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
  // fit 32 bits (which the checks refuse).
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

// The plan of a run: its output times zelti to zeltf and their datasets. Refuses (run_failure)
// what leaves a time without a place in a dataset: a model time that does not fit 32 bits, a
// tstart the descriptor cannot date, a date outside the years a dataset holds, a model time
// that is no time of day.
run_plan make_plan(const run_settings &s, const std::vector<std::string> &varname,
                   const descriptor &d);

// Model time in whole seconds of output time itime: (itime - nfirst) as a float times zeldt plus
// zelt0, in single precision, truncated toward zero; nullopt when it does not fit 32 bits.
std::optional<int> model_time(int itime, int nfirst, float zeldt, float zelt0);
// Six digits with leading zeros for 0..999999; more digits above; a minus sign before six or
// more digits below 0. Distinct values always give distinct labels.
std::string time_label(int value);
// The dataset file name of a model time, blank-filled to 20 characters.
std::string output_file_name(int tsec);
// The data file holding output time itime (dsettype 2 names one file per time); dsettype must
// be 1 or 2.
std::string data_file_name(const run_settings &s, int itime);
// First record of a variable (its line varid in the variable list) in time block zelt, in 32-bit
// arithmetic; nullopt when a step overflows.
std::optional<int> first_record(int zelt, int n2d, int n3d, int nz, int varid);
// The same for a variable of the descriptor, 2-D or not: a 2-D variable's one record lies at its
// place among the 2-D variables of the block.
std::optional<int> first_record(const descriptor &d, int zelt, int varid);
// Records a variable takes in a time block: 1 for a 2-D variable, nz for the others.
int records_of(const descriptor &d, int varid);

}  // namespace zel2k4g

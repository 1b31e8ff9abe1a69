// The loop over output times: model time and file names of each time, reading the requested
// variables' sub-domain from the data files and handing it to the dump routine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "converter/descriptor.hpp"
#include "converter/preflight.hpp"
#include "converter/settings.hpp"
#include "converter/time_buffers.hpp"

namespace zel2k4g {

inline constexpr std::size_t outfile_length = 20;

// One output time as the dump routine receives it.
struct dump_request {
  const std::string &outfile;  // 20 characters: the file name, then blanks
  int snx, sny, snz, nvar;
  const float *sxcoord, *sycoord, *szcoord;
  float time;
  const std::string &varnames;  // nvar names of 10 characters, packed
  const float *subfield;        // snx*sny*snz*nvar values, x fastest, then y, level, variable
  int step = 1;                 // this time's place in its dataset, from 1
  int steps = 1;          // the times of its dataset: the dataset is complete after step == steps
  std::size_t index = 0;  // this time's place among the run's output times (zelti is 0)
};
using dump_function = std::function<void(const dump_request &)>;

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
// Refuses a run in which a model time does not fit 32 bits or two output times would write the
// same dataset file, before anything is written.
void check_output_times(const run_settings &s);

// The output times of a run, each converted on its own, in any order and in any process: the
// checks that come before anything is written are made when it is built.
class time_converter {
 public:
  // Refuses the run (run_failure) as check_output_times does. With a plan (from plan_run) the
  // times of onefile go to its one dataset (in order, from one process); without one, each time
  // is a dataset of its own.
  time_converter(const run_settings &s, const std::vector<std::string> &varname,
                 const descriptor &d, const run_plan *plan = nullptr);
  // Number of output times, zelti to zeltf (0 when zeltf < zelti).
  std::int64_t count() const;
  // Output time index of the k-th time (from 0).
  int itime(std::int64_t k) const;
  // Converts output time itime: its progress lines to out, its dataset through dump. Throws
  // run_failure on an error.
  void convert(int itime, std::ostream &out, const dump_function &dump);

 private:
  const run_settings &s_;
  const std::vector<std::string> &varname_;
  const descriptor &d_;
  const run_plan *plan_;
  bool one_dataset_;   // every time into the plan's one dataset
  std::string names_;  // the requested names, 10 characters each, packed
  time_buffers buffers_;
};

// Converts every output time from zelti to zeltf; throws run_failure on an error (the dataset
// files already written stay). With a plan (from plan_run) the times of onefile go to its one
// dataset; without one, each time is a dataset of its own.
void run_time_loop(const run_settings &s, const std::vector<std::string> &varname,
                   const descriptor &d, std::ostream &out, const dump_function &dump,
                   const run_plan *plan = nullptr);

}  // namespace zel2k4g

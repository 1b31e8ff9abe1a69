// The output times of a run as numbers and names: each time's model time, dataset file name,
// data file and first records, and the check that no two times write the same file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "converter/descriptor.hpp"
#include "converter/settings.hpp"

namespace zel2k4g {

inline constexpr std::size_t outfile_length = 20;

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

}  // namespace zel2k4g

// The run settings of the namelist group input and the values formed from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zel2k4g {

inline constexpr std::size_t dsetpath_length = 128;
inline constexpr std::size_t dsetname_length = 64;
inline constexpr std::size_t varstring_length = 256;
inline constexpr std::size_t varname_length = 10;
inline constexpr int max_variables = 20;
inline constexpr std::size_t outname_length = 99;
inline constexpr std::size_t tstart_length = 64;
// Where the domain is placed unless the namelist says otherwise (degrees).
inline constexpr float default_north = 36.0f;
inline constexpr float default_west = -100.0f;

// Where the dates of the output times come from.
enum class start_source {
  none,        // no date: 990000 and the model time as the time of day
  given,       // tstart = 'text'
  descriptor,  // tstart = .true.: the start of the descriptor's tdef line
};

// Texts are blank-filled to their full length, as the namelist leaves them.
struct run_settings {
  std::string dsetpath = std::string(dsetpath_length, ' ');
  std::string dsetname = std::string(dsetname_length, ' ');
  int dsettype = 0;
  float zeldt = 0.0f;
  int nfirst = 0;
  float zelt0 = 0.0f;
  int zelti = 0;
  int zeltf = 0;
  int xmin = 0;
  int xmax = 0;
  int ymin = 0;
  int ymax = 0;
  int zmin = 0;
  int zmax = 0;
  std::string varstring = std::string(varstring_length, ' ');

  // Optional variables; their defaults give the datasets the converter has always written.
  int compressmode = 4;                                    // bytes per grid point: 1, 2 or 4
  bool onefile = false;                                    // every output time in one dataset
  std::string outname = std::string(outname_length, ' ');  // its name (onefile only)
  bool units = false;  // units from the descriptor's descriptions
  start_source start = start_source::none;
  std::string tstart = std::string(tstart_length, ' ');  // the text of tstart = 'text'
  std::int64_t start_seconds = 0;  // the start read from tstart (given) or later from tdef
  float north = default_north;     // north bound of the domain, degrees
  float west = default_west;       // west bound of the domain, degrees
  // Output times converted at once, each by a worker process: 0 takes as many as the processors
  // and the memory allow, 1 converts one time after another.
  int workers = 0;
};

// Trimmed dsetpath and dsetname joined, followed by suffix ("_s.ctl", "_s.dat", ...).
std::string dataset_file_name(const run_settings &s, const std::string &suffix);
// The data descriptor file of the run.
std::string ctl_file_name(const run_settings &s);
// Writes the five echo lines of the settings.
void echo_settings(const run_settings &s, std::ostream &out);
// The requested variable names, 10 characters each, split at the commas of varstring exactly as
// they stand. More than 20 names: run_failure with the limit message.
std::vector<std::string> split_varstring(const std::string &varstring);

}  // namespace zel2k4g

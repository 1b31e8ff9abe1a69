// The converter's entry to the dump routine: one dataset of any number of output times, with
// each variable's own level count (1 for a 2-D field), a compression mode, the domain's place,
// units and date stamps. k4gdump_ writes the one-time datasets of its callers through it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace k4gdump {

inline constexpr float default_north = 36.0f;
inline constexpr float default_west = -100.0f;
inline constexpr int model_datestamp = 990000;

// The time stamp (HHMMSS) of a model time in seconds, hours not reduced modulo 24 (90000 s is
// 250000); nullopt when the time is not a number or the stamp does not fit an int.
std::optional<int> model_timestamp(float seconds);

struct dataset_description {
  std::string name;               // the file name: up to its first blank, at most 99 characters
  int snx = 0, sny = 0, snz = 0;  // columns (x), rows (y), and levels of a 3-D variable
  const float *sxcoord = nullptr, *sycoord = nullptr, *szcoord = nullptr;  // km
  int nvar = 0;
  const char *varnames = nullptr;  // nvar names, 10 characters apart, blank-filled
  std::size_t varname_len = 10;    // characters of one name
  std::vector<int> levels;         // each variable's levels (1 to snz); empty: snz for all
  std::vector<std::string> units;  // each variable's units; empty (or an empty one): none
  std::vector<int> timestamps;     // HHMMSS of each time
  std::vector<int> datestamps;     // YYDDD of each time
  int compressmode = 4;
  float north = default_north;  // degrees
  float west = default_west;    // degrees
};

// The level counts, projection and vertical arguments handed to the binding's create call, in
// lists as long as it reads.
struct create_arguments {
  std::array<int, 100> nl{};
  std::array<float, 100> proj_args{};
  std::array<float, 101> vert_args{};
};
// The domain is placed with its north-west corner at (north, west); the latitude step is dy in
// degrees, the longitude step dx along the north bound's parallel (dx, dy: the spacings in the
// middle of the sub-domain); the levels lie at szcoord.
create_arguments create_arguments_of(const dataset_description &d);

// The values of level `level` (from 0) of variable `var` (from 0): snx*sny values, x fastest,
// then y (the first row the southern edge), left valid until the next call. Null gives the
// time up; the source keeps the reason (an exception it throws is passed on by write_time).
using level_source = std::function<const float *(int var, int level)>;

// One dataset written time by time: open creates it under a temporary name beside its name (see
// publish/publish.hpp), write_time writes the grids of one time, close completes it and renames it
// onto its name. Each answers false after printing the reason (the library's, or the dump
// routine's own "Error in k4gdump: ..."); a dataset that is not closed is removed when the writer
// ends, and an earlier file of its name stays as it was. One writer at a time in a process (the
// library keeps one open dataset).
class dataset_writer {
 public:
  explicit dataset_writer(dataset_description d);
  ~dataset_writer();
  dataset_writer(const dataset_writer &) = delete;
  dataset_writer &operator=(const dataset_writer &) = delete;

  bool open();
  // The values of time `time` (from 1), taken a level at a time from levels: each variable's
  // levels in order, the variables in order, each level asked for once. Only one level is held
  // here; with 1- and 2-byte codes the library gathers one variable's levels. False after the
  // reason is printed, or, when the source gives up, with nothing printed (an exception of the
  // source thrown again).
  bool write_time(int time, const level_source &levels);
  // The same from every value of the time at once: snx*sny*snz values per variable, x fastest,
  // then y (the first row the southern edge), then level, then variable; a variable of fewer
  // levels uses the first of its snz planes.
  bool write_time(int time, const float *subfield);
  bool close();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace k4gdump

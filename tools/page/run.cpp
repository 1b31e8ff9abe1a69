/*
 * Joins the dataset files of one model run into one list of times in time order. join_files opens
 * the first file and checks each later file against it with grid_difference, which compares rows,
 * columns, projection and its first eight arguments, then variable names and units, then levels.
 * add_times appends each file's times, and order_times sorts them and rejects two files that share
 * an instant. grid_fingerprint hashes the same fields, so records of one grid give one number.
 */
#include "tools/page/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tools/dataset.hpp"

namespace k4g_tools {

namespace {

// Projection arguments compared: as many as any projection has.
constexpr int compared_proj_args = 8;

// b comes first because b is the later file, giving phrases such as "40 rows, not 50".
std::string number_phrase(long a, long b, const char *what) {
  return std::to_string(b) + " " + what + ", not " + std::to_string(a);
}

std::string name_of(const k4gstruct &v, int var) {
  return field_text(v.VarName[var], sizeof v.VarName[var]);
}

// How the levels of b differ from a's, or empty.
std::string level_difference(const k4gstruct &a, const k4gstruct &b) {
  // The variable count is capped at K4G_MAX_VARIABLES so the record's arrays are never overrun.
  if (a.VerticalSystem != b.VerticalSystem) return "another vertical coordinate system";
  for (int var = 0; var < std::min(a.NumVars, K4G_MAX_VARIABLES); ++var) {
    const std::string name = name_of(a, var);
    if (a.Nl[var] != b.Nl[var]) {
      return std::to_string(b.Nl[var]) + " levels of " + name + ", not " +
             std::to_string(a.Nl[var]);
    }
    if (a.LowLev[var] != b.LowLev[var]) return "another lowest level of " + name;
    for (int l = 0; l < a.Nl[var] && l < K4G_MAX_LEVELS; ++l) {
      const auto ha = height_of_level(a, var, l), hb = height_of_level(b, var, l);
      // A level that has a height in one record and none in the other counts as a difference too.
      if (ha.has_value() != hb.has_value() || (ha && ha->value != hb->value)) {
        return "another height of level " + std::to_string(l + 1) + " of " + name;
      }
    }
  }
  return {};
}

std::string variable_difference(const k4gstruct &a, const k4gstruct &b) {
  // Counts are compared first, so the loop below can index both records with a's count.
  if (a.NumVars != b.NumVars) return number_phrase(a.NumVars, b.NumVars, "variables");
  for (int var = 0; var < std::min(a.NumVars, K4G_MAX_VARIABLES); ++var) {
    if (name_of(a, var) != name_of(b, var)) {
      return "variable " + std::to_string(var + 1) + " is " + name_of(b, var) + ", not " +
             name_of(a, var);
    }
    const std::string ua = field_text(a.Units[var], sizeof a.Units[var]);
    const std::string ub = field_text(b.Units[var], sizeof b.Units[var]);
    if (ua != ub) return name_of(a, var) + " in " + ub + ", not " + ua;
  }
  return {};
}

// FNV-1a over bytes.
void mix(std::uint64_t &h, const void *data, std::size_t n) {
  const auto *p = static_cast<const unsigned char *>(data);
  // Each byte is XORed in and then multiplied by the FNV prime, wrapping modulo 2^64.
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
}

}  // namespace

time_key key_of_time(const k4gstruct &v, int time) {
  using namespace std::chrono;
  const int yyddd = v.DateStamp[time], hhmmss = v.TimeStamp[time];
  // Two-digit years as the library counts them: 50 to 99 are 1950 to 1999, 0 to 49 2000 to 2049.
  const int yy = yyddd / 1000, day_of_year = yyddd % 1000;
  // Example: date stamp 5032 gives yy 5, so the year is 2005.
  const year y{yy < 50 ? 2000 + yy : 1900 + yy};
  const long long days =
      (sys_days{y / January / 1} + std::chrono::days{day_of_year}).time_since_epoch().count();
  // Example: 123000 gives 12*3600 + 30*60 = 45000 s. Hours past 24 are kept, so 250000 gives 90000
  // s and is not wrapped into the next day.
  const long long hh = hhmmss / 10000, mm = hhmmss / 100 % 100, ss = hhmmss % 100;
  return {days, 3600 * hh + 60 * mm + ss};
}

std::string grid_difference(const k4gstruct &a, const k4gstruct &b) {
  if (a.Nr != b.Nr) return number_phrase(a.Nr, b.Nr, "rows");
  if (a.Nc != b.Nc) return number_phrase(a.Nc, b.Nc, "columns");
  if (a.Projection != b.Projection) return "another projection";
  // Only compared_proj_args arguments are checked; any beyond that do not split grids.
  for (int k = 0; k < compared_proj_args; ++k) {
    if (a.ProjArgs[k] != b.ProjArgs[k]) {
      return "another projection argument " + std::to_string(k + 1) + " (" +
             std::to_string(b.ProjArgs[k]) + ", not " + std::to_string(a.ProjArgs[k]) + ")";
    }
  }
  const std::string variables = variable_difference(a, b);
  // Variable differences win over level ones, because level phrases name a's variables.
  return variables.empty() ? level_difference(a, b) : variables;
}

std::uint64_t grid_fingerprint(const k4gstruct &v) {
  // The FNV-1a offset basis. Integers are mixed by their raw bytes.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const int x : {v.Nr, v.Nc, v.Projection, v.VerticalSystem, v.NumVars}) mix(h, &x, sizeof x);
  mix(h, v.ProjArgs, sizeof(float) * compared_proj_args);
  for (int var = 0; var < std::min(v.NumVars, K4G_MAX_VARIABLES); ++var) {
    // The newlines keep name and units apart, so "AB","C" and "A","BC" hash differently.
    const std::string texts =
        name_of(v, var) + '\n' + field_text(v.Units[var], sizeof v.Units[var]) + '\n';
    mix(h, texts.data(), texts.size());
    mix(h, &v.Nl[var], sizeof v.Nl[var]);
    mix(h, &v.LowLev[var], sizeof v.LowLev[var]);
    for (int l = 0; l < v.Nl[var] && l < K4G_MAX_LEVELS; ++l) {
      const auto height = height_of_level(v, var, l);
      // A level without a height mixes -1e300, so having a height or not changes the hash, as it
      // does in level_difference.
      const double x = height ? height->value : -1e300;
      mix(h, &x, sizeof x);
    }
  }
  return h;
}

void add_times(const k4gstruct &v, std::size_t file, std::vector<run_time> &times) {
  // A negative or oversized NumTimes is clamped to 0..K4G_MAX_TIMES.
  for (int t = 0; t < std::clamp(v.NumTimes, 0, K4G_MAX_TIMES); ++t) {
    const std::string iso = iso_stamp(v, t);
    times.push_back({file, t, key_of_time(v, t), iso.empty() ? step_stamp(v, t) : iso});
  }
}

std::string order_times(run_files &run) {
  // A single file's times are left in file order and are not checked for repeats.
  if (run.files.size() < 2) return {};
  // Times are appended file by file, so the stable sort puts the earlier file first among equal
  // keys. The message therefore names the later file, b, first.
  std::stable_sort(run.times.begin(), run.times.end(),
                   [](const run_time &a, const run_time &b) { return a.key < b.key; });
  for (std::size_t i = 1; i < run.times.size(); ++i) {
    const run_time &a = run.times[i - 1], &b = run.times[i];
    // After sorting, equal keys are neighbours, so one pass finds any repeat.
    if (a.key == b.key) {
      return run.files[b.file] + " and " + run.files[a.file] + " both hold the time " + b.stamp;
    }
  }
  return {};
}

dataset join_files(const std::vector<std::string> &paths, run_files &run) {
  dataset first = open_dataset("k4gplot", paths.front().c_str());
  if (first == nullptr) return nullptr;
  run.files.push_back(paths.front());
  add_times(*first, 0, run.times);
  for (size_t i = 1; i < paths.size(); ++i) {
    const dataset v = open_dataset("k4gplot", paths[i].c_str());
    // On any null return, run may already hold the files and times gathered so far.
    if (v == nullptr) return nullptr;
    const std::string difference = grid_difference(*first, *v);
    if (!difference.empty()) {
      std::fprintf(stderr, "k4gplot: %s: not the grid of %s: %s\n", paths[i].c_str(),
                   paths.front().c_str(), difference.c_str());
      return nullptr;
    }
    run.files.push_back(paths[i]);
    add_times(*v, i, run.times);
  }
  // Sorting waits until every file is in, because a later file's times may come before an earlier
  // file's.
  const std::string twice = order_times(run);
  if (!twice.empty()) {
    std::fprintf(stderr, "k4gplot: %s\n", twice.c_str());
    return nullptr;
  }
  return first;
}

}  // namespace k4g_tools

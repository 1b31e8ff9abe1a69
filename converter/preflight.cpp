#include "converter/preflight.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "converter/dates.hpp"
#include "converter/output_times.hpp"
#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"
#include "k4g/k4g.h"
#include "publish/publish.hpp"

namespace zel2k4g {
namespace {

[[noreturn]] void refuse(const std::string &message, int status = exit_error) {
  throw run_failure("zel2k4g: " + message, status);
}

void check_count(const char *what, int count, int low, int high, const std::string &range) {
  if (count < low || count > high) {
    refuse("the sub-domain has " + std::to_string(count) + " " + what + " (" + range +
               "); a dataset holds " + std::to_string(low) + " to " + std::to_string(high) + " " +
               what + "; nothing was converted",
           exit_library);
  }
}

void check_limits(const run_settings &s, const std::vector<std::string> &varname,
                  const descriptor &d) {
  auto range = [](const char *axis, int min, int max) {
    return std::string(axis) + "min " + std::to_string(min) + " to " + axis + "max " +
           std::to_string(max);
  };
  check_count("columns", d.snx, 2, K4G_MAX_COLUMNS, range("x", s.xmin, s.xmax));
  check_count("rows", d.sny, 2, K4G_MAX_ROWS, range("y", s.ymin, s.ymax));
  check_count("levels", d.snz, 1, K4G_MAX_LEVELS, range("z", s.zmin, s.zmax));
  if (varname.size() > std::size_t{K4G_MAX_VARIABLES}) {
    refuse(std::to_string(varname.size()) + " variables requested; a dataset holds at most " +
               std::to_string(K4G_MAX_VARIABLES),
           exit_library);
  }
}

// Grid spacing in the middle of the sub-domain, as the dump routine takes it.
float middle_spacing(const std::vector<float> &coord) {
  if (coord.size() < 2) return 0.0f;
  const std::size_t h = coord.size() / 2;
  return coord[h] - coord[h - 1];
}

void check_geometry(const descriptor &d) {
  const float dx = middle_spacing(d.sxcoord);
  const float dy = middle_spacing(d.sycoord);
  if (!(dx > 0.0f)) {
    refuse("the x spacing in the middle of the sub-domain is " + format_real(dx) +
               " km; the columns of a dataset must run eastward (a positive spacing)",
           exit_library);
  }
  if (dy < 0.0f) {
    refuse("the y spacing in the middle of the sub-domain is " + format_real(dy) +
               " km; the rows of a dataset must run northward (a spacing of 0 or more)",
           exit_library);
  }
  for (std::size_t l = 1; l < d.szcoord.size(); ++l) {
    if (!(d.szcoord[l] > d.szcoord[l - 1])) {
      refuse("the heights of the sub-domain's levels " + std::to_string(l) + " and " +
                 std::to_string(l + 1) + " are " + format_real(d.szcoord[l - 1]) + " and " +
                 format_real(d.szcoord[l]) + " km; a dataset's level heights must increase",
             exit_library);
    }
  }
}

// The data decide which times exist: a descriptor written early in a run, or by hand, may count
// fewer times than the data file holds, and the files of one time each say nothing about the
// count. A count that disagrees is only worth a word.
std::vector<std::string> tdef_warnings(const run_settings &s, const descriptor &d) {
  if (!d.tdef || s.zeltf < s.zelti || s.zeltf <= d.tdef->count) return {};
  return {"zel2k4g: warning: zeltf " + std::to_string(s.zeltf) + " lies beyond the " +
          std::to_string(d.tdef->count) + " output times of the descriptor's line '" +
          std::string(trim_right(d.tdef->line)) +
          "'; the data files hold the times asked for, and they are converted"};
}

// The model time as hours, minutes and seconds, taken from the time as a float the way the dump
// routine always has; nullopt when it does not fit an int.
std::optional<int> model_time_of_day(int tsec) {
  const auto it = static_cast<std::int64_t>(static_cast<float>(tsec));
  const std::int64_t hh = it / 3600;
  const std::int64_t rest = it - 3600 * hh;
  const std::int64_t hhmmss = 10000 * hh + 100 * (rest / 60) + rest % 60;
  if (hhmmss < INT_MIN || hhmmss > INT_MAX) return std::nullopt;
  return static_cast<int>(hhmmss);
}

// Where the dates of the output times come from: a start to which the model time is added
// (tstart = 'date'), or the descriptor's time axis, which dates each record block itself
// (tstart = .true.).
struct run_dates {
  std::optional<calendar_seconds> start;
  std::optional<time_step> step;  // with the descriptor's axis
};

run_dates dates_of_run(const run_settings &s, const descriptor &d, const std::string &ctl_name) {
  switch (s.start) {
    case start_source::none:
      return {};
    case start_source::given:
      return {s.start_seconds, std::nullopt};
    case start_source::descriptor:
      break;
  }
  if (!d.tdef) {
    refuse("tstart = .true. takes the start from the descriptor's tdef line, and '" + ctl_name +
           "' has none before its variable list; give the start as tstart = '2000-01-01 00:00'");
  }
  if (!d.tdef->start) {
    refuse("tstart = .true.: the start of the descriptor's line '" +
           std::string(trim_right(d.tdef->line)) +
           "' is not a time such as 00:00Z01jan2000; give it as tstart = '2000-01-01 00:00'");
  }
  if (!d.tdef->step) {
    refuse("tstart = .true.: the increment of the descriptor's line '" +
           std::string(trim_right(d.tdef->line)) +
           "' is not a step such as 1mn, 6hr, 1dy, 1mo or 1yr; give the start as tstart = "
           "'2000-01-01 00:00'");
  }
  return {d.tdef->start, d.tdef->step};
}

// The date of output time itime: with the descriptor's axis that of its record block (the time
// index, which is also the block of the per-time files' name template); otherwise the start
// plus the model time.
std::optional<calendar_seconds> date_of(const run_dates &dates, int itime, int tsec) {
  if (!dates.step) return *dates.start + tsec;
  return time_of_block(*dates.start, *dates.step, itime);
}

output_time stamp_time(int itime, int tsec, const run_dates &dates) {
  output_time t;
  t.itime = itime;
  t.tsec = tsec;
  const std::string which = "output time " + std::to_string(itime);
  if (dates.start) {
    const std::optional<calendar_seconds> when = date_of(dates, itime, tsec);
    const std::optional<stamp> st = when ? stamp_at(*when, 0) : std::nullopt;
    if (!st) {
      refuse(which + " falls on " + (when ? format_moment(*when) : "a date") +
             ", outside 1950 to 2049, the years a dataset's dates can hold");
    }
    t.datestamp = st->yyddd;
    t.timestamp = st->hhmmss;
    return t;
  }
  const std::optional<int> hhmmss = model_time_of_day(tsec);
  if (!hhmmss || *hhmmss < 0) {
    refuse(which + " has the model time " + std::to_string(tsec) +
               " seconds, which a dataset cannot hold as a time of day (HHMMSS from 0); "
               "tstart gives the times a date",
           exit_library);
  }
  t.datestamp = k4gdump::model_datestamp;
  t.timestamp = *hhmmss;
  return t;
}

void check_one_dataset_times(const run_plan &p) {
  if (p.times.size() > std::size_t{K4G_MAX_TIMES}) {
    refuse("onefile puts " + std::to_string(p.times.size()) +
               " output times into one dataset; a dataset holds at most " +
               std::to_string(K4G_MAX_TIMES) + " times; nothing was converted",
           exit_library);
  }
  for (std::size_t i = 1; i < p.times.size(); ++i) {
    const output_time &a = p.times[i - 1], &b = p.times[i];
    const int days_a = k4gYYDDDtoDays(a.datestamp), days_b = k4gYYDDDtoDays(b.datestamp);
    if (days_b > days_a ||
        (days_b == days_a && k4gHHMMSStoSeconds(b.timestamp) > k4gHHMMSStoSeconds(a.timestamp))) {
      continue;
    }
    refuse("onefile: output time " + std::to_string(b.itime) + " (model time " +
               std::to_string(b.tsec) + " s) is not later than output time " +
               std::to_string(a.itime) + " (" + std::to_string(a.tsec) +
               " s); the times of one dataset must increase",
           exit_library);
  }
}

void check_file_size(const run_plan &p) {
  // Every dataset of the run holds as many times as the first.
  const k4gdump::dataset_description &dataset = p.datasets[0];
  k4gstruct shape;
  k4gInitStruct(&shape);
  shape.NumTimes = static_cast<int>(dataset.timestamps.size());
  shape.NumVars = dataset.nvar;
  shape.Nr = dataset.sny;
  shape.Nc = dataset.snx;
  std::copy(dataset.levels.begin(), dataset.levels.end(), shape.Nl);
  shape.CompressMode = dataset.compressmode;
  const long long bytes = k4gSizeofFile(&shape);
  if (bytes < 0 || bytes > INT32_MAX) {
    const std::string &name = dataset.name;
    refuse("dataset '" + name + "' would take " + std::to_string(bytes) +
               " bytes; the library's files end before byte " + std::to_string(INT32_MAX) +
               " (fewer times, variables or levels, or a smaller compressmode, make it fit); "
               "nothing was converted",
           exit_library);
  }
}

// The folder outname names must be there: the dataset is made in it only after every time's
// data has been read.
void check_outname_folder(const std::string &name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return;
  const std::string folder = slash == 0 ? "/" : name.substr(0, slash);
  struct stat st {};
  std::string reason;
  if (::stat(folder.c_str(), &st) != 0) {
    const int error = errno;
    reason = error == ENOENT ? "there is no folder '" + folder + "'"
                             : "folder '" + folder + "': " + std::strerror(error);
  } else if (!S_ISDIR(st.st_mode)) {
    reason = "'" + folder + "' is not a folder";
  } else {
    return;
  }
  refuse("outname '" + name + "': " + reason + "; nothing was converted", exit_library);
}

// A file the run reads, and which file it is.
struct input_file {
  std::string name;
  struct stat st;
};

struct variable_records {
  const std::string &name;
  int itime;
  int first, last;  // records, from 1
};

std::string describe(const variable_records &v) {
  return "variable " + std::string(trim_right(v.name)) + " at output time " +
         std::to_string(v.itime);
}

// Records of a data file, after opening it as the loop will, with the file's identity. A size
// that is not a whole number of records means the file was written for another grid than the
// descriptor's: its values would convert scrambled.
struct data_file_size {
  std::int64_t records;
  struct stat st;
};

data_file_size data_file_records(const std::string &name, std::int64_t record_bytes,
                                 const descriptor &d) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) refuse("cannot open data file '" + name + "': " + std::strerror(errno));
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
  ::close(fd);
  if (!ok) refuse("cannot read data file '" + name + "': " + std::strerror(error));
  if (st.st_size % record_bytes != 0) {
    refuse("data file '" + name + "' holds " + std::to_string(st.st_size) +
           " bytes, not a whole number of records of " + std::to_string(record_bytes) +
           " bytes (the descriptor's " + std::to_string(d.nx) + " x " + std::to_string(d.ny) +
           " grid); nothing was converted");
  }
  return {st.st_size / record_bytes, st};
}

// Records of one output time in a data file: a record for each 2-D variable and nz for each of
// the others; nothing when it does not fit 64 bits.
std::optional<std::int64_t> block_records(const descriptor &d) {
  std::int64_t block = 0;
  if (__builtin_mul_overflow(std::int64_t{d.n3d}, std::int64_t{d.nz}, &block) ||
      __builtin_add_overflow(block, std::int64_t{d.n2d}, &block) || block < 1) {
    return std::nullopt;
  }
  return block;
}

std::string block_text(const descriptor &d, std::int64_t block, std::int64_t record_bytes) {
  return std::to_string(block) + " records of " + std::to_string(record_bytes) + " bytes (" +
         std::to_string(d.n2d) + " 2-D variables and " + std::to_string(d.n3d) + " variables of " +
         std::to_string(d.nz) + " levels)";
}

// A data file against the descriptor's time blocks. A file of one time (dsettype 2) is one block
// exactly, or the descriptor's levels or variables do not describe it and its values would be
// taken from the wrong records: refused. A file of every time (dsettype 1) may still be growing,
// so a partial last block only gets a warning.
void check_blocks(const run_settings &s, const descriptor &d, const std::string &file,
                  std::int64_t records, std::int64_t record_bytes, run_plan &p) {
  const std::optional<std::int64_t> block = block_records(d);
  if (!block) return;
  const std::string holds = "data file '" + file + "' holds " + std::to_string(records) +
                            " records (" + std::to_string(records * record_bytes) + " bytes)";
  if (s.dsettype == 2 && records != *block) {
    refuse(holds + ", but one output time in the descriptor is " +
           block_text(d, *block, record_bytes) +
           "; the descriptor does not describe this file (an edited level count or variable "
           "list?); nothing was converted");
  }
  if (s.dsettype == 1 && records % *block != 0) {
    p.warnings.push_back("zel2k4g: warning: " + holds + ", not a whole number of the " +
                         "descriptor's time blocks of " + block_text(d, *block, record_bytes) +
                         ": " + std::to_string(records / *block) + " blocks and " +
                         std::to_string(records % *block) +
                         " records over; unless the model is still writing it, the descriptor "
                         "does not describe this file and the values may be scrambled");
  }
}

void check_records(const std::string &file, std::int64_t records, std::int64_t record_bytes,
                   const variable_records &v) {
  if (v.first < 1) {
    refuse("data file '" + file + "': record " + std::to_string(v.first) + " of " + describe(v) +
           " is below 1");
  }
  if (v.last > records) {
    const std::int64_t missing = std::max<std::int64_t>(v.first, records + 1);
    refuse("data file '" + file + "' ends before record " + std::to_string(missing) + " of " +
           describe(v) + " (it holds " + std::to_string(records) + " records of " +
           std::to_string(record_bytes) + " bytes)");
  }
}

void check_data_files(const run_settings &s, const std::vector<std::string> &varname,
                      const descriptor &d, run_plan &p, std::vector<input_file> &inputs) {
  const std::int64_t record_bytes = std::int64_t{d.nx} * d.ny * std::int64_t{sizeof(float)};
  std::map<std::string, std::int64_t> records;
  for (const output_time &t : p.times) {
    const std::string &file = t.datafile;
    auto known = records.find(file);
    if (known == records.end()) {
      const data_file_size size = data_file_records(file, record_bytes, d);
      check_blocks(s, d, file, size.records, record_bytes, p);
      inputs.push_back({file, size.st});
      known = records.emplace(file, size.records).first;
    }
    for (std::size_t k = 0; k < varname.size(); ++k) {
      if (!t.records[k]) {
        refuse("the record numbers of variable " + std::string(trim_right(varname[k])) +
               " at output time " + std::to_string(t.itime) + " in data file '" + file +
               "' do not fit 32 bits");
      }
      check_records(file, known->second, record_bytes,
                    {varname[k], t.itime, t.records[k]->first, t.records[k]->last});
    }
    // One file per time: nothing of it is needed again.
    if (s.dsettype == 2) records.erase(known);
  }
}

// No dataset of the run may be one of its input files, under any name (a link, another path to
// the same folder): the rename that publishes it would put the dataset in the input's place.
void check_outputs_are_not_inputs(const run_settings &s, const run_plan &p,
                                  const std::vector<input_file> &inputs) {
  const auto check = [&](const std::string &name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return;
    for (const input_file &in : inputs) {
      if (in.st.st_dev != st.st_dev || in.st.st_ino != st.st_ino) continue;
      refuse("the dataset '" + name + "' would replace the run's own input '" + in.name +
             "' (the same file); " +
             (s.onefile ? "choose another outname" : "convert in another folder") +
             "; nothing was converted");
    }
  };
  if (s.onefile) {
    check(p.onefile_name);
    return;
  }
  for (const k4gdump::dataset_description &dataset : p.datasets) check(dataset.name);
}

// The records of each requested variable in time block zelt of its data file.
std::vector<std::optional<record_range>> records_of_time(const descriptor &d, int zelt) {
  std::vector<std::optional<record_range>> records;
  for (const int varid : d.varid) {
    const std::optional<int> first = first_record(d, zelt, varid);
    int last = 0;
    if (!first || __builtin_add_overflow(*first, records_of(d, varid) - 1, &last)) {
      records.emplace_back();
    } else {
      records.push_back(record_range{*first, last});
    }
  }
  return records;
}

// What every dataset of the run shares: its grid, variables, compression and place.
k4gdump::dataset_description dataset_of_run(const run_settings &s, const descriptor &d,
                                            const run_plan &p) {
  k4gdump::dataset_description ds;
  ds.snx = d.snx;
  ds.sny = d.sny;
  ds.snz = d.snz;
  ds.sxcoord = d.sxcoord.data();
  ds.sycoord = d.sycoord.data();
  ds.szcoord = d.szcoord.data();
  ds.nvar = static_cast<int>(p.levels.size());
  ds.varnames = p.names.data();
  ds.varname_len = varname_length;
  ds.levels = p.levels;
  for (const int varid : d.varid) {
    ds.units.push_back(s.units ? d.variables[std::size_t(varid - 1)].units : std::string());
  }
  ds.compressmode = s.compressmode;
  ds.north = s.north;
  ds.west = s.west;
  return ds;
}

// Each time's dataset: its own, or with onefile the one of the run, which holds every time.
void plan_datasets(const run_settings &s, const descriptor &d, run_plan &p) {
  if (p.times.empty()) return;
  const k4gdump::dataset_description shared = dataset_of_run(s, d, p);
  if (s.onefile) {
    p.onefile_name = s.outname.find_first_not_of(' ') != std::string::npos
                         ? std::string(trim_right(s.outname))
                         : std::string(trim_right(output_file_name(p.times[0].tsec)));
  }
  for (std::size_t k = 0; k < p.times.size(); ++k) {
    output_time &t = p.times[k];
    if (!s.onefile || k == 0) {
      p.datasets.push_back(shared);
      p.datasets.back().name =
          s.onefile ? p.onefile_name : std::string(trim_right(output_file_name(t.tsec)));
    }
    k4gdump::dataset_description &ds = p.datasets.back();
    t.dataset = p.datasets.size() - 1;
    t.step = static_cast<int>(ds.timestamps.size()) + 1;
    ds.timestamps.push_back(t.timestamp);
    ds.datestamps.push_back(t.datestamp);
  }
}

}  // namespace

void check_dsettype(const run_settings &s) {
  if (s.dsettype == 1 || s.dsettype == 2) return;
  throw run_failure(free_text("Unsupported dsettpe ", s.dsettype,
                              ": dsettype must be 1 (one data file for all output times) or 2 "
                              "(one data file per output time); nothing was converted"));
}

run_plan plan_times(const run_settings &s, const std::vector<std::string> &varname,
                    const descriptor &d) {
  run_plan p;
  for (const int varid : d.varid) p.levels.push_back(is_two_d(d, varid) ? 1 : d.snz);
  for (const std::string &n : varname) {
    const std::string name = fixed_text(n, varname_length);
    p.names.insert(p.names.end(), name.begin(), name.end());
  }
  const run_dates dates = dates_of_run(s, d, ctl_file_name(s));
  for (std::int64_t t = s.zelti; t <= s.zeltf; ++t) {
    const int itime = static_cast<int>(t);
    const std::optional<int> tsec = model_time(itime, s.nfirst, s.zeldt, s.zelt0);
    if (!tsec) {
      refuse("the model time of output time " + std::to_string(itime) +
             " does not fit a 32-bit integer; nothing was converted");
    }
    output_time entry = stamp_time(itime, *tsec, dates);
    entry.datafile = data_file_name(s, itime);
    entry.zelt = s.dsettype == 1 ? itime : 1;
    entry.records = records_of_time(d, entry.zelt);
    p.times.push_back(std::move(entry));
  }
  plan_datasets(s, d, p);
  return p;
}

run_plan plan_run(const run_settings &s, const std::vector<std::string> &varname,
                  const descriptor &d) {
  if (!s.onefile) check_output_times(s);
  check_limits(s, varname, d);
  check_geometry(d);
  const std::vector<std::string> warnings = tdef_warnings(s, d);
  run_plan p = plan_times(s, varname, d);
  p.warnings = warnings;
  if (p.times.empty()) return p;
  if (s.onefile) {
    check_one_dataset_times(p);
    check_outname_folder(p.onefile_name);
  }
  check_file_size(p);
  std::vector<input_file> inputs;
  const std::string ctl = ctl_file_name(s);
  struct stat ctl_st {};
  if (::stat(ctl.c_str(), &ctl_st) == 0) inputs.push_back({ctl, ctl_st});
  check_data_files(s, varname, d, p, inputs);
  check_outputs_are_not_inputs(s, p, inputs);
  if (!publish::name_fits(p.onefile_name.empty() ? "000000.k4g" : p.onefile_name, outname_length)) {
    refuse("outname '" + p.onefile_name + "': the dataset is written under a temporary name " +
           "beside it, which would be too long; choose a shorter outname; nothing was converted");
  }
  return p;
}

}  // namespace zel2k4g

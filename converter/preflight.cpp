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
#include <string_view>

#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"
#include "k4g/k4g.h"
#include "publish/publish.hpp"

namespace zel2k4g {
namespace {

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

// Two output times whose model times fall on the same second would write the same dataset file.
void check_distinct_files(const run_plan &p) {
  std::map<std::string_view, const output_time *> first_of;  // the first time of each name
  for (const output_time &t : p.times) {
    const std::string &name = p.datasets[t.dataset].name;
    const auto [at, is_new] = first_of.emplace(name, &t);
    const output_time &earlier = *at->second;
    if (is_new || earlier.dataset == t.dataset) continue;
    refuse("output times " + std::to_string(earlier.itime) + " and " + std::to_string(t.itime) +
           " both fall on second " + std::to_string(t.tsec) + " and would write the same file '" +
           name + "'; nothing was converted");
  }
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

// The records of one requested variable at one output time.
struct variable_at_time {
  const std::string &name;
  int itime;
  int first, last;  // records, from 1
};

std::string text_of(const variable_at_time &v) {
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
                  std::int64_t records, std::int64_t record_bytes,
                  std::vector<std::string> &warnings) {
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
    warnings.push_back("zel2k4g: warning: " + holds + ", not a whole number of the " +
                       "descriptor's time blocks of " + block_text(d, *block, record_bytes) + ": " +
                       std::to_string(records / *block) + " blocks and " +
                       std::to_string(records % *block) +
                       " records over; unless the model is still writing it, the descriptor "
                       "does not describe this file and the values may be scrambled");
  }
}

void check_records(const std::string &file, std::int64_t records, std::int64_t record_bytes,
                   const variable_at_time &v) {
  if (v.first < 1) {
    refuse("data file '" + file + "': record " + std::to_string(v.first) + " of " + text_of(v) +
           " is below 1");
  }
  if (v.last > records) {
    const std::int64_t missing = std::max<std::int64_t>(v.first, records + 1);
    refuse("data file '" + file + "' ends before record " + std::to_string(missing) + " of " +
           text_of(v) + " (it holds " + std::to_string(records) + " records of " +
           std::to_string(record_bytes) + " bytes)");
  }
}

// The files a run reads, and what it notices about them and goes on with.
struct run_inputs {
  std::vector<input_file> files;
  std::vector<std::string> warnings;
};

void check_data_files(const run_settings &s, const std::vector<std::string> &varname,
                      const descriptor &d, const run_plan &p, run_inputs &inputs) {
  const std::int64_t record_bytes = std::int64_t{d.nx} * d.ny * std::int64_t{sizeof(float)};
  std::map<std::string, std::int64_t> records;
  for (const output_time &t : p.times) {
    const std::string &file = t.datafile;
    auto known = records.find(file);
    if (known == records.end()) {
      const data_file_size size = data_file_records(file, record_bytes, d);
      check_blocks(s, d, file, size.records, record_bytes, inputs.warnings);
      inputs.files.push_back({file, size.st});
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

}  // namespace

void check_dsettype(const run_settings &s) {
  if (s.dsettype == 1 || s.dsettype == 2) return;
  throw run_failure(free_text("Unsupported dsettpe ", s.dsettype,
                              ": dsettype must be 1 (one data file for all output times) or 2 "
                              "(one data file per output time); nothing was converted"));
}

run_plan plan_run(const run_settings &s, const std::vector<std::string> &varname,
                  const descriptor &d) {
  run_plan p = make_plan(s, varname, d);
  check_distinct_files(p);
  check_limits(s, varname, d);
  check_geometry(d);
  p.warnings = tdef_warnings(s, d);
  if (p.times.empty()) return p;
  if (s.onefile) {
    check_one_dataset_times(p);
    check_outname_folder(p.onefile_name);
  }
  check_file_size(p);
  run_inputs inputs;
  const std::string ctl = ctl_file_name(s);
  struct stat ctl_st {};
  if (::stat(ctl.c_str(), &ctl_st) == 0) inputs.files.push_back({ctl, ctl_st});
  check_data_files(s, varname, d, p, inputs);
  p.warnings.insert(p.warnings.end(), inputs.warnings.begin(), inputs.warnings.end());
  check_outputs_are_not_inputs(s, p, inputs.files);
  if (!publish::name_fits(p.onefile_name.empty() ? "000000.k4g" : p.onefile_name, outname_length)) {
    refuse("outname '" + p.onefile_name + "': the dataset is written under a temporary name " +
           "beside it, which would be too long; choose a shorter outname; nothing was converted");
  }
  return p;
}

}  // namespace zel2k4g

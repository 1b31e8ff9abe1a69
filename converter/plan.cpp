#include "converter/plan.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "converter/dates.hpp"
#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"

namespace zel2k4g {
namespace {

// The model time of every output time, zelti to zeltf; refuses the first that does not fit.
std::vector<int> model_times(const run_settings &s) {
  std::vector<int> tsec;
  for (std::int64_t t = s.zelti; t <= s.zeltf; ++t) {
    const int itime = static_cast<int>(t);
    const std::optional<int> seconds = model_time(itime, s.nfirst, s.zeldt, s.zelt0);
    if (!seconds) {
      refuse("the model time of output time " + std::to_string(itime) +
             " does not fit a 32-bit integer; nothing was converted");
    }
    tsec.push_back(*seconds);
  }
  return tsec;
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

// Output time itime at model time tsec, with its date and time stamps.
output_time output_time_at(int itime, int tsec, const run_dates &dates) {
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
  const std::optional<int> hhmmss = k4gdump::model_timestamp(static_cast<float>(tsec));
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

run_plan make_plan(const run_settings &s, const std::vector<std::string> &varname,
                   const descriptor &d) {
  run_plan p;
  for (const int varid : d.varid) p.levels.push_back(is_two_d(d, varid) ? 1 : d.snz);
  for (const std::string &n : varname) {
    const std::string name = fixed_text(n, varname_length);
    p.names.insert(p.names.end(), name.begin(), name.end());
  }
  const std::vector<int> tsec = model_times(s);
  const run_dates dates = dates_of_run(s, d, ctl_file_name(s));
  for (std::size_t k = 0; k < tsec.size(); ++k) {
    const int itime = s.zelti + static_cast<int>(k);
    output_time entry = output_time_at(itime, tsec[k], dates);
    entry.datafile = data_file_name(s, itime);
    entry.zelt = s.dsettype == 1 ? itime : 1;
    entry.records = records_of_time(d, entry.zelt);
    p.times.push_back(std::move(entry));
  }
  plan_datasets(s, d, p);
  return p;
}

std::optional<int> model_time(int itime, int nfirst, float zeldt, float zelt0) {
  const std::int64_t diff = std::int64_t{itime} - nfirst;
  if (diff < INT_MIN || diff > INT_MAX) return std::nullopt;
  // Single precision throughout, as the model counts its time; the build keeps the product and
  // the sum as two roundings (no fused multiply-add).
  const float product = static_cast<float>(static_cast<int>(diff)) * zeldt;
  const float sum = product + zelt0;
  if (!(sum > -2147483649.0 && sum < 2147483648.0)) return std::nullopt;
  return static_cast<int>(sum);
}

std::string time_label(int value) {
  char buf[24];
  if (value >= 0) {
    std::snprintf(buf, sizeof buf, "%06d", value);
  } else {
    std::snprintf(buf, sizeof buf, "-%06lld", -static_cast<long long>(value));
  }
  return buf;
}

std::string output_file_name(int tsec) {
  return fixed_text(time_label(tsec) + ".k4g", outfile_length);
}

std::string data_file_name(const run_settings &s, int itime) {
  if (s.dsettype == 2) {
    std::string suffix = "_";
    suffix += time_label(itime);
    suffix += "_s.dat";
    return dataset_file_name(s, suffix);
  }
  return dataset_file_name(s, "_s.dat");
}

std::optional<int> first_record(int zelt, int n2d, int n3d, int nz, int varid) {
  int block = 0, offset = 0, level = 0, irec = 0;
  if (__builtin_mul_overflow(n3d, nz, &block) || __builtin_add_overflow(block, n2d, &block) ||
      __builtin_sub_overflow(zelt, 1, &offset) || __builtin_mul_overflow(offset, block, &offset) ||
      __builtin_sub_overflow(varid, n2d, &level) || __builtin_sub_overflow(level, 1, &level) ||
      __builtin_mul_overflow(level, nz, &level) || __builtin_add_overflow(offset, n2d, &irec) ||
      __builtin_add_overflow(irec, level, &irec) || __builtin_add_overflow(irec, 1, &irec)) {
    return std::nullopt;
  }
  return irec;
}

std::optional<int> first_record(const descriptor &d, int zelt, int varid) {
  if (!is_two_d(d, varid)) return first_record(zelt, d.n2d, d.n3d, d.nz, varid);
  int block = 0, irec = 0;
  if (__builtin_mul_overflow(d.n3d, d.nz, &block) || __builtin_add_overflow(block, d.n2d, &block) ||
      __builtin_sub_overflow(zelt, 1, &irec) || __builtin_mul_overflow(irec, block, &irec) ||
      __builtin_add_overflow(irec, two_d_position(d, varid), &irec)) {
    return std::nullopt;
  }
  return irec;
}

int records_of(const descriptor &d, int varid) { return is_two_d(d, varid) ? 1 : d.nz; }

}  // namespace zel2k4g

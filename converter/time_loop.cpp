#include "converter/time_loop.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "converter/data_file.hpp"
#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"

namespace zel2k4g {
namespace {

struct variable_in_time {
  const std::string &name;
  int varid;
  int itime;
  int zelt;
};

std::string describe(const variable_in_time &v) {
  return "variable " + std::string(trim_right(v.name)) + " at output time " +
         std::to_string(v.itime);
}

// The records of the variable's nz levels, refused when they are not all in the file.
int checked_first_record(const data_file &f, const descriptor &d, const variable_in_time &v) {
  const std::optional<int> first = first_record(d, v.zelt, v.varid);
  int last = 0;
  if (!first || __builtin_add_overflow(*first, records_of(d, v.varid) - 1, &last)) {
    throw run_failure("zel2k4g: the record numbers of " + describe(v) + " in data file '" +
                      f.name() + "' do not fit 32 bits");
  }
  if (*first < 1) {
    throw run_failure("zel2k4g: data file '" + f.name() + "': record " + std::to_string(*first) +
                      " of " + describe(v) + " is below 1");
  }
  if (last > f.records()) {
    const std::int64_t missing = std::max<std::int64_t>(*first, f.records() + 1);
    throw run_failure("zel2k4g: data file '" + f.name() + "' ends before record " +
                      std::to_string(missing) + " of " + describe(v) + " (it holds " +
                      std::to_string(f.records()) + " records of " +
                      std::to_string(f.record_bytes()) + " bytes)");
  }
  return *first;
}

// One variable of one output time as the reader takes it.
struct variable_records {
  std::int64_t first_level;  // record of the lowest level read, from 0
  int levels;                // levels read: snz, or 1 for a 2-D variable
};

// Reads one level of the sub-domain of a variable into the level buffer and answers it: only the
// rows it covers, in reads of whole rows when the sub-domain is as wide as the grid or a band of
// rows fits the rows buffer, and otherwise of just the sub-domain's part of each row.
const float *read_level(const data_file &f, const descriptor &d, const subdomain &box,
                        const variable_records &v, int level, const level_buffers &buffers) {
  const std::int64_t record = f.record_bytes();
  const std::size_t row_bytes = std::size_t(d.nx) * sizeof(float);
  const std::int64_t offset =
      (v.first_level + level) * record + std::int64_t(box.ymin - 1) * std::int64_t(row_bytes);
  float *dst = buffers.level();
  const auto snx = std::size_t(d.snx), sny = std::size_t(d.sny), nx = std::size_t(d.nx);
  if (d.snx == d.nx) {
    f.read(dst, sny * row_bytes, offset);
    return dst;
  }
  const std::size_t column = std::size_t(box.xmin - 1);
  if (buffers.band_rows() == 0) {
    for (std::size_t j = 0; j < sny; ++j) {
      f.read(dst + j * snx, snx * sizeof(float),
             offset + std::int64_t(j * row_bytes + column * sizeof(float)));
    }
    return dst;
  }
  for (std::size_t j0 = 0; j0 < sny; j0 += buffers.band_rows()) {
    const std::size_t n = std::min(buffers.band_rows(), sny - j0);
    f.read(buffers.rows(), n * row_bytes, offset + std::int64_t(j0 * row_bytes));
    for (std::size_t j = 0; j < n; ++j) {
      std::memcpy(dst + (j0 + j) * snx, buffers.rows() + j * nx + column, snx * sizeof(float));
    }
  }
  return dst;
}

}  // namespace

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

void check_output_times(const run_settings &s) {
  // Model times never decrease (or never increase) with the time index, so two times can share a
  // file name only when they are neighbours.
  std::optional<int> previous;
  for (std::int64_t t = s.zelti; t <= s.zeltf; ++t) {
    const int itime = static_cast<int>(t);
    const std::optional<int> tsec = model_time(itime, s.nfirst, s.zeldt, s.zelt0);
    if (!tsec) {
      throw run_failure("zel2k4g: the model time of output time " + std::to_string(itime) +
                        " does not fit a 32-bit integer; nothing was converted");
    }
    if (previous && *previous == *tsec) {
      throw run_failure(
          "zel2k4g: output times " + std::to_string(itime - 1) + " and " + std::to_string(itime) +
          " both fall on second " + std::to_string(*tsec) + " and would write the same file '" +
          std::string(trim_right(output_file_name(*tsec))) + "'; nothing was converted");
    }
    previous = tsec;
  }
}

time_converter::time_converter(const run_settings &s, const std::vector<std::string> &varname,
                               const descriptor &d, const run_plan *plan)
    : s_(s),
      varname_(varname),
      d_(d),
      plan_(plan),
      one_dataset_(plan != nullptr && !plan->onefile_name.empty()) {
  // Times of one dataset may share a second's file name; their order is checked with the plan.
  if (!one_dataset_) check_output_times(s);
  for (const std::string &n : varname) names_ += fixed_text(n, varname_length);
}

std::int64_t time_converter::count() const {
  return std::max<std::int64_t>(0, std::int64_t{s_.zeltf} - s_.zelti + 1);
}

int time_converter::itime(std::int64_t k) const { return static_cast<int>(s_.zelti + k); }

void time_converter::convert(int itime, std::ostream &out, const dump_function &dump) {
  const subdomain box{s_.xmin, s_.xmax, s_.ymin, s_.ymax, s_.zmin, s_.zmax};
  const std::int64_t record_bytes = std::int64_t{d_.nx} * d_.ny * std::int64_t{sizeof(float)};
  const int tsec = *model_time(itime, s_.nfirst, s_.zeldt, s_.zelt0);
  write_free(out, "Working on ", tsec, " seconds.");
  const std::string outfile = one_dataset_ ? plan_->onefile_name : output_file_name(tsec);
  buffers_.make(d_);
  if (s_.dsettype != 1 && s_.dsettype != 2) throw run_failure(free_text("Unsupported dsettpe"));
  const int zelt = s_.dsettype == 1 ? itime : 1;
  const std::string datafile = data_file_name(s_, itime);
  write_free(out, "t= ", itime, ",zelt= ", zelt, ". ", datafile);
  write_free(out, "output =", trim_right(outfile));
  // Each variable's line, then the checks of its records, as a run that read each variable
  // after its line would meet them; the values are read afterwards, as the dump writes them, so
  // that the dump's own messages still follow every variable's line.
  std::optional<data_file> f;
  std::vector<variable_records> vars;
  for (std::size_t k = 0; k < varname_.size(); ++k) {
    write_free(out, "Reading ", varname_[k]);
    if (!f) f.emplace(datafile, record_bytes);
    const variable_in_time v{varname_[k], d_.varid[k], itime, zelt};
    const std::int64_t first = checked_first_record(*f, d_, v) - 1;
    if (is_two_d(d_, d_.varid[k])) {
      vars.push_back({first, 1});
    } else {
      vars.push_back({first + box.zmin - 1, d_.snz});
    }
  }
  out.flush();
  const level_function levels = [&](int var, int level) {
    if (var < 0 || std::size_t(var) >= vars.size() || level < 0 ||
        level >= vars[std::size_t(var)].levels) {
      throw run_failure("zel2k4g: level " + std::to_string(level + 1) + " of requested variable " +
                        std::to_string(var + 1) + " at output time " + std::to_string(itime) +
                        " was asked for; it has no such level");
    }
    return read_level(*f, d_, box, vars[std::size_t(var)], level, buffers_);
  };
  const std::int64_t index = std::int64_t{itime} - s_.zelti;
  const int step = one_dataset_ ? static_cast<int>(index + 1) : 1;
  const int steps = one_dataset_ ? static_cast<int>(count()) : 1;
  dump({outfile, d_.snx, d_.sny, d_.snz, static_cast<int>(varname_.size()), d_.sxcoord.data(),
        d_.sycoord.data(), d_.szcoord.data(), static_cast<float>(tsec), names_, levels, step, steps,
        static_cast<std::size_t>(index)});
}

void run_time_loop(const run_settings &s, const std::vector<std::string> &varname,
                   const descriptor &d, std::ostream &out, const dump_function &dump,
                   const run_plan *plan) {
  time_converter times(s, varname, d, plan);
  for (std::int64_t k = 0; k < times.count(); ++k) times.convert(times.itime(k), out, dump);
}

}  // namespace zel2k4g

#include "converter/time_loop.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "converter/data_file.hpp"
#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"

namespace zel2k4g {
namespace {

// Where the levels of one variable of one output time lie in its data file.
struct levels_to_read {
  std::int64_t first_level;  // record of the lowest level read, from 0
  int levels;                // levels read: snz, or 1 for a 2-D variable
};

// Reads one level of the sub-domain of a variable into the level buffer and answers it: only the
// rows it covers, in reads of whole rows when the sub-domain is as wide as the grid or a band of
// rows fits the rows buffer, and otherwise of just the sub-domain's part of each row.
const float *read_level(const data_file &f, const descriptor &d, const subdomain &box,
                        const levels_to_read &v, int level, const level_buffers &buffers) {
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

time_converter::time_converter(const run_settings &s, const std::vector<std::string> &varname,
                               const descriptor &d, const run_plan &plan)
    : varname_(varname), d_(d), plan_(plan), box_{s.xmin, s.xmax, s.ymin, s.ymax, s.zmin, s.zmax} {}

std::int64_t time_converter::count() const { return std::int64_t(plan_.times.size()); }

int time_converter::itime(std::int64_t k) const { return plan_.times[std::size_t(k)].itime; }

void time_converter::convert(std::int64_t k, std::ostream &out, const dump_function &dump) {
  const output_time &t = plan_.times[std::size_t(k)];
  const std::int64_t record_bytes = std::int64_t{d_.nx} * d_.ny * std::int64_t{sizeof(float)};
  write_free(out, "Working on ", t.tsec, " seconds.");
  buffers_.make(d_);
  write_free(out, "t= ", t.itime, ",zelt= ", t.zelt, ". ", t.datafile);
  write_free(out, "output =", plan_.datasets[t.dataset].name);
  // Each variable's line, then the values, read as the dump writes them, so that the dump's own
  // messages follow every variable's line. The plan has checked the records against the files.
  std::optional<data_file> f;
  std::vector<levels_to_read> vars;
  for (std::size_t v = 0; v < varname_.size(); ++v) {
    write_free(out, "Reading ", varname_[v]);
    if (!f) f.emplace(t.datafile, record_bytes);
    const std::int64_t first = std::int64_t{t.records[v].value().first} - 1;
    const bool two_d = is_two_d(d_, d_.varid[v]);
    vars.push_back({two_d ? first : first + box_.zmin - 1, plan_.levels[v]});
  }
  out.flush();
  const k4gdump::level_source levels = [&](int var, int level) {
    if (var < 0 || std::size_t(var) >= vars.size() || level < 0 ||
        level >= vars[std::size_t(var)].levels) {
      throw run_failure("zel2k4g: level " + std::to_string(level + 1) + " of requested variable " +
                        std::to_string(var + 1) + " at output time " + std::to_string(t.itime) +
                        " was asked for; it has no such level");
    }
    return read_level(*f, d_, box_, vars[std::size_t(var)], level, buffers_);
  };
  dump(t, levels);
}

void run_time_loop(const run_settings &s, const std::vector<std::string> &varname,
                   const descriptor &d, const run_plan &plan, std::ostream &out,
                   const dump_function &dump) {
  time_converter times(s, varname, d, plan);
  for (std::int64_t k = 0; k < times.count(); ++k) times.convert(k, out, dump);
}

}  // namespace zel2k4g

#include "converter/conversion.hpp"

#include <iostream>

#include "converter/namelist.hpp"
#include "converter/run_end.hpp"
#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"
#include "converter/workers.hpp"

namespace zel2k4g {
namespace {

run_settings read_settings(std::istream &in, bool has_arguments, std::ostream &out) {
  run_settings s = read_namelist(in);
  // Like every progress line, the usage line is free-form: it begins with a blank.
  if (has_arguments) throw run_failure(free_text("Usage: zel2k4g < namelist.input"), exit_usage);
  echo_settings(s, out);
  return s;
}

descriptor read_checked_descriptor(const run_settings &s, const std::vector<std::string> &varname,
                                   std::ostream &out) {
  check_dsettype(s);
  const subdomain box{s.xmin, s.xmax, s.ymin, s.ymax, s.zmin, s.zmax};
  return read_descriptor_file(ctl_file_name(s), box, varname, out);
}

}  // namespace

conversion::conversion(std::istream &in, bool has_arguments, std::ostream &out)
    : settings(read_settings(in, has_arguments, out)),
      varname(split_varstring(settings.varstring)),
      desc(read_checked_descriptor(settings, varname, out)),
      plan(plan_run(settings, varname, desc)),
      times(settings, varname, desc, &plan) {}

std::size_t conversion::workers(std::int64_t count, double memory_share) const {
  // One dataset for the run is written by one process, time after time.
  if (settings.onefile) return 1;
  worker_limits limits;
  limits.processors = processors_available();
  limits.memory = memory_available();
  if (limits.memory) {
    limits.memory = static_cast<std::uint64_t>(static_cast<double>(*limits.memory) * memory_share);
  }
  limits.bytes_per_worker = worker_bytes(desc, varname.size());
  return worker_count(settings.workers, limits, count);
}

int convert_in_worker(conversion &run, std::int64_t k, const dump_function &dump) {
  return run_part(std::cout, [&] { run.times.convert(run.times.itime(k), std::cout, dump); })
      .value_or(0);
}

std::optional<int> convert_on_node(conversion &run, std::ostream &out, const dump_function &dump) {
  const std::int64_t count = run.times.count();
  const std::size_t workers = run.workers(count);
  if (workers <= 1) {
    for (std::int64_t k = 0; k < count; ++k) run.times.convert(run.times.itime(k), out, dump);
    return std::nullopt;
  }
  return convert_in_workers(
      count, workers, [&](std::int64_t k) { return convert_in_worker(run, k, dump); },
      [&](time_result &&r) {
        out << r.output;
        if (r.signal != 0) out << worker_signal_message(run.times.itime(r.index), r.signal) << '\n';
        out.flush();
      });
}

}  // namespace zel2k4g

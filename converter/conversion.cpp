/*
 * The constructor builds a run in a fixed order: settings from the namelist, variable names split
 * from varstring, the checked descriptor, the plan, then the time converter built from all of
 * these. Member initializers run in declaration order, and the class declares settings, varname,
 * desc, plan and times in that order, so each initializer can use the members before it.
 * convert_on_node then chooses between a plain loop in this process and worker processes, using
 * workers(), which answers 1 for every onefile run.
 */
#include "converter/conversion.hpp"

#include <iostream>

#include "converter/namelist.hpp"
#include "converter/run_end.hpp"
#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"
#include "converter/workers.hpp"

namespace zel2k4g {
namespace {

// The namelist is read before the argument check, so a bad namelist is reported ahead of the usage
// line.
run_settings read_settings(std::istream &in, bool has_arguments, std::ostream &out) {
  run_settings s = read_namelist(in);
  // Like every progress line, the usage line is free-form: it begins with a blank.
  if (has_arguments) throw run_failure(free_text("Usage: zel2k4g < namelist.input"), exit_usage);
  echo_settings(s, out);
  return s;
}

descriptor read_checked_descriptor(const run_settings &s, const std::vector<std::string> &varname,
                                   std::ostream &out) {
  // The dsettype check comes before read_descriptor_file, so a wrong type is reported without the
  // descriptor being opened.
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
      times(settings, varname, desc, plan) {}

void print_help(std::ostream &out, const char *program) {
  out << "Usage: " << program << " < namelist.input\n"
      << "Converts a zel model run into dataset files (.k4g) in the current directory, one per\n"
         "output time (or one for the run with onefile = .true.). Everything the run needs comes\n"
         "from the namelist group &input on standard input:\n"
         "  required: dsetpath, dsetname, dsettype, zeldt, nfirst, zelt0, zelti, zeltf,\n"
         "            xmin, xmax, ymin, ymax, zmin, zmax, varstring\n"
         "  optional: compressmode, onefile, outname, units, tstart, north, west, workers\n"
         "Each variable, a complete example namelist, the checks made before any data is read\n"
         "and the exit statuses are described in converter/README.md (\"The namelist\") of the\n"
         "source distribution.\n"
         "\n"
         "  --version   print the version and exit\n"
         "  -h, --help  print this help and exit\n";
  out.flush();
}

void warn(const conversion &run, std::ostream &out, std::ostream &err) {
  // Returns without flushing either stream when there is nothing to warn about.
  if (run.plan.warnings.empty()) return;
  // Flushing out first keeps the progress lines already written ahead of the warnings when both
  // streams reach one terminal or file.
  out.flush();
  for (const std::string &w : run.plan.warnings) err << w << '\n';
  err.flush();
}

bool conversion::in_one_process() const { return settings.onefile; }

std::size_t conversion::workers(std::int64_t count, double memory_share) const {
  // A onefile run writes one dataset, so no worker count is computed.
  if (in_one_process()) return 1;
  worker_limits limits;
  limits.processors = processors_available();
  limits.memory = memory_available();
  if (limits.memory) {
    // Only this process's share of the memory counts: for example, 16 GiB available with
    // memory_share 0.25 leaves a 4 GiB limit. When memory_available gives no value, the limit
    // stays unset.
    limits.memory = static_cast<std::uint64_t>(static_cast<double>(*limits.memory) * memory_share);
  }
  limits.bytes_per_worker = worker_bytes(desc, settings.compressmode);
  return worker_count(settings.workers, limits, count);
}

int convert_in_worker(conversion &run, std::int64_t k, const dump_function &dump) {
  // The time's lines and any run_failure go to std::cout; an empty result from run_part becomes
  // exit status 0.
  return run_part(std::cout, [&] { run.times.convert(k, std::cout, dump); }).value_or(0);
}

std::optional<int> convert_on_node(conversion &run, std::ostream &out, const dump_function &dump) {
  const std::int64_t count = run.times.count();
  const std::size_t workers = run.workers(count);
  // With one worker, times run in index order here, and a run_failure propagates to the caller, so
  // nullopt only ever means every time was converted.
  if (workers <= 1) {
    for (std::int64_t k = 0; k < count; ++k) run.times.convert(k, out, dump);
    return std::nullopt;
  }
  // Each finished worker's captured lines go to out, followed by a message when the worker ended
  // by a signal.
  return convert_in_workers(
      count, workers, [&](std::int64_t k) { return convert_in_worker(run, k, dump); },
      [&](taskpool::result &&r) {
        out << r.output;
        if (r.signal != 0) out << worker_signal_message(run.times.itime(r.index), r.signal) << '\n';
        out.flush();
      });
}

}  // namespace zel2k4g

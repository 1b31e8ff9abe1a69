// A run of the converter: everything it does before its first output time, and the conversion
// of its times on this node, one after another or by worker processes. zel2k4g and every rank of
// zel2k4g-mpi start a run the same way.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "converter/descriptor.hpp"
#include "converter/preflight.hpp"
#include "converter/settings.hpp"
#include "converter/time_loop.hpp"

namespace zel2k4g {

class conversion {
 public:
  // Reads the namelist group from in, refuses command-line arguments (has_arguments) with the
  // usage line, echoes the settings, reads the descriptor and makes every check that comes before
  // the first data byte is read, with every progress line to out. Throws run_failure.
  conversion(std::istream &in, bool has_arguments, std::ostream &out);
  conversion(const conversion &) = delete;
  conversion &operator=(const conversion &) = delete;

  // Number of workers for `times` of the run's output times on this node, when this process may
  // take memory_share of the memory available (the namelist's choice, or what the processors
  // and memory allow).
  std::size_t workers(std::int64_t times, double memory_share = 1.0) const;
  // Whether every time must be converted by one process, time after time: with onefile the run
  // writes one dataset, which only one process can write.
  bool in_one_process() const;

  const run_settings settings;
  const std::vector<std::string> varname;
  const descriptor desc;
  const run_plan plan;
  time_converter times;
};

// The answer to --help: how the program is run and where its namelist is described.
void print_help(std::ostream &out, const char *program);

// Writes the run's warnings to err, after what out holds so far.
void warn(const conversion &run, std::ostream &out, std::ostream &err);

// Converts every output time of the run on this node: one after another in this process with
// one worker, otherwise with worker processes, each time's lines passed on to out in time order.
// Returns the exit status of the first time that failed, its lines and message already written
// (nullopt when all were converted); throws run_failure for a failure in this process.
std::optional<int> convert_on_node(conversion &run, std::ostream &out, const dump_function &dump);

// Converts the time at index k of the run in a worker process: its lines, and its failure as the
// run ends with it, to standard output. Returns 0, or the failure's exit status.
int convert_in_worker(conversion &run, std::int64_t k, const dump_function &dump);

}  // namespace zel2k4g

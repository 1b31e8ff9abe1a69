// How a run of the converter ends on standard output: a failure's message and stop code, or the
// stop code of the normal end. The program, its worker processes and every rank of the MPI
// program end a run the same way.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace zel2k4g {

// Writes message and stop_code, each on a line of its own when not empty, flushes out and
// returns status.
int end_run(std::ostream &out, const std::string &message, const std::string &stop_code,
            int status);

// Runs part of a conversion. When it fails (run_failure, no memory, any other exception) the
// failure is written to out as the run ends with it and its exit status is returned; nullopt
// when part returned.
std::optional<int> run_part(std::ostream &out, const std::function<void()> &part);

}  // namespace zel2k4g

// The page of a run kept growing while the model writes it (k4gplot --follow).
#pragma once

#include "k4g/k4g.h"
#include "tools/page/page.hpp"
#include "tools/page/run.hpp"

namespace k4g_tools {

// Until SIGINT or SIGTERM: looks every second through the folders of the run's files for new
// files with the first file's extension, adds those of the run's grid in time order and writes
// the page again. A file is read only under its final name (the project's writers publish
// complete files so; their temporary names start with a dot and are never read), once its size
// has stayed the same for a look. A progress line on standard error when it is a terminal, else
// a line for each file added. Returns the exit status: 0 when interrupted, 1 when the page
// cannot be written.
int follow_run(run_files &run, const k4gstruct &first, const page_settings &settings);

}  // namespace k4g_tools

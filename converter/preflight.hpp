// Every check a run passes before the first data byte is read, made on the settings, the
// descriptor and the run's plan: a refused run reads no data and leaves no dataset file.
#pragma once

#include <string>
#include <vector>

#include "converter/descriptor.hpp"
#include "converter/plan.hpp"
#include "converter/settings.hpp"

namespace zel2k4g {

// Refuses a dsettype other than 1 or 2 with the line " Unsupported dsettpe ...". It is checked
// once, before the descriptor is read; everything after it takes the dsettype as checked.
void check_dsettype(const run_settings &s);

// Makes the run's plan (make_plan) and checks it: that no two output times would write the same
// dataset file, the run against the dataset library's limits (exit status 1, as the library's
// own refusal), the data files' presence and size against the descriptor's records and time
// blocks, and that no dataset of the run would replace one of its own input files (exit status
// 2). Returns the plan with a warning when the descriptor's tdef count disagrees. Throws
// run_failure naming the problem and the value.
run_plan plan_run(const run_settings &s, const std::vector<std::string> &varname,
                  const descriptor &d);

}  // namespace zel2k4g

// The run settings from the namelist group input (standard input in the program).
#pragma once

#include <istream>

#include "converter/settings.hpp"

namespace zel2k4g {

// Reads up to the end of the first group input (&input or $input, any case, ended by '/',
// &end or $end) and returns its settings: the fifteen required variables and the optional ones
// (compressmode, onefile, outname, units, tstart, north, west, workers), each checked for its
// range. Lines before the group and other groups are skipped; '!' starts a comment; values may
// continue over lines; texts are quoted with ' or " (a doubled quote stands for one); "name =" with
// no value leaves a variable unset; a repeat count of 1 ("1*5", "1*") is accepted. Throws
// run_failure naming the problem and its line on an input error, a value out of range, or when the
// group does not set every required variable.
run_settings read_namelist(std::istream &in);

}  // namespace zel2k4g

/*
 * Builds the run's file names from the blank-filled dsetpath and dsetname, echoes the main
 * settings, and splits varstring into fixed-width variable names.
 */
#include "converter/settings.hpp"

#include <cmath>

#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"

namespace zel2k4g {

// Only trailing blanks go, so dsetpath 'out/' and dsetname 'run' give 'out/run' followed by the
// suffix.
std::string dataset_file_name(const run_settings &s, const std::string &suffix) {
  std::string name(trim_right(s.dsetpath));
  name += trim_right(s.dsetname);
  return name + suffix;
}

std::string ctl_file_name(const run_settings &s) { return dataset_file_name(s, "_s.ctl"); }

void echo_settings(const run_settings &s, std::ostream &out) {
  write_free(out, "ctlfile..... ", ctl_file_name(s));
  write_free(out, "dsettype.... ", s.dsettype);
  write_free(out, "first time.. ", s.zelt0);
  write_free(out, "last time... ", s.zeltf);
  // nt mixes the last index with the first time in seconds; it is only echoed.
  const float nt = static_cast<float>(s.zeltf) - s.zelt0 + 1.0f;
  // Below 2^31 in magnitude the float fits an int; larger values are echoed truncated, still as a
  // float.
  if (std::fabs(nt) < 2147483648.0f) {
    write_free(out, "nt.......... ", static_cast<int>(nt));
  } else {
    write_free(out, "nt.......... ", std::trunc(nt));
  }
}

std::vector<std::string> split_varstring(const std::string &varstring) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    // The count is checked before each name is added, so 20 names pass and a 21st throws.
    if (names.size() == max_variables) {
      throw run_failure(free_text("Maximum number of variables that can be ",
                                  "written to the nimbrix file is ", max_variables, "."));
    }
    const std::size_t comma = varstring.find(',', start);
    // The last name is whatever follows the final comma, so 'a,' gives two names, the second
    // blank, and an empty varstring gives one blank name.
    if (comma == std::string::npos) {
      const std::string_view rest =
          start < varstring.size() ? std::string_view(varstring).substr(start) : "";
      names.push_back(fixed_text(rest, varname_length));
      return names;
    }
    names.push_back(
        fixed_text(std::string_view(varstring).substr(start, comma - start), varname_length));
    start = comma + 1;
  }
}

}  // namespace zel2k4g

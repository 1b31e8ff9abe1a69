// Fuzzes the namelist reader with arbitrary standard input: it must either refuse the input with
// a message or give settings whose texts keep their fixed lengths and whose variable list splits
// into at most 20 names of 10 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "converter/namelist.hpp"
#include "converter/run_failure.hpp"
#include "converter/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
  zel2k4g::run_settings s;
  try {
    s = zel2k4g::read_namelist(in);
  } catch (const zel2k4g::run_failure &f) {
    if (f.status() != zel2k4g::exit_error || std::string(f.what()).empty()) std::abort();
    return 0;
  }
  if (s.dsetpath.size() != zel2k4g::dsetpath_length ||
      s.dsetname.size() != zel2k4g::dsetname_length ||
      s.varstring.size() != zel2k4g::varstring_length) {
    std::abort();
  }
  std::ostringstream echo;
  zel2k4g::echo_settings(s, echo);
  try {
    const auto names = zel2k4g::split_varstring(s.varstring);
    if (names.empty() || names.size() > zel2k4g::max_variables) std::abort();
    for (const auto &n : names) {
      if (n.size() != zel2k4g::varname_length) std::abort();
    }
  } catch (const zel2k4g::run_failure &) {
  }
  return 0;
}

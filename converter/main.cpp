// zel2k4g < namelist.input: converts zel model output into one dataset file per output time.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "converter/descriptor.hpp"
#include "converter/namelist.hpp"
#include "converter/preflight.hpp"
#include "converter/run_failure.hpp"
#include "converter/settings.hpp"
#include "converter/text_format.hpp"
#include "converter/time_loop.hpp"
#include "dump/k4gdump.h"

namespace {

// A dataset the dump routine could not write ends the run with status 1 after its messages.
void dump_with_k4gdump(const zel2k4g::dump_request &r) {
  if (k4gdumpstat_(r.outfile.data(), &r.snx, &r.sny, &r.snz, &r.nvar, r.sxcoord, r.sycoord,
                   r.szcoord, &r.time, r.varnames.data(), r.subfield, r.outfile.size(),
                   zel2k4g::varname_length) == 0) {
    throw zel2k4g::run_failure({}, zel2k4g::exit_library);
  }
}

int end_run(const std::string &message, const std::string &stop_code, int status) {
  if (!message.empty()) std::cout << message << '\n';
  if (!stop_code.empty()) std::cout << stop_code << '\n';
  std::cout.flush();
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace zel2k4g;
  // The one argument taken: --version alone, answered before standard input is read.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "zel2k4g " << K4G_VERSION << '\n';
    return 0;
  }
  try {
    const run_settings s = read_namelist(std::cin);
    // Like every progress line, the usage line is free-form: it begins with a blank.
    if (argc > 1) return end_run(free_text("Usage: zel2k4g < namelist.input"), {}, exit_usage);
    echo_settings(s, std::cout);
    const std::vector<std::string> varname = split_varstring(s.varstring);
    check_dsettype(s);
    const subdomain box{s.xmin, s.xmax, s.ymin, s.ymax, s.zmin, s.zmax};
    const descriptor d = read_descriptor_file(ctl_file_name(s), box, varname, std::cout);
    const run_plan plan = plan_run(s, varname, d);
    if (s.compressmode != 4 || s.onefile || s.units || s.start != start_source::none ||
        s.north != default_north || s.west != default_west) {
      throw run_failure(
          "zel2k4g: compressmode, onefile, units, tstart, north and west are read "
          "and checked but not yet written by this build; leave them out");
    }
    run_time_loop(s, varname, d, std::cout, dump_with_k4gdump);
  } catch (const run_failure &f) {
    return end_run(f.what(), f.stop_code(), f.status());
  } catch (const std::bad_alloc &) {
    return end_run("zel2k4g: out of memory", {}, exit_error);
  } catch (const std::exception &e) {
    return end_run(std::string("zel2k4g: ") + e.what(), {}, exit_error);
  }
  // The stop code of a normal end; the shell sees it modulo 256 (159).
  return end_run({}, "99999", stop_normal);
}

// zel2k4g < namelist.input: converts zel model output into dataset files, one per output time or
// one for the run.
#include <functional>
#include <iostream>
#include <string_view>

#include "converter/conversion.hpp"
#include "converter/dataset_dump.hpp"
#include "converter/run_end.hpp"
#include "converter/run_failure.hpp"
#include "converter/signals.hpp"
#include "converter/standard_input.hpp"

int main(int argc, char **argv) {
  using namespace zel2k4g;
  // The arguments taken: --version or --help alone, answered before standard input is read.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "zel2k4g " << K4G_VERSION << '\n';
    return 0;
  }
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    print_help(std::cout, "zel2k4g");
    return 0;
  }
  end_cleanly_on_signals();
  std::optional<int> time_failed;
  const std::optional<int> failed = run_part(std::cout, [&] {
    standard_input input;
    std::istream in(&input);
    in.exceptions(std::ios::badbit);
    conversion run(in, argc > 1, std::cout);
    warn(run, std::cout, std::cerr);
    dataset_dump dump(run.plan);
    time_failed = convert_on_node(run, std::cout, std::ref(dump));
  });
  if (failed) return *failed;
  if (time_failed) return *time_failed;
  // The stop code of a normal end; the shell sees it modulo 256 (159).
  return end_run(std::cout, {}, "99999", stop_normal);
}

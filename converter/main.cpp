// zel2k4g < namelist.input: converts zel model output into one dataset file per output time.
#include <iostream>
#include <string_view>

#include "converter/conversion.hpp"
#include "converter/k4gdump_call.hpp"
#include "converter/run_end.hpp"
#include "converter/run_failure.hpp"

int main(int argc, char **argv) {
  using namespace zel2k4g;
  // The one argument taken: --version alone, answered before standard input is read.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "zel2k4g " << K4G_VERSION << '\n';
    return 0;
  }
  std::optional<int> time_failed;
  const std::optional<int> failed = run_part(std::cout, [&] {
    conversion run(std::cin, argc > 1, std::cout);
    time_failed = convert_on_node(run, std::cout, dump_with_k4gdump);
  });
  if (failed) return *failed;
  if (time_failed) return *time_failed;
  // The stop code of a normal end; the shell sees it modulo 256 (159).
  return end_run(std::cout, {}, "99999", stop_normal);
}

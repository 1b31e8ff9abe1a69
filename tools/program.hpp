// The skeleton every tool's main() shares: the command line read, --help and --version
// answered, a bad command line refused with the usage, and otherwise the tool's work run.
#pragma once

#include <cstdio>

#include "tools/dataset.hpp"

namespace k4g_tools {

// What a tool's command line asks for.
enum class parse_result { run, help, version, bad };

// One tool: its name, its usage (printed on standard error for a bad command line), its help,
// the reading of its command line into its options, and its work, which gives the exit status.
template <typename options>
struct program {
  const char *name;
  const char *usage;
  void (*help)();
  parse_result (*parse)(int argc, char **argv, options &opt);
  int (*run)(const options &opt);
};

// The exit status of the tool p run with the command line argv: 0 after --help or --version
// ("NAME VERSION"), 2 for a bad command line, otherwise what its work gives.
template <typename options>
int run_program(const program<options> &p, int argc, char **argv) {
  options opt;
  switch (p.parse(argc, argv, opt)) {
    case parse_result::help:
      p.help();
      return 0;
    case parse_result::version:
      std::printf("%s %s\n", p.name, version());
      return 0;
    case parse_result::bad:
      std::fputs(p.usage, stderr);
      return 2;
    case parse_result::run:
      break;
  }
  return p.run(opt);
}

}  // namespace k4g_tools

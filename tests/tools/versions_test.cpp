// --version of every program: its name and the project's version on standard output, status 0,
// whatever else is on the command line, without reading standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/run_program.hpp"
#include "tests/support/scratch.hpp"

namespace {

TEST(Programs, PrintTheirVersion) {
  struct program {
    std::string name, path;
  };
  const std::vector<program> programs = {
      {"k4ginfo", K4GINFO_PATH},
#ifdef ZEL2K4G_PATH
      {"zel2k4g", ZEL2K4G_PATH},
#endif
#ifdef K4GPLOT_PATH
      {"k4gplot", K4GPLOT_PATH},
#endif
#ifdef MAKE_ZELRUN_PATH
      {"make_zelrun", MAKE_ZELRUN_PATH},
#endif
  };
  const k4g_test::scratch_dir dir;
  for (const program &p : programs) {
    SCOPED_TRACE(p.name);
    // A namelist on standard input must not be read, nor anything else done.
    const cli_test::program_run r =
        cli_test::run_program(p.path, dir.path(), "&input /\n", {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, p.name + " " + K4G_VERSION + "\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace

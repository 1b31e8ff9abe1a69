// A Fortran program calls the grid dump routine as a model does; the file it leaves is read back
// through the library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/dump/subdomain.hpp"
#include "tests/support/scratch.hpp"

namespace {

// Status stays -1 when the shell could not be started or did not exit normally, for example when
// killed by a signal; output holds standard output and standard error together.
struct run_result {
  int status = -1;
  std::string output;
};

// Runs the Fortran caller in dir with an optional argument; its standard output is collected.
run_result run_fortran_caller(const k4g_test::scratch_dir &dir, const std::string &arg) {
  const std::string out = dir.file("stdout.txt");
  // The command changes into dir first, so the dataset the program writes lands in the scratch
  // directory. An empty arg runs the program with no argument.
  const std::string command = "cd '" + dir.path().string() + "' && '" DUMP_FROM_FORTRAN "' " + arg +
                              " > '" + out + "' 2>&1";
  run_result r;
  const int raw = std::system(command.c_str());
  // WIFEXITED is false for a run ended by a signal. The status then keeps -1, which no test
  // accepts.
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  // The output file is read even after a failure, so the assertions can show what the program
  // printed.
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  r.output = text.str();
  return r;
}

// The Fortran program's sub-domain: 3 x 4 points, 2 levels, 2 variables, value
// 1000 v + 100 l + 10 j + i at x index i, y index j, level l, variable v.
float fortran_value(int i, int j, int l, int v) {
  return static_cast<float>(1000 * v + 100 * l + 10 * j + i);
}

TEST(FortranCaller, DatasetHoldsWhatTheModelDescribed) {
  k4g_test::scratch_dir dir;
  const run_result run = run_fortran_caller(dir, "");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "returned\n");

  const dump_test::dataset v = dump_test::open_dataset(dir.file("fortran.k4g"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->NumTimes, 1);
  EXPECT_EQ(v->NumVars, 2);
  EXPECT_EQ(v->Nr, 4);
  EXPECT_EQ(v->Nc, 3);
  EXPECT_EQ(v->Nl[0], 2);
  EXPECT_EQ(v->Nl[1], 2);
  EXPECT_STREQ(v->VarName[0], "th");
  EXPECT_STREQ(v->VarName[1], "qvapour12");
  // The time stamp is hours, minutes and seconds packed as hhmmss: 10205 is 1 h 02 min 05 s.
  EXPECT_EQ(v->TimeStamp[0], 10205);
  EXPECT_EQ(v->DateStamp[0], 990000);
  EXPECT_EQ(v->CompressMode, 4);
  EXPECT_EQ(v->ProjArgs[0], 36.0f);
  EXPECT_EQ(v->ProjArgs[1], -100.0f);
  EXPECT_FLOAT_EQ(v->ProjArgs[2], 0.0179985613f);  // dy 2 km
  EXPECT_FLOAT_EQ(v->ProjArgs[3], 0.0111162318f);  // dx 1 km
  EXPECT_EQ(v->VerticalSystem, K4G_VERT_UNEQUAL_KM);
  EXPECT_EQ(v->VertArgs[0], 0.1f);
  EXPECT_EQ(v->VertArgs[1], 0.35f);

  for (int var = 1; var <= 2; ++var) {
    SCOPED_TRACE(var);
    const std::vector<float> grid = dump_test::read_grid(v.get(), var - 1);
    ASSERT_EQ(grid.size(), 24u);
    for (int l = 1; l <= 2; ++l) {
      for (int c = 1; c <= 3; ++c) {
        for (int r = 1; r <= 4; ++r) {
          // Rows vary fastest, then columns, then levels, and row 1 is the northern edge, so row r
          // holds y index 4 - r + 1. For example, r=1, c=2, l=2 gives at = 4*(1+3) = 16, and
          // variable 1 expects 1000+200+40+2 = 1242.
          const auto at = static_cast<size_t>((r - 1) + 4 * ((c - 1) + 3 * (l - 1)));
          EXPECT_EQ(grid[at], fortran_value(c, 4 - r + 1, l, var))
              << "row " << r << ", column " << c << ", level " << l;
        }
      }
    }
  }
}

// The refusal must end the process before control comes back to the caller, which would otherwise
// print "returned".
TEST(FortranCaller, RefusedDatasetEndsTheModelWithStatusOne) {
  k4g_test::scratch_dir dir;
  const run_result r = run_fortran_caller(dir, "unsorted");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("level heights must increase"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("returned"), std::string::npos) << r.output;
}

TEST(FortranCaller, StatusEntryLetsTheModelGoOn) {
  k4g_test::scratch_dir dir;
  const run_result r = run_fortran_caller(dir, "status");
  EXPECT_EQ(r.status, 0) << r.output;
  // The refusal message has to come before the first "status 0" line. The output ends with status
  // 0 and then status 1, so a later call still succeeds and writes the dataset.
  const std::size_t refused = r.output.find("level heights must increase");
  const std::size_t first = r.output.find("status 0\n");
  EXPECT_NE(refused, std::string::npos) << r.output;
  EXPECT_LT(refused, first) << r.output;
  EXPECT_TRUE(r.output.ends_with("status 0\nstatus 1\n")) << r.output;
  const dump_test::dataset v = dump_test::open_dataset(dir.file("fortran.k4g"));
  ASSERT_NE(v, nullptr);
  // 24 values are 3 columns x 4 rows x 2 levels.
  EXPECT_EQ(dump_test::read_grid(v.get(), 1).size(), 24u);
}

}  // namespace

// Runs the Fortran test programs in a scratch directory, compares what they print with the
// expected text, and reads the datasets they wrote back through the full interface.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/support/scratch.hpp"

namespace {

// What the program printed; a failure is recorded unless it ended with status 0.
std::string run_program(const std::string &program, const std::filesystem::path &dir) {
  // The shell first changes into the scratch directory, so every file the program creates lands
  // there, where files_in later lists them.
  const std::string command = "cd '" + dir.string() + "' && '" + program + "'";
  // popen with "r" gives only the program's standard output; its standard error is not captured
  // and plays no part in the comparison.
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << program;
    return "";
  }
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // pclose waits for the shell and returns its wait status. A nonzero exit or a killed program is
  // recorded as a failure, but the printed text is still returned, so the output comparison runs
  // as well.
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program << " status " << status;
  return out;
}

std::string expected_output(const std::string &file) {
  std::ifstream in(std::string(K4G_FORTRAN_EXPECTED_DIR) + "/" + file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> files_in(const std::filesystem::path &dir) {
  // A std::set of bare file names lets the tests compare the directory contents with no regard to
  // listing order.
  std::set<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// This is the deleter for opened_record. It closes the dataset and then frees the record, so both
// happen even when an ASSERT returns early. unique_ptr never calls it for a null pointer, so a
// failed open releases nothing.
struct record_closer {
  void operator()(k4gstruct *v) const {
    k4gCloseFile(v);
    k4gFreeStruct(v);
  }
};
using opened_record = std::unique_ptr<k4gstruct, record_closer>;

opened_record open_dataset(const std::filesystem::path &path) {
  // No record is passed in. The pointer that k4gOpenFile returns is owned from here on, and the
  // deleter later closes and frees it.
  return opened_record(k4gOpenFile(path.string().c_str(), nullptr));
}

// The grid write_datasets.f90 writes for step t and variable v (both from 1), and its tolerance.
struct grid_rule {
  // All indices are 1-based, as in the Fortran program. expect_grids adds one to its 0-based loops
  // before calling.
  float (*value)(int t, int v, int r, int c, int l);
  float tolerance;
};

// Values the Fortran program computes, in the same single-precision steps.
float full_value(int t, int v, int r, int c, int l) {
  // This single point (step 2, variable 1, first row, column and level) is the missing marker, so
  // expect_grids expects K4G_MISSING_VALUE back there.
  if (t == 2 && v == 1 && r == 1 && c == 1 && l == 1) return 1.0e35f;
  // For example, t=1, v=2, r=3, c=4, l=1 gives 20000+1000+100+40+3 = 21143. That integer is exact
  // in a float, which is why this rule's tolerance is 0.
  return static_cast<float>(10000 * v + 1000 * t + 100 * l + 10 * c + r);
}
float simple_value(int t, int v, int r, int c, int l) {
  // For example, r=3, c=2, l=1, v=1, t=1 gives 1.5 + 113 = 114.5.
  return 0.5f * static_cast<float>(r) + static_cast<float>(c + 10 * l + 100 * v + t);
}

// Checks every grid against the rule, and MinVal/MaxVal against the values written.
void expect_grids(k4gstruct *v, const grid_rule &rule) {
  for (int var = 0; var < v->NumVars; ++var) {
    // The bounds span every step of the variable, since MinVal and MaxVal hold one value per
    // variable. Missing points never enter them.
    float lo = 1.0e35f, hi = -1.0e35f;
    for (int time = 0; time < v->NumTimes; ++time) {
      SCOPED_TRACE(testing::Message() << "step " << time << " var " << var);
      const int nl = v->Nl[var];
      std::vector<float> got(static_cast<std::size_t>(v->Nr * v->Nc * nl));
      ASSERT_EQ(k4gReadGrid(v, time, var, got.data()), 1);
      for (int l = 1; l <= nl; ++l)
        for (int c = 1; c <= v->Nc; ++c)
          for (int r = 1; r <= v->Nr; ++r) {
            const float want = rule.value(time + 1, var + 1, r, c, l);
            const float value =
                got[static_cast<std::size_t>((r - 1) + v->Nr * ((c - 1) + v->Nc * (l - 1)))];
            if (want >= 1.0e30f) {
              EXPECT_EQ(value, K4G_MISSING_VALUE);
              continue;
            }
            EXPECT_NEAR(value, want, rule.tolerance) << r << "," << c << "," << l;
            lo = std::min(lo, want);
            hi = std::max(hi, want);
          }
    }
    // The comparison is exact and uses the rule's values, not the decoded ones, so a lossy mode
    // still has to report the true extremes.
    EXPECT_EQ(v->MinVal[var], lo) << "var " << var;
    EXPECT_EQ(v->MaxVal[var], hi) << "var " << var;
  }
}

// Every entry past the given values is 0, matching the unused tail of the stored argument arrays.
// The list must not hold more than n values.
std::vector<float> leading(std::size_t n, std::initializer_list<float> values) {
  std::vector<float> out(n, 0.0f);
  std::copy(values.begin(), values.end(), out.begin());
  return out;
}

void expect_args(const float *stored, const std::vector<float> &want) {
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(stored[i], want[i]) << "entry " << i;
}

TEST(FortranCaller, WritesDatasetsThatReadBackThroughFullInterface) {
  k4g_test::scratch_dir dir;
  EXPECT_EQ(run_program(K4G_WRITE_DATASETS, dir.path()),
            expected_output("write_datasets.expected"));
  // Exactly these two names means the program writes nothing else into the directory.
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"full.k4g", "simple.k4g"}));

  {
    SCOPED_TRACE("full.k4g");
    const opened_record v = open_dataset(dir.path() / "full.k4g");
    ASSERT_TRUE(v);
    EXPECT_STREQ(v->FileVersion, "4.3");
    EXPECT_EQ(v->FileFormat, 0u);
    EXPECT_EQ(v->NumTimes, 2);
    EXPECT_EQ(v->NumVars, 3);
    EXPECT_EQ(v->Nr, 4);
    EXPECT_EQ(v->Nc, 5);
    EXPECT_EQ(std::vector<int>(v->Nl, v->Nl + 3), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(std::vector<int>(v->LowLev, v->LowLev + 3), (std::vector<int>{0, 1, 3}));
    EXPECT_STREQ(v->VarName[0], "temp");
    EXPECT_STREQ(v->VarName[1], "abcdefghi");
    EXPECT_STREQ(v->VarName[2], "q v");
    EXPECT_STREQ(v->Units[0], "K");
    // This unit comes back padded with trailing blanks to 19 characters instead of being trimmed.
    EXPECT_EQ(std::string(v->Units[1]), "g/kg" + std::string(15, ' '));
    EXPECT_STREQ(v->Units[2], "");
    EXPECT_EQ(std::vector<int>(v->TimeStamp, v->TimeStamp + 2), (std::vector<int>{120000, 123000}));
    EXPECT_EQ(std::vector<int>(v->DateStamp, v->DateStamp + 2), (std::vector<int>{99001, 99001}));
    EXPECT_EQ(v->CompressMode, 4);
    EXPECT_EQ(v->Projection, K4G_PROJ_MERCATOR);
    expect_args(v->ProjArgs, leading(K4G_MAX_PROJ_ARGS, {40.0f, -105.0f, 2.5f, 3.0f}));
    EXPECT_EQ(v->VerticalSystem, K4G_VERT_UNEQUAL_MB);
    // The pressures given in mb are kept as heights in km.
    expect_args(v->VertArgs, leading(K4G_MAX_VERT_ARGS,
                                     {pressure_to_height(1000.0f), pressure_to_height(925.0f),
                                      pressure_to_height(850.0f), pressure_to_height(700.0f),
                                      pressure_to_height(500.0f), pressure_to_height(300.0f)}));
    // This is an independent numeric check on the fifth entry, so an error inside
    // pressure_to_height itself cannot pass unnoticed.
    EXPECT_NEAR(v->VertArgs[4], 5.0801015f, 1e-6f);
    // Mode 4 stores the floats themselves, so every value must come back exactly.
    expect_grids(v.get(), {full_value, 0.0f});
  }
  {
    SCOPED_TRACE("simple.k4g");
    const opened_record v = open_dataset(dir.path() / "simple.k4g");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->NumTimes, 3);
    EXPECT_EQ(v->NumVars, 2);
    EXPECT_EQ(v->Nr, 3);
    EXPECT_EQ(v->Nc, 2);
    EXPECT_EQ(std::vector<int>(v->Nl, v->Nl + 2), (std::vector<int>{4, 4}));
    EXPECT_EQ(std::vector<int>(v->LowLev, v->LowLev + 2), (std::vector<int>{0, 2}));
    EXPECT_STREQ(v->VarName[0], "u");
    EXPECT_STREQ(v->VarName[1], "v");
    EXPECT_STREQ(v->Units[0], "");
    EXPECT_STREQ(v->Units[1], "m/s");
    EXPECT_EQ(std::vector<int>(v->TimeStamp, v->TimeStamp + 3),
              (std::vector<int>{0, 10000, 20000}));
    EXPECT_EQ(std::vector<int>(v->DateStamp, v->DateStamp + 3), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(v->CompressMode, 1);
    EXPECT_EQ(v->Projection, K4G_PROJ_CYLINDRICAL_EQUIDISTANT);
    expect_args(v->ProjArgs, leading(K4G_MAX_PROJ_ARGS, {36.0f, -100.0f, 0.1f, 0.2f}));
    EXPECT_EQ(v->VerticalSystem, K4G_VERT_EQUAL_KM);
    expect_args(v->VertArgs, leading(K4G_MAX_VERT_ARGS, {0.5f, 0.25f}));
    // One-byte codes: each level spans 2.0, so a value comes back within one step of 2/254.
    expect_grids(v.get(), {simple_value, 2.0f / 254.0f * 1.001f});
  }
}

TEST(FortranCaller, RejectsEachBadDescriptionWithItsMessage) {
  k4g_test::scratch_dir dir;
  EXPECT_EQ(run_program(K4G_REJECT_DESCRIPTIONS, dir.path()),
            expected_output("reject_descriptions.expected"));
  // Every description is refused, so not even a partial file may remain.
  EXPECT_TRUE(files_in(dir.path()).empty());
}

// The module k4g: what each call answered and every message the library and the module printed,
// in order; the refused descriptions and dumps leave no file.
TEST(FortranModule, ChecksArgumentsWritesAndReadsBack) {
  k4g_test::scratch_dir dir;
  EXPECT_EQ(run_program(K4G_MODULE_CHECKS, dir.path()), expected_output("module_checks.expected"));
  // The refused descriptions and dumps must leave no file, so exactly these three names are
  // expected.
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"dump.k4g", "module.k4g", "simple.k4g"}));
}

}  // namespace

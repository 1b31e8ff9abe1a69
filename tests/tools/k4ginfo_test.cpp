// k4ginfo run as a process: standard output, standard error and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/cli/run_program.hpp"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/k4g/legacy_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

// Holds one finished run of the tool: its standard output, its standard error and its exit status.
// The status stays -1 until a run fills it in.
struct run_result {
  std::string out, err;
  int status = -1;
};

// Each test gets a fresh scratch directory in dir_. Datasets are written into it, and the tool
// runs with it as its working directory, so relative names in arguments resolve there.
class K4ginfo : public ::testing::Test {
 protected:
  // Starts the k4ginfo binary at K4GINFO_PATH in dir_ with the given arguments. It copies the
  // program_run's three captured parts into a run_result.
  run_result run(const std::vector<std::string> &args) {
    const cli_test::program_run r = cli_test::run_program(K4GINFO_PATH, dir_.path(), "", args);
    return {r.out, r.err, r.status};
  }

  // The listing that the library itself prints for the file, as the tool must show it.
  static std::string library_listing(const std::string &path) {
    // A failed ASSERT_NE returns only from this lambda. The listing then comes back empty, and the
    // test fails on the comparison that follows instead of crashing in k4gPrintStruct.
    return k4g_test::capture_stdout([&] {
      k4gstruct *v = k4gOpenFile(path.c_str(), nullptr);
      ASSERT_NE(v, nullptr);
      // The listing is taken from k4gPrintStruct's standard output, so every test that compares
      // against it demands the tool's output be identical byte for byte.
      k4gPrintStruct(v);
      k4gCloseFile(v);
      k4gFreeStruct(v);
    });
  }

  // Writes hand-built bytes for a legacy dataset under name in the scratch directory. It returns
  // the full path, so a test can cut or alter the bytes first.
  std::string legacy_file(const std::string &name, std::vector<unsigned char> bytes) {
    const std::string path = dir_.file(name);
    k4g_test::write_bytes_to(path, bytes);
    return path;
  }

  // One ID1 grid of 2 x 2 points, a = 2 and b = 10: 1, -10, missing and 0 (read back as 5e-7).
  std::string small_legacy(const std::string &name) {
    k4g_test::legacy_file d;
    d.names = {"W   "};
    // With 3600 seconds the listing shows the step at 1:00:00, as ListsALegacyFile checks.
    d.days = {36525};
    d.seconds = {3600};
    k4g_test::legacy_grid g;
    g.a = {2}, g.b = {10};
    // The summary in SummarizesLegacyGrids follows from these points: minimum -10, maximum 1, one
    // missing, and mean (1 - 10 + 5e-7) / 3, which prints as -3.
    g.data = {12, -10, 127, 10};
    d.grids = {g};
    return legacy_file(name, k4g_test::make_legacy(d));
  }

  // The grids of native_file, time-major: T (1 level) and QV (2 levels) of 2 rows x 3 columns.
  static std::vector<std::vector<float>> native_grids() {
    // Missing points are written as the library's missing value, so the tool has to leave them out
    // of minimum, maximum and mean and count them instead.
    const float m = K4G_MISSING_VALUE;
    // The index is 2 * step + variable. In step 1, QV has ten valid points summing to 25.5, giving
    // a mean of 2.55 with 2 missing. Step 2's T is all missing, so its row shows dashes and 6
    // missing.
    return {
        {1, 2, 3, 4, 5, 6},
        {0.5f, m, 1.5f, 2.5f, m, -3, 4, 4, 4, 4, 4, 4},
        {m, m, m, m, m, m},
        {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12},
    };
  }

  // A dataset of the current format with grids stored as floats, so the summary is exact. With
  // written false only its header is written, as a run killed before its grids leaves it.
  std::string native_file(const std::string &name, bool written = true) {
    const std::string path = dir_.file(name);
    // Nl[1] = 2 gives QV two levels of 2 x 3 points, which is why its grids hold 12 values and T's
    // hold 6.
    k4gstruct v = k4g_fixture::record(2, 2, 2, 3, 1, 4);
    v.Nl[1] = 2;
    k4g_fixture::set_text(v.VarName[0], sizeof v.VarName[0], "T");
    k4g_fixture::set_text(v.VarName[1], sizeof v.VarName[1], "QV");
    const std::vector<std::vector<float>> grids = native_grids();
    // The library must print nothing while creating and writing. Anything it prints would be a
    // warning the test should not pass over.
    const std::string printed = k4g_test::capture_stdout([&] {
      EXPECT_EQ(k4gCreateFile(path.c_str(), &v), 1);
      // i / 2 is the step and i % 2 the variable, matching native_grids' time-major order. With
      // written false the loop body never runs, so only the header reaches the file.
      for (int i = 0; written && i < 4; ++i) {
        EXPECT_EQ(k4gWriteGrid(&v, i / 2, i % 2, grids[static_cast<size_t>(i)].data()), 1);
      }
      EXPECT_EQ(k4gCloseFile(&v), 1);
    });
    EXPECT_EQ(printed, "");
    return path;
  }

  // Everything a test writes goes here, so tests cannot see each other's files.
  k4g_test::scratch_dir dir_;
};

// Every refused argument in BadArgumentsExitWithTwo ends its message with this line.
const char usage[] =
    "usage: k4ginfo [--grids | --levels] [--var NAME]... [--time T] [--level L] [--csv] FILE...\n";
// It begins with an empty line, so it follows the library listing directly in the expected
// outputs.
const std::string grid_heading =
    "\n"
    "Grids (values after decompression, missing values left out):\n"
    "Step  Var  Name             Minimum       Maximum          Mean   Missing\n";

TEST_F(K4ginfo, HelpGoesToStandardOutput) {
  const run_result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  // Only the start of the help is fixed to the usage line. After that, each option has to appear
  // on a line indented by two spaces and followed by a space.
  EXPECT_EQ(r.out.substr(0, std::strlen(usage)), usage);
  for (const char *option : {"--grids", "--levels", "--var", "--time", "--level", "--csv"}) {
    EXPECT_NE(r.out.find(std::string("  ") + option + " "), std::string::npos) << option;
  }
  EXPECT_EQ(r.err, "");
  // x.k4g does not exist, yet -h after it still exits 0 with the same help. Help is therefore
  // answered before any file is opened.
  const run_result h = run({"x.k4g", "-h"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, r.out);
}

// Usage errors exit with 2 and write only to standard error. Files that cannot be read exit with
// 1, as later tests show.
TEST_F(K4ginfo, BadArgumentsExitWithTwo) {
  struct args_case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case names only the first bad argument. In the last case --bogus is never reported,
  // because -h3 already ended the run. A --time too large for an int is refused the same way as 0.
  const args_case cases[] = {
      {{}, std::string("k4ginfo: no file given\n") + usage},
      {{"--grids"}, std::string("k4ginfo: no file given\n") + usage},
      {{"--bogus", "x.k4g"}, std::string("k4ginfo: unknown option '--bogus'\n") + usage},
      {{"x.k4g", "-g"}, std::string("k4ginfo: unknown option '-g'\n") + usage},
      {{"--"}, std::string("k4ginfo: no file given\n") + usage},
      {{"--time", "0", "x.k4g"},
       std::string("k4ginfo: --time must be a whole number from 1: '0'\n") + usage},
      {{"--level", "-1", "x.k4g"},
       std::string("k4ginfo: --level must be a whole number from 1: '-1'\n") + usage},
      {{"--level=2x", "x.k4g"},
       std::string("k4ginfo: --level must be a whole number from 1: '2x'\n") + usage},
      {{"--time", "9999999999", "x.k4g"},
       std::string("k4ginfo: --time must be a whole number from 1: '9999999999'\n") + usage},
      {{"x.k4g", "--var"}, std::string("k4ginfo: --var needs a value\n") + usage},
      {{"--var=", "x.k4g"}, std::string("k4ginfo: --var needs a variable name\n") + usage},
      {{"--grids=yes", "x.k4g"}, std::string("k4ginfo: unknown option '--grids=yes'\n") + usage},
      // Long options are named in full: an abbreviation is not taken for the option.
      {{"--gr", "x.k4g"}, std::string("k4ginfo: unknown option '--gr'\n") + usage},
      {{"x.k4g", "--lev", "1"}, std::string("k4ginfo: unknown option '--lev'\n") + usage},
      {{"x.k4g", "--time"}, std::string("k4ginfo: --time needs a value\n") + usage},
      {{"x.k4g", "-h3", "--bogus"}, std::string("k4ginfo: unknown option '-h3'\n") + usage},
  };
  // SCOPED_TRACE prints the argument list with any failure, since the cases share one loop.
  for (const args_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const run_result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// For a plain listing the tool adds nothing to the library's own output, not even a heading, when
// only one file is given.
TEST_F(K4ginfo, ListsALegacyFile) {
  const std::string path = small_legacy("old.nimpak");
  const run_result r = run({path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, library_listing(path));
  EXPECT_EQ(r.out.substr(0, 44), "File format: nimpak  (NIMBRIX 3.3 or older)\n");
  // The time of 3600 seconds appears as 1:00:00 in the step's row of the listing.
  EXPECT_NE(r.out.find("  1        00001           1:00:00     Saturday\n"), std::string::npos);
}

// --grids appends the heading and one row per step and variable after the unchanged listing.
TEST_F(K4ginfo, SummarizesLegacyGrids) {
  const std::string path = small_legacy("old.nimpak");
  const run_result r = run({"--grids", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            library_listing(path) + grid_heading +
                "   1    1  W                    -10             1            -3         1\n");
}

TEST_F(K4ginfo, SummarizesGridsOfAWrittenDataset) {
  const std::string path = native_file("000060.k4g");
  // The option comes after the file, so options are taken from anywhere in the argument list.
  const run_result r = run({path, "--grids"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            library_listing(path) + grid_heading +
                "   1    1  T                      1             6           3.5         0\n"
                "   1    2  QV                    -3             4          2.55         2\n"
                "   2    1  T                      -             -             -         6\n"
                "   2    2  QV                   -12            -1          -6.5         0\n");
}

// Files are handled in argument order, and one that fails does not stop the rest. The status is 1
// if any failed.
TEST_F(K4ginfo, GoesOnAfterAFileThatCannotBeRead) {
  const std::string good = small_legacy("old.nimpak");
  const std::string missing = dir_.file("missing.k4g");
  const std::string junk = dir_.file("junk.k4g");
  // The temporary ofstream is flushed and closed at the end of this statement, before the tool
  // runs.
  std::ofstream(junk) << "this is no dataset\n";
  const run_result r = run({missing, good, junk});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "k4ginfo: " + missing + ": No such file or directory\n" + "k4ginfo: " + junk +
                       ": not a readable dataset file\n");
  // Each file gets a "==> path <==" heading. The missing file gets only its heading and an empty
  // line, while the junk file shows the library's own error on standard output.
  EXPECT_EQ(r.out, "==> " + missing + " <==\n\n==> " + good + " <==\n" + library_listing(good) +
                       "\n==> " + junk + " <==\nError: not a k4g file\n");
}

TEST_F(K4ginfo, ReportsAGridThatCannotBeRead) {
  k4g_test::legacy_file d;
  d.id = K4G_NIMPAK_ID3;
  // Two steps of one variable of 2 x 2 points. The header then describes 72 + 2 x 12 = 96 bytes,
  // which the cut file misses by one.
  d.numtimes = 2;
  d.nl = 1;
  d.heights = {0};
  d.names = {"T"};
  k4g_test::legacy_grid g;
  g.data = {5, 5, 5, 5};
  d.grids = {g, g};
  std::vector<unsigned char> bytes = k4g_test::make_legacy(d);
  bytes.pop_back();  // the second grid's last value is gone
  const std::string path = legacy_file("cut.nimpak", bytes);
  const run_result r = run({"--grids", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "k4ginfo: " + path +
                       ": file is truncated: 95 bytes, its header describes 96 (grids from byte "
                       "72, 2 x 12 bytes)\n"
                       "k4ginfo: " +
                       path + ": cannot read the grid of step 2, variable 1\n");
  // Only the end of the output is fixed; the part before it is the library's listing. The first
  // grid is still summarised, while the library's read error and the "(not read)" row stand for
  // the second grid.
  const std::string tail =
      "   1    1  T                      5             5             5         0\n"
      "Error in k4gReadCompressedGrid: read failed, bad file?\n"
      "   2    1  T          (not read)\n";
  // Guards the substr below against output shorter than the expected tail.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// A damaged header that claims huge grids: the tool allocates nothing for them and says that
// they were not read.
TEST_F(K4ginfo, DoesNotAllocateForGridsBeyondTheLimits) {
  k4g_test::legacy_file d;
  d.id = K4G_NIMPAK_ID3;
  // 10000 x 10000 points: the header describes 72 + 1 x 100000008 = 100000080 bytes. Without
  // grids, the file is only its 72 header bytes.
  d.nr = 10000, d.nc = 10000, d.nl = 1;
  d.heights = {0};
  d.names = {"T"};
  d.with_grids = false;
  const std::string path = legacy_file("huge.nimpak", k4g_test::make_legacy(d));
  const run_result r = run({"--grids", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "k4ginfo: " + path +
                       ": file is truncated: 72 bytes, its header describes 100000080 (grids "
                       "from byte 72, 1 x 100000008 bytes)\n"
                       "k4ginfo: " +
                       path + ": cannot read the grid of step 1, variable 1\n");
  // The grid's row says only "(not read)", and nothing more appears after it.
  EXPECT_EQ(r.out, library_listing(path) + grid_heading + "   1    1  T          (not read)\n");
}

// Statistics of one row of --csv output, with what the test expects of it.
struct csv_row {
  // A level of 0 stands for a whole-grid row, whose level column is empty.
  int step = 0, var = 0, level = 0;
  std::string date, time, datetime;
  // height joins the height column with its unit column, for example "0.5km".
  std::string name, height;
  long points = 0, missing = 0;
  // The statistics are kept as text, so their formatting is compared exactly rather than as
  // numbers.
  std::string minimum, maximum, mean;
};

std::vector<std::string> split_csv(const std::string &line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

// The first line must be the fixed header of 16 columns. The file and units columns are read but
// not kept.
std::vector<csv_row> parse_csv(const std::string &out) {
  std::vector<csv_row> rows;
  std::stringstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line,
            "file,step,date,time,datetime,var,name,units,level,height,height_unit,points,missing,"
            "minimum,maximum,mean");
  while (std::getline(in, line)) {
    const std::vector<std::string> f = split_csv(line);
    EXPECT_EQ(f.size(), 16u) << line;
    // A row with the wrong number of fields is already reported above, and it is skipped so that
    // std::stoi never reads the wrong column.
    if (f.size() != 16) continue;
    csv_row r;
    r.step = std::stoi(f[1]);
    r.date = f[2], r.time = f[3], r.datetime = f[4];
    r.var = std::stoi(f[5]);
    r.name = f[6];
    r.level = f[8].empty() ? 0 : std::stoi(f[8]);
    r.height = f[9] + f[10];
    r.points = std::stol(f[11]);
    r.missing = std::stol(f[12]);
    r.minimum = f[13], r.maximum = f[14], r.mean = f[15];
    rows.push_back(r);
  }
  return rows;
}

// The row k4ginfo must give for values[first, first + count), computed here from the grid.
csv_row expected_row(int step, int var, int level, const std::vector<float> &values, size_t first,
                     size_t count) {
  csv_row r;
  r.step = step, r.var = var, r.level = level;
  r.name = var == 1 ? "T" : "QV";
  r.height = level == 0 ? "" : (level == 1 ? "0km" : "0.5km");
  r.points = static_cast<long>(count);
  // The minimum starts at +infinity and the maximum at -infinity, so the first valid value
  // replaces both.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0;
  long valid = 0;
  for (size_t i = first; i < first + count; ++i) {
    const float x = values[i];
    // NaN and any value of 1e30 or more count as missing, the same test the tool is expected to
    // apply.
    if (std::isnan(x) || x >= 1e30f) {
      ++r.missing;
      continue;
    }
    lo = std::min(lo, double{x}), hi = std::max(hi, double{x}), sum += x, ++valid;
  }
  // With no valid value, minimum, maximum and mean stay empty strings, which is what the tool's
  // CSV must then print.
  if (valid > 0) {
    std::ostringstream m;
    // Nine significant digits in the default notation, read back as three words. The tool's
    // columns have to match this form exactly, for example 2.55 and -6.5 for the fixture's QV
    // grids.
    m.precision(9);
    m << lo << ' ' << hi << ' ' << sum / static_cast<double>(valid);
    std::istringstream(m.str()) >> r.minimum >> r.maximum >> r.mean;
  }
  return r;
}

// Rows come step by step. Within a step they follow the order of the --var options given, which is
// why QV comes before T in the fourth case. A file named twice is summarised twice.
TEST_F(K4ginfo, SelectsGridsAndLevelsAsComputedFromTheGrids) {
  const std::string path = native_file("000060.k4g");
  const std::vector<std::vector<float>> grids = native_grids();
  // (step, var, level) of the rows expected, in order; level 0 is a whole grid.
  struct selection_case {
    std::vector<std::string> args;
    std::vector<std::array<int, 3>> rows;
  };
  const selection_case cases[] = {
      {{"--csv"}, {{1, 1, 0}, {1, 2, 0}, {2, 1, 0}, {2, 2, 0}}},
      {{"--csv", "--levels"}, {{1, 1, 1}, {1, 2, 1}, {1, 2, 2}, {2, 1, 1}, {2, 2, 1}, {2, 2, 2}}},
      {{"--csv", "--var", "QV"}, {{1, 2, 0}, {2, 2, 0}}},
      {{"--csv", "--time", "2", "--var", "QV", "--var=T"}, {{2, 2, 0}, {2, 1, 0}}},
      {{"--csv", "--level", "2"}, {{1, 2, 2}, {2, 2, 2}}},
      {{"--csv", "--level=1", "--time=1"}, {{1, 1, 1}, {1, 2, 1}}},
      {{"--csv", "--levels", "--var", "QV", "--time", "2"}, {{2, 2, 1}, {2, 2, 2}}},
      // Options after the file, and a file after "--".
      {{"FILE", "--csv", "--var", "QV", "--time=2"}, {{2, 2, 0}}},
      {{"--csv", "FILE", "--level", "2", "--", "FILE"},
       {{1, 2, 2}, {2, 2, 2}, {1, 2, 2}, {2, 2, 2}}},
  };
  for (const selection_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    // The file goes where FILE stands, else last.
    if (std::find(args.begin(), args.end(), "FILE") == args.end()) args.push_back("FILE");
    std::replace(args.begin(), args.end(), std::string("FILE"), path);
    const run_result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<csv_row> got = parse_csv(r.out);
    ASSERT_EQ(got.size(), c.rows.size()) << r.out;
    for (size_t i = 0; i < got.size(); ++i) {
      const auto [step, var, level] = c.rows[i];
      // The grid for (step, var) sits at 2 * (step - 1) + var - 1, so step 2, QV is grids[3].
      const std::vector<float> &g = grids[static_cast<size_t>(2 * (step - 1) + var - 1)];
      const csv_row want =
          level == 0 ? expected_row(step, var, 0, g, 0, g.size())
                     : expected_row(step, var, level, g, 6 * static_cast<size_t>(level - 1), 6);
      EXPECT_EQ(got[i].step, want.step) << i;
      // The fixture's steps are 1 January 1999 at 0 and 1 o'clock.
      EXPECT_EQ(got[i].date, "99001") << i;
      EXPECT_EQ(got[i].time, step == 1 ? "0:00:00" : "1:00:00") << i;
      EXPECT_EQ(got[i].datetime, step == 1 ? "1999-01-01 00:00:00" : "1999-01-01 01:00:00") << i;
      EXPECT_EQ(got[i].var, want.var) << i;
      EXPECT_EQ(got[i].name, want.name) << i;
      EXPECT_EQ(got[i].level, want.level) << i;
      EXPECT_EQ(got[i].height, want.height) << i;
      EXPECT_EQ(got[i].points, want.points) << i;
      EXPECT_EQ(got[i].missing, want.missing) << i;
      EXPECT_EQ(got[i].minimum, want.minimum) << i;
      EXPECT_EQ(got[i].maximum, want.maximum) << i;
      EXPECT_EQ(got[i].mean, want.mean) << i;
    }
  }
}

TEST_F(K4ginfo, PrintsLevelStatisticsAfterTheListing) {
  const std::string path = native_file("000060.k4g");
  const run_result r = run({"--levels", "--var", "QV", "--time", "1", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, library_listing(path) +
                       "\n"
                       "Levels (values after decompression, missing values left out):\n"
                       "Step  Var  Name       Level   Height(km)       Minimum       Maximum     "
                       "     Mean   Missing\n"
                       "   1    2  QV             1        0.000            -3           2.5     "
                       "    0.375         2\n"
                       "   1    2  QV             2        0.500             4             4     "
                       "        4         0\n");
}

// A selection the file lacks exits with 1, but the listing is still printed before the error. A
// name must match whole: Q is not taken for QV.
TEST_F(K4ginfo, RefusesASelectionTheFileDoesNotHave) {
  const std::string path = native_file("000060.k4g");
  struct refused_case {
    std::vector<std::string> args;
    std::string err;
  };
  const refused_case cases[] = {
      {{"--var", "W"}, "no variable 'W' (the file has T, QV)"},
      {{"--var", "Q"}, "no variable 'Q' (the file has T, QV)"},
      {{"--time", "3"}, "no time step 3 (the file has 2)"},
      {{"--level", "3"}, "no level 3 in the file"},
      {{"--var", "T", "--level", "2"}, "no level 2 in the variables chosen"},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    const run_result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "k4ginfo: " + path + ": " + c.err + "\n");
    EXPECT_EQ(r.out, library_listing(path));  // the listing shows what there is
  }
}

// Dated steps are shown as people write dates beside YYDDD; the converter's model times
// (990000) and stamps that name no day have no calendar date, and the listing keeps its format.
TEST_F(K4ginfo, ShowsTheCalendarDateOfEveryDatedStep) {
  // The cases expect two-digit years 50 to 99 in the 1900s and 00 to 49 in the 2000s. Day 366
  // exists only in a leap year, and the time reads as HHMMSS, so 100 is 00:01:00.
  const struct {
    int date, time;
    const char *datetime;
  } steps[] = {
      // In time order, as a dataset's steps must be.
      {50001, 100, "1950-01-01 00:01:00"},
      {0, 235959, ""},
      {99366, 0, ""},
      {366, 235959, "2000-12-31 23:59:59"},
      {26152, 120200, "2026-06-01 12:02:00"},
      {49365, 0, "2049-12-31 00:00:00"},
      {990000, 100, ""},
      {990000, 2774740, ""},
  };
  const int n = static_cast<int>(std::size(steps));
  // One variable of 2 x 2 points and one level, with one step per entry of steps.
  k4gstruct v = k4g_fixture::record(1, n, 2, 2, 1, 4);
  for (int t = 0; t < n; ++t) {
    v.DateStamp[t] = steps[t].date;
    v.TimeStamp[t] = steps[t].time;
  }
  const std::string path = dir_.file("dated.k4g");
  const std::vector<float> grid(4, 1.0f);
  const std::string printed = k4g_test::capture_stdout([&] {
    ASSERT_EQ(k4gCreateFile(path.c_str(), &v), 1);
    // Every step needs its grid. Otherwise the file would be short and the CSV run would fail.
    for (int t = 0; t < n; ++t) ASSERT_EQ(k4gWriteGrid(&v, t, 0, grid.data()), 1);
    ASSERT_EQ(k4gCloseFile(&v), 1);
  });
  ASSERT_EQ(printed, "");
  const run_result r = run({"--csv", path});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<csv_row> rows = parse_csv(r.out);
  ASSERT_EQ(rows.size(), std::size(steps));
  for (int t = 0; t < n; ++t) EXPECT_EQ(rows[size_t(t)].datetime, steps[t].datetime) << t;
  // The date column keeps the raw YYDDD stamp, while the time column is formatted as H:MM:SS.
  EXPECT_EQ(rows[4].date, "26152");
  EXPECT_EQ(rows[4].time, "12:02:00");
  // The listing as the library prints it, without the calendar dates.
  const run_result listing = run({path});
  EXPECT_EQ(listing.out, library_listing(path));
  EXPECT_EQ(listing.out.find("2026-06-01"), std::string::npos);
}

TEST_F(K4ginfo, CountsValuesThatAreNotNumbersAsMissing) {
  const std::string path = dir_.file("nan.k4g");
  // Two levels of 2 x 2 points: level 1 holds 1, NaN, 3 and the missing value, and level 2 is all
  // NaN.
  k4gstruct v = k4g_fixture::record(1, 1, 2, 2, 2, 4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float grid[8] = {1, nan, 3, K4G_MISSING_VALUE, nan, nan, nan, nan};
  const std::string printed = k4g_test::capture_stdout([&] {
    EXPECT_EQ(k4gCreateFile(path.c_str(), &v), 1);
    EXPECT_EQ(k4gWriteGrid(&v, 0, 0, grid), 1);
    EXPECT_EQ(k4gCloseFile(&v), 1);
  });
  EXPECT_EQ(printed, "");
  const run_result r = run({"--csv", "--grids", path});
  EXPECT_EQ(r.status, 0);
  const std::vector<csv_row> rows = parse_csv(r.out);
  ASSERT_EQ(rows.size(), 1u);
  // 2 missing points in level 1 plus 4 in level 2 make 6. The valid 1 and 3 give minimum 1,
  // maximum 3 and mean 2.
  EXPECT_EQ(rows[0].missing, 6);
  EXPECT_EQ(rows[0].minimum + " " + rows[0].maximum + " " + rows[0].mean, "1 3 2");
  const run_result levels = run({"--levels", path});
  EXPECT_EQ(levels.status, 0);
  EXPECT_EQ(levels.out.find("nan"), std::string::npos) << levels.out;
  // A level with no valid point shows dashes and its 4 missing points; "nan" must never be
  // printed.
  EXPECT_NE(levels.out.find("   1    1  V0             2        0.500             -             "
                            "-             -         4\n"),
            std::string::npos)
      << levels.out;
}

// The file's size against FirstGridPos + NumTimes x SumGridSizes: short files fail, bytes behind
// the last grid give a warning.
TEST_F(K4ginfo, ChecksTheFileSizeAgainstItsHeader) {
  const std::string whole = native_file("whole.k4g");
  const k4g_fixture::bytes good = k4g_fixture::read_file(whole);
  const long long size = static_cast<long long>(good.size());
  // The file is opened only to read FirstGridPos and SumGridSizes for the expected messages, and
  // it is checked first that the whole file has exactly that size.
  k4gstruct *v = k4gOpenFile(whole.c_str(), nullptr);
  ASSERT_NE(v, nullptr);
  const std::string layout = "(grids from byte " + std::to_string(v->FirstGridPos) + ", 2 x " +
                             std::to_string(v->SumGridSizes) + " bytes)";
  EXPECT_EQ(size, v->FirstGridPos + 2LL * v->SumGridSizes);
  k4gCloseFile(v);
  k4gFreeStruct(v);

  // A header-only file, as a writer stopped before its grids would leave it. It shares the whole
  // file's header, so its message names the same expected size.
  const std::string stub = native_file("stub.k4g", false);
  const long long stub_size = static_cast<long long>(std::filesystem::file_size(stub));
  k4g_fixture::bytes cut = good, longer = good;
  // One byte cut from the end and three bytes added make the short and the long cases.
  cut.pop_back();
  longer.insert(longer.end(), {1, 2, 3});
  k4g_fixture::write_file(dir_.file("cut.k4g"), cut);
  k4g_fixture::write_file(dir_.file("longer.k4g"), longer);

  struct size_case {
    std::string path;
    int status;
    std::string err;
  };
  // A short file fails with status 1. Extra bytes after the last grid only warn and exit with 0.
  const size_case cases[] = {
      {whole, 0, ""},
      {dir_.file("cut.k4g"), 1,
       "file is truncated: " + std::to_string(size - 1) + " bytes, its header describes " +
           std::to_string(size) + " " + layout},
      {stub, 1,
       "file is truncated: " + std::to_string(stub_size) + " bytes, its header describes " +
           std::to_string(size) + " " + layout},
      {dir_.file("longer.k4g"), 0,
       "warning: 3 bytes after the last grid (the header describes " + std::to_string(size) +
           " bytes)"},
  };
  for (const size_case &c : cases) {
    SCOPED_TRACE(c.path);
    const run_result r = run({c.path});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err.empty() ? "" : "k4ginfo: " + c.path + ": " + c.err + "\n");
    // In every case the listing on standard output stays the library's. Size problems go only to
    // standard error.
    EXPECT_EQ(r.out, library_listing(c.path));
  }
  // The grids that are there are still summarised; the one cut short is reported.
  const run_result r = run({"--grids", dir_.file("cut.k4g")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("   2    1  T                      -             -             -         6\n"
                       "Error in k4gReadCompressedGrid: read failed, bad file?\n"
                       "   2    2  QV         (not read)\n"),
            std::string::npos)
      << r.out;
}

// A FIFO and the scratch directory itself are each refused with the same message, and the run
// exits with status 1.
TEST_F(K4ginfo, RefusesWhatIsNotARegularFile) {
  const std::string fifo = dir_.file("pipe.k4g");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const run_result r = run({fifo, dir_.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "k4ginfo: " + fifo + ": not a regular file\nk4ginfo: " + dir_.path().string() +
                       ": not a regular file\n");
}

}  // namespace

// zel2k4g with the optional namelist variables: the datasets they make, read back through the
// library, one variable alone and all of them together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/cli/run_program.hpp"
#include "tests/converter/zel_run.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
// The exit status a normal end is seen with: 99999 keeps only its low eight bits in a process
// status, so 159.
constexpr int normal_end = 99999 % 256;

// The run of every case: a 4 x 3 x 3 grid with the 2-D variables a and b and the 3-D th and qv,
// three time blocks; the sub-domain x 2..4, y 1..3, z 2..3.
const std::string settings =
    " dsetpath='./', dsetname='run1', dsettype=1, zeldt=60.0, nfirst=1, zelt0=0.0,\n"
    " zelti=1, zeltf=3, xmin=2, xmax=4, ymin=1, ymax=3, zmin=2, zmax=3, varstring='qv,th'\n";
// The sub-domain's sizes and lower corner, in step with the bounds in settings: x 2..4 gives 3
// columns, y 1..3 gives 3 rows, z 2..3 gives 2 levels.
constexpr int snx = 3, sny = 3, snz = 2, xmin = 2, ymin = 1, zmin = 2;
// In the order of the run's variables, since option_case::vars indexes both this list and
// run_.vars with the same place.
const char *const run_vars[] = {"a", "b", "th", "qv"};
// b has no unit, so its listing check is skipped even when units are asked for.
const char *const run_units[] = {"mm/h", "", "K", "g/kg"};

// The date and time stamps one block should carry in a dataset.
struct stamp {
  int date, time;
};

struct option_case {
  const char *what;
  std::string extra;               // assignments after the fifteen
  std::vector<std::string> files;  // datasets left, in name order
  std::vector<int> vars;           // the requested variables, as places in run_vars
  // 4 reads back exactly; 1 and 2 are the coded modes whose tolerance expect_dataset derives from
  // each level's range.
  int compressmode = 4;
  // A case that gives {} here gets an empty list, which the test loop refills with these three
  // stamps.
  std::vector<stamp> stamps = {{990000, 0}, {990000, 100}, {990000, 200}};
  bool units = false;
  // The place a run without north and west is expected to record.
  float north = 36.0f, west = -100.0f;
};

// Gives files.size() when the name is absent; for a per-time dataset it is the block it holds,
// e.g. "000060.k4g" gives 1.
int index_of(const std::vector<std::string> &files, const std::string &name) {
  return static_cast<int>(std::find(files.begin(), files.end(), name) - files.begin());
}

class Options : public testing::Test {
 protected:
  // Every test starts from the same 4 x 3 x 3 run, whose variables take their units from run_units
  // by place.
  void SetUp() override {
    run_.nx = 4;
    run_.ny = 3;
    run_.nz = 3;
    run_.heights = {0.1f, 0.2f, 0.4f};
    for (std::size_t v = 0; v < run_.vars.size(); ++v) run_.vars[v].units = run_units[v];
  }

  // Sorted, so the list compares equal to a case's files given in name order.
  std::vector<std::string> datasets() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_.path())) {
      if (e.path().extension() == ".k4g") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every grid of dataset `name` (holding the run's blocks first_block on), read back: exact in
  // mode 4, within one step of the grid's common scale in modes 1 and 2.
  void expect_dataset(const option_case &c, const std::string &name, int first_block) {
    SCOPED_TRACE(name);
    k4gstruct *v = k4gOpenFile(dir_.file(name).c_str(), nullptr);
    ASSERT_NE(v, nullptr);
    // Blocks per dataset: three stamps over one file gives 3, over three per-time files gives 1.
    const int times = static_cast<int>(c.stamps.size()) / static_cast<int>(c.files.size());
    EXPECT_EQ(v->NumTimes, times);
    EXPECT_EQ(v->NumVars, static_cast<int>(c.vars.size()));
    EXPECT_EQ(v->CompressMode, c.compressmode);
    EXPECT_EQ(v->ProjArgs[0], c.north);
    EXPECT_EQ(v->ProjArgs[1], c.west);
    // dx is 1 km: the longitude step along the north bound's parallel.
    const float radians = c.north == 36.0f ? 0.628318f : c.north / 57.295826f;
    // Degrees of longitude per kilometre at that latitude, e.g. north 45.5: cos is about 0.701, so
    // about 57.3 / 4466, near 0.0128.
    EXPECT_EQ(v->ProjArgs[3], 57.295826f / (std::cos(radians) * 6371.0f));
    for (int t = 0; t < times; ++t) {
      EXPECT_EQ(v->DateStamp[t], c.stamps[std::size_t(first_block + t)].date) << t;
      EXPECT_EQ(v->TimeStamp[t], c.stamps[std::size_t(first_block + t)].time) << t;
    }
    // Captured once; searched below for every unit and every time's date line.
    const std::string listing = k4g_test::capture_stdout([&] { k4gPrintStruct(v); });
    for (std::size_t k = 0; k < c.vars.size(); ++k) {
      SCOPED_TRACE(run_vars[c.vars[k]]);
      const int var = static_cast<int>(k);
      // A 2-D field is read as one level and its model value taken at z 0.
      const bool two_d = run_.vars[std::size_t(c.vars[k])].levels == 0;
      const int levels = two_d ? 1 : snz;
      EXPECT_STREQ(v->VarName[var], run_vars[c.vars[k]]);
      EXPECT_STREQ(v->Units[var], c.units ? run_units[c.vars[k]] : "");
      if (c.units && *run_units[c.vars[k]] != 0) {
        EXPECT_NE(listing.find(run_units[c.vars[k]]), std::string::npos) << listing;
      }
      EXPECT_EQ(v->Nl[var], levels);
      EXPECT_EQ(v->LowLev[var], 0);
      for (int t = 0; t < times; ++t) {
        const int block = first_block + t;
        // Expected values go level by level, then column by column, each column from north to
        // south: row 1 is y = ymin + sny - 1 = 3 and row 3 is y = 1, so point i is (l-1)*9 +
        // (col-1)*3 + (row-1).
        std::vector<float> want, got(std::size_t(sny * snx * levels));
        for (int l = 1; l <= levels; ++l) {
          for (int col = 1; col <= snx; ++col) {
            for (int row = 1; row <= sny; ++row) {
              want.push_back(zel_test::zel_value(block, c.vars[k], xmin + col - 1, ymin + sny - row,
                                                 two_d ? 0 : zmin + l - 1));
            }
          }
        }
        ASSERT_EQ(k4gReadGrid(v, t, var, got.data()), 1);
        // The tolerance is the widest range of any level divided by the codes' steps: a range of
        // 10 in mode 1 gives about 0.039, while in mode 4 the divisor 1.0e30 leaves it near zero.
        float step = 0.0f;  // the largest range of one level, over the codes of the mode
        for (int l = 0; l < levels; ++l) {
          const auto level = want.begin() + l * sny * snx;
          const auto [lo, hi] = std::minmax_element(level, level + sny * snx);
          step = std::max(step, *hi - *lo);
        }
        step /= c.compressmode == 1 ? 254.0f : c.compressmode == 2 ? 65534.0f : 1.0e30f;
        for (std::size_t i = 0; i < want.size(); ++i) {
          // A code may come back one step low at the top of its range.
          ASSERT_LE(std::fabs(got[i] - want[i]), step * 1.0001f) << "time " << t << " point " << i;
        }
      }
    }
    // Each time's listing line holds its 1-based number and its date padded to five digits.
    for (int t = 0; t < times; ++t) {
      char line[64];
      std::snprintf(line, sizeof line, "%3d        %05d", t + 1,
                    c.stamps[std::size_t(first_block + t)].date);
      EXPECT_NE(listing.find(line), std::string::npos) << line;
    }
    // Closed before its structure is freed, as in the other readers here.
    k4gCloseFile(v);
    k4gFreeStruct(v);
  }

  // Shared by every case of a test, so cases clear the files of the one before.
  k4g_test::scratch_dir dir_;
  zel_test::zel_run run_;
};

// The per-time dataset names of a run from zelt0 0 with zeldt 60; a name's place here is the block
// it holds.
const std::vector<std::string> per_time = {"000000.k4g", "000060.k4g", "000120.k4g"};

TEST_F(Options, WriteWhatTheyPromise) {
  const std::vector<stamp> leap_day = {{59, 235900}, {60, 0}, {60, 100}};
  const std::vector<stamp> from_tdef = {{1, 0}, {1, 100}, {1, 200}};
  // Fields after files and vars fill compressmode, stamps, units, north and west in that order.
  const option_case cases[] = {
      {"1 byte per point", " compressmode=1\n", per_time, {3, 2}, 1},
      {"2 bytes per point", " compressmode=2\n", per_time, {3, 2}, 2},
      {"2-D fields beside 3-D ones", " varstring='a,qv,b'\n", per_time, {0, 3, 1}},
      {"one file", " onefile=.true.\n", {"000000.k4g"}, {3, 2}},
      {"one file named", " onefile=.true., outname='all.k4g'\n", {"all.k4g"}, {3, 2}},
      {"one file, workers asked for", " onefile=.true., workers=3\n", {"000000.k4g"}, {3, 2}},
      {"units", " units=.true., varstring='a,b,th'\n", per_time, {0, 1, 2}, 4, {}, true},
      {"start date", " tstart='2000-02-28 23:59'\n", per_time, {3, 2}, 4, leap_day},
      {"start from tdef", " tstart=.true.\n", per_time, {3, 2}, 4, from_tdef},
      {"place", " north=45.5, west=7.25\n", per_time, {3, 2}, 4, {}, false, 45.5f, 7.25f},
      {"together",
       " compressmode=2, onefile=.true., outname='run1.k4g', units=.true., tstart=.true.,\n"
       " north=-33.0, west=151.0, varstring='th,a,qv'\n",
       {"run1.k4g"},
       {2, 0, 3},
       2,
       from_tdef,
       true,
       -33.0f,
       151.0f},
  };
  // Taken by value so an emptied stamps list can be refilled.
  for (option_case c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stamps.empty()) c.stamps = {{990000, 0}, {990000, 100}, {990000, 200}};
    // Only earlier datasets go; the run is written again before each conversion.
    for (const auto &f : datasets()) fs::remove(dir_.file(f));
    zel_test::write_run(dir_.path(), "run1", run_);
    const cli_test::program_run r = cli_test::run_program(ZEL2K4G_PROGRAM, dir_.path(),
                                                          "&input\n" + settings + c.extra + "/\n");
    EXPECT_EQ(r.status, normal_end) << r.out;
    ASSERT_EQ(datasets(), c.files);
    for (const std::string &f : c.files) {
      // A single dataset holds every block from block 0; a per-time one holds only its own.
      expect_dataset(c, f, c.files.size() == 1 ? 0 : index_of(per_time, f));
    }
  }
}

// With zelti=2 the one dataset takes the name of the first converted time, 60 seconds, and the log
// repeats that name at each later time.
TEST_F(Options, OneFileReportsItsNameAtEveryTime) {
  zel_test::write_run(dir_.path(), "run1", run_);
  const cli_test::program_run r = cli_test::run_program(
      ZEL2K4G_PROGRAM, dir_.path(), "&input\n" + settings + " onefile=.true., zelti=2 /\n");
  EXPECT_EQ(r.status, normal_end) << r.out;
  EXPECT_NE(
      r.out.find(" Working on 60 seconds.\n t= 2,zelt= 2. ./run1_s.dat\n output =000060.k4g\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(" Working on 120 seconds.\n t= 3,zelt= 3. ./run1_s.dat\n output =000060.k4g\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(datasets(), (std::vector<std::string>{"000060.k4g"}));
}

// A folder under the dataset name cannot be replaced by the dataset, so the run must stop with
// status 1 at the first variable it reads.
TEST_F(Options, OneFileThatCannotBeMadeEndsWithStatus1AndLeavesNothing) {
  zel_test::write_run(dir_.path(), "run1", run_);
  // A folder under the dataset's name is found only when the dataset is made.
  fs::create_directory(dir_.file("all.k4g"));
  const cli_test::program_run r =
      cli_test::run_program(ZEL2K4G_PROGRAM, dir_.path(),
                            "&input\n" + settings + " onefile=.true., outname='all.k4g' /\n");
  EXPECT_TRUE(
      r.out.ends_with(" Reading th        \nError in k4gdump: unable to create "
                      "all.k4g\nIs a directory\n"))
      << r.out;
  EXPECT_EQ(r.status, 1);
  // Nothing was written into the folder.
  EXPECT_TRUE(fs::is_empty(dir_.file("all.k4g")));
  // Only the run itself, its descriptor and data file, and the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);
}

// tstart = .true. dates a time as the descriptor dates its record block (the time index): the
// tdef start plus (block - 1) increments, whatever zelt0 and zeldt say; a text tstart is the
// model's start, to which the model time is added.
TEST_F(Options, DateTheTimesAsTheDescriptorOrFromTheModelStart) {
  // Each case pins the first date and time stamp of every dataset the run leaves.
  const struct {
    const char *what;
    std::string tdef, extra;
    int dsettype;
    std::vector<std::string> files;
    std::vector<stamp> stamps;
  } cases[] = {
      {"first block at the tdef start, zelt0 60 s",
       "tdef 3 linear 12:30Z01jun2026 1mn",
       " zelt0=60.0, tstart=.true.\n",
       1,
       {"000060.k4g", "000120.k4g", "000180.k4g"},
       {{26152, 123000}, {26152, 123100}, {26152, 123200}}},
      {"45 minutes apart over midnight and a year end",
       "tdef 3 linear 23:30Z31dec1999 45mn",
       " tstart=.true.\n",
       1,
       {"000000.k4g", "000060.k4g", "000120.k4g"},
       {{99365, 233000}, {1, 1500}, {1, 10000}}},
      {"months from the 31st",
       "tdef 3 linear 12Z31jan2000 1mo",
       " tstart=.true.\n",
       1,
       {"000000.k4g", "000060.k4g", "000120.k4g"},
       {{31, 120000}, {62, 120000}, {91, 120000}}},
      {"files of times 5 to 7",
       "tdef 3 linear 00Z01jan2000 6hr",
       " dsettype=2, nfirst=5, zelti=5, zeltf=7, tstart=.true.\n",
       2,
       {"000000.k4g", "000060.k4g", "000120.k4g"},
       {{2, 0}, {2, 60000}, {2, 120000}}},
      {"the model's start and its time",
       "tdef 3 linear 12:30Z01jun2026 1mn",
       " zelt0=60.0, zeldt=7200.0, tstart='2026-06-01 23:00'\n",
       1,
       {"000060.k4g", "007260.k4g", "014460.k4g"},
       {{26152, 230100}, {26153, 10100}, {26153, 30100}}},
      {"the model's start over a year end",
       "tdef 3 linear 12:30Z01jun2026 1mn",
       " tstart='1999-12-31 23:59'\n",
       1,
       {"000000.k4g", "000060.k4g", "000120.k4g"},
       {{99365, 235900}, {1, 0}, {1, 100}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Removes everything, run files included, since each case writes its own descriptor.
    for (const auto &f : fs::directory_iterator(dir_.path())) fs::remove_all(f.path());
    zel_test::zel_run run = run_;
    run.tdef = c.tdef;
    run.dsettype = c.dsettype;
    // A dsettype 2 run numbers its data files from 5, in step with nfirst=5 in the case.
    run.first_index = c.dsettype == 2 ? 5 : 1;
    zel_test::write_run(dir_.path(), "run1", run);
    const cli_test::program_run r = cli_test::run_program(ZEL2K4G_PROGRAM, dir_.path(),
                                                          "&input\n" + settings + c.extra + "/\n");
    EXPECT_EQ(r.status, normal_end) << r.out;
    ASSERT_EQ(datasets(), c.files);
    // Each dataset here holds one time, so only its first stamp is checked.
    for (std::size_t k = 0; k < c.files.size(); ++k) {
      k4gstruct *v = k4gOpenFile(dir_.file(c.files[k]).c_str(), nullptr);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->DateStamp[0], c.stamps[k].date) << c.files[k];
      EXPECT_EQ(v->TimeStamp[0], c.stamps[k].time) << c.files[k];
      k4gCloseFile(v);
      k4gFreeStruct(v);
    }
  }
}

}  // namespace

/*
 * Tests the time loop and the arithmetic it rests on: model seconds from time indices, output and
 * data file names, and record numbers, each given as an empty optional when it does not fit 32
 * bits. The loop tests write a small run into a scratch directory and read its descriptor for a
 * sub-domain. They then plan and run the loop with a callback that copies every level the dump
 * routine could ask for. They check the values cut out, the progress lines, and the refusals
 * raised by plan_run before any time is converted or by the level source during a dump.
 */
#include "converter/time_loop.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "converter/descriptor.hpp"
#include "converter/preflight.hpp"
#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"
#include "tests/converter/zel_run.hpp"
#include "tests/support/scratch.hpp"

namespace {

using zel2k4g::fixed_text;
using zel2k4g::run_failure;
using zel2k4g::run_settings;

// The cases agree with truncating zelt0 + (itime - nfirst) * zeldt computed in float. For example,
// 90 * 1.3f falls just short of 117 and gives 116, and 0.5 + (4 - 5) * 60 = -59.5 gives -59, cut
// toward zero.
TEST(TimeArithmetic, ModelTimesAreSinglePrecisionAndTruncated) {
  const struct {
    int itime, nfirst;
    float zeldt, zelt0;
    int tsec;
  } cases[] = {
      {1, 1, 60.0f, 0.0f, 0},   {3, 1, 60.0f, 0.0f, 120},
      {91, 1, 1.3f, 0.0f, 116}, {5, 5, 60.0f, -0.5f, 0},
      {4, 5, 60.0f, 0.5f, -59}, {0, 0, 1.0f, 2147483520.0f, 2147483520},
      {10, 0, 0.1f, 0.0f, 1},   {-2147483647 - 1, 0, -1.0f, 0.0f, 2147483647 + 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.itime);
    const auto tsec = zel2k4g::model_time(c.itime, c.nfirst, c.zeldt, c.zelt0);
    // For this row the tsec column is unused; only the refusal is checked.
    if (c.itime == INT_MIN) {
      EXPECT_FALSE(tsec.has_value());  // 2^31 seconds does not fit
      continue;
    }
    ASSERT_TRUE(tsec.has_value());
    EXPECT_EQ(*tsec, c.tsec);
  }
  // The index difference 2147483647 - (-1) is 2^31 and does not fit, and 10 * 1e30 seconds is far
  // beyond 32 bits.
  EXPECT_FALSE(zel2k4g::model_time(2147483647, -1, 1.0f, 0.0f).has_value());
  EXPECT_FALSE(zel2k4g::model_time(10, 0, 1e30f, 0.0f).has_value());
}

// Times up to six digits are zero-padded and negative ones put the minus before the padding. Wider
// values keep all their digits, so distinct seconds give distinct names, each held as a
// 20-character field.
TEST(TimeArithmetic, FileNamesKeepSixDigitsAndStayDistinctBeyond) {
  const struct {
    int tsec;
    const char *name;
  } cases[] = {{0, "000000.k4g"},           {60, "000060.k4g"},          {999999, "999999.k4g"},
               {1000000, "1000000.k4g"},    {-30, "-000030.k4g"},        {-1234567, "-1234567.k4g"},
               {INT_MAX, "2147483647.k4g"}, {INT_MIN, "-2147483648.k4g"}};
  for (const auto &c : cases) {
    EXPECT_EQ(zel2k4g::output_file_name(c.tsec), fixed_text(c.name, 20)) << c.tsec;
  }
  run_settings s;
  s.dsetpath = fixed_text("./", 128);
  s.dsetname = fixed_text("run1", 64);
  s.dsettype = 2;
  // With dsettype 2 the data file carries the time index, padded the same way; with dsettype 1 one
  // file serves every time.
  EXPECT_EQ(zel2k4g::data_file_name(s, 7), "./run1_000007_s.dat");
  EXPECT_EQ(zel2k4g::data_file_name(s, 1234567), "./run1_1234567_s.dat");
  EXPECT_EQ(zel2k4g::data_file_name(s, -5), "./run1_-000005_s.dat");
  s.dsettype = 1;
  EXPECT_EQ(zel2k4g::data_file_name(s, 7), "./run1_s.dat");
}

// The cases agree with a block of n2d + n3d * nz records per time, 2-D variables first. For n2d 2,
// n3d 2, nz 3 the block is 8: varid 4 starts at 2 + 3 + 1 = 6 at time 1 and 6 + 8 = 14 at time 2.
// Time 0 starts a block earlier, at -5.
TEST(TimeArithmetic, RecordNumbersIn32Bits) {
  const struct {
    int zelt, n2d, n3d, nz, varid, first;
  } cases[] = {{1, 2, 2, 3, 4, 6},  {2, 2, 2, 3, 4, 14}, {1, 2, 2, 3, 3, 3},
               {0, 2, 2, 3, 3, -5}, {1, 0, 1, 80, 1, 1}, {3, 0, 6, 80, 6, 1361}};
  for (const auto &c : cases) {
    EXPECT_EQ(zel2k4g::first_record(c.zelt, c.n2d, c.n3d, c.nz, c.varid), c.first)
        << c.zelt << " " << c.varid;
  }
  // 100000 times of 40000 records, or one time of 70000 * 70000 records, passes 2^31 and yields no
  // record.
  EXPECT_FALSE(zel2k4g::first_record(100000, 0, 20, 2000, 20).has_value());
  EXPECT_FALSE(zel2k4g::first_record(1, 0, 70000, 70000, 1).has_value());
}

// In this descriptor, A and B are 2-D (no levels) and C and D have 3 levels, listed out of order.
// A 2-D variable's record is its place among the 2-D variables only: B is second, so at time 2 it
// is at 8 + 2 = 10.
TEST(TimeArithmetic, RecordOfATwoDimensionalVariableIsItsPlaceAmongThemInTheBlock) {
  zel2k4g::descriptor d;
  d.nz = 3;
  d.variables = {{"A", 0, ""}, {"C", 3, ""}, {"B", 0, ""}, {"D", 3, ""}};
  d.n2d = 2;
  d.n3d = 2;
  const struct {
    int zelt, varid, first, records;
  } cases[] = {{1, 1, 1, 1}, {1, 3, 2, 1}, {2, 3, 10, 1}, {2, 1, 9, 1}, {1, 4, 6, 3}};
  for (const auto &c : cases) {
    EXPECT_EQ(zel2k4g::first_record(d, c.zelt, c.varid), c.first) << c.zelt << " " << c.varid;
    // A 2-D variable takes one record, a 3-D one takes nz records.
    EXPECT_EQ(zel2k4g::records_of(d, c.varid), c.records);
  }
  EXPECT_FALSE(zel2k4g::first_record(d, 2147483647, 1).has_value());
}

// Index k falls on second 60 * (k - 1), with one data file for all times.
run_settings settings_for(const std::string &path, int zelti, int zeltf) {
  run_settings s;
  s.dsetpath = fixed_text(path + "/", 128);
  s.dsetname = fixed_text("run1", 64);
  s.dsettype = 1;
  s.zeldt = 60.0f;
  s.nfirst = 1;
  s.zelt0 = 0.0f;
  s.zelti = zelti;
  s.zeltf = zeltf;
  return s;
}

// Expects fn to throw run_failure with exit_error and returns its message. When nothing is thrown
// it records a failure and returns an empty string.
std::string refusal(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const run_failure &f) {
    EXPECT_EQ(f.status(), zel2k4g::exit_error);
    return f.what();
  }
  ADD_FAILURE() << "accepted";
  return {};
}

// What the dump routine received for one output time.
struct dumped {
  std::string outfile;
  int snx, sny, snz, nvar;
  std::vector<float> sx, sy, sz;
  float time;
  // The requested names packed back to back, varname_len characters each.
  std::string names;
  // Every level of every variable in turn, each level snx * sny values.
  std::vector<float> values;
};

struct loop_run {
  std::string out;
  std::vector<dumped> dumps;
};

// Plans the run, with every check before anything is written (checked) or with those of the
// times alone, and runs the loop into r, which keeps what was written and dumped when it throws.
void run_loop(loop_run &r, const run_settings &s, const std::vector<std::string> &varname,
              const zel2k4g::descriptor &d, bool checked = false) {
  std::ostringstream out;
  zel2k4g::run_plan plan;
  // Reads the dataset through plan, which is captured by reference and assigned before
  // run_time_loop starts calling back.
  auto capture = [&](const zel2k4g::output_time &t, const k4gdump::level_source &levels) {
    const k4gdump::dataset_description &q = plan.datasets[t.dataset];
    // Every level of every variable, asked for in the order the dump routine asks.
    const std::size_t level = std::size_t(q.snx * q.sny);
    std::vector<float> values;
    for (int v = 0; v < q.nvar; ++v) {
      for (int l = 0; l < q.levels[std::size_t(v)]; ++l) {
        // Each pointer's snx * sny values are copied at once, so the record holds the values as
        // this call returned them.
        const float *p = levels(v, l);
        values.insert(values.end(), p, p + level);
      }
    }
    r.dumps.push_back({q.name,
                       q.snx,
                       q.sny,
                       q.snz,
                       q.nvar,
                       {q.sxcoord, q.sxcoord + q.snx},
                       {q.sycoord, q.sycoord + q.sny},
                       {q.szcoord, q.szcoord + q.snz},
                       float(t.tsec),
                       {q.varnames, q.varnames + std::size_t(q.nvar) * q.varname_len},
                       std::move(values)});
  };
  try {
    // checked chooses plan_run, which refuses bad runs before anything is written; make_plan
    // leaves those checks to the loop.
    plan = checked ? zel2k4g::plan_run(s, varname, d) : zel2k4g::make_plan(s, varname, d);
    zel2k4g::run_time_loop(s, varname, d, plan, out, capture);
  } catch (...) {
    r.out = out.str();
    throw;
  }
  r.out = out.str();
}

loop_run run_loop(const run_settings &s, const std::vector<std::string> &varname,
                  const zel2k4g::descriptor &d) {
  loop_run r;
  run_loop(r, s, varname, d);
  return r;
}

// A written run and the descriptor as the reader finds it for the settings' sub-domain.
struct loop_fixture {
  k4g_test::scratch_dir dir;
  zel_test::zel_run run;
  std::vector<std::string> varname;

  // Writes the run files again on each call, then reads the descriptor cut to the sub-domain in s;
  // the reader's messages are discarded.
  zel2k4g::descriptor read(const run_settings &s) {
    zel_test::write_run(dir.path(), "run1", run);
    std::ostringstream ignored;
    return zel2k4g::read_descriptor_file(
        dir.file("run1_s.ctl"), {s.xmin, s.xmax, s.ymin, s.ymax, s.zmin, s.zmax}, varname, ignored);
  }
};

TEST(TimeLoop, CutsEverySubdomainWithTheModelsOrientation) {
  // The whole grid, a box narrowed in each of x, y and z in turn, a thin column and a single
  // point.
  const zel2k4g::subdomain boxes[] = {
      {1, 4, 1, 3, 1, 3}, {2, 3, 1, 3, 1, 3}, {1, 4, 2, 3, 1, 3},
      {1, 4, 1, 3, 2, 3}, {2, 4, 2, 2, 3, 3}, {4, 4, 3, 3, 1, 1},
  };
  // Requests in and out of the variable list's order, and one variable twice.
  const struct {
    std::vector<const char *> names;
    std::vector<int> vars;  // place of each in the run's variable list, from 0
  } requests[] = {
      {{"th", "qv"}, {2, 3}}, {{"qv"}, {3}}, {{"qv", "th"}, {3, 2}}, {{"th", "th"}, {2, 2}}};
  for (const auto &b : boxes) {
    for (const auto &q : requests) {
      SCOPED_TRACE(testing::Message()
                   << b.xmin << ":" << b.xmax << " " << b.ymin << ":" << b.ymax << " " << b.zmin
                   << ":" << b.zmax << " " << q.names[0] << " first of " << q.names.size());
      loop_fixture f;
      f.run.nx = 4;
      f.run.ny = 3;
      f.run.nz = 3;
      f.run.heights = {0.1f, 0.2f, 0.4f};
      std::string packed;
      for (const char *n : q.names) {
        f.varname.push_back(fixed_text(n, 10));
        packed += fixed_text(n, 10);
      }
      // Indices 2 and 3 of a run starting at index 1 with 60 s steps fall on seconds 60 and 120.
      run_settings s = settings_for(f.dir.path().string(), 2, 3);
      s.xmin = b.xmin, s.xmax = b.xmax, s.ymin = b.ymin, s.ymax = b.ymax, s.zmin = b.zmin,
      s.zmax = b.zmax;
      const loop_run r = run_loop(s, f.varname, f.read(s));
      ASSERT_EQ(r.dumps.size(), 2u);
      for (int t = 0; t < 2; ++t) {
        const dumped &d = r.dumps[std::size_t(t)];
        EXPECT_EQ(d.outfile, t == 0 ? "000060.k4g" : "000120.k4g");
        EXPECT_EQ(d.time, 60.0f * float(t + 1));
        EXPECT_EQ(d.names, packed);
        // Column i sits at x = i - 0.5, so the first column of the sub-domain is at xmin - 0.5.
        EXPECT_EQ(d.sx.front(), 0.5f + float(b.xmin - 1));
        EXPECT_EQ(d.sz.back(), f.run.heights[std::size_t(b.zmax - 1)]);
        ASSERT_EQ(d.snx, b.xmax - b.xmin + 1);
        ASSERT_EQ(d.values.size(), std::size_t(d.snx * d.sny * d.snz) * q.vars.size());
        std::size_t at = 0;
        // Expected order is variable, then level, then row, with the column varying fastest.
        for (int v : q.vars) {
          for (int l = b.zmin; l <= b.zmax; ++l) {
            for (int j = b.ymin; j <= b.ymax; ++j) {
              for (int i = b.xmin; i <= b.xmax; ++i) {
                ASSERT_EQ(d.values[at++], zel_test::zel_value(t + 1, v, i, j, l)) << i << j << l;
              }
            }
          }
        }
      }
    }
  }
}

// The plan's checks look at the dataset names: two times of one second would write one file.
TEST(TimeLoop, RefusesRunsWhoseTimesWouldShareAFile) {
  // With zelt0 = 300: half-second steps put indices 1 and 2 on 300 and 300.5, both truncated to
  // 300. A step of 2e9 puts index 3 at 4e9 + 300 seconds. Steps of -60 give 300, 240 and 180,
  // which are distinct.
  const struct {
    const char *what;
    int zelti, zeltf, nfirst;
    float zeldt;
    const char *refusal;  // null: accepted
  } cases[] = {
      {"half-minute steps", 1, 5, 1, 0.5f,
       "zel2k4g: output times 1 and 2 both fall on second 300 and would write the same file "
       "'000300.k4g'; nothing was converted"},
      // Beyond 2^24 neighbouring time indices become the same float.
      {"indices beyond 2^24", 16777216, 16777217, 0, 1.0f,
       "zel2k4g: output times 16777216 and 16777217 both fall on second 16777516 and would "
       "write the same file '16777516.k4g'; nothing was converted"},
      {"model time beyond 32 bits", 1, 3, 1, 2e9f,
       "zel2k4g: the model time of output time 3 does not fit a 32-bit integer; nothing was "
       "converted"},
      {"decreasing times", 1, 3, 1, -60.0f, nullptr},  // from zelt0 = 300 s
      {"one time only", 1, 1, 1, 0.0f, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    loop_fixture f;
    f.varname = {fixed_text("th", 10)};
    run_settings s = settings_for(f.dir.path().string(), c.zelti, c.zeltf);
    s.nfirst = c.nfirst;
    s.zeldt = c.zeldt;
    s.zelt0 = 300.0f;
    s.xmin = 1, s.xmax = 3, s.ymin = 1, s.ymax = 2, s.zmin = 1, s.zmax = 2;
    // Only plan_run is called; nothing is converted.
    const zel2k4g::descriptor d = f.read(s);
    if (c.refusal == nullptr) {
      EXPECT_NO_THROW(zel2k4g::plan_run(s, f.varname, d));
    } else {
      EXPECT_EQ(refusal([&] { zel2k4g::plan_run(s, f.varname, d); }), c.refusal);
    }
  }
}

// Per-time data files start at index 7. A step of 1.3 s puts index 8 on 1.3 s, which is truncated
// to second 1 in both the progress line and the output name.
TEST(TimeLoop, WritesItsProgressLines) {
  loop_fixture f;
  f.varname = {fixed_text("th", 10)};
  f.run.dsettype = 2;
  f.run.first_index = 7;
  f.run.blocks = 2;
  run_settings s = settings_for(f.dir.path().string(), 7, 8);
  s.dsettype = 2;
  s.nfirst = 7;
  s.zeldt = 1.3f;
  s.xmin = 1, s.xmax = 3, s.ymin = 1, s.ymax = 2, s.zmin = 1, s.zmax = 2;
  const loop_run r = run_loop(s, f.varname, f.read(s));
  const std::string path = f.dir.path().string();
  EXPECT_EQ(r.out, " Working on 0 seconds.\n t= 7,zelt= 1. " + path +
                       "/run1_000007_s.dat\n output =000000.k4g\n Reading th        \n"
                       " Working on 1 seconds.\n t= 8,zelt= 1. " +
                       path + "/run1_000008_s.dat\n output =000001.k4g\n Reading th        \n");
  ASSERT_EQ(r.dumps.size(), 2u);
  EXPECT_EQ(r.dumps[1].values[0], zel_test::zel_value(1, 2, 1, 1, 1));
}

TEST(TimeLoop, DoesNothingWhenTheLastTimeIsBeforeTheFirst) {
  loop_fixture f;
  f.varname = {fixed_text("th", 10)};
  run_settings s = settings_for(f.dir.path().string(), 3, 2);
  // Even the unsupported dsettype 7 raises nothing, because no time lies between 3 and 2.
  s.dsettype = 7;
  s.xmin = 1, s.xmax = 3, s.ymin = 1, s.ymax = 2, s.zmin = 1, s.zmax = 2;
  const loop_run r = run_loop(s, f.varname, f.read(s));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.dumps.empty());
}

// The plan refuses records and files that are not there before any time is converted.
TEST(TimeLoop, RefusesMissingRecordsAndFilesBeforeTheFirstTime) {
  const std::string below = "record -3 of variable th at output time 0 is below 1";
  const struct {
    const char *what;
    int dsettype, zelti, zeltf;
    std::string message;
  } cases[] = {
      {"time index 0", 1, 0, 1, "zel2k4g: data file 'DIR/run1_s.dat': " + below},
      {"beyond the last block", 1, 2, 4,
       "zel2k4g: data file 'DIR/run1_s.dat' ends before record 21 of variable th at output "
       "time 4 (it holds 18 records of 24 bytes)"},
      {"missing file", 2, 3, 4,
       "zel2k4g: cannot open data file 'DIR/run1_000004_s.dat': No such file or directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    loop_fixture f;
    f.varname = {fixed_text("th", 10)};
    f.run.dsettype = c.dsettype;
    run_settings s = settings_for(f.dir.path().string(), c.zelti, c.zeltf);
    s.dsettype = c.dsettype;
    s.nfirst = 0;  // output time 0 at second 0
    s.xmin = 1, s.xmax = 3, s.ymin = 1, s.ymax = 2, s.zmin = 1, s.zmax = 2;
    const zel2k4g::descriptor d = f.read(s);
    loop_run r;
    // plan_run fails before the loop starts, so nothing is printed or dumped.
    std::string message = refusal([&] { run_loop(r, s, f.varname, d, true); });
    EXPECT_TRUE(r.dumps.empty());
    EXPECT_EQ(r.out, "");
    const std::string path = f.dir.path().string();
    // Every occurrence of the scratch path becomes DIR, so messages compare whatever the directory
    // is.
    for (auto p = message.find(path); p != std::string::npos; p = message.find(path)) {
      message.replace(p, path.size(), "DIR");
    }
    EXPECT_EQ(message, c.message);
  }
  // check_dsettype accepts only 1 and 2; the message text is compared as it stands.
  run_settings s = settings_for(".", 1, 2);
  s.dsettype = 3;
  EXPECT_EQ(refusal([&] { zel2k4g::check_dsettype(s); }),
            " Unsupported dsettpe 3: dsettype must be 1 (one data file for all output times) or "
            "2 (one data file per output time); nothing was converted");
}

TEST(TimeLoop, RefusesFieldsTooLargeToHold) {
  zel2k4g::descriptor d;
  // One level of 900000 x 900000 values is too large to hold in memory. The refusal comes after
  // the first progress line, that is while the first time is converted, not when the plan is made.
  d.nx = d.snx = 900000;
  d.ny = d.sny = 900000;
  d.nz = d.snz = 900000;
  d.n3d = 1;
  d.variables = {{"a", 900000, ""}};
  d.varid = {1, 1};
  run_settings s = settings_for(".", 1, 1);
  s.xmin = s.ymin = s.zmin = 1;
  const std::vector<std::string> varname = {fixed_text("a", 10), fixed_text("b", 10)};
  std::ostringstream out;
  EXPECT_EQ(refusal([&] {
              zel2k4g::run_time_loop(
                  s, varname, d, zel2k4g::make_plan(s, varname, d), out,
                  [](const zel2k4g::output_time &, const k4gdump::level_source &) {});
            }),
            "zel2k4g: one level of the sub-domain (900000 x 900000 values) is too large to hold "
            "in memory");
  EXPECT_EQ(out.str(), " Working on 0 seconds.\n");
}

}  // namespace

namespace {

TEST(TimeLoop, RefusesAShortFileEvenWhenTheSubdomainNeedsNoneOfItsMissingLevels) {
  // Every level of a variable is read whatever the sub-domain, so a data file that lacks only the
  // top level of qv at the last time fails there though only level 1 is cut out.
  loop_fixture f;
  f.varname = {fixed_text("qv", 10)};
  run_settings s = settings_for(f.dir.path().string(), 1, 3);
  s.xmin = 2, s.xmax = 3, s.ymin = 1, s.ymax = 2, s.zmin = 1, s.zmax = 1;
  const zel2k4g::descriptor d = f.read(s);
  const std::string data = f.dir.file("run1_s.dat");
  // 18 records of 24 bytes; cutting one record leaves the last time's top level of qv missing.
  ASSERT_EQ(std::filesystem::file_size(data), 18u * 24u);
  std::filesystem::resize_file(data, 17u * 24u);
  loop_run r;
  EXPECT_EQ(refusal([&] { run_loop(r, s, f.varname, d, true); }),
            "zel2k4g: data file '" + data +
                "' ends before record 18 of variable qv at output time 3 (it holds 17 records of "
                "24 bytes)");
  EXPECT_TRUE(r.dumps.empty());
  EXPECT_EQ(r.out, "");
}

}  // namespace

namespace {

// The dump routine asks for levels as it writes them: a level that no variable has, or a data
// file that changes under the run between its checks and its reads, is refused with a message
// instead of being read from anywhere.
TEST(TimeLoop, RefusesLevelsItCannotRead) {
  // The level source takes variable and level from 0, while messages count them from 1: levels(0,
  // 2) is reported as level 3 of requested variable 1. The sub-domain holds only levels 1 and 2.
  const struct {
    const char *what;
    std::function<void(const k4gdump::level_source &, const std::string &data)> dump;
    std::string message;
  } cases[] = {
      {"a level above the sub-domain",
       [](const k4gdump::level_source &levels, const std::string &) { levels(0, 2); },
       "zel2k4g: level 3 of requested variable 1 at output time 1 was asked for; it has no "
       "such level"},
      {"a level below the first",
       [](const k4gdump::level_source &levels, const std::string &) { levels(0, -1); },
       "zel2k4g: level 0 of requested variable 1 at output time 1 was asked for; it has no "
       "such level"},
      {"a variable that was not requested",
       [](const k4gdump::level_source &levels, const std::string &) { levels(1, 0); },
       "zel2k4g: level 1 of requested variable 2 at output time 1 was asked for; it has no "
       "such level"},
      {"a data file cut short after its checks",
       [](const k4gdump::level_source &levels, const std::string &data) {
         // The checks passed on the full file; the cut happens only while dumping, so the read
         // fails at record 3.
         std::filesystem::resize_file(data, 2 * 24);
         levels(0, 0);
       },
       "zel2k4g: data file 'DIR/run1_s.dat', record 3: unexpected end of file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    loop_fixture f;
    f.varname = {fixed_text("th", 10)};
    run_settings s = settings_for(f.dir.path().string(), 1, 1);
    s.xmin = 1, s.xmax = 3, s.ymin = 1, s.ymax = 2, s.zmin = 1, s.zmax = 2;
    const zel2k4g::descriptor d = f.read(s);
    const std::string data = f.dir.file("run1_s.dat");
    std::ostringstream out;
    std::string message = refusal([&] {
      zel2k4g::run_time_loop(
          s, f.varname, d, zel2k4g::plan_run(s, f.varname, d), out,
          [&](const zel2k4g::output_time &, const k4gdump::level_source &l) { c.dump(l, data); });
    });
    const std::string path = f.dir.path().string();
    if (const auto p = message.find(path); p != std::string::npos) {
      message.replace(p, path.size(), "DIR");
    }
    EXPECT_EQ(message, c.message);
    // The reading line is printed before the dump asks for any level.
    EXPECT_TRUE(out.str().ends_with(" Reading th        \n")) << out.str();
  }
}

// Sub-domains narrower than wide grids: rows read a band at a time, and rows wider than a band,
// of which only the sub-domain's part is read.
TEST(TimeLoop, CutsNarrowSubdomainsOfWideGrids) {
  const struct {
    const char *what;
    int nx, ny;
    int box[4];  // xmin, xmax, ymin, ymax
  } cases[] = {
      {"several bands of rows", 2000, 40, {3, 1998, 2, 40}},
      {"rows wider than a band", 70000, 3, {69990, 69995, 2, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    loop_fixture f;
    f.run.nx = c.nx;
    f.run.ny = c.ny;
    f.run.blocks = 1;
    // qv is 3-D and a is 2-D; with zmin = zmax = 2, qv gives its level 2 and a its only level.
    f.varname = {fixed_text("qv", 10), fixed_text("a", 10)};
    run_settings s = settings_for(f.dir.path().string(), 1, 1);
    s.xmin = c.box[0], s.xmax = c.box[1], s.ymin = c.box[2], s.ymax = c.box[3];
    s.zmin = s.zmax = 2;
    const zel2k4g::descriptor d = f.read(s);
    std::ostringstream out;
    std::vector<float> got, want;
    // Wider than a dataset may be: the reading alone is under test.
    const zel2k4g::run_plan plan = zel2k4g::make_plan(s, f.varname, d);
    zel2k4g::run_time_loop(s, f.varname, d, plan, out,
                           [&](const zel2k4g::output_time &, const k4gdump::level_source &levels) {
                             for (int v = 0; v < 2; ++v) {
                               const float *level = levels(v, 0);
                               got.insert(got.end(), level, level + d.snx * d.sny);
                             }
                           });
    for (const int v : {3, 0}) {  // qv, then the 2-D a
      for (int j = c.box[2]; j <= c.box[3]; ++j) {
        for (int i = c.box[0]; i <= c.box[1]; ++i) {
          // The 2-D variable is compared at level 0.
          want.push_back(zel_test::zel_value(0, v, i, j, v != 0 ? 2 : 0));
        }
      }
    }
    // A single boolean check, so a mismatch does not print the long vectors.
    EXPECT_TRUE(got == want);
  }
}

}  // namespace

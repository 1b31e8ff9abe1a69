// k4gWriteLevels: a grid handed over a level at a time lands in the file exactly as k4gWrite
// writes the whole grid; a source that gives up, bad numbers and failed system calls end the
// write cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "k4g/simple_internal.hpp"
#include "tests/k4g/call_outcome.hpp"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

using k4g::detail::simple_dataset;
using k4g_fixture::read_file;
using k4g_fixture::sys_fault;
using k4g_test::call_outcome;
using k4g_test::capture_stdout;
using k4g_test::run;

using grid = std::vector<float>;

// Values of each kind of grid, by point and level: the scales and the header's range of each
// kind come out of a different branch of the library's scale rules.
enum class kind { varied, constant_levels, one_constant, all_missing, signed_zeros, infinities };

float value_of(kind k, int i, int lev) {
  switch (k) {
    case kind::varied:
      if (i % 17 == 5) return 1.0e35f;
      if (i % 23 == 7) return std::numeric_limits<float>::quiet_NaN();
      return static_cast<float>((i * 7919 + lev * 104729) % 2001 - 1000) * 0.25f;
    case kind::constant_levels:
      return 2.5f * static_cast<float>(lev + 1);  // each level a constant of its own
    case kind::one_constant:
      return -7.0f;
    case kind::all_missing:
      return 2.0e30f;
    case kind::signed_zeros:
      return i % 3 == 0 ? -0.0f : 0.0f;
    case kind::infinities:
      // -inf is a value of stored floats and missing in 1- and 2-byte codes; +inf is missing.
      if (i % 5 == 1) return -std::numeric_limits<float>::infinity();
      if (i % 7 == 2) return std::numeric_limits<float>::infinity();
      return static_cast<float>(i % 11) - 5.0f;
  }
  return 0.0f;
}

grid grid_of(kind k, int nr, int nc, int nl, int seed) {
  grid g;
  for (int lev = 0; lev < nl; ++lev) {
    for (int i = 0; i < nr * nc; ++i) g.push_back(value_of(k, i + seed, lev));
  }
  return g;
}

// A dataset of one time and two variables, 3 and 1 levels, made through the simple interface.
struct shape {
  int nr, nc;
};
constexpr int levels_of[2] = {3, 1};

int create(const std::string &path, shape s, int mode) {
  const char names[2][10] = {"th", "rain"};
  const int times[1] = {0}, dates[1] = {99001};
  float proj[K4G_MAX_PROJ_ARGS] = {36.0f, -100.0f, 0.01f, 0.01f};
  float vert[K4G_MAX_VERT_ARGS] = {0.0f, 1.0f};
  return k4gCreate(path.c_str(), 1, 2, s.nr, s.nc, levels_of, names, times, dates, mode,
                   K4G_PROJ_CYLINDRICAL_EQUIDISTANT, proj, K4G_VERT_EQUAL_KM, vert);
}

// Hands over the levels of a grid, each copied into a level buffer of its own that the library
// may change, and keeps the levels it was asked for; gives up at give_up (from 1) when it is set.
struct level_server {
  const grid *values = nullptr;
  int level_values = 0;
  int give_up = 0;
  std::vector<int> asked;
  grid buffer;

  static float *level(void *self, int lev) {
    auto &s = *static_cast<level_server *>(self);
    s.asked.push_back(lev);
    if (lev == s.give_up) return nullptr;
    const auto first = s.values->begin() + (lev - 1) * s.level_values;
    s.buffer.assign(first, first + s.level_values);
    return s.buffer.data();
  }
};

class WriteLevels : public testing::Test {
 protected:
  void TearDown() override {
    if (simple_dataset() != nullptr) capture_stdout([] { k4gClose(); });
  }
  k4g_test::scratch_dir dir_;
};

TEST_F(WriteLevels, WritesTheBytesOfTheWholeGridInEveryMode) {
  const struct {
    const char *what;
    kind k;
  } kinds[] = {{"values, missing values and NaN", kind::varied},
               {"each level a constant", kind::constant_levels},
               {"one constant", kind::one_constant},
               {"only missing values", kind::all_missing},
               {"zeros of both signs", kind::signed_zeros},
               {"infinities of both signs", kind::infinities}};
  // Levels smaller than a write block or a range scan's eight lanes, and levels of more than
  // one block, with values left over by the lanes.
  const shape shapes[] = {{2, 3}, {5, 7}, {130, 141}};
  for (int mode : {1, 2, 4}) {
    for (const shape s : shapes) {
      for (const auto &c : kinds) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << mode << ", " << s.nr << " x " << s.nc << ", " << c.what);
        const grid th = grid_of(c.k, s.nr, s.nc, levels_of[0], 0);
        const grid rain = grid_of(c.k, s.nr, s.nc, levels_of[1], 11);
        const std::string whole = dir_.file("whole.k4g"), levels = dir_.file("levels.k4g");
        ASSERT_EQ(run([&] {
                    return create(whole, s, mode) && k4gWrite(1, 1, th.data()) &&
                           k4gWrite(1, 2, rain.data()) && k4gClose();
                  }),
                  (call_outcome{1, ""}));
        ASSERT_EQ(create(levels, s, mode), 1);
        level_server th_levels{&th, s.nr * s.nc, 0, {}, {}};
        level_server rain_levels{&rain, s.nr * s.nc, 0, {}, {}};
        EXPECT_EQ(run([&] { return k4gWriteLevels(1, 2, &level_server::level, &rain_levels); }),
                  (call_outcome{1, ""}));
        EXPECT_EQ(run([&] { return k4gWriteLevels(1, 1, &level_server::level, &th_levels); }),
                  (call_outcome{1, ""}));
        ASSERT_EQ(run(k4gClose), (call_outcome{1, ""}));
        EXPECT_EQ(th_levels.asked, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(rain_levels.asked, (std::vector<int>{1}));
        EXPECT_TRUE(read_file(levels) == read_file(whole));
      }
    }
  }
}

// A source that gives up ends the grid there: nothing printed, no later level asked for, the
// header's range as it was; the dataset goes on.
TEST_F(WriteLevels, SourceThatGivesUpEndsTheGridQuietly) {
  const shape s{6, 5};
  for (int mode : {1, 2, 4}) {
    for (int give_up : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", gives up at level " << give_up);
      ASSERT_EQ(create(dir_.file("a.k4g"), s, mode), 1);
      const grid th = grid_of(kind::varied, s.nr, s.nc, 3, 4);
      level_server server{&th, s.nr * s.nc, give_up, {}, {}};
      EXPECT_EQ(run([&] { return k4gWriteLevels(1, 1, &level_server::level, &server); }),
                (call_outcome{0, ""}));
      std::vector<int> asked;
      for (int lev = 1; lev <= give_up; ++lev) asked.push_back(lev);
      EXPECT_EQ(server.asked, asked);
      EXPECT_EQ(simple_dataset()->MinVal[0], K4G_MISSING_VALUE);
      EXPECT_EQ(simple_dataset()->MaxVal[0], -K4G_MISSING_VALUE);
      // The grid can be written again, whole, and the dataset closed.
      server.give_up = 0;
      EXPECT_EQ(run([&] { return k4gWriteLevels(1, 1, &level_server::level, &server); }),
                (call_outcome{1, ""}));
      EXPECT_EQ(run(k4gClose), (call_outcome{1, ""}));
    }
  }
}

TEST_F(WriteLevels, RefusesBadNumbersBeforeAskingForALevel) {
  const grid th = grid_of(kind::varied, 4, 4, 3, 0);
  level_server server{&th, 16, 0, {}, {}};
  EXPECT_EQ(run([&] { return k4gWriteLevels(1, 1, &level_server::level, &server); }),
            (call_outcome{0, "Error: must call k4gCreate before k4gWriteLevels\n"}));
  ASSERT_EQ(create(dir_.file("a.k4g"), {4, 4}, 4), 1);
  const struct {
    int time, var;
    const char *line;
  } cases[] = {
      {0, 1, "Error in k4gWriteLevels: bad timestep number: 0\n"},
      {2, 1, "Error in k4gWriteLevels: bad timestep number: 2\n"},
      {1, 0, "Error in k4gWriteLevels: bad variable number: 0\n"},
      {1, 3, "Error in k4gWriteLevels: bad variable number: 3\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run([&] { return k4gWriteLevels(c.time, c.var, &level_server::level, &server); }),
              (call_outcome{0, c.line}));
  }
  EXPECT_TRUE(server.asked.empty());
}

// Seeks and writes that fail anywhere in the record (the values are written before the scales
// with 4-byte floats) fail the grid with the grid writer's messages.
TEST_F(WriteLevels, FailedSystemCallsFailTheGrid) {
  const struct {
    sys_fault::call call;
    int nth, partial;
    bool floats_only;  // a call that only the level-by-level write of floats makes
    const char *line;
  } cases[] = {
      {sys_fault::call::lseek, 1, -1, false, "Error in k4gWriteGrid: seek failed, disk full?\n"},
      {sys_fault::call::lseek, 2, -1, true, "Error in k4gWriteGrid: seek failed, disk full?\n"},
      {sys_fault::call::write, 1, -1, false, "Error in k4gWriteGrid: write failed, disk full?\n"},
      {sys_fault::call::write, 2, 3, false, "Error in k4gWriteGrid: write failed, disk full?\n"},
      {sys_fault::call::write, 3, 0, false, "Error in k4gWriteGrid: write failed, disk full?\n"},
      {sys_fault::call::write, 4, 10, true, "Error in k4gWriteGrid: write failed, disk full?\n"},
      {sys_fault::call::write, 5, -1, true, "Error in k4gWriteGrid: write failed, disk full?\n"},
  };
  for (int mode : {1, 2, 4}) {
    for (const auto &c : cases) {
      if (c.floats_only && mode != 4) continue;
      SCOPED_TRACE(testing::Message() << "mode " << mode << ": call " << c.nth << " " << c.line);
      ASSERT_EQ(create(dir_.file("a.k4g"), {8, 9}, mode), 1);
      const grid th = grid_of(kind::varied, 8, 9, 3, 2);
      level_server server{&th, 72, 0, {}, {}};
      call_outcome o{};
      {
        sys_fault fail(c.call, c.nth, c.partial);
        o = run([&] { return k4gWriteLevels(1, 1, &level_server::level, &server); });
      }
      EXPECT_EQ(o, (call_outcome{0, c.line}));
      EXPECT_EQ(run(k4gClose), (call_outcome{1, ""}));
    }
  }
}

}  // namespace

// The nimpak reader through k4gOpenFile and the grid readers, and the archive grid numbers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/k4g/legacy_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

using k4g_test::legacy_file;
using k4g_test::legacy_grid;

// Each test gets one record from k4gNewStruct, which every open in the test reuses, and a scratch
// directory; v_ is what the last open returned, and printed_ is what the last open or grid read
// printed.
class Legacy : public ::testing::Test {
 protected:
  Legacy() : record_(k4gNewStruct()) {}
  ~Legacy() override {
    // The file is closed before the record is freed, because drop reads record_->FileDesc.
    drop();
    k4gFreeStruct(record_);
  }

  // Closes what the last open left open, whether it succeeded or not.
  void drop() {
    // A successful open is closed through k4gCloseFile; a failed one may still have left a
    // descriptor in the record, and that descriptor is closed directly so failed opens in a loop
    // give it back.
    if (v_ != nullptr) {
      k4gCloseFile(v_);
    } else if (record_->FileDesc >= 0) {
      close(record_->FileDesc);
    }
    v_ = nullptr;
    // Both are reset so that a later drop, such as the one in the destructor after a test's last
    // open, closes nothing twice.
    record_->FileDesc = -1;
  }

  // Writes the bytes to a file (extended with zero bytes to at least size) and opens it into
  // the test's record; what the open printed is kept in printed_.
  k4gstruct *open_bytes(const std::vector<unsigned char> &bytes, std::uintmax_t size = 0) {
    // Every open first drops the previous one, so a test can open many files in turn with the same
    // record.
    drop();
    // Every open reuses one path; write_bytes_to truncates it, so nothing of a longer earlier file
    // remains.
    const std::string path = dir_.file("old.nimpak");
    k4g_test::write_bytes_to(path, bytes);
    // The added bytes read as zeros; LargestCountsThatFitAreAccepted uses this to give the header
    // a grid area of tens of megabytes without building it.
    if (size > bytes.size()) std::filesystem::resize_file(path, size);
    // Capturing inside the lambda keeps the open's messages out of the log and lets tests compare
    // them exactly, mostly with the empty string.
    printed_ = k4g_test::capture_stdout([&] { v_ = k4gOpenFile(path.c_str(), record_); });
    return v_;
  }
  k4gstruct *open(const legacy_file &d) { return open_bytes(k4g_test::make_legacy(d)); }

  std::vector<float> read_grid(int time, int var) {
    // The buffer is filled with -7 so that values the reader did not write would show; its size
    // follows the record, so a 2 x 3 x 4 grid gets 24 entries.
    std::vector<float> data(static_cast<size_t>(v_->Nr * v_->Nc * v_->Nl[var]), -7.0f);
    int ok = 0;
    // This replaces what the open printed, so a test that needs both must check the open's output
    // first.
    printed_ = k4g_test::capture_stdout([&] { ok = k4gReadGrid(v_, time, var, data.data()); });
    // A failed read returns an empty vector, which tests check with empty() or through the size.
    if (ok != 1) data.clear();
    return data;
  }

  k4g_test::scratch_dir dir_;
  k4gstruct *record_;
  k4gstruct *v_ = nullptr;
  std::string printed_;
};

// Two time steps, three time-table entries and heights for up to five levels; slots and heights
// are written only for ID3/ID4.
legacy_file sized(unsigned id, int nr, int nc, int nl, int numvars) {
  legacy_file d;
  d.id = id;
  d.nr = nr;
  d.nc = nc;
  d.nl = nl;
  d.numvars = numvars;
  d.numtimes = 2;
  d.slots = 3;
  d.heights = {0, 1, 2, 3, 4};
  return d;
}

TEST_F(Legacy, EachVariantHasItsGridLayout) {
  struct layout_case {
    const char *what;
    legacy_file d;
    int first, size;
  };
  // ID1 header: 4 id + 5 counts x 4 + 6 floats x 4 + 300 days and 300 seconds x 4 + 20 names x 4 =
  // 2528 (ID2 has 400 entries and 30 names, 3368). ID3/ID4: 36 fixed bytes, 5 heights (20), 2
  // variables x 16 for name, min and max (32), 3 slots x 4 tables x 4 (48). A grid is its scale
  // pairs plus 10 x 20 x 5 = 1000 bytes, plus 8 archive bytes for ID4; 10 x 11 x 3 = 330 rounds up
  // to 332.
  const layout_case cases[] = {
      {"ID1", sized(K4G_NIMPAK_ID1, 10, 20, 5, 2), 2528, 1008},
      {"ID2", sized(K4G_NIMPAK_ID2, 10, 20, 5, 2), 3368, 1008},
      {"ID3", sized(K4G_NIMPAK_ID3, 10, 20, 5, 2), 36 + 20 + 32 + 48, 1040},
      {"ID4", sized(K4G_NIMPAK_ID4, 10, 20, 5, 2), 36 + 20 + 32 + 48, 1048},
      {"ID1 padded", sized(K4G_NIMPAK_ID1, 10, 11, 3, 1), 2528, 8 + 332},
      {"ID4 padded", sized(K4G_NIMPAK_ID4, 10, 11, 3, 1), 36 + 12 + 16 + 48, 8 + 24 + 332},
  };
  for (const layout_case &c : cases) {
    SCOPED_TRACE(c.what);
    k4gstruct *v = open(c.d);
    ASSERT_NE(v, nullptr) << printed_;
    EXPECT_EQ(printed_, "");
    EXPECT_EQ(v->FileFormat, c.d.id);
    EXPECT_EQ(v->FirstGridPos, c.first);
    // Every variable has the same size here, so the sum is the count times one size.
    for (int var = 0; var < c.d.numvars; ++var) EXPECT_EQ(v->GridSize[var], c.size);
    EXPECT_EQ(v->SumGridSizes, c.d.numvars * c.size);
    // All four variants report CompressMode 1 and the cylindrical equidistant projection, and have
    // no version text.
    EXPECT_EQ(v->CompressMode, 1);
    EXPECT_EQ(v->Projection, K4G_PROJ_CYLINDRICAL_EQUIDISTANT);
    EXPECT_STREQ(v->FileVersion, "");
  }
}

TEST_F(Legacy, OldHeaderFillsTheRecord) {
  legacy_file d;
  d.id = K4G_NIMPAK_ID2;
  d.numvars = 4;
  d.numtimes = 2;
  d.nr = 3;
  d.nc = 2;
  d.nl = 5;
  d.north = 50, d.west = -110, d.latinc = 0.5f, d.loninc = 0.25f;
  d.top = 10, d.hgtinc = 1;
  // Day 36525 becomes 1 and the day before it becomes 99365, so each count turns into a stamp of
  // two-digit year and day of year.
  d.days = {36525, 36524};
  // 45296 seconds are 12 h 34 min 56 s, which reads back as 123456.
  d.seconds = {45296, 0};
  // Trailing blanks and NULs are cut, but an all-blank name keeps one blank and a full name keeps
  // all four bytes.
  d.names = {"T   ", std::string("QV\0\0", 4), "    ", "ABCD"};
  k4gstruct *v = open(d);
  ASSERT_NE(v, nullptr) << printed_;
  EXPECT_EQ(v->NumTimes, 2);
  EXPECT_EQ(v->NumVars, 4);
  EXPECT_EQ(v->Nr, 3);
  EXPECT_EQ(v->Nc, 2);
  for (int var = 0; var < 4; ++var) {
    EXPECT_EQ(v->Nl[var], 5);
    EXPECT_EQ(v->LowLev[var], 0);
  }
  // Entries past NumVars stay at zero levels.
  EXPECT_EQ(v->Nl[4], 0);
  const float proj[] = {50, -110, 0.5f, 0.25f};
  // ProjArgs holds north, west, the latitude step and the longitude step, as written.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v->ProjArgs[i], proj[i]);
  EXPECT_EQ(v->VerticalSystem, K4G_VERT_EQUAL_KM);
  // ID1/ID2 store the top height: the bottom is top - (nl - 1) x hgtinc = 10 - 4 x 1 = 6, and the
  // spacing is hgtinc.
  EXPECT_EQ(v->VertArgs[0], 6.0f);
  EXPECT_EQ(v->VertArgs[1], 1.0f);
  EXPECT_EQ(v->DateStamp[0], 1);
  EXPECT_EQ(v->DateStamp[1], 99365);
  EXPECT_EQ(v->TimeStamp[0], 123456);
  EXPECT_EQ(v->TimeStamp[1], 0);
  EXPECT_STREQ(v->VarName[0], "T");
  EXPECT_STREQ(v->VarName[1], "QV");
  EXPECT_STREQ(v->VarName[2], " ");
  EXPECT_STREQ(v->VarName[3], "ABCD");
}

TEST_F(Legacy, OldHeaderPassBuildsTheValueRange) {
  legacy_file d;
  d.numvars = 2;
  d.numtimes = 2;
  legacy_grid g;
  g.a = {2}, g.b = {10};  // codes -125..125 stand for -67.5 .. 57.5
  legacy_grid wide;
  wide.a = {1}, wide.b = {0};  // -125 .. 125
  legacy_grid narrow;
  narrow.a = {10}, narrow.b = {0};  // -12.5 .. 12.5
  // The grids are time-major, so var 0 gets g and wide and var 1 gets narrow twice; a variable's
  // range spans every code of its grids, -(b + 125) / a to (125 - b) / a, and g's range lies
  // inside wide's.
  d.grids = {g, narrow, wide, narrow};
  k4gstruct *v = open(d);
  ASSERT_NE(v, nullptr) << printed_;
  EXPECT_EQ(v->MinVal[0], -125.0f);
  EXPECT_EQ(v->MaxVal[0], 125.0f);
  EXPECT_EQ(v->MinVal[1], -12.5f);
  EXPECT_EQ(v->MaxVal[1], 12.5f);

  // On its own, g sets the range: -(10 + 125) / 2 = -67.5 and (125 - 10) / 2 = 57.5.
  d.numtimes = 1;
  d.numvars = 1;
  d.grids = {g};
  v = open(d);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->MinVal[0], -67.5f);
  EXPECT_EQ(v->MaxVal[0], 57.5f);
}

TEST_F(Legacy, OldHeaderWithoutGridsKeepsTheStartingRange) {
  legacy_file d;
  d.numtimes = 0;
  d.with_grids = false;
  k4gstruct *v = open(d);
  ASSERT_NE(v, nullptr) << printed_;
  // With no grid to scan, the starting values stay, and the minimum is above the maximum.
  EXPECT_EQ(v->MinVal[0], 999999.875f);
  EXPECT_EQ(v->MaxVal[0], -999999.875f);
}

// Two time steps but three time-table entries; NewHeaderFillsTheRecord reads TimeStamp[2] and
// DateStamp[2] from the third entry, past NumTimes.
legacy_file new_kind(unsigned id) {
  legacy_file d;
  d.id = id;
  d.slots = 3;
  d.numvars = 2;
  d.numtimes = 2;
  d.nr = 2;
  d.nc = 3;
  d.nl = 4;
  d.latinc = 0.5f, d.loninc = 0.75f;
  d.north = 45, d.west = -120;
  d.heights = {0, 1, 2, 3};
  d.names = {"TEMP    ", "ABCDEFGH"};
  d.minval = {-40, 0};
  d.maxval = {30, 20};
  d.seconds = {45296, 3600, 7200};
  d.days = {36525, 36526, 36527};
  return d;
}

TEST_F(Legacy, NewHeaderFillsTheRecord) {
  for (unsigned id : {K4G_NIMPAK_ID3, K4G_NIMPAK_ID4}) {
    SCOPED_TRACE(id);
    k4gstruct *v = open(new_kind(id));
    ASSERT_NE(v, nullptr) << printed_;
    EXPECT_EQ(printed_, "");
    EXPECT_EQ(v->NumVars, 2);
    EXPECT_EQ(v->NumTimes, 2);
    EXPECT_EQ(v->Nr, 2);
    EXPECT_EQ(v->Nc, 3);
    EXPECT_EQ(v->Nl[0], 4);
    EXPECT_EQ(v->Nl[1], 4);
    EXPECT_EQ(v->ProjArgs[0], 45.0f);
    EXPECT_EQ(v->ProjArgs[1], -120.0f);
    EXPECT_EQ(v->ProjArgs[2], 0.5f);
    EXPECT_EQ(v->ProjArgs[3], 0.75f);
    // The 8-byte names lose trailing blanks; a full one keeps all eight bytes, so it is compared
    // as a std::string.
    EXPECT_STREQ(v->VarName[0], "TEMP");
    EXPECT_EQ(std::string(v->VarName[1]), "ABCDEFGH");
    EXPECT_EQ(v->MinVal[0], -40.0f);
    EXPECT_EQ(v->MaxVal[1], 20.0f);
    // The time table comes before the date table here, the other way round from ID1 and ID2.
    EXPECT_EQ(v->TimeStamp[0], 123456);
    // 7200 seconds are 02:00:00, read as 20000; days 36525 and 36527 give 1 and 3.
    EXPECT_EQ(v->TimeStamp[2], 20000);
    EXPECT_EQ(v->DateStamp[0], 1);
    EXPECT_EQ(v->DateStamp[2], 3);
    EXPECT_EQ(v->VerticalSystem, K4G_VERT_EQUAL_KM);
    // Heights 0, 1, 2, 3 are evenly spaced, so only the bottom and the spacing are kept.
    EXPECT_EQ(v->VertArgs[0], 0.0f);
    EXPECT_EQ(v->VertArgs[1], 1.0f);
  }
}

TEST_F(Legacy, NewHeaderTellsEqualFromUnequalHeights) {
  struct heights_case {
    std::vector<float> heights;
    int system;
    std::vector<float> args;
  };
  // Equal steps give EQUAL_KM with the bottom and the step (1.5 and 4 give a step of 2.5); 0, 1,
  // 3, 4 has steps 1, 2, 1, so every height is kept under UNEQUAL_KM.
  const heights_case cases[] = {
      {{0, 1, 2, 3}, K4G_VERT_EQUAL_KM, {0, 1}},
      {{0, 1, 3, 4}, K4G_VERT_UNEQUAL_KM, {0, 1, 3, 4}},
      {{2, 2.5f, 3, 3.25f}, K4G_VERT_UNEQUAL_KM, {2, 2.5f, 3, 3.25f}},
      {{1.5f, 4}, K4G_VERT_EQUAL_KM, {1.5f, 2.5f}},
      {{7}, K4G_VERT_EQUAL_KM, {7, 0}},  // one level: no spacing in the file
      // 0.3f - 0.2f is not 0.2f - 0.1f: the spacing is compared exactly, without tolerance.
      {{0.1f, 0.2f, 0.3f, 0.4f}, K4G_VERT_UNEQUAL_KM, {0.1f, 0.2f, 0.3f, 0.4f}},
  };
  for (const heights_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.heights));
    legacy_file d = new_kind(K4G_NIMPAK_ID3);
    d.heights = c.heights;
    // nl follows the heights, so the header holds exactly as many heights as levels.
    d.nl = static_cast<int>(c.heights.size());
    k4gstruct *v = open(d);
    ASSERT_NE(v, nullptr) << printed_;
    EXPECT_EQ(v->VerticalSystem, c.system);
    for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(v->VertArgs[i], c.args[i]) << i;
  }
}

TEST_F(Legacy, OldGridBecomesOneByteCodes) {
  legacy_file d;
  d.nl = 2;
  legacy_grid g;
  g.a = {2}, g.b = {10};
  // With a = 2 and b = 10, each byte s stands for (s - b) / a, so 12 is 1, -10 is -10 and 20 is 5;
  // 127 marks a missing value.
  g.data = {12, -10, 127, 10, -128, 0, 20, 11};
  d.grids = {g};
  k4gstruct *v = open(d);
  ASSERT_NE(v, nullptr) << printed_;

  float ga[K4G_MAX_LEVELS], gb[K4G_MAX_LEVELS];
  unsigned char codes[8];
  // The compressed reader hands back codes and one ga, gb pair per level; ID1 has one pair in the
  // file, so both levels get it.
  ASSERT_EQ(k4gReadCompressedGrid(v, 0, 0, ga, gb, codes), 1);
  for (int lev = 0; lev < 2; ++lev) {
    EXPECT_EQ(ga[lev], 0.5f);
    // ga = 1 / a = 0.5 and gb = -(b + 128) / a = -138 / 2 = -69, so code x ga + gb gives the
    // value: 140 x 0.5 - 69 = 1.
    EXPECT_EQ(gb[lev], -69.0f);
  }
  // Each code is the stored byte plus 128: 12 becomes 140, -128 becomes 0 and 127 becomes 255.
  const unsigned char expected_codes[] = {140, 118, 255, 138, 0, 128, 148, 139};
  EXPECT_EQ(std::vector<unsigned char>(codes, codes + 8),
            std::vector<unsigned char>(expected_codes, expected_codes + 8));

  const std::vector<float> values = read_grid(0, 0);
  ASSERT_EQ(values.size(), 8u) << printed_;
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], -10.0f);
  EXPECT_EQ(values[2], K4G_MISSING_VALUE);
  EXPECT_EQ(values[3], 5.0e-7f);  // 0 comes back as ga x 1e-6
  // Code 0 gives 0 x 0.5 - 69.
  EXPECT_EQ(values[4], -69.0f);
  EXPECT_EQ(values[6], 5.0f);
  EXPECT_EQ(values[7], 0.5f);
}

TEST_F(Legacy, ZeroScaleDecodesToZero) {
  legacy_file d;
  legacy_grid g;
  // A zero scale has no 1 / a; the reader gives 0 for every byte except the missing marker 127.
  g.a = {0}, g.b = {3};
  g.data = {5, -100, 127, 0};
  d.grids = {g};
  ASSERT_NE(open(d), nullptr) << printed_;
  EXPECT_EQ(read_grid(0, 0), (std::vector<float>{0, 0, K4G_MISSING_VALUE, 0}));
}

TEST_F(Legacy, NewGridsUseOnePairPerLevel) {
  for (unsigned id : {K4G_NIMPAK_ID3, K4G_NIMPAK_ID4}) {
    SCOPED_TRACE(id);
    legacy_file d = new_kind(id);
    d.nr = 2, d.nc = 2, d.nl = 2;
    d.heights = {0, 1};
    legacy_grid first;  // grid (time 0, var 0) stays the default
    legacy_grid g;
    g.a = {2, 0.5f}, g.b = {10, -4};
    // Level 0 (the first four bytes) uses a = 2 and b = 10, level 1 uses a = 0.5 and b = -4: 0
    // gives (0 + 4) / 0.5 = 8, -128 gives -248 and 126 gives 260.
    g.data = {12, 127, -10, 10, 0, 1, -128, 126};
    // Index 3 is time 1, var 1, because the grids are time-major with two variables.
    d.grids = {first, first, first, g};  // (time 1, var 1)
    ASSERT_NE(open(d), nullptr) << printed_;
    const std::vector<float> values = read_grid(1, 1);
    ASSERT_EQ(values.size(), 8u) << printed_;
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], K4G_MISSING_VALUE);
    EXPECT_EQ(values[2], -10.0f);
    EXPECT_EQ(values[3], 5.0e-7f);
    EXPECT_EQ(values[4], 8.0f);
    EXPECT_EQ(values[5], 10.0f);
    EXPECT_EQ(values[6], -248.0f);
    EXPECT_EQ(values[7], 260.0f);
  }
}

// The scales are chosen so that doing any of these steps in the other precision gives another
// float (shown in the comments).
TEST_F(Legacy, DerivedValuesKeepTheirPrecision) {
  legacy_file d;
  d.nl = 10;
  // Ten levels put the bottom at 5 - 9 x 0.34.
  d.top = 5, d.hgtinc = 0.34f;
  legacy_grid g;
  g.a = {0.07f}, g.b = {4.4f};
  d.grids = {g};
  k4gstruct *v = open(d);
  ASSERT_NE(v, nullptr) << printed_;
  // 5 - 9 x 0.34 with the product rounded to single first (in double: 1.93999994).
  EXPECT_EQ(v->VertArgs[0], 1.94000006f);
  EXPECT_EQ(v->VertArgs[1], 0.34f);
  // -(b + 125) / a and (125 - b) / a in double (in single: -1848.57129 and 1722.85706).
  EXPECT_EQ(v->MinVal[0], -1848.57141f);
  EXPECT_EQ(v->MaxVal[0], 1722.85718f);

  float ga[K4G_MAX_LEVELS], gb[K4G_MAX_LEVELS];
  std::vector<unsigned char> codes(40);
  ASSERT_EQ(k4gReadCompressedGrid(v, 0, 0, ga, gb, codes.data()), 1);
  for (int lev = 0; lev < 10; ++lev) {
    SCOPED_TRACE(lev);
    EXPECT_EQ(ga[lev], 14.2857141f);  // 1 / a
    // (b + 128) / -a in double (in single: -1891.42847).
    EXPECT_EQ(gb[lev], -1891.42859f);
  }
}

// A file of every variant with counts that all differ, read back grid by grid and value by
// value. Scales are powers of two, so every value is exact: (s - b) / a of its stored byte s.
TEST_F(Legacy, EveryVariantReadsBackValueByValue) {
  // Twelve values per grid, six per level, and in ID3/ID4 one scale pair per level.
  constexpr int times = 3, vars = 2, nr = 2, nc = 3, nl = 2, points = nr * nc * nl;
  for (unsigned id : {K4G_NIMPAK_ID1, K4G_NIMPAK_ID2, K4G_NIMPAK_ID3, K4G_NIMPAK_ID4}) {
    SCOPED_TRACE(id);
    // ID1 and ID2 write only the first pair of each grid, so only g.a[0] and g.b[0] apply.
    const bool one_pair = id == K4G_NIMPAK_ID1 || id == K4G_NIMPAK_ID2;
    legacy_file d;
    d.id = id;
    d.slots = 4, d.numtimes = times, d.numvars = vars, d.nr = nr, d.nc = nc, d.nl = nl;
    d.heights = {1, 3};
    d.names = {"U", "V"};
    // k counts grids in file order, k = time x vars + var.
    for (int k = 0; k < times * vars; ++k) {
      legacy_grid g;
      // Each grid gets its own archive numbers, small enough to come back unchanged; only ID4
      // writes them.
      g.archive_file = 100 + k, g.archive_grid = -200 - k;
      // Powers of two from 1/8 to 8 keep every quotient exact.
      g.a = {std::ldexp(1.0f, k - 2), std::ldexp(1.0f, 2 - k)};
      g.b = {static_cast<float>(3 * k - 7), static_cast<float>(5 - k)};
      for (int i = 0; i < points; ++i) {
        // For k = 0..5 and i = 0..11, s runs from -100 to 99, so only byte k is 127, the missing
        // marker.
        int s = i == k ? 127 : 20 * k + 9 * i - 100;  // one missing value per grid
        // Level i / 6 picks the pair, because the data is laid out level by level.
        const size_t pair = one_pair ? 0 : static_cast<size_t>(i / (nr * nc));
        // A byte equal to b would decode to 0, which the reader returns as ga x 1e-6 (see
        // OldGridBecomesOneByteCodes); moving it up by one avoids that and stays below 127.
        if (static_cast<float>(s) == g.b[pair]) ++s;  // no value of exactly 0
        g.data.push_back(static_cast<signed char>(s));
      }
      d.grids.push_back(g);
    }
    k4gstruct *v = open(d);
    ASSERT_NE(v, nullptr) << printed_;
    EXPECT_EQ(printed_, "");
    EXPECT_EQ(v->NumTimes, times);
    EXPECT_EQ(v->NumVars, vars);
    EXPECT_EQ(v->Nr, nr);
    EXPECT_EQ(v->Nc, nc);
    EXPECT_EQ(v->Nl[0], nl);
    EXPECT_EQ(v->Nl[1], nl);
    // In the reverse order of the file, so that no grid is reached by the position left behind.
    for (int k = times * vars - 1; k >= 0; --k) {
      SCOPED_TRACE(k);
      const legacy_grid &g = d.grids[static_cast<size_t>(k)];
      std::vector<float> want;
      for (int i = 0; i < points; ++i) {
        const size_t pair = one_pair ? 0 : static_cast<size_t>(i / (nr * nc));
        const int s = g.data[static_cast<size_t>(i)];
        want.push_back(s == 127 ? K4G_MISSING_VALUE
                                : (static_cast<float>(s) - g.b[pair]) / g.a[pair]);
      }
      // k / vars and k % vars undo the time-major index.
      EXPECT_EQ(read_grid(k / vars, k % vars), want) << printed_;
      int file = 0, grid = 0;
      ASSERT_EQ(k4gGetTarselgrid(v, k / vars, k % vars, &file, &grid), 1);
      // The older variants carry no archive numbers, so the record keeps zero.
      EXPECT_EQ(file, id == K4G_NIMPAK_ID4 ? g.archive_file : 0);
      EXPECT_EQ(grid, id == K4G_NIMPAK_ID4 ? g.archive_grid : 0);
    }
  }
}

TEST_F(Legacy, ArchiveNumbersArriveWithTheGrids) {
  legacy_file d = new_kind(K4G_NIMPAK_ID4);
  std::vector<legacy_grid> grids(4);
  // 70000 needs more than 16 bits; only its low 16 bits, 70000 - 65536 = 4464, are kept.
  grids[1].archive_file = 70000, grids[1].archive_grid = -1;
  grids[2].archive_file = 12, grids[2].archive_grid = 34;
  d.grids = grids;
  k4gstruct *v = open(d);
  ASSERT_NE(v, nullptr) << printed_;
  int file = -5, grid = -5;
  ASSERT_EQ(k4gGetTarselgrid(v, 0, 1, &file, &grid), 1);
  EXPECT_EQ(file, 0);  // nothing until the grid is read
  EXPECT_EQ(grid, 0);

  ASSERT_FALSE(read_grid(0, 1).empty()) << printed_;
  // Reading another grid leaves the numbers of grid (0, 1) in place.
  ASSERT_FALSE(read_grid(1, 0).empty()) << printed_;
  ASSERT_EQ(k4gGetTarselgrid(v, 0, 1, &file, &grid), 1);
  EXPECT_EQ(file, 4464);
  EXPECT_EQ(grid, -1);
  ASSERT_EQ(k4gGetTarselgrid(v, 1, 0, &file, &grid), 1);
  EXPECT_EQ(file, 12);
  EXPECT_EQ(grid, 34);
}

TEST_F(Legacy, GridsOfTheOlderVariantsHaveNoArchiveNumbers) {
  legacy_file d = new_kind(K4G_NIMPAK_ID3);
  k4gstruct *v = open(d);
  ASSERT_NE(v, nullptr) << printed_;
  // A marker value; the test checks that reading an ID3 grid leaves it as it was.
  v->TarselFile[0][0] = 9;
  ASSERT_FALSE(read_grid(0, 0).empty()) << printed_;
  EXPECT_EQ(v->TarselFile[0][0], 9);
}

struct bad_case {
  const char *what;
  legacy_file d;
  const char *line;
};

legacy_file with(unsigned id, void (*change)(legacy_file &)) {
  // The older kinds start from the default description and ID3/ID4 from new_kind, so each case
  // differs from a valid file only in what change sets.
  legacy_file d = id == K4G_NIMPAK_ID1 || id == K4G_NIMPAK_ID2 ? legacy_file{} : new_kind(id);
  d.id = id;
  change(d);
  return d;
}

// Only the older variants state that every variable starts at the lowest level.
TEST_F(Legacy, OnlyTheOlderVariantsSetTheLowestLevel) {
  for (unsigned id : {K4G_NIMPAK_ID1, K4G_NIMPAK_ID2, K4G_NIMPAK_ID3, K4G_NIMPAK_ID4}) {
    SCOPED_TRACE(id);
    const std::string path = dir_.file("update.nimpak");
    k4g_test::write_bytes_to(path, k4g_test::make_legacy(with(id, [](legacy_file &) {})));
    k4gstruct v;
    k4gInitStruct(&v);
    // A marker: ID1/ID2 overwrite it with 0, ID3/ID4 leave it.
    v.LowLev[0] = 3;
    k4gstruct *got = nullptr;
    // k4gUpdateFile fills the given record in place, returns it and prints nothing for a valid
    // file.
    EXPECT_EQ(k4g_test::capture_stdout([&] { got = k4gUpdateFile(path.c_str(), &v); }), "");
    ASSERT_EQ(got, &v);
    EXPECT_EQ(v.LowLev[0], id == K4G_NIMPAK_ID3 || id == K4G_NIMPAK_ID4 ? 3 : 0);
    int closed = -1;
    // Closing prints that nimpak cannot be written, yet returns 0 and still gives up the
    // descriptor.
    EXPECT_EQ(k4g_test::capture_stdout([&] { closed = k4gCloseFile(&v); }),
              "Error: k4g library can't write nimpak format files.\n");
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(v.FileDesc, -1);
  }
}

TEST_F(Legacy, RefusesCountsBeyondTheRecord) {
  // The limits are 100 variables, 400 time steps, 400 time-table entries and 100 levels. In one
  // case rows and columns are both -2, so their product is positive and only the sign check on the
  // rows can refuse it.
  const bad_case cases[] = {
      {"ID1 variables", with(K4G_NIMPAK_ID1, [](legacy_file &d) { d.numvars = 101; }),
       "Error: bad nimpak header: 101 variables (100 is maximum)\n"},
      {"ID2 negative variables", with(K4G_NIMPAK_ID2, [](legacy_file &d) { d.numvars = -1; }),
       "Error: bad nimpak header: -1 variables\n"},
      {"ID1 time steps", with(K4G_NIMPAK_ID1, [](legacy_file &d) { d.numtimes = 401; }),
       "Error: bad nimpak header: 401 time steps (400 is maximum)\n"},
      {"ID1 negative time steps", with(K4G_NIMPAK_ID1, [](legacy_file &d) { d.numtimes = -3; }),
       "Error: bad nimpak header: -3 time steps\n"},
      {"ID1 levels", with(K4G_NIMPAK_ID1, [](legacy_file &d) { d.nl = 101; }),
       "Error: bad nimpak header: 101 levels (100 is maximum)\n"},
      {"ID1 negative rows", with(K4G_NIMPAK_ID1, [](legacy_file &d) { d.nr = -2, d.nc = -2; }),
       "Error: bad nimpak header: -2 rows\n"},
      {"ID3 time table", with(K4G_NIMPAK_ID3, [](legacy_file &d) { d.slots = 401; }),
       "Error: bad nimpak header: 401 time-table entries (400 is maximum)\n"},
      {"ID3 negative time table", with(K4G_NIMPAK_ID3, [](legacy_file &d) { d.slots = -1; }),
       "Error: bad nimpak header: -1 time-table entries\n"},
      {"ID4 time steps", with(K4G_NIMPAK_ID4, [](legacy_file &d) { d.numtimes = 401; }),
       "Error: bad nimpak header: 401 time steps (400 is maximum)\n"},
      {"ID4 levels", with(K4G_NIMPAK_ID4, [](legacy_file &d) { d.nl = 101; }),
       "Error: bad nimpak header: 101 levels (100 is maximum)\n"},
      {"ID3 negative levels", with(K4G_NIMPAK_ID3, [](legacy_file &d) { d.nl = -4; }),
       "Error: bad nimpak header: -4 levels\n"},
      {"ID4 variables", with(K4G_NIMPAK_ID4, [](legacy_file &d) { d.numvars = 1000; }),
       "Error: bad nimpak header: 1000 variables (100 is maximum)\n"},
      {"ID3 negative columns", with(K4G_NIMPAK_ID3, [](legacy_file &d) { d.nc = -1; }),
       "Error: bad nimpak header: -1 columns\n"},
      // 65536 x 65536 points wrap to 0 in 32 bits.
      {"ID1 points overflow",
       with(K4G_NIMPAK_ID1,
            [](legacy_file &d) { d.nr = 65536, d.nc = 65536, d.with_grids = false; }),
       "Error: bad nimpak header: grid area larger than 2^31 bytes\n"},
      // Points near 2^62: multiplied by the levels they would overflow 64 bits.
      {"ID1 rows and columns near INT_MAX",
       with(K4G_NIMPAK_ID1,
            [](legacy_file &d) {
              // with_grids is false so that make_legacy does not try to write these grids; the
              // header alone must be refused.
              d.nr = INT_MAX, d.nc = INT_MAX, d.nl = 100, d.with_grids = false;
            }),
       "Error: bad nimpak header: grid area larger than 2^31 bytes\n"},
      {"ID3 rows and columns near INT_MAX",
       with(K4G_NIMPAK_ID3,
            [](legacy_file &d) {
              // 2147483647 x 2147483646 x 3 points.
              d.nr = INT_MAX, d.nc = INT_MAX - 1, d.nl = 3, d.with_grids = false;
            }),
       "Error: bad nimpak header: grid area larger than 2^31 bytes\n"},
      {"ID4 area overflow",
       with(K4G_NIMPAK_ID4,
            [](legacy_file &d) {
              // One grid is 8 + 100 x 8 + 400 x 400 x 100 = 16,000,808 bytes; 100 variables over
              // 400 steps go far past 2^31.
              d.numtimes = 400, d.slots = 400, d.numvars = 100, d.nr = 400, d.nc = 400;
              d.nl = 100, d.with_grids = false;
            }),
       "Error: bad nimpak header: grid area larger than 2^31 bytes\n"},
      {"ID3 one step too large",
       with(K4G_NIMPAK_ID3,
            [](legacy_file &d) {
              // Even with no time steps, one step is checked: 100 variables of 16 + 4000 x 4000 x
              // 2 bytes make 3,200,001,600, above 2^31 = 2,147,483,648.
              d.numtimes = 0, d.numvars = 100, d.nr = 4000, d.nc = 4000, d.nl = 2;
              d.with_grids = false;
            }),
       "Error: bad nimpak header: grid area larger than 2^31 bytes\n"},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.what);
    // A plain record on the stack rather than the fixture's, so each failing open starts from
    // k4gInitStruct.
    k4gstruct v;
    k4gInitStruct(&v);
    const std::string path = dir_.file("bad.nimpak");
    k4g_test::write_bytes_to(path, k4g_test::make_legacy(c.d));
    k4gstruct *got = nullptr;
    const std::string out = k4g_test::capture_stdout([&] { got = k4gOpenFile(path.c_str(), &v); });
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(out, c.line);
    // Nothing of the bad counts reaches the record.
    EXPECT_GE(v.NumVars, 0);
    EXPECT_LE(v.NumVars, K4G_MAX_VARIABLES);
    EXPECT_GE(v.NumTimes, 0);
    EXPECT_LE(v.NumTimes, K4G_MAX_TIMES);
    // The open may fail after the file was opened, leaving the descriptor in the record.
    if (v.FileDesc >= 0) close(v.FileDesc);
  }
}

TEST_F(Legacy, LargestCountsThatFitAreAccepted) {
  legacy_file d = new_kind(K4G_NIMPAK_ID4);
  // The largest accepted counts; 2 x 2 points keep each grid small.
  d.slots = 400, d.numtimes = 400, d.numvars = 100, d.nl = 100, d.nr = 2, d.nc = 2;
  d.heights.assign(100, 0);
  for (size_t i = 0; i < 100; ++i) d.heights[i] = static_cast<float>(i);
  d.with_grids = false;
  // 36 + 100 heights x 4 + 100 variables x 16 + 400 slots x 16 = 8436.
  const int first = 36 + 400 + 1600 + 6400;
  // 8 archive bytes + 100 levels x 8 for the pairs + 2 x 2 x 100 data bytes = 1208.
  const int grid = 8 + 800 + 400;
  // The grid area reads as zero bytes: scale 0, so every value decodes to 0.
  k4gstruct *v = open_bytes(k4g_test::make_legacy(d), first + 400u * 100u * grid);
  ASSERT_NE(v, nullptr) << printed_;
  EXPECT_EQ(v->FirstGridPos, first);
  EXPECT_EQ(v->GridSize[99], grid);
  EXPECT_EQ(v->SumGridSizes, 100 * grid);
  EXPECT_EQ(v->VerticalSystem, K4G_VERT_EQUAL_KM);
  // The last grid, 400 x 100 - 1 records in, is read from the zero bytes at the end.
  EXPECT_EQ(read_grid(399, 99), std::vector<float>(400, 0.0f)) << printed_;
}

// Every cut inside the header must fail cleanly: short reads in the header are detected.
TEST_F(Legacy, HeaderCutShortFailsToOpen) {
  for (unsigned id : {K4G_NIMPAK_ID1, K4G_NIMPAK_ID2, K4G_NIMPAK_ID3, K4G_NIMPAK_ID4}) {
    // Without time steps or grids the header is the whole file, so every cut falls inside it.
    legacy_file d = with(id, [](legacy_file &x) { x.with_grids = false, x.numtimes = 0; });
    const std::vector<unsigned char> whole = k4g_test::make_legacy(d);
    // Every length through the counts, then a stride that lands at every offset modulo 4.
    for (size_t len = 8; len < whole.size(); len += len < 64 ? 1 : 13) {
      SCOPED_TRACE(::testing::Message() << id << " cut at " << len);
      const auto end = whole.begin() + static_cast<std::ptrdiff_t>(len);
      // ASSERT stops at the first length that opens or prints something else.
      ASSERT_EQ(open_bytes(std::vector<unsigned char>(whole.begin(), end)), nullptr);
      ASSERT_EQ(printed_, "Error:  Unexpected end of file, file may be corrupted.\n");
    }
    // One byte short also fails, and the whole header opens, so the cuts above were made against a
    // reader that works.
    ASSERT_EQ(open_bytes(std::vector<unsigned char>(whole.begin(), whole.end() - 1)), nullptr);
    ASSERT_NE(open_bytes(whole), nullptr) << printed_;
  }
}

TEST_F(Legacy, OldGridAreaShorterThanTheHeaderClaimsFailsToOpen) {
  legacy_file d;
  // Each grid is 8 + 12 = 20 bytes, 80 in all.
  d.numtimes = 2, d.numvars = 2, d.nr = 3, d.nc = 3;  // 9 data bytes, padded to 12
  const std::vector<unsigned char> whole = k4g_test::make_legacy(d);
  auto cut = [&](size_t n) {
    return std::vector<unsigned char>(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(n));
  };
  // The older variants take the value range from every grid at open, so a missing data byte fails
  // already there: a cut of 4 removes the last data byte, and a cut of 79 leaves one byte of the
  // grid area.
  for (size_t n : std::initializer_list<size_t>{4, 20, 50, 79}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(open_bytes(cut(n)), nullptr);
    EXPECT_EQ(printed_, "Error:  Unexpected end of file, file may be corrupted.\n");
  }
  // Only unused padding of the last grid is missing: every value is there.
  for (size_t n : std::initializer_list<size_t>{1, 3}) {
    SCOPED_TRACE(n);
    ASSERT_NE(open_bytes(cut(n)), nullptr) << printed_;
    // A cut of 1 or 3 leaves at least 9 of the last grid's 12 bytes, all of its data, and all 9
    // values read back.
    EXPECT_EQ(read_grid(1, 1).size(), 9u) << printed_;
  }
}

TEST_F(Legacy, NewGridAreaShorterThanTheHeaderClaimsFailsToRead) {
  const std::vector<unsigned char> whole = k4g_test::make_legacy(new_kind(K4G_NIMPAK_ID4));
  // 24 data bytes per grid: one byte short, then the scale arrays short too.
  for (std::ptrdiff_t n : {1, 25}) {
    SCOPED_TRACE(n);
    // The open succeeds even though the grid area is cut; the loss shows only when the short grid
    // is read.
    ASSERT_NE(open_bytes(std::vector<unsigned char>(whole.begin(), whole.end() - n)), nullptr)
        << printed_;
    // Grid (1, 0) lies before the cut and reads whole.
    EXPECT_EQ(read_grid(1, 0).size(), 24u) << printed_;
    std::vector<float> data(24, 3.0f);
    int got = -1;
    EXPECT_EQ(k4g_test::capture_stdout([&] { got = k4gReadGrid(v_, 1, 1, data.data()); }),
              "Error in k4gReadCompressedGrid: read failed, bad file?\n");
    EXPECT_EQ(got, 0);
    // A failed read leaves the caller's buffer as it was.
    EXPECT_EQ(data, std::vector<float>(24, 3.0f));
  }
}

// A record changed after it was read cannot lead the grid reader past the scale arrays or into
// sizes that wrap; the refusal says why.
TEST_F(Legacy, ChangedRecordIsRefusedWithAReason) {
  struct change_case {
    void (*change)(k4gstruct &);
    const char *line;
  };
  // 101 levels would pass the scale arrays of K4G_MAX_LEVELS; 65536 x 65536 wraps to 0 in 32 bits,
  // and the cube of INT_MAX wraps further.
  const change_case cases[] = {
      {[](k4gstruct &v) { v.Nl[0] = K4G_MAX_LEVELS + 1; },
       "Error in k4gReadCompressedGrid: bad grid size (2 x 2 x 101)\n"},
      {[](k4gstruct &v) { v.Nl[0] = -1; },
       "Error in k4gReadCompressedGrid: bad grid size (2 x 2 x -1)\n"},
      {[](k4gstruct &v) { v.Nr = -2; },
       "Error in k4gReadCompressedGrid: bad grid size (-2 x 2 x 1)\n"},
      {[](k4gstruct &v) { v.Nr = v.Nc = 65536; },
       "Error in k4gReadCompressedGrid: bad grid size (65536 x 65536 x 1)\n"},
      {[](k4gstruct &v) { v.Nr = v.Nc = v.Nl[0] = INT_MAX; },
       "Error in k4gReadCompressedGrid: bad grid size (2147483647 x 2147483647 x 2147483647)\n"},
  };
  for (const change_case &c : cases) {
    SCOPED_TRACE(c.line);
    k4gstruct *v = open(new_kind(K4G_NIMPAK_ID4));
    ASSERT_NE(v, nullptr) << printed_;
    // Each case starts from a 2 x 2 x 1 grid that fits codes[4], so only the field the case
    // changes is bad.
    v->Nl[0] = 1;
    v->Nr = v->Nc = 2;
    c.change(*v);
    float ga[K4G_MAX_LEVELS], gb[K4G_MAX_LEVELS];
    unsigned char codes[4];
    int got = -1;
    EXPECT_EQ(
        k4g_test::capture_stdout([&] { got = k4gReadCompressedGrid(v, 0, 0, ga, gb, codes); }),
        c.line);
    EXPECT_EQ(got, 0);
  }
}

// A record from k4gInitStruct with its counts set is enough; no file is needed.
TEST(LegacyArchiveNumbers, SetAndGetKeepTheLow16Bits) {
  k4gstruct v;
  k4gInitStruct(&v);
  v.NumTimes = 3;
  v.NumVars = 2;
  struct set_case {
    int time, var, file, grid, want_file, want_grid;
  };
  // Numbers keep their low 16 bits as a signed value: 70000 - 65536 = 4464, 32768 wraps to -32768,
  // -32769 to 32767, and 65536 and -65536 to 0.
  const set_case cases[] = {
      {0, 0, 70000, 1, 4464, 1},
      {2, 1, -1, 32767, -1, 32767},
      {1, 0, 32768, -32769, -32768, 32767},
      {2, 0, 65536, -65536, 0, 0},
  };
  for (const set_case &c : cases) {
    ASSERT_EQ(k4gSetTarselgrid(&v, c.time, c.var, c.file, c.grid), 1);
    int file = 0, grid = 0;
    ASSERT_EQ(k4gGetTarselgrid(&v, c.time, c.var, &file, &grid), 1);
    EXPECT_EQ(file, c.want_file) << c.file;
    EXPECT_EQ(grid, c.want_grid) << c.grid;
  }
}

TEST(LegacyArchiveNumbers, BadIndexesAreRefused) {
  k4gstruct v;
  k4gInitStruct(&v);
  v.NumTimes = 3;
  v.NumVars = 2;
  struct index_case {
    int time, var;
    const char *get_line, *set_line;
  };
  // Time is checked before var, so (-1, 9) names only the time.
  const index_case cases[] = {
      {3, 0, "Bad time argument to k4gGetTarselgrid: 3\n",
       "Bad time argument to k4gSetTarselgrid: 3\n"},
      {-1, 0, "Bad time argument to k4gGetTarselgrid: -1\n",
       "Bad time argument to k4gSetTarselgrid: -1\n"},
      {0, -1, "Bad var argument to k4gGetTarselgrid: -1\n",
       "Bad var argument to k4gSetTarselgrid: -1\n"},
      {0, 2, "Bad var argument to k4gGetTarselgrid: 2\n",
       "Bad var argument to k4gSetTarselgrid: 2\n"},
      {-1, 9, "Bad time argument to k4gGetTarselgrid: -1\n",
       "Bad time argument to k4gSetTarselgrid: -1\n"},
  };
  // A copy that shows afterwards that no refused call changed any byte of the record.
  const k4gstruct before = v;
  for (const index_case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.time << "," << c.var);
    int file = 77, grid = 78, got = -1;
    EXPECT_EQ(
        k4g_test::capture_stdout([&] { got = k4gGetTarselgrid(&v, c.time, c.var, &file, &grid); }),
        c.get_line);
    EXPECT_EQ(got, 0);
    // A refused get leaves the outputs as they were.
    EXPECT_EQ(file, 77);
    EXPECT_EQ(k4g_test::capture_stdout([&] { got = k4gSetTarselgrid(&v, c.time, c.var, 1, 2); }),
              c.set_line);
    EXPECT_EQ(got, 0);
  }
  EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0);
}

TEST(LegacyArchiveNumbers, CountsBeyondTheRecordDoNotWidenTheTables) {
  k4gstruct v;
  k4gInitStruct(&v);
  v.NumTimes = 1000;
  v.NumVars = 1000;
  // The bound is the table size, 400 times by 100 variables, not NumTimes or NumVars.
  EXPECT_EQ(k4g_test::capture_stdout([&] { EXPECT_EQ(k4gSetTarselgrid(&v, 400, 0, 1, 1), 0); }),
            "Bad time argument to k4gSetTarselgrid: 400\n");
  EXPECT_EQ(k4g_test::capture_stdout([&] { EXPECT_EQ(k4gSetTarselgrid(&v, 0, 100, 1, 1), 0); }),
            "Bad var argument to k4gSetTarselgrid: 100\n");
  // Time 399, var 99 is the last entry of the table.
  EXPECT_EQ(k4gSetTarselgrid(&v, 399, 99, 5, 6), 1);
  EXPECT_EQ(v.TarselFile[399][99], 5);
}

}  // namespace

/*
 * Tests of the C grid layer: a record is created as a file, grids are written plain or as
 * compressed codes with their scales, and the file is closed, reopened and read back. Checks
 * compare whole files with golden files, header fields with the record that wrote them, and grid
 * records byte by byte with what k4gCompressGrid produces. Other cases spoil indexes, modes,
 * sizes, the file or the system calls and expect one printed message, a return of 0 and no change
 * to the file or the caller's data. Fixture helpers such as record, write_grid, close_file and
 * open_file wrap the library calls, and capture_stdout collects what they print.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

using namespace k4g_fixture;
using k4g_test::capture_stdout;

using grid = std::vector<float>;

// A grid read that must fail with the read-failed message and leave data as it was, through
// k4gReadGrid and k4gReadGridMissingAs.
void expect_read_fails(k4gstruct &v, int time, int var, size_t values) {
  // Both readers take the same path to the file, so both report the failure under
  // k4gReadCompressedGrid's name.
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "k4gReadGridMissingAs" : "k4gReadGrid");
    // Prefilled with 42 so that any value written before the failure shows up.
    grid data(values, 42.0f);
    int r = 1;
    const std::string out = capture_stdout([&] {
      r = masked ? k4gReadGridMissingAs(&v, time, var, data.data(), 0.0f)
                 : k4gReadGrid(&v, time, var, data.data());
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "Error in k4gReadCompressedGrid: read failed, bad file?\n");
    EXPECT_EQ(data, grid(values, 42.0f));
  }
}

std::string created(k4gstruct &v, const std::string &path) {
  int ok = 0;
  // Returns what create printed, so a test can also check that it printed nothing.
  std::string out = capture_stdout([&] { ok = k4gCreateFile(path.c_str(), &v); });
  EXPECT_EQ(ok, 1) << out;
  return out;
}

// The datasets of the golden files, written out of order: what lands in the file must not
// depend on the order of the writes.
TEST(GridIo, TwoByteDatasetMatchesGoldenFile) {
  k4g_test::scratch_dir dir;
  // One variable per name pair below, two steps of a 2 by 3 grid on 2 levels, in compression mode
  // 2.
  k4gstruct v = record(2, 2, 2, 3, 2, 2);
  set_text(v.VarName[0], 10, "U");
  set_text(v.VarName[1], 10, "QV");
  set_text(v.Units[0], 20, "m/s");
  set_text(v.Units[1], 20, "g/kg");
  // The second variable has one level, so its grids hold 6 values against the first one's 12.
  v.Nl[1] = 1;
  v.LowLev[1] = 1;
  v.TimeStamp[0] = 0;
  v.TimeStamp[1] = 3000;
  v.DateStamp[0] = v.DateStamp[1] = 99365;
  golden_geometry(v);
  created(v, dir.file("a.k4g"));
  const float miss = 1.0e30f;
  // Each level mixes large and small values with a missing one, so the 2-byte codes use a wide
  // span.
  const grid u0 = {0, 1, 2, 65534, 100, miss, 100000, 100002, 100004, 100006, 100008, 100010};
  const grid u1 = {0, 2, 4, 6, 8, 65534, 100000, 100002, 100004, 100006, 100008, 100010};
  EXPECT_EQ(write_grid(v, 1, 1, grid(6, -3.0f)), 1);
  EXPECT_EQ(write_grid(v, 1, 0, u1), 1);
  EXPECT_EQ(write_grid(v, 0, 1, grid(6, 5.0f)), 1);
  EXPECT_EQ(write_grid(v, 0, 0, grid(12, 9.0f)), 1);
  EXPECT_EQ(write_grid(v, 0, 0, u0), 1);  // written again: the second one stays
  ASSERT_EQ(close_file(v), 1);
  EXPECT_TRUE(same_bytes(read_file(dir.file("a.k4g")),
                         read_file(data_file("two_vars_two_times_mode2.k4g"))));
}

TEST(GridIo, FloatDatasetMatchesGoldenFile) {
  k4g_test::scratch_dir dir;
  k4gstruct v = record(1, 2, 2, 2, 2, 4);
  set_text(v.VarName[0], 10, "W");
  set_text(v.Units[0], 20, "");
  v.TimeStamp[0] = 0;
  v.TimeStamp[1] = 1;
  v.DateStamp[0] = v.DateStamp[1] = 1;
  golden_geometry(v);
  created(v, dir.file("a.k4g"));
  EXPECT_EQ(write_grid(v, 1, 0, grid(8, 3.0f)), 1);  // constant: its value becomes the scale
  // 1.0e31 lies above the threshold, so it is stored as missing.
  EXPECT_EQ(write_grid(v, 0, 0, {1.5f, 1.0e31f, 2.5f, -4.0f, 7, 7, 7, 7}), 1);
  ASSERT_EQ(close_file(v), 1);
  EXPECT_TRUE(
      same_bytes(read_file(dir.file("a.k4g")), read_file(data_file("one_var_floats_mode4.k4g"))));
}

// A grid with missing values, negative values and a wide range on each level.
grid sample(int values, int seed) {
  grid g(static_cast<size_t>(values));
  for (int i = 0; i < values; ++i) {
    // For the largest grid used, 67950 values, i * 7919 stays below 5.4e8, inside int.
    const int k = (i * 7919 + seed * 104729) % 1000;
    g[static_cast<size_t>(i)] =
        k == 999 ? 1.0e35f : static_cast<float>(k - 300) * 0.37f + static_cast<float>(seed);
  }
  return g;
}

// Every header field and every grid comes back exactly as written, in each mode.
TEST(GridIo, RoundTripInEveryMode) {
  // Each compression mode gets a fresh directory and its own record.
  for (int mode : {1, 2, 4}) {
    SCOPED_TRACE(mode);
    k4g_test::scratch_dir dir;
    k4gstruct v = record(3, 4, 7, 5, 3, mode);
    v.Nl[1] = 1;
    v.LowLev[1] = 2;
    v.Nl[2] = 4;
    v.VertArgs[0] = -0.125f;
    // A name of 9 characters and a unit of 19 fill their arrays up to the terminating zero.
    std::memcpy(v.VarName[2], "ABCDEFGHI\0", 10);
    std::memcpy(v.Units[2], "units of nineteen..", 20);
    created(v, dir.file("a.k4g"));
    // Grids go in from the last step down, so their place in the file cannot come from the order
    // of the writes.
    for (int t = 3; t >= 0; --t) {
      for (int var = 0; var < 3; ++var) {
        ASSERT_EQ(write_grid(v, t, var, sample(35 * v.Nl[var], t * 3 + var)), 1);
      }
    }
    // Copied after the writes, so the expected record includes the ranges the writes gathered.
    const k4gstruct written = v;
    ASSERT_EQ(close_file(v), 1);

    k4gstruct *r = open_file(dir.file("a.k4g"), nullptr);
    ASSERT_NE(r, nullptr);
    // Everything from NumTimes up to the file state matches, save the archive numbers.
    EXPECT_EQ(std::memcmp(r, &written, offsetof(k4gstruct, TarselFile)), 0);
    // The second range compared runs from VerticalSystem up to the file version, skipping the
    // fields before it.
    EXPECT_EQ(std::memcmp(&r->VerticalSystem, &written.VerticalSystem,
                          offsetof(k4gstruct, FileVersion) - offsetof(k4gstruct, VerticalSystem)),
              0);
    EXPECT_STREQ(r->FileVersion, "4.3");
    EXPECT_EQ(r->FileFormat, 0u);
    // A reopened file is in reading mode, whatever the mode was when the file was written.
    EXPECT_EQ(r->Mode, 'r');
    EXPECT_EQ(r->FirstGridPos, written.FirstGridPos);
    EXPECT_EQ(r->SumGridSizes, written.SumGridSizes);
    for (int t = 0; t < 4; ++t) {
      for (int var = 0; var < 3; ++var) {
        const int nl = r->Nl[var];
        const grid g = sample(35 * nl, t * 3 + var);
        float ga[K4G_MAX_LEVELS], gb[K4G_MAX_LEVELS], rga[K4G_MAX_LEVELS], rgb[K4G_MAX_LEVELS];
        float mn, mx;
        // Mode is the bytes per coded value, so a grid of 35 * nl values takes 35 * nl * mode
        // bytes of codes.
        std::vector<unsigned char> comp(static_cast<size_t>(35 * nl * mode));
        std::vector<unsigned char> rcomp(comp.size());
        // The same sample coded again gives the scales and codes the file must hold for this grid.
        k4gCompressGrid(7, 5, nl, mode, g.data(), comp.data(), ga, gb, &mn, &mx);
        ASSERT_EQ(k4gReadCompressedGrid(r, t, var, rga, rgb, rcomp.data()), 1);
        EXPECT_EQ(std::memcmp(ga, rga, sizeof(float) * static_cast<size_t>(nl)), 0);
        EXPECT_EQ(std::memcmp(gb, rgb, sizeof(float) * static_cast<size_t>(nl)), 0);
        EXPECT_EQ(comp, rcomp);
        grid want(g.size()), got(g.size());
        // The expected values are decoded from the coded grid, since codes in modes 1 and 2 do not
        // hold the floats exactly.
        k4gDecompressGrid(7, 5, nl, mode, comp.data(), ga, gb, want.data());
        ASSERT_EQ(k4gReadGrid(r, t, var, got.data()), 1);
        // Compared as bytes so NaN, -0 and the missing value must match exactly.
        EXPECT_EQ(std::memcmp(want.data(), got.data(), sizeof(float) * got.size()), 0);
      }
    }
    EXPECT_EQ(close_file(*r), 1);
    k4gFreeStruct(r);
  }
}

TEST(GridIo, FloatsComeBackBitForBit) {
  k4g_test::scratch_dir dir;
  k4gstruct v = record(1, 1, 2, 3, 1, 4);
  created(v, dir.file("a.k4g"));
  const float inf = std::numeric_limits<float>::infinity();
  // Negative zero, a NaN with a payload, both infinities, a missing value and the smallest
  // denormal: values that a comparison through == would blur.
  const grid g = {-0.0f, std::nanf("7"), inf,
                  -inf,  1.0e35f,        std::numeric_limits<float>::denorm_min()};
  ASSERT_EQ(write_grid(v, 0, 0, g), 1);
  ASSERT_EQ(close_file(v), 1);
  // k4gUpdateFile reopens the file into the same record and must print nothing.
  ASSERT_EQ(capture_stdout([&] { k4gUpdateFile(dir.file("a.k4g").c_str(), &v); }), "");
  grid got(6, 42.0f);
  ASSERT_EQ(k4gReadGrid(&v, 0, 0, got.data()), 1);  // grids are read in the writing state too
  EXPECT_EQ(std::memcmp(g.data(), got.data(), sizeof(float) * 6), 0);
  EXPECT_EQ(close_file(v), 1);
}

// Whether got holds plain with every missing value (not below the threshold, or NaN) as fill:
// each value compared bit for bit, NaN with NaN.
::testing::AssertionResult missing_as(const grid &plain, const grid &got, float fill) {
  for (size_t i = 0; i < plain.size(); ++i) {
    // A NaN fails the comparison with 1.0e30, so a NaN in plain is expected to become the fill.
    const float want = plain[i] < 1.0e30f ? plain[i] : fill;
    // With a NaN fill only NaN-ness is checked; otherwise the bytes, so -0 and 0 differ.
    const bool same =
        std::isnan(want) ? std::isnan(got[i]) : std::memcmp(&want, &got[i], sizeof(float)) == 0;
    if (!same) {
      return ::testing::AssertionFailure()
             << "value " << i << ": " << got[i] << " instead of " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

// k4gReadGridMissingAs gives what k4gReadGrid gives with each missing value as the caller's:
// in every mode, grids whose ends fall inside the four-value steps of the copy, values just
// below and at the threshold, infinities and a NaN stored as such.
TEST(GridIo, ReadGridMissingAsStoresTheCallersValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int mode : {1, 2, 4}) {
    // With 5 columns and 3 levels, 2, 3 and 7 rows give 30, 45 and 105 values, so each grid ends 2
    // or 1 values inside a step of four.
    for (int nr : {2, 3, 7}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", rows " + std::to_string(nr));
      k4g_test::scratch_dir dir;
      k4gstruct v = record(1, 1, nr, 5, 3, mode);
      grid g = sample(nr * 15, nr);
      // Exactly the threshold counts as missing, while the float just below it stays a value.
      g[1] = 1.0e30f;
      g[2] = std::nextafter(1.0e30f, 0.0f);
      g[3] = nan;
      g[4] = inf;
      // Negative infinity lies below the threshold, so it is a value, not missing.
      g[g.size() - 1] = -inf;
      created(v, dir.file("a.k4g"));
      ASSERT_EQ(write_grid(v, 0, 0, g), 1);
      ASSERT_EQ(close_file(v), 1);
      ASSERT_EQ(open_file(dir.file("a.k4g"), &v), &v);
      grid plain(g.size());
      ASSERT_EQ(k4gReadGrid(&v, 0, 0, plain.data()), 1);
      // The fill may be NaN, a value beyond the threshold or an ordinary number; each is stored as
      // given.
      for (float fill : {nan, 1.0e35f, -999.0f}) {
        grid got(g.size(), 42.0f);
        ASSERT_EQ(k4gReadGridMissingAs(&v, 0, 0, got.data(), fill), 1);
        EXPECT_TRUE(missing_as(plain, got, fill)) << "fill " << fill;
      }
      EXPECT_EQ(close_file(v), 1);
    }
  }
}

// Coded grids whose scales decode beyond the threshold, or to NaN, as a damaged or foreign
// file may hold them: such values are missing too.
TEST(GridIo, ReadGridMissingAsMasksWhatScalesDecodeToMissing) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    k4g_test::scratch_dir dir;
    k4gstruct v = record(1, 1, 2, 3, 3, mode);
    created(v, dir.file("a.k4g"));
    // One pair of scales per level: the first level decodes to ordinary values, the second beyond
    // the threshold and the third to NaN.
    const float ga[3] = {1.0f, 1.0f, std::numeric_limits<float>::quiet_NaN()};
    const float gb[3] = {-2.0f, 2.0e30f, 0.0f};
    std::vector<unsigned char> codes(static_cast<size_t>(18 * mode));
    // Arbitrary small codes; the scales alone decide which values are missing.
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<unsigned char>(i % 5);
    int ok = 0;
    capture_stdout([&] { ok = k4gWriteCompressedGrid(&v, 0, 0, ga, gb, codes.data()); });
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(close_file(v), 1);
    ASSERT_EQ(open_file(dir.file("a.k4g"), &v), &v);
    grid plain(18), got(18);
    ASSERT_EQ(k4gReadGrid(&v, 0, 0, plain.data()), 1);
    ASSERT_EQ(k4gReadGridMissingAs(&v, 0, 0, got.data(), -999.0f), 1);
    EXPECT_TRUE(missing_as(plain, got, -999.0f));
    // 2 by 3 values per level, so the two masked levels give 12 filled values.
    EXPECT_EQ(std::count(got.begin(), got.end(), -999.0f), 12);
    EXPECT_EQ(close_file(v), 1);
  }
}

// Its refusals of indexes name it, and leave the caller's values as they were.
TEST(GridIo, ReadGridMissingAsNamesItselfInRefusals) {
  k4g_test::scratch_dir dir;
  // One variable, two steps, 4 by 4 on 2 levels: 32 values, so time 2 and variable 1 are both out
  // of range.
  k4gstruct v = record(1, 2, 4, 4, 2, 4);
  created(v, dir.file("a.k4g"));
  struct refusal {
    int time, var;
    const char *line;
  };
  const refusal cases[] = {
      {2, 0, "Error in k4gReadGridMissingAs: bad timestep argument (2)\n"},
      {0, 1, "Error in k4gReadGridMissingAs: bad variable argument (1)\n"},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.line);
    grid data(32, 42.0f);
    int r = 1;
    EXPECT_EQ(capture_stdout([&] { r = k4gReadGridMissingAs(&v, c.time, c.var, data.data(), 0); }),
              c.line);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(data, grid(32, 42.0f));
  }
  EXPECT_EQ(close_file(v), 1);
}

// The masking copy in either byte order, over lengths around its four-value step.
TEST(GridIo, MaskingCopyTakesEitherByteOrder) {
  // Lengths 0 and 1 and those around the four-value step: 4 fills whole steps, 6 and 9 leave a
  // tail.
  for (size_t n : {size_t{0}, size_t{1}, size_t{4}, size_t{6}, size_t{9}}) {
    for (bool file_order : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (file_order ? " in file order" : " in host order"));
      grid plain(n);
      // Every third value is 2.0e30 and must come back as the fill.
      for (size_t i = 0; i < n; ++i) plain[i] = i % 3 == 2 ? 2.0e30f : static_cast<float>(i) - 2.5f;
      std::vector<unsigned char> src(4 * n);
      // An empty vector's data() may be null, which memcpy may not be given even for no bytes.
      if (n > 0) std::memcpy(src.data(), plain.data(), src.size());
      // The file is big-endian, so bytes need reversing only when file order is asked for on a
      // little-endian host.
      const bool swap = file_order && std::endian::native == std::endian::little;
      for (size_t i = 0; swap && i < n; ++i) std::reverse(&src[4 * i], &src[4 * i + 4]);
      grid got(n, 42.0f);
      k4g::detail::copy_missing_as(src.data(), file_order, n, -1.0f, got.data());
      EXPECT_TRUE(missing_as(plain, got, -1.0f));
    }
  }
}

// Values are written a block at a time: grids of several blocks, with block ends inside
// levels, land exactly as k4gCompressGrid codes them, from grids in read-only memory, and
// k4gWriteCompressedGrid of those codes writes the same record.
TEST(GridIo, GridsOfManyBlocksLandAsCompressed) {
  // 150 by 151 by 3 values are several write blocks, whose ends fall inside levels.
  const int nr = 150, nc = 151, nl = 3, values = nr * nc * nl;  // 67950 values
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Each value needs 4 bytes of float and up to 4 bytes of code, so the floats and the codes share
  // one mapping rounded up to whole pages.
  const size_t bytes_needed = static_cast<size_t>(values) * (4 + 4);
  const size_t mapped = (bytes_needed + page - 1) / page * page;
  void *mem = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto *data = static_cast<float *>(mem);
  auto *codes = reinterpret_cast<unsigned char *>(data + values);
  const grid g = sample(values, 5);
  std::copy(g.begin(), g.end(), data);
  for (int mode : {1, 2, 4}) {
    SCOPED_TRACE(mode);
    float ga[K4G_MAX_LEVELS], gb[K4G_MAX_LEVELS], mn, mx;
    // Writable only while k4gCompressGrid fills codes, then read-only, so a write into the grid or
    // the codes by either writer would fault.
    ASSERT_EQ(::mprotect(mem, mapped, PROT_READ | PROT_WRITE), 0);
    k4gCompressGrid(nr, nc, nl, mode, data, codes, ga, gb, &mn, &mx);
    ASSERT_EQ(::mprotect(mem, mapped, PROT_READ), 0);
    k4g_test::scratch_dir dir;
    k4gstruct v = record(1, 2, nr, nc, nl, mode);
    created(v, dir.file("a.k4g"));
    // The plain grid goes to step 0 and its own codes to step 1, so the two records should be
    // identical.
    ASSERT_EQ(k4gWriteGrid(&v, 0, 0, data), 1);
    ASSERT_EQ(k4gWriteCompressedGrid(&v, 1, 0, ga, gb, codes), 1);
    const auto first = static_cast<size_t>(k4g::detail::grid_position(&v, 0, 0));
    const auto second = static_cast<size_t>(k4g::detail::grid_position(&v, 1, 0));
    EXPECT_EQ(v.MinVal[0], mn);
    EXPECT_EQ(v.MaxVal[0], mx);
    ASSERT_EQ(close_file(v), 1);
    const bytes b = read_file(dir.file("a.k4g"));
    // A record holds the nl first scales and nl second scales as 4-byte floats, then the values
    // times mode bytes of codes.
    const size_t record_bytes = 8 * nl + static_cast<size_t>(values * mode);
    // Step 1 is the last record, so the file ends exactly where it ends.
    ASSERT_EQ(b.size(), second + record_bytes);
    EXPECT_TRUE(std::equal(b.begin() + static_cast<long>(first),
                           b.begin() + static_cast<long>(first + record_bytes),
                           b.begin() + static_cast<long>(second)));
    for (int lev = 0; lev < nl; ++lev) {
      EXPECT_EQ(be_float(b, first + 4 * static_cast<size_t>(lev)), ga[lev]);
      EXPECT_EQ(be_float(b, first + 4 * static_cast<size_t>(nl + lev)), gb[lev]);
    }
    const size_t at = first + 8 * nl, m = static_cast<size_t>(mode);
    for (size_t i = 0; i < static_cast<size_t>(values) * m; ++i) {
      // Host-order elements of 1, 2 or 4 bytes, big-endian in the file.
      ASSERT_EQ(b[at + i], codes[i / m * m + m - 1 - i % m]) << i;
    }
  }
  ::munmap(mem, mapped);
}

TEST(GridIo, RangeOfEachVariableReachesTheHeader) {
  k4g_test::scratch_dir dir;
  // Three variables and two steps of a 2 by 2 grid: variable 0 written twice, variable 1 only with
  // missing values, variable 2 never.
  k4gstruct v = record(3, 2, 2, 2, 1, 1);
  created(v, dir.file("a.k4g"));
  ASSERT_EQ(write_grid(v, 0, 0, {-3, 0, 7, 1}), 1);
  ASSERT_EQ(write_grid(v, 1, 0, {-1, 9, 1.0e30f, 2}), 1);
  ASSERT_EQ(write_grid(v, 0, 1, grid(4, 2.0e30f)), 1);  // only missing values
  ASSERT_EQ(close_file(v), 1);
  k4gstruct r;
  ASSERT_EQ(open_file(dir.file("a.k4g"), &r), &r);
  EXPECT_EQ(r.MinVal[0], -3.0f);
  // The range runs over both writes and skips the 1.0e30 missing value.
  EXPECT_EQ(r.MaxVal[0], 9.0f);
  // A variable written with only missing values has a range of ±1.0e30, while one never written
  // keeps ±1.0e35.
  EXPECT_EQ(r.MinVal[1], 1.0e30f);
  EXPECT_EQ(r.MaxVal[1], -1.0e30f);
  EXPECT_EQ(r.MinVal[2], 1.0e35f);  // never written
  EXPECT_EQ(r.MaxVal[2], -1.0e35f);
  EXPECT_EQ(close_file(r), 1);
}

// Each grid operation refuses indexes outside the dataset, with its own message, and writes
// nothing.
TEST(GridIo, RefusesBadIndexes) {
  k4g_test::scratch_dir dir;
  // Two variables and three steps, so time 3, time -1, variable 2 and variable -1 are out of
  // range; with time -1 and variable 5, the time is reported.
  k4gstruct v = record(2, 3, 2, 2, 1, 1);
  created(v, dir.file("a.k4g"));
  const grid g(4, 1.0f);
  float ga[K4G_MAX_LEVELS], gb[K4G_MAX_LEVELS];
  unsigned char comp[4] = {};
  struct index_case {
    int time, var;
    const char *write, *write_comp, *read, *read_comp;
  };
  const index_case cases[] = {
      {3, 0, "Error in k4gWriteGrid: bad timestep argument (3)\n",
       "Error in k4gWriteCompressedGrid: bad timestep argument (3)\n",
       "Error in k4gReadGrid: bad timestep argument (3)\n",
       "Error in k4gReadCompressedGrid: bad timestep argument (3)\n"},
      {-1, 5, "Error in k4gWriteGrid: bad timestep argument (-1)\n",
       "Error in k4gWriteCompressedGrid: bad timestep argument (-1)\n",
       "Error in k4gReadGrid: bad timestep argument (-1)\n",
       "Error in k4gReadCompressedGrid: bad timestep argument (-1)\n"},
      {0, 2, "Error in k4gWriteGrid: bad variable argument (2)\n",
       "Error in k4gWriteCompressedGrid: bad variable argument (2)\n",
       "Error in k4gReadGrid: bad variable argument (2)\n",
       "Error in k4gReadCompressedGrid: bad var argument (2)\n"},
      {2, -1, "Error in k4gWriteGrid: bad variable argument (-1)\n",
       "Error in k4gWriteCompressedGrid: bad variable argument (-1)\n",
       "Error in k4gReadGrid: bad variable argument (-1)\n",
       "Error in k4gReadCompressedGrid: bad var argument (-1)\n"},
  };
  for (const index_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + "," + std::to_string(c.var));
    int r = 1;
    EXPECT_EQ(capture_stdout([&] { r = k4gWriteGrid(&v, c.time, c.var, g.data()); }), c.write);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(capture_stdout([&] { r = k4gWriteCompressedGrid(&v, c.time, c.var, ga, gb, comp); }),
              c.write_comp);
    EXPECT_EQ(r, 0);
    // The read buffer matches the grid size in case a refusal writes before it returns.
    grid out(4, 0.0f);
    EXPECT_EQ(capture_stdout([&] { r = k4gReadGrid(&v, c.time, c.var, out.data()); }), c.read);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(capture_stdout([&] { r = k4gReadCompressedGrid(&v, c.time, c.var, ga, gb, comp); }),
              c.read_comp);
    EXPECT_EQ(r, 0);
  }
  // No refused write has touched the range of variable 0.
  EXPECT_EQ(v.MinVal[0], 1.0e35f);
  EXPECT_EQ(v.MaxVal[0], -1.0e35f);
  ASSERT_EQ(close_file(v), 1);
  // The file length after close must equal this fixed size, so no refused write added a record.
  EXPECT_EQ(read_file(dir.file("a.k4g")).size(), 938u + 2 * 118 + 3 * 32 + 8);
}

TEST(GridIo, RefusesWritesToFilesOpenForReading) {
  k4g_test::scratch_dir dir;
  k4gstruct v = record(1, 1, 2, 2, 1, 1);
  created(v, dir.file("a.k4g"));
  ASSERT_EQ(close_file(v), 1);
  const bytes before = read_file(dir.file("a.k4g"));
  ASSERT_EQ(open_file(dir.file("a.k4g"), &v), &v);
  std::string out;
  // Mode 'r' after open refuses both writers, with the range and the file left as they were.
  EXPECT_EQ(write_grid(v, 0, 0, grid(4, 1.0f), &out), 0);
  EXPECT_EQ(out, "Error in k4gWriteGrid: file opened for reading, not writing.\n");
  EXPECT_EQ(v.MinVal[0], 1.0e35f);
  float ga[1] = {1}, gb[1] = {0};
  unsigned char comp[4] = {};
  int r = 1;
  out = capture_stdout([&] { r = k4gWriteCompressedGrid(&v, 0, 0, ga, gb, comp); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out, "Error in k4gWriteCompressedGrid: file opened for reading, not writing.\n");
  EXPECT_EQ(close_file(v), 1);
  EXPECT_EQ(read_file(dir.file("a.k4g")), before);
}

TEST(GridIo, CloseAndCreateFailures) {
  k4gstruct v = record(1, 1, 2, 2, 1, 1);
  std::string out;
  // A record that was never created has no file to close.
  EXPECT_EQ(close_file(v, &out), 0);
  EXPECT_EQ(out, "Error in k4gCloseFile: bad k4gstruct argument\n");
  int r = 1;
  out = capture_stdout([&] { r = k4gCreateFile("/nonexistent-dir/a.k4g", &v); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out, "Error in k4gCreateFile: open failed\n");
  // A failed open leaves the record without a descriptor and with no mode.
  EXPECT_EQ(v.FileDesc, -1);
  EXPECT_EQ(v.Mode, 0);

  k4g_test::scratch_dir dir;
  created(v, dir.file("a.k4g"));
  EXPECT_EQ(close_file(v), 1);
  // Closing again after a successful close is refused in the same way.
  EXPECT_EQ(close_file(v, &out), 0);  // the second close
  EXPECT_EQ(out, "Error in k4gCloseFile: bad k4gstruct argument\n");
}

// A header whose first write failed leaves a created file with no header: its grids would all
// land at offset 0, so writing them is refused instead of reported as a success.
TEST(GridIo, NoGridIsWrittenWithoutAHeader) {
  k4g_test::scratch_dir dir;
  k4gstruct v = record(1, 1, 2, 2, 1, 4);
  int r = 1;
  {
    // The first write fails while fail is in scope, which is the header write of the create.
    sys_fault fail(sys_fault::call::write, 1);
    r = create(dir.file("a.k4g"), v);
  }
  EXPECT_EQ(r, 0);
  // The create reports failure yet leaves the record open for writing with no grid position, which
  // is the state the writers must detect.
  EXPECT_EQ(v.Mode, 'w');
  EXPECT_EQ(v.FirstGridPos, 0);
  const grid data(4, 5.0f);
  std::string out = capture_stdout([&] { r = k4gWriteGrid(&v, 0, 0, data.data()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out, "Error in k4gWriteGrid: no header written, the grids have no place in the file\n");
  EXPECT_EQ(v.MinVal[0], K4G_MISSING_VALUE);
  const float scale[1] = {1.0f};
  out = capture_stdout([&] { r = k4gWriteCompressedGrid(&v, 0, 0, scale, scale, data.data()); });
  EXPECT_EQ(r, 0);
  const std::string no_place =
      "Error in k4gWriteCompressedGrid: no header written, the grids have no place in the file\n";
  EXPECT_EQ(out, no_place);
  // Neither writer added any byte to the empty file.
  EXPECT_EQ(std::filesystem::file_size(dir.file("a.k4g")), 0u);
  // The close only releases the descriptor; its result is not checked.
  close_file(v);
}

// Every reason to refuse a record is found before the file is opened: a refused create leaves
// an earlier dataset of the same name byte for byte as it was, and the record with no file.
TEST(GridIo, RefusedCreateLeavesAnExistingFileAsItWas) {
  struct refusal {
    const char *what;
    void (*spoil)(k4gstruct &);
    const char *message;
  };
  const refusal cases[] = {
      {"heights going down",
       [](k4gstruct &v) {
         v.VerticalSystem = K4G_VERT_UNEQUAL_KM;
         v.VertArgs[0] = 0.5f;
         v.VertArgs[1] = 0.2f;
       },
       "Height[1]=0.200000 <= Height[0]=0.500000, level heights must increase\n"},
      {"450 columns", [](k4gstruct &v) { v.Nc = 450; }, "Too many columns: 450 (400 is maximum)\n"},
      {"negative column increment", [](k4gstruct &v) { v.ProjArgs[3] = -0.25f; },
       "Column Increment (ProjArgs[3]) = -0.25  (must be >=0.0)\n"},
      {"legacy record", [](k4gstruct &v) { v.FileFormat = K4G_NIMPAK_ID1; },
       "Error: k4g library can't write nimpak format files.\n"},
      {"grid area beyond 2^31 bytes", [](k4gstruct &v) { v = record(1, 400, 400, 400, 100, 2); },
       "Error: dataset too large, its grids would reach beyond byte 2147483647\n"},
      {"grid area of an earlier file too close for the header",
       [](k4gstruct &v) { v.FirstGridPos = 100; }, "Error: out of header space!\n"},
  };
  k4g_test::scratch_dir dir;
  const std::string path = dir.file("a.k4g");
  k4gstruct good = record(1, 2, 3, 4, 2, 2);
  created(good, path);
  // An earlier dataset with one written grid is what each refused create must leave intact.
  ASSERT_EQ(write_grid(good, 1, 0, sample(24, 3)), 1);
  ASSERT_EQ(close_file(good), 1);
  const bytes before = read_file(path);
  // Counted so that each refused create can be shown to leave no descriptor open.
  const int fds = open_descriptors();
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    k4gstruct v = record(1, 2, 3, 4, 2, 2);
    c.spoil(v);
    std::string out;
    EXPECT_EQ(create(path, v, &out), 0);
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(v.FileDesc, -1);
    EXPECT_EQ(v.Mode, 0);
    EXPECT_TRUE(same_bytes(read_file(path), before));
    EXPECT_EQ(open_descriptors(), fds);
  }
  // Nor does a new name come into being.
  k4gstruct v = record(1, 2, 3, 4, 2, 2);
  // Too many columns, refused before the new name is opened.
  v.Nc = 450;
  EXPECT_EQ(create(dir.file("new.k4g"), v), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.k4g")));
}

TEST(GridIo, UnwrittenGridsReadAsZeroOrFailBeyondTheEnd) {
  k4g_test::scratch_dir dir;
  // Three steps of a 2 by 2 grid in mode 2, with only the middle step written.
  k4gstruct v = record(1, 3, 2, 2, 1, 2);
  created(v, dir.file("a.k4g"));
  ASSERT_EQ(write_grid(v, 1, 0, {1, 2, 3, 4}), 1);
  ASSERT_EQ(close_file(v), 1);
  ASSERT_EQ(open_file(dir.file("a.k4g"), &v), &v);
  float ga[1] = {9}, gb[1] = {9};
  // unsigned short matches the 2-byte codes of mode 2.
  unsigned short comp[4] = {9, 9, 9, 9};
  // Step 0 lies before the written record, inside the file, and reads as zeros.
  EXPECT_EQ(k4gReadCompressedGrid(&v, 0, 0, ga, gb, comp), 1);  // inside the file: zeros
  EXPECT_EQ(ga[0], 0.0f);
  EXPECT_EQ(comp[3], 0);
  // Step 2 lies past the end of the file, so its read comes up short.
  expect_read_fails(v, 2, 0, 4);
  EXPECT_EQ(close_file(v), 1);
}

// A record changed after its header was written may break the limits that the scale arrays
// and 32-bit sizes rely on: every grid operation then refuses it and touches nothing.
TEST(GridIo, RefusesRecordsBeyondTheLimits) {
  struct limit_case {
    const char *what;
    void (*spoil)(k4gstruct &);
    const char *line;  // after "Error in <operation>: "
  };
  const limit_case cases[] = {
      {"mode 3", [](k4gstruct &v) { v.CompressMode = 3; }, "bad CompressMode (3)\n"},
      {"mode 0", [](k4gstruct &v) { v.CompressMode = 0; }, "bad CompressMode (0)\n"},
      {"101 levels", [](k4gstruct &v) { v.Nl[0] = 101; },
       "bad number of levels for variable 0 (101)\n"},
      {"no levels", [](k4gstruct &v) { v.Nl[0] = 0; }, "bad number of levels for variable 0 (0)\n"},
      {"negative rows", [](k4gstruct &v) { v.Nr = -2; }, "bad grid size (-2 x 2 x 1)\n"},
      {"rows beyond the limit", [](k4gstruct &v) { v.Nr = 401; }, "bad grid size (401 x 2 x 1)\n"},
      {"size overflows", [](k4gstruct &v) { v.Nr = v.Nc = 1 << 16; },
       "bad grid size (65536 x 65536 x 1)\n"},
      {"position overflows", [](k4gstruct &v) { v.SumGridSizes = INT32_MAX; },
       "grid position beyond 2^31 bytes\n"},
      {"negative position", [](k4gstruct &v) { v.FirstGridPos = -100000; },
       "grid position beyond 2^31 bytes\n"},
  };
  const grid g(4, 1.0f);
  for (const limit_case &c : cases) {
    SCOPED_TRACE(c.what);
    k4g_test::scratch_dir dir;
    // Each case starts from a good record with one written grid, whose 5 to 8 range must survive.
    k4gstruct v = record(1, 2, 2, 2, 1, 1);
    created(v, dir.file("a.k4g"));
    ASSERT_EQ(write_grid(v, 0, 0, {5, 6, 7, 8}), 1);
    const bytes before = read_file(dir.file("a.k4g"));
    const k4gstruct good = v;
    c.spoil(v);
    std::string out;
    // A spoiled record refuses the write before the range is updated, so MinVal stays 5.
    EXPECT_EQ(write_grid(v, 1, 0, g, &out), 0);
    EXPECT_EQ(out, std::string("Error in k4gWriteGrid: ") + c.line);
    EXPECT_EQ(v.MinVal[0], 5.0f);
    float ga[K4G_MAX_LEVELS] = {}, gb[K4G_MAX_LEVELS] = {};
    unsigned char comp[16] = {};
    int r = 1;
    out = capture_stdout([&] { r = k4gWriteCompressedGrid(&v, 1, 0, ga, gb, comp); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, std::string("Error in k4gWriteCompressedGrid: ") + c.line);
    EXPECT_EQ(read_file(dir.file("a.k4g")), before);
    grid data(4, 42.0f);
    out = capture_stdout([&] { r = k4gReadGrid(&v, 1, 0, data.data()); });
    EXPECT_EQ(r, 0);
    const bool layout = c.line[0] == 'g';  // caught when the record is read, after the shape
    EXPECT_EQ(out,
              std::string(layout ? "Error in k4gReadCompressedGrid: " : "Error in k4gReadGrid: ") +
                  c.line);
    EXPECT_EQ(data, grid(4, 42.0f));
    out = capture_stdout([&] { r = k4gReadCompressedGrid(&v, 1, 0, ga, gb, comp); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, std::string("Error in k4gReadCompressedGrid: ") + c.line);
    // The good record restored, so the file can be closed normally.
    v = good;
    EXPECT_EQ(close_file(v), 1);
  }
}

TEST(GridIo, FailedSystemCallsFailTheGridWrite) {
  struct fault_case {
    sys_fault::call call;
    int nth, partial;
    const char *line;
  };
  // The cases fail the first seek or the first, second or third write; each must surface as the
  // same message.
  const fault_case cases[] = {
      {sys_fault::call::lseek, 1, -1, "Error in k4gWriteGrid: seek failed, disk full?\n"},
      {sys_fault::call::write, 1, -1, "Error in k4gWriteGrid: write failed, disk full?\n"},
      {sys_fault::call::write, 2, 3, "Error in k4gWriteGrid: write failed, disk full?\n"},
      {sys_fault::call::write, 3, 10, "Error in k4gWriteGrid: write failed, disk full?\n"},
  };
  for (int mode : {1, 2, 4}) {
    for (const fault_case &c : cases) {
      SCOPED_TRACE(std::to_string(mode) + ": " + c.line + std::to_string(c.nth));
      k4g_test::scratch_dir dir;
      // One variable of 4 by 4 on 2 levels, so 32 values per grid.
      k4gstruct v = record(1, 1, 4, 4, 2, mode);
      created(v, dir.file("a.k4g"));
      std::string out;
      const grid g = sample(32, 1);
      {
        sys_fault fail(c.call, c.nth, c.partial);
        EXPECT_EQ(write_grid(v, 0, 0, g, &out), 0);
      }
      EXPECT_EQ(out, c.line);
      // The running range has taken the grid in although the grid never reached the file.
      float lo = 1.0e35f, hi = -1.0e35f;
      for (float x : g) {
        if (x < K4G_MISSING_THRESHOLD) lo = std::min(lo, x), hi = std::max(hi, x);
      }
      EXPECT_EQ(v.MinVal[0], lo);
      EXPECT_EQ(v.MaxVal[0], hi);
      // The same fault under the writer of compressed grids: its message names that writer.
      const std::vector<unsigned char> comp(static_cast<size_t>(32 * mode));
      const float ga[2] = {1, 1}, gb[2] = {0, 0};
      {
        sys_fault fail(c.call, c.nth, c.partial);
        out = capture_stdout(
            [&] { EXPECT_EQ(k4gWriteCompressedGrid(&v, 0, 0, ga, gb, comp.data()), 0); });
      }
      std::string line = c.line;
      // 12 is the length of "k4gWriteGrid".
      line.replace(line.find("k4gWriteGrid"), 12, "k4gWriteCompressedGrid");
      EXPECT_EQ(out, line);
      EXPECT_EQ(close_file(v), 1);
    }
  }
}

TEST(GridIo, ShortReadFailsTheGridRead) {
  k4g_test::scratch_dir dir;
  k4gstruct v = record(1, 1, 4, 4, 2, 4);
  created(v, dir.file("a.k4g"));
  ASSERT_EQ(write_grid(v, 0, 0, sample(32, 1)), 1);
  ASSERT_EQ(close_file(v), 1);
  const bytes b = read_file(dir.file("a.k4g"));
  // The copy lacks the last byte of the only grid.
  write_file(dir.file("cut.k4g"), bytes(b.begin(), b.end() - 1));
  ASSERT_EQ(open_file(dir.file("cut.k4g"), &v), &v);
  expect_read_fails(v, 0, 0, 32);
  EXPECT_EQ(close_file(v), 1);
}

// A compressed grid handed in as constant data is only read: here it lies in a read-only
// page, where any write would fault.
TEST(GridIo, CompressedGridIsWrittenFromReadOnlyMemory) {
  struct readonly_grid {
    float ga[2], gb[2];
    unsigned char codes[32];
  };
  const long page = ::sysconf(_SC_PAGESIZE);
  void *mem = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto *g = static_cast<readonly_grid *>(mem);
  *g = {{0.5f, 2.0f}, {-1.0f, 3.0f}, {}};
  // Distinct codes, so a misplaced or wrongly swapped byte shows.
  for (unsigned char i = 0; i < 32; ++i) g->codes[i] = i;
  ASSERT_EQ(::mprotect(mem, static_cast<size_t>(page), PROT_READ), 0);
  for (int mode : {1, 2, 4}) {
    SCOPED_TRACE(mode);
    k4g_test::scratch_dir dir;
    k4gstruct v = record(1, 1, 2, 2, 2, mode);
    created(v, dir.file("a.k4g"));
    ASSERT_EQ(k4gWriteCompressedGrid(&v, 0, 0, g->ga, g->gb, g->codes), 1);
    const auto pos = static_cast<size_t>(k4g::detail::grid_position(&v, 0, 0));
    ASSERT_EQ(close_file(v), 1);
    const bytes b = read_file(dir.file("a.k4g"));
    // 2 levels give four 4-byte scales, 16 bytes, then 2 by 2 by 2 = 8 codes of mode bytes each.
    ASSERT_EQ(b.size(), pos + 16 + 8 * static_cast<size_t>(mode));
    // All first scales come before all second scales: byte 4 holds ga[1] and byte 8 holds gb[0].
    EXPECT_EQ(be_float(b, pos + 4), 2.0f);
    EXPECT_EQ(be_float(b, pos + 8), -1.0f);
    // Host-order elements of 1, 2 or 4 bytes, big-endian in the file.
    for (size_t i = 0; i < 8 * static_cast<size_t>(mode); ++i) {
      const size_t el = i / static_cast<size_t>(mode), in = i % static_cast<size_t>(mode);
      EXPECT_EQ(b[pos + 16 + i],
                g->codes[el * static_cast<size_t>(mode) + static_cast<size_t>(mode) - 1 - in])
          << i;
    }
  }
  ::munmap(mem, static_cast<size_t>(page));
}

TEST(GridIo, LegacyRecordsAreNeverWritten) {
  k4g_test::scratch_dir dir;
  k4gstruct v = record(1, 1, 2, 2, 1, 1);
  created(v, dir.file("a.k4g"));
  const bytes before = read_file(dir.file("a.k4g"));
  // The legacy format is set only after the create, so the header on disk was written normally.
  v.FileFormat = K4G_NIMPAK_ID3;
  std::string out;
  EXPECT_EQ(write_grid(v, 0, 0, grid(4, 1.0f), &out), 0);
  EXPECT_EQ(out, "Error in k4gWriteGrid: k4g library can't write nimpak format files.\n");
  // Close also refuses to write the legacy record, with its own message, and leaves the file as it
  // was.
  EXPECT_EQ(close_file(v, &out), 0);
  EXPECT_EQ(out, "Error: k4g library can't write nimpak format files.\n");
  EXPECT_EQ(read_file(dir.file("a.k4g")), before);
}

}  // namespace

/*
 * Checks how creating and closing a k4g file lays out and writes its header. Tests build records
 * with the fixture's record helper, call create to open the file and write the header, and call
 * close_file, which writes the header again before closing. The bytes read back are compared with
 * a golden file, or probed with be32 at offsets worked out from the counts of variables and time
 * steps. The header items end in an end item (tag 9999 plus a length), followed by reserved space
 * up to FirstGridPos, where grids are stored one time step after another. Faults injected through
 * sys_fault and /dev/full drive the failure paths, and captured stdout fixes the error messages.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

using namespace k4g_fixture;
using k4g_test::capture_stdout;

// The dataset of tests/data/one_var_one_time.k4g.
k4gstruct one_var_one_time() {
  k4gstruct v = record(1, 1, 2, 2, 1, 1);
  set_text(v.VarName[0], 10, "T");
  set_text(v.Units[0], 20, "K");
  v.TimeStamp[0] = 120000;
  v.DateStamp[0] = 99365;
  golden_geometry(v);
  return v;
}

TEST(HeaderWrite, EmptyDatasetMatchesGoldenFile) {
  k4g_test::scratch_dir dir;
  k4gstruct v = one_var_one_time();
  std::string out;
  ASSERT_EQ(create(dir.file("a.k4g"), v, &out), 1);
  EXPECT_EQ(out, "");
  // 11096 = 1088 (end item) + 8 (its tag and length) + 10000 reserved bytes.
  EXPECT_EQ(v.FirstGridPos, 11096);
  ASSERT_EQ(close_file(v, &out), 1);
  EXPECT_EQ(out, "");
  const bytes got = read_file(dir.file("a.k4g"));
  // Only the header up to and including its end item is written (1088 + 8 bytes), so the reserved
  // space lies past the end of the file.
  EXPECT_EQ(got.size(), 1096u);
  EXPECT_TRUE(same_bytes(got, read_file(data_file("one_var_one_time.k4g"))));
}

TEST(HeaderWrite, EndItemAndGridAreaFollowFromTheCounts) {
  struct layout_case {
    int vars, times, end_item, first_grid;
  };
  // Each variable adds 118 header bytes and each time step adds 32, on top of 938 for an empty
  // dataset. For example, 3 vars and 2 times give 938 + 354 + 64 = 1356, and the grid area starts
  // 10008 bytes later, at 11364.
  const layout_case cases[] = {
      {1, 1, 1088, 11096}, {100, 400, 25538, 35546}, {0, 0, 938, 10946}, {3, 2, 1356, 11364}};
  for (const layout_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.vars) + " vars x " + std::to_string(c.times) + " times");
    k4g_test::scratch_dir dir;
    k4gstruct v = record(c.vars, c.times, 4, 4, 2, 1);
    ASSERT_EQ(create(dir.file("a.k4g"), v), 1);
    EXPECT_EQ(v.FirstGridPos, c.first_grid);
    // After create, CurPos is left at the start of the grid area.
    EXPECT_EQ(v.CurPos, c.first_grid);
    const bytes b = read_file(dir.file("a.k4g"));
    ASSERT_EQ(b.size(), static_cast<size_t>(c.end_item) + 8);
    EXPECT_EQ(be32(b, static_cast<size_t>(c.end_item)), 9999);
    EXPECT_EQ(be32(b, static_cast<size_t>(c.end_item) + 4), 10000);
    ASSERT_EQ(close_file(v), 1);
  }
}

TEST(HeaderWrite, GridSizesAndPositions) {
  struct size_case {
    int mode, size0, size1;
  };
  // Variable 0's size is five times variable 1's, because Nl[1] is set to 1 below. Each unit takes
  // 100 × mode + 8 bytes, so mode 2 gives 5 × 208 = 1040 and 208.
  for (const size_case c :
       {size_case{1, 540, 108}, size_case{2, 1040, 208}, size_case{4, 2040, 408}}) {
    SCOPED_TRACE(c.mode);
    k4g_test::scratch_dir dir;
    k4gstruct v = record(2, 3, 10, 10, 5, c.mode);
    v.Nl[1] = 1;
    ASSERT_EQ(create(dir.file("a.k4g"), v), 1);
    EXPECT_EQ(v.GridSize[0], c.size0);
    EXPECT_EQ(v.GridSize[1], c.size1);
    EXPECT_EQ(v.SumGridSizes, c.size0 + c.size1);
    EXPECT_EQ(k4g::detail::grid_position(&v, 0, 0), v.FirstGridPos);
    // grid_position takes the time step first. Step 2 of variable 1 lies past two full steps (2 ×
    // (size0 + size1)) and past variable 0 of step 2, which gives 3 × size0 + 2 × size1.
    EXPECT_EQ(k4g::detail::grid_position(&v, 2, 1), v.FirstGridPos + 3 * c.size0 + 2 * c.size1);
    ASSERT_EQ(close_file(v), 1);
  }
}

// Bytes standing in for grids, written behind the header, must survive every rewrite.
void put_grid_bytes(const k4gstruct &v, const bytes &grid) {
  // pwrite leaves the descriptor's file offset where the library put it, and extends the file past
  // the reserved space.
  ASSERT_EQ(::pwrite(v.FileDesc, grid.data(), grid.size(), v.FirstGridPos),
            static_cast<ssize_t>(grid.size()));
}

TEST(HeaderWrite, RewriteInPlaceKeepsLayoutAndGrids) {
  k4g_test::scratch_dir dir;
  k4gstruct v = record(2, 2, 3, 3, 1, 1);
  ASSERT_EQ(create(dir.file("a.k4g"), v), 1);
  // Two time steps' worth of grid bytes fill the area from FirstGridPos onward.
  const bytes grid(static_cast<size_t>(2 * v.SumGridSizes), 0xA5);
  put_grid_bytes(v, grid);
  const bytes before = read_file(dir.file("a.k4g"));
  v.MinVal[1] = -2.5f;
  v.MaxVal[1] = 7.0f;
  const int first = v.FirstGridPos;
  // close_file rewrites the whole header from the record, so only the changed MinVal and MaxVal
  // items may differ.
  ASSERT_EQ(close_file(v), 1);
  const bytes after = read_file(dir.file("a.k4g"));
  ASSERT_EQ(after.size(), before.size());
  // Only the payloads of the 1012 and 1013 items of variable 1 change (bytes 354 and 370).
  bytes expected = before;
  // Floats are stored big-endian: the loop places the most significant byte of each bit pattern
  // first.
  for (const auto &[at, x] : {std::pair{354, -2.5f}, std::pair{370, 7.0f}}) {
    std::uint32_t u;
    std::memcpy(&u, &x, 4);
    for (int k = 0; k < 4; ++k) {
      expected[static_cast<size_t>(at + k)] = static_cast<unsigned char>(u >> (24 - 8 * k));
    }
  }
  EXPECT_TRUE(same_bytes(after, expected));
  EXPECT_EQ(v.FirstGridPos, first);
  // The end item sits at 938 + 118 per variable + 32 per time step, here 1238. Its length is still
  // 10000 because FirstGridPos did not move.
  const size_t end = 938 + 2 * 118 + 2 * 32;
  EXPECT_EQ(be32(after, end), 9999);
  EXPECT_EQ(be32(after, end + 4), 10000);
  EXPECT_TRUE(std::equal(grid.begin(), grid.end(), after.begin() + first));
}

TEST(HeaderWrite, RewriteMustFitInFrontOfTheGrids) {
  struct space_case {
    const char *what;
    int vars, times;
    int result;
    int end_length;  // of the rewritten end item, when it fits
  };
  // The header of 1 variable and 1 step reserves 10000 bytes: up to 11096 for the items.
  const space_case cases[] = {
      {"85 variables leave 88 bytes", 85, 1, 1, 88},
      {"85 variables and 4 steps leave no room for the end item", 85, 4, 0, 0},
      {"86 variables do not fit", 86, 1, 0, 0},
  };
  // With 85 variables and 1 step, the end item lands at 938 + 85 × 118 + 32 = 11000. Its 8 bytes
  // end at 11008, which leaves 88 bytes before the grids, and 88 becomes its length. With 4 steps
  // the items alone reach 11096; with 86 variables they reach 11118.
  for (const space_case &c : cases) {
    SCOPED_TRACE(c.what);
    k4g_test::scratch_dir dir;
    k4gstruct v = record(1, 1, 2, 2, 1, 1);
    ASSERT_EQ(create(dir.file("a.k4g"), v), 1);
    const bytes grid(static_cast<size_t>(v.SumGridSizes), 0x5A);
    put_grid_bytes(v, grid);
    const bytes before = read_file(dir.file("a.k4g"));
    const k4gstruct grown = record(c.vars, c.times, 2, 2, 1, 1);
    // Only the arrays and counts come from the larger record, so v keeps its descriptor and its
    // FirstGridPos of 11096.
    std::memcpy(v.VarName, grown.VarName, sizeof v.VarName);
    std::memcpy(v.Nl, grown.Nl, sizeof v.Nl);
    std::memcpy(v.TimeStamp, grown.TimeStamp, sizeof v.TimeStamp);
    std::memcpy(v.DateStamp, grown.DateStamp, sizeof v.DateStamp);
    v.NumVars = c.vars;
    v.NumTimes = c.times;
    std::string out;
    int ok = 0;
    // The header writer is called directly, and the raw descriptor is closed below, so
    // close_file's own rewrite never runs.
    out = capture_stdout([&] { ok = k4g::detail::write_k4g_header(&v); });
    EXPECT_EQ(ok, c.result);
    EXPECT_EQ(out, c.result ? "" : "Error: out of header space!\n");
    EXPECT_EQ(v.FirstGridPos, 11096);
    ASSERT_EQ(::close(v.FileDesc), 0);
    const bytes b = read_file(dir.file("a.k4g"));
    ASSERT_EQ(b.size(), 11096 + grid.size());
    EXPECT_TRUE(std::equal(grid.begin(), grid.end(), b.begin() + 11096));
    // On success, the end item starts 88 bytes before the last 8 bytes ahead of 11096. On refusal,
    // not one byte of the file changes.
    if (c.result) {
      EXPECT_EQ(be32(b, 11096 - 8 - 88), 9999);
      EXPECT_EQ(be32(b, 11096 - 4 - 88), c.end_length);
    } else {
      EXPECT_EQ(b, before) << "a refused rewrite must leave the header as it was";
    }
  }
}

TEST(HeaderWrite, VersionItemIsAlwaysTheCurrentVersion) {
  k4g_test::scratch_dir dir;
  k4gstruct v = one_var_one_time();
  // FileVersion is ignored when writing: the output still matches the golden file byte for byte.
  std::strcpy(v.FileVersion, "4.2");
  ASSERT_EQ(create(dir.file("a.k4g"), v), 1);
  ASSERT_EQ(close_file(v), 1);
  EXPECT_TRUE(
      same_bytes(read_file(dir.file("a.k4g")), read_file(data_file("one_var_one_time.k4g"))));
}

TEST(HeaderWrite, RefusesLegacyRecordBeforeValidation) {
  k4g_test::scratch_dir dir;
  const std::string path = dir.file("old.dat");
  const bytes original(64, 0x80);
  write_file(path, original);
  k4gstruct v;
  k4gInitStruct(&v);  // invalid too: the refusal comes first
  // The nimpak format is refused before the record is checked, and the file's 64 bytes are left
  // untouched.
  v.FileFormat = K4G_NIMPAK_ID2;
  v.FileDesc = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(v.FileDesc, 0);
  int ok = 1;
  const std::string out = capture_stdout([&] { ok = k4g::detail::write_k4g_header(&v); });
  ::close(v.FileDesc);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(out, "Error: k4g library can't write nimpak format files.\n");
  EXPECT_EQ(read_file(path), original);
}

// An invalid record is refused before the file is opened: no file comes into being, and the
// record has none attached.
TEST(HeaderWrite, InvalidRecordCreatesNoFile) {
  k4g_test::scratch_dir dir;
  k4gstruct v = one_var_one_time();
  v.Nr = 1;
  std::string out;
  EXPECT_EQ(create(dir.file("a.k4g"), v, &out), 0);
  EXPECT_EQ(out, "Too few rows: 1 (2 is minimum)\n");
  // A refused create leaves Mode at 0, no descriptor and FirstGridPos at 0, so close_file rejects
  // the record afterwards.
  EXPECT_EQ(v.Mode, 0);
  EXPECT_EQ(v.FileDesc, -1);
  EXPECT_EQ(v.FirstGridPos, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.k4g")));
  EXPECT_EQ(close_file(v, &out), 0);
  EXPECT_EQ(out, "Error in k4gCloseFile: bad k4gstruct argument\n");
}

TEST(HeaderWrite, FullDeviceFailsCreateAndClose) {
  k4gstruct v = one_var_one_time();
  std::string out;
  // Writes to /dev/full fail, so create returns 0 with no message and leaves FirstGridPos at 0.
  // close_file still drops the descriptor.
  EXPECT_EQ(create("/dev/full", v, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(v.FirstGridPos, 0);
  EXPECT_EQ(close_file(v), 0);
  EXPECT_EQ(v.FileDesc, -1);
}

// Counts the writes of one successful header, then fails each of them in turn, wholly or after
// one byte: every such header must be reported as failed, payload writes included.
TEST(HeaderWrite, EveryFailedOrShortWriteFailsTheHeader) {
  int writes = 0;
  {
    k4g_test::scratch_dir dir;
    k4gstruct v = record(2, 2, 3, 3, 2, 2);
    // Armed with -1, the fault only counts the write calls of a create that succeeds.
    sys_fault count(sys_fault::call::write, -1);
    ASSERT_EQ(create(dir.file("a.k4g"), v), 1);
    writes = sys_fault::seen();
    ASSERT_EQ(close_file(v), 1);
  }
  ASSERT_GT(writes, 30);
  // A partial value of -1 fails a write outright; 1 and 3 let that many bytes through first.
  for (int partial : {-1, 1, 3}) {
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " moves " + std::to_string(partial));
      k4g_test::scratch_dir dir;
      k4gstruct v = record(2, 2, 3, 3, 2, 2);
      {
        sys_fault fail(sys_fault::call::write, nth, partial);
        EXPECT_EQ(create(dir.file("a.k4g"), v), 0);
        EXPECT_EQ(v.FirstGridPos, 0);
      }
      // The same fault at the rewrite makes the close fail; the file is closed all the same.
      EXPECT_EQ(close_file(v), 1);
      ASSERT_EQ(create(dir.file("b.k4g"), v), 1);
      sys_fault fail(sys_fault::call::write, nth, partial);
      // nth counts from the moment the fault is armed, so the nth write of close_file's rewrite
      // fails. The descriptor and Mode are cleared all the same.
      EXPECT_EQ(close_file(v), 0);
      EXPECT_EQ(v.FileDesc, -1);
      EXPECT_EQ(v.Mode, 0);
    }
  }
}

TEST(HeaderWrite, FailedSeeksFailTheHeader) {
  // Each of the first three lseek calls made by create is failed in turn.
  for (int nth : {1, 2, 3}) {
    SCOPED_TRACE(nth);
    k4g_test::scratch_dir dir;
    k4gstruct v = record(1, 1, 2, 2, 1, 1);
    {
      sys_fault fail(sys_fault::call::lseek, nth);
      EXPECT_EQ(create(dir.file("a.k4g"), v), 0);
    }
    EXPECT_EQ(v.FirstGridPos, 0);
    // Its result is not checked here.
    close_file(v);
  }
}

TEST(HeaderWrite, FailedCloseOfWrittenFileIsReported) {
  k4g_test::scratch_dir dir;
  k4gstruct v = record(1, 1, 2, 2, 1, 1);
  ASSERT_EQ(create(dir.file("a.k4g"), v), 1);
  // The first close call fails. close_file reports it and still drops the descriptor.
  sys_fault fail(sys_fault::call::close, 1);
  std::string out;
  EXPECT_EQ(close_file(v, &out), 0);
  EXPECT_EQ(out, "Error in k4gCloseFile: close failed, disk full?\n");
  EXPECT_EQ(v.FileDesc, -1);
}

// Positions are 32-bit: a dataset whose grid area would pass 2^31 - 1 bytes is refused before
// anything is written; one just below is laid out as usual.
TEST(HeaderWrite, RefusesDatasetsBeyondThirtyTwoBitPositions) {
  k4g_test::scratch_dir dir;
  k4gstruct v = record(1, 33, 400, 400, 100, 4);
  ASSERT_EQ(create(dir.file("a.k4g"), v), 1);
  // 12120 = 938 + 118 + 33 × 32 + 8 + 10000. Each step holds 100 × (400 × 400 × 4 + 8) = 64000800
  // bytes, so 33 steps end at 2112038520, below 2^31 - 1.
  EXPECT_EQ(v.FirstGridPos, 12120);
  EXPECT_EQ(v.SumGridSizes, 64000800);
  EXPECT_EQ(k4g::detail::grid_position(&v, 32, 0), 12120 + 32 * 64000800);
  ASSERT_EQ(close_file(v), 1);

  // A 34th step moves the grids to 12152, and they would end at 12152 + 34 × 64000800 =
  // 2176039352, past the limit.
  for (const auto &[vars, times] : {std::pair{1, 34}, std::pair{100, 400}}) {
    SCOPED_TRACE(times);
    k4gstruct big = record(vars, times, 400, 400, 100, 4);
    std::string out;
    EXPECT_EQ(create(dir.file("b.k4g"), big, &out), 0);
    EXPECT_EQ(out, "Error: dataset too large, its grids would reach beyond byte 2147483647\n");
    EXPECT_EQ(big.FirstGridPos, 0);
    // After the refusal the file holds no bytes.
    EXPECT_TRUE(read_file(dir.file("b.k4g")).empty());
    close_file(big);
  }
}

TEST(HeaderWrite, ReusedRecordKeepsItsGridPosition) {
  k4g_test::scratch_dir dir;
  k4gstruct v = one_var_one_time();
  ASSERT_EQ(create(dir.file("a.k4g"), v), 1);
  ASSERT_EQ(close_file(v), 1);
  // A nonzero FirstGridPos is kept rather than recomputed. To reach it, the end item's length
  // becomes 11200 - 1096 = 10104.
  v.FirstGridPos = 11200;  // as another file of this record had it
  ASSERT_EQ(create(dir.file("b.k4g"), v), 1);
  ASSERT_EQ(close_file(v), 1);
  const bytes b = read_file(dir.file("b.k4g"));
  ASSERT_EQ(b.size(), 1096u);
  EXPECT_EQ(be32(b, 1088), 9999);
  EXPECT_EQ(be32(b, 1092), 11200 - 1096);
  EXPECT_EQ(v.FirstGridPos, 11200);
}

}  // namespace

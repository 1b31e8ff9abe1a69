// The grid dump routine called from C++ as the converter calls it, checked through the file it
// writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/dump/subdomain.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

using dump_test::dump;
using dump_test::make_subdomain;
using dump_test::open_dataset;
using dump_test::subdomain;

TEST(DumpRoutine, DescribesOneTimeOfTheSubdomain) {
  k4g_test::scratch_dir dir;
  subdomain s = make_subdomain(5, 4, 3, 2);
  s.szcoord = {0.05f, 0.2f, 0.6f};
  s.varname = {"th", "qvapour123"};
  s.time = 120.0f;
  const std::string file = dir.file("000120.k4g");

  EXPECT_EQ(k4g_test::capture_stdout([&] { dump(s, file); }), "");

  const dump_test::dataset v = open_dataset(file);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->NumTimes, 1);
  EXPECT_EQ(v->NumVars, 2);
  EXPECT_EQ(v->Nr, 4);
  EXPECT_EQ(v->Nc, 5);
  EXPECT_EQ(v->Nl[0], 3);
  EXPECT_EQ(v->Nl[1], 3);
  EXPECT_STREQ(v->VarName[0], "th");
  EXPECT_STREQ(v->VarName[1], "qvapour12");
  EXPECT_EQ(v->TimeStamp[0], 200);
  EXPECT_EQ(v->DateStamp[0], 990000);
  EXPECT_EQ(v->CompressMode, 4);
  EXPECT_EQ(v->Projection, K4G_PROJ_CYLINDRICAL_EQUIDISTANT);
  EXPECT_EQ(v->ProjArgs[0], 36.0f);
  EXPECT_EQ(v->ProjArgs[1], -100.0f);
  for (int k = 4; k < K4G_MAX_PROJ_ARGS; ++k) EXPECT_EQ(v->ProjArgs[k], 0.0f) << "entry " << k;
  EXPECT_EQ(v->VerticalSystem, K4G_VERT_UNEQUAL_KM);
  EXPECT_EQ(v->VertArgs[0], 0.05f);
  EXPECT_EQ(v->VertArgs[1], 0.2f);
  EXPECT_EQ(v->VertArgs[2], 0.6f);
  for (int k = 3; k < K4G_MAX_VERT_ARGS; ++k) EXPECT_EQ(v->VertArgs[k], 0.0f) << "entry " << k;
  // Closing brought each variable's range into the header.
  EXPECT_EQ(v->MinVal[0], s.subfield.front());
  EXPECT_EQ(v->MaxVal[1], s.subfield.back());
}

TEST(DumpRoutine, TimeOfDayKeepsCountingHoursPastOneDay) {
  struct time_case {
    float time;
    int timestamp;
  };
  const time_case cases[] = {
      {3725.9f, 10205}, {0.0f, 0}, {90000.0f, 250000}, {59.99f, 59}, {86399.0f, 235959},
  };
  k4g_test::scratch_dir dir;
  for (const time_case &c : cases) {
    SCOPED_TRACE(c.time);
    subdomain s = make_subdomain(2, 2, 1, 1);
    s.time = c.time;
    dump(s, dir.file("t.k4g"));
    const dump_test::dataset v = open_dataset(dir.file("t.k4g"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->TimeStamp[0], c.timestamp);
  }
}

TEST(DumpRoutine, IncrementsComeFromTheSpacingInTheMiddle) {
  struct spacing_case {
    const char *what;
    std::vector<float> sxcoord, sycoord;
    float latinc, loninc;
  };
  // Spacings that differ along each list tell which pair of points was used. The increments are
  // exact: each step rounded to single precision, in the order degrees, cosine, radius, quotient
  // (in double precision, or dividing first, 0.3 km and 10 km give neighbouring floats).
  const spacing_case cases[] = {
      {"1 km", {0.0f, 1.0f, 2.0f}, {5.0f, 6.0f, 7.0f}, 0.008999281f, 0.0111162318f},
      {"4 points",
       {0.0f, 1.0f, 3.0f, 6.0f},
       {0.0f, 0.5f, 2.5f, 5.5f},
       0.0179985613f,
       0.0222324636f},
      {"5 points",
       {0.0f, 1.0f, 3.0f, 6.0f, 10.0f},
       {0.0f, 0.5f, 2.5f, 5.5f, 9.5f},
       0.0179985613f,
       0.0222324636f},
      {"2 points", {0.0f, 0.25f}, {1.0f, 4.0f}, 0.0269978419f, 0.00277905795f},
      {"0.3 km", {0.0f, 0.3f}, {0.0f, 0.3f}, 0.00269978424f, 0.00333486986f},
      {"10 km", {0.0f, 10.0f}, {0.0f, 10.0f}, 0.0899928063f, 0.111162312f},
  };
  k4g_test::scratch_dir dir;
  for (const spacing_case &c : cases) {
    SCOPED_TRACE(c.what);
    subdomain s = make_subdomain(static_cast<int>(c.sxcoord.size()),
                                 static_cast<int>(c.sycoord.size()), 1, 1);
    s.sxcoord = c.sxcoord;
    s.sycoord = c.sycoord;
    dump(s, dir.file("inc.k4g"));
    const dump_test::dataset v = open_dataset(dir.file("inc.k4g"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ProjArgs[2], c.latinc);
    EXPECT_EQ(v->ProjArgs[3], c.loninc);
  }
}

TEST(DumpRoutine, RowsRunFromTheNorthernEdge) {
  k4g_test::scratch_dir dir;
  subdomain s = make_subdomain(2, 3, 1, 1);
  s.subfield = {11, 12, 21, 22, 31, 32};  // 10 x (y index) + x index, southern row first
  dump(s, dir.file("rows.k4g"));
  const dump_test::dataset v = open_dataset(dir.file("rows.k4g"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(dump_test::read_grid(v.get(), 0), (std::vector<float>{31, 21, 11, 32, 22, 12}));
}

// Sizes around the vector blocks and tiles of the reorder, and the library's largest grid; one
// after the other, so that a smaller grid follows a larger one in the routine's working storage.
TEST(DumpRoutine, EveryValueLandsInLibraryOrder) {
  struct size_case {
    int snx, sny, snz, nvar;
  };
  const size_case cases[] = {
      {2, 2, 1, 1}, {4, 4, 2, 1},   {5, 7, 3, 2},     {64, 64, 1, 1}, {67, 130, 2, 3},
      {3, 9, 4, 1}, {129, 5, 2, 2}, {400, 400, 2, 1}, {6, 6, 1, 1},   {400, 3, 1, 2},
  };
  k4g_test::scratch_dir dir;
  for (const size_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.snx) + " x " + std::to_string(c.sny) + " x " +
                 std::to_string(c.snz) + ", " + std::to_string(c.nvar) + " variables");
    const subdomain s = make_subdomain(c.snx, c.sny, c.snz, c.nvar);
    dump(s, dir.file("order.k4g"));
    const dump_test::dataset v = open_dataset(dir.file("order.k4g"));
    ASSERT_NE(v, nullptr);
    for (int var = 0; var < c.nvar; ++var) {
      EXPECT_EQ(dump_test::read_grid(v.get(), var), dump_test::expected_grid(s, var + 1))
          << "variable " << var + 1;
    }
  }
}

TEST(DumpRoutine, HundredLevelsFillTheHeightList) {
  k4g_test::scratch_dir dir;
  const subdomain s = make_subdomain(2, 2, 100, 1);
  dump(s, dir.file("levels.k4g"));
  const dump_test::dataset v = open_dataset(dir.file("levels.k4g"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Nl[0], 100);
  EXPECT_EQ(std::vector<float>(v->VertArgs, v->VertArgs + 100), s.szcoord);
  EXPECT_EQ(v->VertArgs[100], 0.0f);
}

// The entry point for models that answers a status writes the very same file.
TEST(DumpRoutine, StatusEntryAnswersOneForTheSameFile) {
  k4g_test::scratch_dir dir;
  const subdomain s = make_subdomain(5, 4, 3, 2);
  dump(s, dir.file("000060.k4g"));
  int status = -1;
  EXPECT_EQ(
      k4g_test::capture_stdout([&] { status = dump_test::dump_status(s, dir.file("again.k4g")); }),
      "");
  EXPECT_EQ(status, 1);
  const std::optional<std::string> written = dump_test::file_bytes(dir.file("000060.k4g"));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(dump_test::file_bytes(dir.file("again.k4g")), written);
  // Written again over itself, through a temporary file that does not stay.
  EXPECT_EQ(dump_test::dump_status(s, dir.file("000060.k4g")), 1);
  EXPECT_EQ(dump_test::file_bytes(dir.file("000060.k4g")), written);
  EXPECT_EQ(dump_test::entries(dir.path()), (std::vector<std::string>{"000060.k4g", "again.k4g"}));
}

// The binding keeps 99 characters of a file name; a name that long is written whole, though its
// temporary name beside it would be longer.
TEST(DumpRoutine, NamesOf99CharactersAreWrittenWhole) {
  k4g_test::scratch_dir dir;
  std::string sub(99 - dir.path().string().size() - std::string("/000060.k4g").size() - 1, 'd');
  std::filesystem::create_directory(dir.path() / sub);
  const std::string file = (dir.path() / sub / "000060.k4g").string();
  ASSERT_EQ(file.size(), 99u);
  const subdomain s = make_subdomain(3, 3, 2, 1);
  dump(s, file);
  const dump_test::dataset v = open_dataset(file);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(dump_test::read_grid(v.get(), 0), dump_test::expected_grid(s, 1));
  EXPECT_EQ(dump_test::entries(dir.path() / sub), std::vector<std::string>{"000060.k4g"});
}

// A link at the dataset's name, as a model's output folder may hold one: the dataset takes the
// name's place, and what the link pointed to stays as it was.
TEST(DumpRoutine, ALinkAtTheNameIsReplacedNotWrittenThrough) {
  k4g_test::scratch_dir dir;
  const std::string victim = dir.file("victim");
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, dir.file("000060.k4g"));
  const subdomain s = make_subdomain(3, 3, 2, 1);
  dump(s, dir.file("000060.k4g"));
  EXPECT_EQ(dump_test::file_bytes(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("000060.k4g")));
  const dump_test::dataset v = open_dataset(dir.file("000060.k4g"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(dump_test::read_grid(v.get(), 0), dump_test::expected_grid(s, 1));
  EXPECT_EQ(dump_test::entries(dir.path()), (std::vector<std::string>{"000060.k4g", "victim"}));
}

}  // namespace

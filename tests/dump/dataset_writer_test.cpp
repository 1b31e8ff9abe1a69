// The dump routine's dataset writer fed a level at a time, as the converter feeds it while it
// reads: the levels it asks for, the file it makes, and a source that gives up or fails.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dump/dataset.hpp"
#include "k4g/k4g.h"
#include "tests/dump/subdomain.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

using dump_test::make_subdomain;
using dump_test::subdomain;
using k4gdump::dataset_writer;

std::string packed_names(const subdomain &s) {
  std::string names;
  for (const std::string &n : s.varname) names += (n + std::string(10, ' ')).substr(0, 10);
  return names;
}

// The description k4gdump_ makes for s at time 0, with each variable's own level count.
k4gdump::dataset_description describe(const subdomain &s, const std::string &names,
                                      const std::string &file, std::vector<int> levels) {
  k4gdump::dataset_description d;
  d.name = file;
  d.snx = s.snx;
  d.sny = s.sny;
  d.snz = s.snz;
  d.sxcoord = s.sxcoord.data();
  d.sycoord = s.sycoord.data();
  d.szcoord = s.szcoord.data();
  d.nvar = s.nvar;
  d.varnames = names.data();
  d.levels = std::move(levels);
  d.timestamps = {0};
  d.datestamps = {k4gdump::model_datestamp};
  return d;
}

// Serves the levels of s's subfield and keeps what was asked for; at (var, level) it gives up
// (returns null) or throws.
struct level_server {
  const subdomain &s;
  std::pair<int, int> fail_at{-1, -1};
  bool throws = false;
  std::vector<std::pair<int, int>> asked;

  const float *operator()(int var, int level) {
    asked.emplace_back(var, level);
    if (std::pair(var, level) == fail_at) {
      if (throws) throw std::runtime_error("read error");
      return nullptr;
    }
    const auto plane = static_cast<std::size_t>(s.snx * s.sny);
    return s.subfield.data() + (std::size_t(var) * std::size_t(s.snz) + std::size_t(level)) * plane;
  }
};

TEST(DatasetWriter, LevelsFromASourceWriteTheFileOfTheWholeSubfield) {
  k4g_test::scratch_dir dir;
  // Sizes that leave rows and columns over from the reorder's blocks, a 2-D variable between
  // two with levels.
  const subdomain s = make_subdomain(7, 6, 3, 3);
  const std::string names = packed_names(s);
  const std::vector<int> levels = {3, 1, 3};
  {
    dataset_writer whole(describe(s, names, dir.file("whole.k4g"), levels));
    ASSERT_TRUE(whole.open());
    ASSERT_TRUE(whole.write_time(1, s.subfield.data()));
    ASSERT_TRUE(whole.close());
  }
  level_server server{s, {-1, -1}, false, {}};
  dataset_writer w(describe(s, names, dir.file("levels.k4g"), levels));
  ASSERT_TRUE(w.open());
  EXPECT_EQ(k4g_test::capture_stdout([&] { EXPECT_TRUE(w.write_time(1, std::ref(server))); }), "");
  ASSERT_TRUE(w.close());
  const std::vector<std::pair<int, int>> in_order = {{0, 0}, {0, 1}, {0, 2}, {1, 0},
                                                     {2, 0}, {2, 1}, {2, 2}};
  EXPECT_EQ(server.asked, in_order);
  const auto made = dump_test::file_bytes(dir.file("levels.k4g"));
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(made == dump_test::file_bytes(dir.file("whole.k4g")));
}

// The file that the library makes of s's grids handed over whole, in its own order, under the
// header that the writer gives d: what the writer must make of them, byte for byte.
std::optional<std::string> library_file(const subdomain &s, const k4gdump::dataset_description &d,
                                        const std::string &path) {
  k4gdump::create_arguments a = k4gdump::create_arguments_of(d);
  std::vector<std::array<char, 10>> names(std::size_t(s.nvar));
  for (std::size_t v = 0; v < names.size(); ++v) {
    names[v] = {};
    s.varname[v].copy(names[v].data(), 9);
  }
  if (k4gCreate(path.c_str(), 1, d.nvar, d.sny, d.snx, a.nl.data(),
                reinterpret_cast<const char(*)[10]>(names.data()), d.timestamps.data(),
                d.datestamps.data(), d.compressmode, K4G_PROJ_CYLINDRICAL_EQUIDISTANT,
                a.proj_args.data(), K4G_VERT_UNEQUAL_KM, a.vert_args.data()) != 1) {
    return std::nullopt;
  }
  for (int v = 1; v <= d.nvar; ++v) {
    if (k4gWrite(1, v, dump_test::expected_grid(s, v).data()) != 1) return std::nullopt;
  }
  if (k4gClose() != 1) return std::nullopt;
  return dump_test::file_bytes(path);
}

// Every compression mode, sizes that leave rows and columns over from the reorder's blocks and
// the range scan's lanes, a 2-D variable, and values of every kind a range can stumble on.
TEST(DatasetWriter, WritesWhatTheLibraryWritesOfTheWholeGrids) {
  const struct { int snx, sny, snz; } sizes[] = {{7, 6, 3}, {9, 5, 2}, {67, 13, 2}, {2, 2, 1}};
  const float inf = std::numeric_limits<float>::infinity();
  const float odd[] = {0.0f, -0.0f, 1.0e35f, std::nanf(""), -inf, inf, 1.0e30f, -3.5f};
  k4g_test::scratch_dir dir;
  for (int mode : {1, 2, 4}) {
    for (const auto &z : sizes) {
      SCOPED_TRACE(testing::Message()
                   << "mode " << mode << ", " << z.snx << " x " << z.sny << " x " << z.snz);
      subdomain s = make_subdomain(z.snx, z.sny, z.snz, 3);
      for (std::size_t k = 0; k < s.subfield.size(); k += 5) s.subfield[k] = odd[k / 5 % 8];
      const std::string names = packed_names(s);
      k4gdump::dataset_description d =
          describe(s, names, dir.file("levels.k4g"), {z.snz, 1, z.snz});
      d.compressmode = mode;
      level_server server{s, {-1, -1}, false, {}};
      {
        dataset_writer w(d);
        ASSERT_TRUE(w.open());
        ASSERT_TRUE(w.write_time(1, std::ref(server)));
        ASSERT_TRUE(w.close());
      }
      // The library reads the 2-D variable's one level from the first plane of its grid.
      const auto made = library_file(s, d, dir.file("whole.k4g"));
      ASSERT_TRUE(made.has_value());
      EXPECT_TRUE(dump_test::file_bytes(dir.file("levels.k4g")) == made);
    }
  }
}

// A source that gives up ends the time without a message of the writer's own; one that throws
// has its exception passed on. Either way nothing more is asked for, the dataset never reaches
// its name, no temporary file stays, and an earlier file of the name is left as it was.
TEST(DatasetWriter, SourceThatGivesUpOrThrowsLeavesNoDataset) {
  const struct {
    const char *what;
    std::pair<int, int> fail_at;
    bool throws;
  } cases[] = {
      {"gives up at the first level", {0, 0}, false},
      {"gives up at the top of the second variable", {1, 2}, false},
      {"throws at the first level", {0, 0}, true},
      {"throws in the middle of the last variable", {2, 1}, true},
  };
  const subdomain s = make_subdomain(4, 5, 3, 3);
  const std::string names = packed_names(s);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    k4g_test::scratch_dir dir;
    const std::string file = dir.file("000060.k4g");
    dump_test::dump(make_subdomain(2, 2, 1, 1), file);
    const auto before = dump_test::file_bytes(file);
    level_server server{s, c.fail_at, c.throws, {}};
    std::string printed;
    {
      dataset_writer w(describe(s, names, file, {}));
      ASSERT_TRUE(w.open());
      printed = k4g_test::capture_stdout([&] {
        if (c.throws) {
          EXPECT_THROW(w.write_time(1, std::ref(server)), std::runtime_error);
        } else {
          EXPECT_FALSE(w.write_time(1, std::ref(server)));
        }
      });
    }
    EXPECT_EQ(printed, "");
    ASSERT_FALSE(server.asked.empty());
    EXPECT_EQ(server.asked.back(), c.fail_at);
    EXPECT_EQ(dump_test::file_bytes(file), before);
    EXPECT_EQ(dump_test::entries(dir.path()), std::vector<std::string>{"000060.k4g"});
  }
}

}  // namespace

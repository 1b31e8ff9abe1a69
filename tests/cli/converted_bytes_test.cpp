// The bytes of converted datasets, pinned: the whole grid, sub-domains of odd sizes, several
// variables and times, grids wider than the reorder's tiles and longer than one write block.
// Any change in the data path that moves, drops or alters one byte changes a digest below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tests/cli/run_program.hpp"
#include "tests/converter/zel_run.hpp"
#include "tests/support/scratch.hpp"

namespace {

// A value for every point that differs from its neighbours in every direction and from the
// same point of other variables and times, with now and then a missing value, a negative zero,
// a NaN or an infinity among them.
float point_value(int t, int v, int i, int j, int l) {
  std::uint32_t h = static_cast<std::uint32_t>(((t * 31 + v) * 1009 + l) * 1013 + j) * 1019u +
                    static_cast<std::uint32_t>(i);
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  switch (h % 211) {
    case 0:
      return 1.0e35f;
    case 1:
      return -0.0f;
    case 2:
      return 0.0f;
    case 3:
      return std::numeric_limits<float>::quiet_NaN();
    case 4:
      return 3.0e30f;
    case 5:
      return -std::numeric_limits<float>::infinity();
    default:
      return static_cast<float>(static_cast<int>(h % 2000001) - 1000000) * 0.001f;
  }
}

void write_run(const k4g_test::scratch_dir &dir, const zel_test::zel_run &r) {
  std::ofstream(dir.file("run1_s.ctl")) << zel_test::ctl_text(r, "run1");
  std::ofstream data(dir.file("run1_s.dat"), std::ios::binary);
  for (int t = 0; t < r.blocks; ++t) {
    zel_test::write_floats_le(data, zel_test::block_values(r, t, point_value));
  }
}

// 64-bit FNV-1a of a file's bytes.
std::uint64_t digest(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::uint64_t h = 0xcbf29ce484222325u;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
  return h;
}

struct shape_case {
  const char *what;
  int grid[3];  // nx, ny, nz
  int box[6];   // xmin, xmax, ymin, ymax, zmin, zmax
  const char *varstring;
  std::uint64_t digest[2];  // of 000000.k4g and 000060.k4g
};

std::vector<float> heights(int nz) {
  std::vector<float> h;
  for (int l = 0; l < nz; ++l) h.push_back(0.05f + 0.25f * static_cast<float>(l * (l + 3)) / 4);
  return h;
}

// Converts the run's first two times over the box (xmin, xmax, ymin, ymax, zmin, zmax) with the
// extra assignments after the fifteen, and checks the digest of every dataset file named.
void expect_digests(const zel_test::zel_run &run, const int (&box)[6], const char *varstring,
                    const char *extra, const std::vector<const char *> &files,
                    const std::vector<std::uint64_t> &digests) {
  k4g_test::scratch_dir dir;
  write_run(dir, run);
  char input[768];
  std::snprintf(input, sizeof input,
                "&input dsetpath='./', dsetname='run1', dsettype=1, zeldt=60.0, nfirst=1,\n"
                " zelt0=0.0, zelti=1, zeltf=2, xmin=%d, xmax=%d, ymin=%d, ymax=%d, zmin=%d,\n"
                " zmax=%d, varstring='%s'\n%s /\n",
                box[0], box[1], box[2], box[3], box[4], box[5], varstring, extra);
  const cli_test::program_run r = cli_test::run_program(ZEL2K4G_PROGRAM, dir.path(), input);
  ASSERT_EQ(r.status, 99999 % 256) << r.out;
  ASSERT_EQ(files.size(), digests.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    EXPECT_EQ(digest(dir.file(files[f])), digests[f])
        << files[f] << ": 0x" << std::hex << digest(dir.file(files[f]));
  }
}

TEST(ConvertedBytes, EveryShapeWritesTheSameBytes) {
  const shape_case cases[] = {
      {"whole grid, sizes divisible by 4",
       {8, 12, 4},
       {1, 8, 1, 12, 1, 4},
       "qv,th",
       {0xf075029f726788cfu, 0xa45032f543bb8d70u}},
      {"odd sub-domain of an odd grid",
       {13, 11, 7},
       {2, 12, 3, 9, 2, 6},
       "u,qv,th",
       {0x7158d4c31bdb0675u, 0x8034e5b50b7b9388u}},
      {"whole rows, some of them",
       {9, 10, 4},
       {1, 9, 2, 8, 1, 4},
       "th",
       {0x5089e7841825b0bcu, 0x094a14d08e974971u}},
      {"wider than a tile, longer than a write block",
       {70, 67, 5},
       {1, 70, 1, 67, 1, 5},
       "th,u,qv",
       {0x36471fcdc42b47d8u, 0x6bf9db240b5961a1u}},
      {"one level of a large sub-domain",
       {83, 90, 3},
       {5, 79, 2, 90, 3, 3},
       "qv,u",
       {0x0568624baffd19d1u, 0xfd69f1f633671227u}},
  };
  for (const shape_case &c : cases) {
    SCOPED_TRACE(c.what);
    zel_test::zel_run run;
    run.nx = c.grid[0];
    run.ny = c.grid[1];
    run.nz = c.grid[2];
    run.heights = heights(c.grid[2]);
    run.vars = {{"rain", 0}, {"psfc", 0}, {"th", c.grid[2]}, {"u", c.grid[2]}, {"qv", c.grid[2]}};
    run.blocks = 2;
    expect_digests(run, c.box, c.varstring, "", {"000000.k4g", "000060.k4g"},
                   {c.digest[0], c.digest[1]});
  }
}

// The optional variables change what is written and how: 2-D fields beside 3-D ones, 1- and
// 2-byte codes (whose scales need every level of a grid), one dataset for every time, units,
// dates and the domain's place. Each case pins the bytes of every file the run leaves.
TEST(ConvertedBytes, EveryOptionWritesTheSameBytes) {
  const struct {
    const char *what;
    int box[6];  // xmin, xmax, ymin, ymax, zmin, zmax of the 70 x 67 x 5 grid
    const char *varstring;
    const char *extra;                   // assignments after the fifteen
    std::vector<const char *> files;     // the datasets left
    std::vector<std::uint64_t> digests;  // of each
  } cases[] = {
      {"2-D fields between 3-D ones, a narrow sub-domain",
       {3, 61, 2, 66, 2, 5},
       "rain,th,psfc,u",
       "",
       {"000000.k4g", "000060.k4g"},
       {0x4ea4ad15639ff863u, 0xe726a8c52b7b47deu}},
      {"1-byte codes",
       {1, 70, 5, 60, 1, 5},
       "qv,rain,th",
       " compressmode=1",
       {"000000.k4g", "000060.k4g"},
       {0x186c6789492f9cf8u, 0x4ea9442df41b6891u}},
      {"2-byte codes of a narrow sub-domain",
       {9, 40, 1, 67, 2, 4},
       "psfc,u,th",
       " compressmode=2",
       {"000000.k4g", "000060.k4g"},
       {0x77d205b9fc9d1bb8u, 0xd96c0452c8d40ae7u}},
      {"one dataset with units, dates and a place",
       {2, 69, 1, 67, 1, 5},
       "th,rain,qv",
       " onefile=.true., outname='all.k4g', units=.true., tstart='2001-07-04 06:30', north=52.5,"
       " west=4.25",
       {"all.k4g"},
       {0x70a24d12878360d2u}},
      {"one dataset of 2-byte codes",
       {1, 70, 1, 67, 3, 5},
       "u,psfc",
       " onefile=.true., compressmode=2, tstart=.true.",
       {"000000.k4g"},
       {0x209038f445ecf2ebu}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    zel_test::zel_run run;
    run.nx = 70;
    run.ny = 67;
    run.nz = 5;
    run.heights = heights(5);
    run.vars = {
        {"rain", 0, "mm/h"}, {"psfc", 0, "hPa"}, {"th", 5, "K"}, {"u", 5, "m/s"}, {"qv", 5}};
    run.blocks = 2;
    expect_digests(run, c.box, c.varstring, c.extra, c.files, c.digests);
  }
}

}  // namespace

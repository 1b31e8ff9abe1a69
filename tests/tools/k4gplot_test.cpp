// k4gplot run as a process on datasets written here; its images read back through cairo and
// checked by pixel (never by font): colours, places, missing grey, ranges, level order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "k4g/k4g.h"
#include "tests/cli/run_program.hpp"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"
#include "tests/tools/png_image.hpp"
#include "tools/plot.hpp"

namespace {

namespace fs = std::filesystem;
using plot_test::colour;
using plot_test::png_image;

// The ends of the viridis map and the grey of missing values.
const colour viridis_low{0x44, 0x01, 0x54}, viridis_high{0xfd, 0xe7, 0x25}, grey{128, 128, 128};

constexpr int nr = 5, nc = 10, nl = 4;

// One dataset of 5 rows x 10 columns, two steps:
//   RAMP  the column number (0 to 9), a ramp from west to east;
//   SPOT  0 everywhere but 1 at row 1, column 7 and missing at row 3, column 2;
//   SIGN  the column number - 5 (-5 to 4): a field that changes sign;
//   LEV   4 levels 1 km apart, the level number (0 to 3) at every point; at step 2 ten times it.
class K4gplot : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("run.k4g");
    write(path_, record());
  }

  static k4gstruct record() {
    k4gstruct v = k4g_fixture::record(4, 2, nr, nc, 1, 4);
    const char *names[] = {"RAMP", "SPOT", "SIGN", "LEV"};
    for (int var = 0; var < 4; ++var) {
      k4g_fixture::set_text(v.VarName[var], sizeof v.VarName[var], names[var]);
    }
    v.Nl[3] = nl;
    v.VertArgs[0] = 0.5f, v.VertArgs[1] = 1.0f;
    return v;
  }

  // Writes v's grids (those of grid() where the record is the fixture's shape, else ones).
  static void write(const std::string &path, k4gstruct v) {
    const std::string printed = k4g_test::capture_stdout([&] {
      ASSERT_EQ(k4gCreateFile(path.c_str(), &v), 1);
      for (int t = 0; t < v.NumTimes; ++t) {
        for (int var = 0; var < v.NumVars; ++var) {
          std::vector<float> g = grid(var, t);
          g.resize(static_cast<size_t>(v.Nr * v.Nc * v.Nl[var]), 1.0f);
          ASSERT_EQ(k4gWriteGrid(&v, t, var, g.data()), 1);
        }
      }
      ASSERT_EQ(k4gCloseFile(&v), 1);
    });
    ASSERT_EQ(printed, "");
  }

  static std::vector<float> grid(int var, int t) {
    std::vector<float> g;
    for (int l = 0; l < (var == 3 ? nl : 1); ++l) {
      for (int c = 0; c < nc; ++c) {
        for (int r = 0; r < nr; ++r) {  // rows run fastest
          float x = 0;
          if (var == 0) x = static_cast<float>(c);
          if (var == 1) x = r == 1 && c == 7 ? 1.0f : r == 3 && c == 2 ? K4G_MISSING_VALUE : 0.0f;
          if (var == 2) x = static_cast<float>(c - 5);
          if (var == 3) x = static_cast<float>(l * (t == 0 ? 1 : 10));
          g.push_back(x);
        }
      }
    }
    return g;
  }

  cli_test::program_run plot(std::vector<std::string> args) {
    args.insert(args.begin(), path_);
    return cli_test::run_program(K4GPLOT_PATH, dir_.path(), "", args);
  }

  // Colour at the centre of cell (row, column) of a horizontal slice.
  static colour cell(const png_image &img, int r, int c) {
    const k4g_tools::plot_frame f = k4g_tools::frame_for(nc, nr, false);
    return img.at(f.x0 + (c + 0.5) * f.w / nc, f.y0 + (r + 0.5) * f.h / nr);
  }

  // Files of the scratch directory other than the dataset (and the run's own streams).
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name != "run.k4g" && name.find(".txt") == std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  k4g_test::scratch_dir dir_;
  std::string path_;
};

TEST_F(K4gplot, RampColoursFollowTheScale) {
  const cli_test::program_run r = plot({"--var", "RAMP", "-o", "ramp.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const png_image img(dir_.file("ramp.png"));
  ASSERT_TRUE(img.ok());
  EXPECT_TRUE(cell(img, 2, 0).near(viridis_low, 6));
  EXPECT_TRUE(cell(img, 2, nc - 1).near(viridis_high, 6));
  for (int c = 1; c < nc; ++c) {
    SCOPED_TRACE(c);
    EXPECT_GT(cell(img, 2, c).luminance(), cell(img, 2, c - 1).luminance());
    for (int row = 0; row < nr; ++row) EXPECT_EQ(cell(img, row, c), cell(img, 2, c));
  }
}

TEST_F(K4gplot, ValuesAppearAtTheirPlaceWithNorthAtTheTop) {
  const cli_test::program_run r = plot({"--var", "SPOT", "--range", "0", "1", "-o", "spot.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const png_image img(dir_.file("spot.png"));
  ASSERT_TRUE(img.ok());
  for (int row = 0; row < nr; ++row) {
    for (int c = 0; c < nc; ++c) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << c);
      const colour want = row == 1 && c == 7   ? viridis_high
                          : row == 3 && c == 2 ? grey
                                               : viridis_low;
      EXPECT_TRUE(cell(img, row, c).near(want, row == 3 && c == 2 ? 1 : 6));
    }
  }
}

// Values that are not numbers are missing (grey) like those of 1e30 and more; an infinitely
// low value is drawn at the low end without spoiling the range of the others.
TEST_F(K4gplot, NotANumberIsMissingAndInfinityIsClamped) {
  const std::string odd = dir_.file("odd.k4g");
  k4gstruct v = k4g_fixture::record(1, 1, 2, 3, 1, 4);
  const float inf = std::numeric_limits<float>::infinity();
  const float grid[6] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1, 2, 3};
  EXPECT_EQ(k4g_test::capture_stdout([&] {
              EXPECT_EQ(k4gCreateFile(odd.c_str(), &v), 1);
              EXPECT_EQ(k4gWriteGrid(&v, 0, 0, grid), 1);
              EXPECT_EQ(k4gCloseFile(&v), 1);
            }),
            "");
  const cli_test::program_run r =
      cli_test::run_program(K4GPLOT_PATH, dir_.path(), "", {odd, "--var", "V0", "-o", "odd.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const png_image img(dir_.file("odd.png"));
  ASSERT_TRUE(img.ok());
  const k4g_tools::plot_frame f = k4g_tools::frame_for(3, 2, false);
  const auto at = [&](int row, int c) {
    return img.at(f.x0 + (c + 0.5) * f.w / 3, f.y0 + (row + 0.5) * f.h / 2);
  };
  // Rows run fastest in the grid: (0,0) NaN, (1,0) +inf, (0,1) -inf, (1,1) 1, (0,2) 2, (1,2) 3.
  EXPECT_TRUE(at(0, 0).near(grey, 1));
  EXPECT_TRUE(at(1, 0).near(grey, 1));
  EXPECT_TRUE(at(0, 1).near(viridis_low, 6));
  EXPECT_TRUE(at(1, 1).near(viridis_low, 6));
  EXPECT_TRUE(at(1, 2).near(viridis_high, 6));
  EXPECT_GT(at(0, 2).luminance(), at(1, 1).luminance());
  EXPECT_LT(at(0, 2).luminance(), at(1, 2).luminance());
}

TEST_F(K4gplot, RangeClampsTheColours) {
  const cli_test::program_run r = plot({"--var", "RAMP", "--range", "2", "6", "-o", "ramp.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const png_image img(dir_.file("ramp.png"));
  ASSERT_TRUE(img.ok());
  for (int c = 0; c <= 2; ++c) EXPECT_TRUE(cell(img, 0, c).near(viridis_low, 6)) << c;
  for (int c = 6; c < nc; ++c) EXPECT_TRUE(cell(img, 0, c).near(viridis_high, 6)) << c;
  for (int c = 3; c <= 6; ++c) {
    EXPECT_GT(cell(img, 0, c).luminance(), cell(img, 0, c - 1).luminance()) << c;
  }
}

TEST_F(K4gplot, FieldsThatChangeSignGetADivergingMapCentredOnZero) {
  const cli_test::program_run r = plot({"--var", "SIGN", "-o", "sign.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const png_image img(dir_.file("sign.png"));
  ASSERT_TRUE(img.ok());
  const colour west = cell(img, 0, 0), zero = cell(img, 0, 5), east = cell(img, 0, nc - 1);
  EXPECT_GT(west.b, west.r + 60);  // blue below zero
  EXPECT_GT(east.r, east.b + 60);  // red above
  EXPECT_LE(std::max({zero.r, zero.g, zero.b}) - std::min({zero.r, zero.g, zero.b}), 12);
  EXPECT_GT(zero.luminance(), 180);  // light neutral at zero
  // Lightness falls away from zero on both sides, the same for the same distance.
  for (int c = 1; c <= 4; ++c) {
    EXPECT_LT(cell(img, 0, 5 - c).luminance(), cell(img, 0, 6 - c).luminance()) << c;
    EXPECT_LT(cell(img, 0, 5 + c).luminance(), cell(img, 0, 4 + c).luminance()) << c;
  }
  // Asked for, the sequential map is used instead.
  ASSERT_EQ(plot({"--var", "SIGN", "--cmap", "viridis", "-o", "seq.png"}).status, 0);
  const png_image seq(dir_.file("seq.png"));
  EXPECT_TRUE(cell(seq, 0, 0).near(viridis_low, 6));
  EXPECT_TRUE(cell(seq, 0, nc - 1).near(viridis_high, 6));
}

TEST_F(K4gplot, CrossSectionsHaveTheLowestLevelAtTheBottom) {
  for (const char *along : {"--row", "--column"}) {
    SCOPED_TRACE(along);
    const cli_test::program_run r = plot({"--var", "LEV", along, "2", "-o", "section.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const png_image img(dir_.file("section.png"));
    ASSERT_TRUE(img.ok());
    const int n = std::string(along) == "--row" ? nc : nr;
    const k4g_tools::plot_frame f = k4g_tools::frame_for(n, nl, true);
    // Equally spaced levels: four bands of equal height, level 1 the lowest.
    std::vector<colour> bands;
    for (int l = 0; l < nl; ++l) {
      const double y = f.y0 + f.h - (l + 0.5) * f.h / nl;
      bands.push_back(img.at(f.x0 + f.w / 2.0, y));
      for (int i = 0; i < n; ++i) EXPECT_EQ(img.at(f.x0 + (i + 0.5) * f.w / n, y), bands.back());
    }
    EXPECT_TRUE(bands.front().near(viridis_low, 6));
    EXPECT_TRUE(bands.back().near(viridis_high, 6));
    for (size_t l = 1; l < bands.size(); ++l) {
      EXPECT_GT(bands[l].luminance(), bands[l - 1].luminance()) << l;
    }
  }
}

TEST_F(K4gplot, WritesOneImagePerLevelOrTime) {
  ASSERT_EQ(plot({"--var", "LEV", "--all-levels", "--all-times", "-o", "lev.png"}).status, 0);
  std::vector<std::string> want;
  for (int t = 1; t <= 2; ++t) {
    for (int l = 1; l <= nl; ++l) {
      want.push_back("lev_t00" + std::to_string(t) + "_l00" + std::to_string(l) + ".png");
    }
  }
  EXPECT_EQ(outputs(), want);
  // Every level is a flat field, drawn in the middle of the map's scale; its own range.
  const png_image level3(dir_.file("lev_t002_l003.png"));
  EXPECT_TRUE(level3.ok());
  ASSERT_EQ(plot({"--var", "RAMP", "--all-times", "-o", "ramp.png"}).status, 0);
  EXPECT_TRUE(fs::exists(dir_.file("ramp_t001.png")));
  EXPECT_TRUE(fs::exists(dir_.file("ramp_t002.png")));
  // A fixed range shows the difference between the steps.
  ASSERT_EQ(
      plot({"--var", "LEV", "--level", "2", "--all-times", "--range", "0", "10", "-o", "two.png"})
          .status,
      0);
  const png_image step1(dir_.file("two_t001.png")), step2(dir_.file("two_t002.png"));
  EXPECT_TRUE(cell(step1, 0, 0).near(colour{0x48, 0x23, 0x74}, 40));  // 1 of 10: dark
  EXPECT_TRUE(cell(step2, 0, 0).near(viridis_high, 6));               // 10 of 10
}

// Failures: a message naming the cause, a non-zero status, and no image (partial or otherwise)
// left behind; an image already there stays as it was.
TEST_F(K4gplot, FailsCleanlyWithoutLeavingAnImage) {
  std::ofstream(dir_.file("junk.k4g")) << "no dataset here\n";
  fs::create_directory(dir_.file("taken.png"));
  k4g_fixture::bytes cut = k4g_fixture::read_file(path_);
  cut.resize(cut.size() - 4);
  k4g_fixture::write_file(dir_.file("cut.k4g"), cut);
  const std::string keep = "an image from before\n";
  struct failure_case {
    std::vector<std::string> args;  // the dataset run.k4g comes first unless args begin with it
    int status;
    std::string err;  // the first line of standard error
  };
  const std::string run = path_;
  const failure_case cases[] = {
      {{"--var", "NOPE", "-o", "keep.png"},
       1,
       "k4gplot: " + run + ": no variable 'NOPE' (the file has RAMP, SPOT, SIGN, LEV)"},
      // A one-level field has no vertical to cut through.
      {{"--var", "RAMP", "--row", "1", "-o", "keep.png"},
       1,
       "k4gplot: " + run +
           ": RAMP has one level (a 2-D field): a cross-section needs two or more; draw it with "
           "--level 1"},
      {{"--var", "LEV", "--level", "5", "-o", "keep.png"},
       1,
       "k4gplot: " + run + ": no level 5 (LEV has 4)"},
      {{"--var", "LEV", "--row", "6", "-o", "keep.png"},
       1,
       "k4gplot: " + run + ": no row 6 (the grid has 5)"},
      {{"--var", "LEV", "--column", "11", "-o", "keep.png"},
       1,
       "k4gplot: " + run + ": no column 11 (the grid has 10)"},
      {{"--var", "LEV", "--time", "3", "-o", "keep.png"},
       1,
       "k4gplot: " + run + ": no time step 3 (the file has 2)"},
      // Refused before the dataset is read: junk.k4g is not one.
      {{"--var", "RAMP", "-o", "missing-dir/out.png", "@junk.k4g"},
       1,
       "k4gplot: cannot write missing-dir/out.png: there is no folder 'missing-dir'"},
      {{"--var", "RAMP", "-o", "taken.png"}, 1, "k4gplot: cannot write taken.png: Is a directory"},
      {{"--var", "RAMP", "-o", "ramp.jpg"},
       2,
       "k4gplot: the image is written as PNG: give -o a name ending in .png, not 'ramp.jpg'"},
      {{"--var", "RAMP", "-o", "ramp"},
       2,
       "k4gplot: the image is written as PNG: give -o a name ending in .png, not 'ramp'"},
      {{"--var", "LEV", "--time", "2", "-o", "keep.png", "@cut.k4g"},
       1,
       "k4gplot: " + dir_.file("cut.k4g") + ": cannot read the grid of step 2, variable 4"},
      {{"--var", "RAMP", "-o", "keep.png", "@absent.k4g"},
       1,
       "k4gplot: " + dir_.file("absent.k4g") + ": No such file or directory"},
      {{"--var", "RAMP", "-o", "keep.png", "@junk.k4g"},
       1,
       "k4gplot: " + dir_.file("junk.k4g") + ": not a readable dataset file"},
      {{"--var", "RAMP"}, 2, "k4gplot: no output given (-o OUT.png or --html DIR)"},
      {{"-o", "keep.png"}, 2, "k4gplot: give one variable to draw with --var"},
      {{"--var", "RAMP", "--cmap", "jet", "-o", "keep.png"},
       2,
       "k4gplot: unknown colour map 'jet' (known: viridis, magma, coolwarm)"},
      {{"--var", "RAMP", "--range", "5", "1", "-o", "keep.png"},
       2,
       "k4gplot: --range needs MIN below MAX"},
      {{"--var", "RAMP", "--range", "5", "-o", "keep.png"},
       2,
       "k4gplot: --range needs two numbers: '5' '-o'"},
      {{"--var", "RAMP", "--level", "1", "--row", "1", "-o", "keep.png"},
       2,
       "k4gplot: --level, --row and --column exclude each other"},
      {{"--var", "RAMP", "--level", "0", "-o", "keep.png"},
       2,
       "k4gplot: --level must be a whole number from 1: '0'"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::ofstream(dir_.file("keep.png")) << keep;
    std::vector<std::string> args = c.args;
    std::string file = path_;
    if (args.back()[0] == '@') {
      file = dir_.file(args.back().substr(1));
      args.pop_back();
    }
    args.insert(args.begin(), file);
    const cli_test::program_run r = cli_test::run_program(K4GPLOT_PATH, dir_.path(), "", args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    std::ifstream in(dir_.file("keep.png"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), keep);
    EXPECT_EQ(outputs(),
              (std::vector<std::string>{"cut.k4g", "junk.k4g", "keep.png", "taken.png"}));
    EXPECT_TRUE(fs::is_empty(dir_.file("taken.png")));
  }
}

// The image's title and step, as drawn above the plot and kept as the PNG's texts: a level's
// height, none for a 2-D field, a cross-section's place, the date as YYDDD and as people write it.
TEST_F(K4gplot, TitlesSayWhatIsDrawnAndWhen) {
  const struct {
    std::vector<std::string> args;
    std::string title, description;
  } cases[] = {
      {{"--var", "LEV", "--level", "2"},
       "LEV (m/s), level 2 at 1.5 km",
       "Step 1: 99001 0:00:00 (1999-01-01 00:00:00)"},
      {{"--var", "RAMP", "--time", "2"},
       "RAMP (m/s), 2-D field",
       "Step 2: 99001 1:00:00 (1999-01-01 01:00:00)"},
      {{"--var", "LEV", "--column", "3"},
       "LEV (m/s), column 3 at -99.5\u00b0 longitude",
       "Step 1: 99001 0:00:00 (1999-01-01 00:00:00)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "titled.png"});
    const cli_test::program_run r = plot(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(png_image(dir_.file("titled.png")).ok());
    EXPECT_EQ(plot_test::png_text(dir_.file("titled.png"), "Title"), c.title);
    EXPECT_EQ(plot_test::png_text(dir_.file("titled.png"), "Description"), c.description);
    EXPECT_EQ(plot_test::png_text(dir_.file("titled.png"), "Source"), "run.k4g");
  }
}

// The page's folder: the page, its script and style, the description of the data and one script
// per variable and step; nothing else is left (no temporary file), and the listing is there.
TEST_F(K4gplot, WritesAPageWithAScriptPerGrid) {
  const cli_test::program_run r = plot({"--html", "page", "--var", "LEV", "--var", "SPOT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // progress only on a terminal
  std::vector<std::string> files;
  for (const auto &e : fs::directory_iterator(dir_.file("page"))) {
    files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"colours.js", "controls.js", "data.js", "format.js",
                                      "fragment.js", "grids.js", "index.html", "slice.js",
                                      "three.js", "three_axes.js", "v002_t001.js", "v002_t002.js",
                                      "v004_t001.js", "v004_t002.js", "view.js", "viewer.css"}));
  std::ifstream in(dir_.file("page/index.html"));
  const std::string html(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(html.find("<pre id=\"listing\">File format: k4g  version: 4.3\n"), std::string::npos);
  std::ifstream meta(dir_.file("page/data.js"));
  const std::string description(std::istreambuf_iterator<char>(meta), {});
  EXPECT_NE(description.find("\"times\":[\"1999-01-01 00:00:00\",\"1999-01-01 01:00:00\"]"),
            std::string::npos);
  // Written again over itself, with a link planted where a file goes: the link is replaced, its
  // target untouched.
  std::ofstream(dir_.file("victim")) << "keep\n";
  fs::remove(dir_.file("page/data.js"));
  fs::create_symlink(dir_.file("victim"), dir_.file("page/data.js"));
  ASSERT_EQ(plot({"--html", "page", "--var", "LEV"}).status, 0);
  EXPECT_FALSE(fs::is_symlink(dir_.file("page/data.js")));
  std::ifstream victim(dir_.file("victim"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep\n");
}

// On a terminal the page's writing is followed grid by grid on standard error, on one line.
TEST_F(K4gplot, ShowsProgressOnATerminal) {
  int terminal = -1, side = -1;
  ASSERT_EQ(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
  const std::string page = dir_.file("page");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(side, 2);
    ::close(terminal);
    ::execl(K4GPLOT_PATH, K4GPLOT_PATH, path_.c_str(), "--html", page.c_str(), "--var", "LEV",
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(side);
  std::string shown;
  char buffer[256];
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, static_cast<std::size_t>(n));
  ::close(terminal);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  const std::string name = "k4gplot: " + page + ": grid ";
  EXPECT_EQ(shown, "\r" + name + "0 of 2 (0%)\r" + name + "1 of 2 (50%)\r" + name +
                       "2 of 2 (100%)\r\n");  // the terminal ends the line with \r\n
}

// The page's own options: refused with a reason and nothing written.
TEST_F(K4gplot, RefusesBadPageOptions) {
  struct failure_case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const failure_case cases[] = {
      {{"--html", "page", "--range", "LEV=3:1"},
       2,
       "k4gplot: --range needs NAME=MIN:MAX with MIN below MAX: 'LEV=3:1'"},
      {{"--html", "page", "--range", "LEV=a:1"},
       2,
       "k4gplot: --range needs NAME=MIN:MAX with MIN below MAX: 'LEV=a:1'"},
      {{"--html", "page", "--range", "=0:1"},
       2,
       "k4gplot: --range needs NAME=MIN:MAX with MIN below MAX: '=0:1'"},
      {{"--html", "page", "--bytes", "4"}, 2, "k4gplot: --bytes must be 1 or 2: '4'"},
      {{"--var", "LEV", "--bytes", "1", "-o", "x.png"},
       2,
       "k4gplot: --range NAME=MIN:MAX and --bytes belong to --html"},
      {{"--html", "page", "--range", "NOPE=0:1"},
       1,
       "k4gplot: " + path_ + ": no variable 'NOPE' (the file has RAMP, SPOT, SIGN, LEV)"},
      {{"--html", "page", "--var", "LEV", "--range", "SPOT=0:1"},
       1,
       "k4gplot: " + path_ + ": --range names 'SPOT', which is not drawn"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const cli_test::program_run r = plot(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    EXPECT_FALSE(fs::exists(dir_.file("page/index.html")));
    EXPECT_FALSE(fs::exists(dir_.file("x.png")));
  }
}

// Files of a run joined on one page must share its grid: one that differs is refused before
// anything is written, naming it and how it differs.
TEST_F(K4gplot, RefusesAFileOfAnotherGridBeforeWritingAnything) {
  struct grid_case {
    const char *what;
    void (*spoil)(k4gstruct &);
    std::string how;
  };
  const grid_case cases[] = {
      {"rows", [](k4gstruct &v) { v.Nr = nr + 1; }, "6 rows, not 5"},
      {"columns", [](k4gstruct &v) { v.Nc = nc - 1; }, "9 columns, not 10"},
      {"projection", [](k4gstruct &v) { v.ProjArgs[2] = 0.5f; },
       "another projection argument 3 (0.500000, not 0.250000)"},
      {"levels", [](k4gstruct &v) { v.Nl[3] = nl - 1; }, "3 levels of LEV, not 4"},
      {"heights", [](k4gstruct &v) { v.VertArgs[1] = 2.0f; }, "another height of level 2 of LEV"},
      {"variables", [](k4gstruct &v) { v.NumVars = 3; }, "3 variables, not 4"},
      {"names", [](k4gstruct &v) { std::strcpy(v.VarName[1], "SPOX"); },
       "variable 2 is SPOX, not SPOT"},
      {"units", [](k4gstruct &v) { std::strcpy(v.Units[0], "K"); }, "RAMP in K, not m/s"},
  };
  for (const grid_case &c : cases) {
    SCOPED_TRACE(c.what);
    k4gstruct v = record();
    v.DateStamp[0] = v.DateStamp[1] = 99002;  // a later day
    c.spoil(v);
    const std::string other = dir_.file("other.k4g");
    write(other, v);
    const cli_test::program_run r = plot({other, "--html", "page"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "k4gplot: " + other + ": not the grid of " + path_ + ": " + c.how + "\n");
    EXPECT_FALSE(fs::exists(dir_.file("page")));
  }
}

// A page written where it cannot be whole (a folder stands where data.js goes) leaves nothing of
// itself behind: no index.html, no grid, no script, no temporary file; a user's own file in the
// folder stays.
TEST_F(K4gplot, AFailedPageLeavesNothingBehind) {
  fs::create_directories(dir_.file("page/data.js"));
  std::ofstream(dir_.file("page/notes.txt")) << "mine\n";
  const cli_test::program_run r = plot({"--html", "page"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("data.js"), std::string::npos) << r.err;
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(dir_.file("page"))) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"data.js", "notes.txt"}));
}

// A second run on the folder of a page adds only the times the page lacks: earlier grids stay as
// they are (not written again), the description names every time, a user's file stays; a
// folder holding the page of another grid is refused.
TEST_F(K4gplot, AddsOnlyTheNewTimesOfAGrowingRun) {
  k4gstruct later = record();
  later.DateStamp[0] = later.DateStamp[1] = 99002;
  const std::string second = dir_.file("second.k4g");
  write(second, later);
  ASSERT_EQ(plot({"--html", "page", "--var", "LEV"}).status, 0);
  std::ofstream(dir_.file("page/notes.txt")) << "mine\n";
  const auto inode = [&](const char *name) { return fs::last_write_time(dir_.file(name)); };
  const auto first_grid = inode("page/v004_t001.js");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const cli_test::program_run r = plot({second, "--html", "page", "--var", "LEV"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(inode("page/v004_t001.js"), first_grid);
  EXPECT_TRUE(fs::exists(dir_.file("page/v004_t004.js")));
  std::ifstream meta(dir_.file("page/data.js"));
  const std::string description(std::istreambuf_iterator<char>(meta), {});
  EXPECT_NE(description.find("\"times\":[\"1999-01-01 00:00:00\",\"1999-01-01 01:00:00\","
                             "\"1999-01-02 00:00:00\",\"1999-01-02 01:00:00\"]"),
            std::string::npos);
  std::ifstream notes(dir_.file("page/notes.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "mine\n");
  // Another grid, and other variables, on the same folder: refused, the page as it was.
  k4gstruct other = record();
  other.Nr = nr + 1;
  write(dir_.file("other.k4g"), other);
  const cli_test::program_run refused = cli_test::run_program(
      K4GPLOT_PATH, dir_.path(), "", {dir_.file("other.k4g"), "--html", "page", "--var", "LEV"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "k4gplot: page holds the page of another run (another grid): write this "
            "one into another folder\n");
  EXPECT_EQ(plot({"--html", "page", "--var", "RAMP"}).err,
            "k4gplot: page holds the page of other variables (LEV): give those or another "
            "folder\n");
  std::ifstream again(dir_.file("page/data.js"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), description);
}

// --follow adds each file of the run that appears after it started, read only once it has its
// final name: a file still under the publisher's temporary name is never read, however long it
// stays. Interrupted, it ends with status 0.
TEST_F(K4gplot, FollowAddsNewFilesButNeverATemporaryOne) {
  k4gstruct later = record();
  later.DateStamp[0] = later.DateStamp[1] = 99002;
  const std::string second = dir_.file("second.k4g");
  write(dir_.file("whole"), later);
  const std::string log = dir_.file("follow.log"), page = dir_.file("page");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 2);
    ::execl(K4GPLOT_PATH, K4GPLOT_PATH, path_.c_str(), "--html", page.c_str(), "--var", "LEV",
            "--follow", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  const auto description = [&] {
    std::ifstream in(dir_.file("page/data.js"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto wait_for_times = [&](int n) {
    for (int i = 0; i < 600; ++i) {
      const std::string d = description();
      int times = 0;
      for (size_t at = d.find("\n// time "); at != std::string::npos;
           at = d.find("\n// time ", at + 1))
        ++times;
      if (times == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  EXPECT_TRUE(wait_for_times(2));
  // Half a file under the temporary name a publisher gives it, for longer than a look.
  const std::string temporary = dir_.file(".second.k4g.4242.1.tmp");
  fs::copy_file(dir_.file("whole"), temporary);
  fs::resize_file(temporary, fs::file_size(temporary) / 2);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(wait_for_times(2));
  fs::remove(temporary);
  fs::copy_file(dir_.file("whole"), temporary);
  fs::rename(temporary, second);
  EXPECT_TRUE(wait_for_times(4));
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(log);
  const std::string err(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(err,
            "k4gplot: " + page + ": added " + second + ": 4 times, the last 1999-01-02 01:00:00\n");
}

}  // namespace

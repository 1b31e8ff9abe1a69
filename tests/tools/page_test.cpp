// The page of k4gplot --html opened from disk in headless Chromium and used as a user would: the
// colours drawn in its canvas, the value under the cursor against the library's, the colour
// range over levels, the 3-D view of a warm bubble (WebGL2 drawn by the processor), the requests
// it makes, and texts of a dataset that look like markup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/browser/browser.hpp"
#include "tests/cli/run_program.hpp"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"
#include "tests/tools/png_image.hpp"
#include "tools/colormap.hpp"
#include "tools/plot.hpp"

namespace {

using plot_test::browser;
using plot_test::colour;

// A PNG held in memory, read through cairo.
struct png_bytes {
  const std::string &bytes;
  size_t at = 0;
  static cairo_status_t read(void *closure, unsigned char *data, unsigned int length) {
    auto *self = static_cast<png_bytes *>(closure);
    if (self->at + length > self->bytes.size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, self->bytes.data() + self->at, length);
    self->at += length;
    return CAIRO_STATUS_SUCCESS;
  }
};

cairo_surface_t *from_png_bytes(const std::string &bytes) {
  png_bytes source{bytes};
  return cairo_image_surface_create_from_png_stream(png_bytes::read, &source);
}

colour map_colour(k4g_tools::colormap map, double t) {
  const k4g_tools::rgb c = k4g_tools::colour_at(map, t);
  return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
          static_cast<int>(std::lround(c.b * 255))};
}

// Writes a dataset of v.NumTimes steps: grid(var, time, level, row, column) gives each value.
void write_times(const std::string &path, k4gstruct v,
                 const std::function<float(int, int, int, int, int)> &grid) {
  EXPECT_EQ(k4g_test::capture_stdout([&] {
              ASSERT_EQ(k4gCreateFile(path.c_str(), &v), 1);
              for (int t = 0; t < v.NumTimes; ++t) {
                for (int var = 0; var < v.NumVars; ++var) {
                  std::vector<float> g;
                  for (int l = 0; l < v.Nl[var]; ++l)
                    for (int c = 0; c < v.Nc; ++c)
                      for (int r = 0; r < v.Nr; ++r) g.push_back(grid(var, t, l, r, c));
                  ASSERT_EQ(k4gWriteGrid(&v, t, var, g.data()), 1);
                }
              }
              ASSERT_EQ(k4gCloseFile(&v), 1);
            }),
            "");
}

// Writes a dataset of one time step: grid(var, level, row, column) gives each value.
void write_dataset(const std::string &path, k4gstruct v,
                   const std::function<float(int, int, int, int)> &grid) {
  v.NumTimes = 1;
  write_times(path, v, [&](int var, int, int l, int r, int c) { return grid(var, l, r, c); });
}

// The record of step `first` to first + count - 1 of a run of hourly steps.
k4gstruct hours(k4gstruct v, int first, int count) {
  v.NumTimes = count;
  for (int t = 0; t < count; ++t) {
    v.DateStamp[t] = 99001;
    v.TimeStamp[t] = 10000 * (first + t);
  }
  return v;
}

// A page made by k4gplot in the scratch folder and opened in the browser, its first slice drawn.
class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = browser::find();
    if (!chromium_) GTEST_SKIP() << "no chromium installed";
  }

  // Runs k4gplot on the dataset with args, then opens page/index.html with a fragment.
  void open(const std::string &dataset, std::vector<std::string> args,
            const std::string &fragment = "") {
    args.insert(args.begin(), {dataset, "--html", "page"});
    const cli_test::program_run made = cli_test::run_program(K4GPLOT_PATH, dir_.path(), "", args);
    ASSERT_EQ(made.status, 0) << made.err;
    open_page("file://" + dir_.file("page") + "/", fragment);
  }

  // Opens FOLDER/index.html with a fragment in a new browser, its first slice drawn.
  void open_page(const std::string &folder, const std::string &fragment = "") {
    folder_ = folder;
    b_ = std::make_unique<browser>(*chromium_, dir_.path() / "profile");
    ASSERT_TRUE(b_->ok()) << b_->failure();
    b_->page_call("Network.enable");
    b_->page_call("Page.enable");
    b_->page_call("Page.navigate",
                  "{\"url\":" + plot_test::json_quote(folder_ + "index.html" + fragment) + "}");
    ASSERT_TRUE(b_->wait_for("Page.loadEventFired")) << b_->failure();
    ASSERT_EQ(b_->evaluate("k4gView.ready.then(() => document.getElementById('status')"
                           ".textContent)"),
              "\"\"")
        << b_->failure();
  }

  // Waits (up to the browser's reply time) until the expression is true; false if it never is.
  bool wait_until(const std::string &expression) {
    return b_->evaluate("new Promise(r => { const w = () => (" + expression +
                        ") ? r(true) : setTimeout(w, 50); w(); })") == "true";
  }

  // The page of args (files and options) made in folder `page`, run in the scratch folder.
  void make_page(std::vector<std::string> args, const std::string &page = "page") {
    args.insert(args.end(), {"--html", page});
    const cli_test::program_run made = cli_test::run_program(K4GPLOT_PATH, dir_.path(), "", args);
    ASSERT_EQ(made.status, 0) << made.err;
  }

  double number(const std::string &expression) {
    const std::string text = b_->evaluate(expression);
    return text.empty() || text == "null" ? NAN : std::stod(text);
  }

  // Where the centre of cell (row, column) of the horizontal slice is in the window.
  std::pair<double, double> cell_centre(int nr, int nc, int r, int c) {
    const double left = number("document.getElementById('map').getBoundingClientRect().left");
    const double top = number("document.getElementById('map').getBoundingClientRect().top");
    const k4g_tools::plot_frame f = k4g_tools::frame_for(nc, nr, false);
    return {left + f.x0 + (c + 0.5) * f.w / nc, top + f.y0 + (r + 0.5) * f.h / nr};
  }

  void move_mouse(double x, double y) {
    b_->page_call("Input.dispatchMouseEvent",
                  "{\"type\":\"mouseMoved\",\"x\":" + std::to_string(x) +
                      ",\"y\":" + std::to_string(y) + "}");
  }

  // Redraws after the page's state changed through its controls; waits for the drawing.
  void redraw_after(const std::string &action) {
    const double before = number("k4gView.drawn");
    b_->evaluate(action);
    ASSERT_TRUE(
        std::isfinite(number("new Promise(r => { const w = () => k4gView.drawn > " +
                             std::to_string(before) + " ? r(1) : setTimeout(w, 10); w(); })")));
  }

  std::optional<std::string> chromium_;
  k4g_test::scratch_dir dir_;
  std::string folder_;
  std::unique_ptr<browser> b_;
};

// Cells of a 6 x 8 grid hold 0, 1, 2 ... (the column number); the range given for the variable
// clamps some. Every cell is drawn in the colour of its value under that range; a missing one
// in grey.
TEST_F(Page, CellsAreDrawnInTheColourOfTheirValueUnderTheChosenRange) {
  constexpr int nr = 6, nc = 8;
  k4gstruct v = k4g_fixture::record(1, 1, nr, nc, 1, 4);
  std::strcpy(v.VarName[0], "RAMP");
  const std::string data = dir_.file("run.k4g");
  write_dataset(data, v, [](int, int, int r, int c) {
    return r == 4 && c == 1 ? K4G_MISSING_VALUE : static_cast<float>(c);
  });
  open(data, {"--range", "RAMP=1:5"});
  const plot_test::png_image shot(from_png_bytes(b_->screenshot()));
  ASSERT_TRUE(shot.ok()) << b_->failure();
  for (int r = 0; r < nr; ++r) {
    for (int c = 0; c < nc; ++c) {
      SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
      const auto [x, y] = cell_centre(nr, nc, r, c);
      const colour want = r == 4 && c == 1 ? colour{128, 128, 128}
                                           : map_colour(k4g_tools::colormap::viridis,
                                                        std::clamp((c - 1) / 4.0, 0.0, 1.0));
      const colour got = shot.at(x, y);
      EXPECT_TRUE(got.near(want, 2)) << got.r << " " << got.g << " " << got.b;
    }
  }
}

// The value under the cursor is the value the library reads at that point, whatever the file's
// coding and the page's: a file of 1-byte or 2-byte codes is shown as stored (the 1-byte
// coding's near-zero rule included), floats as the library codes them in the bytes asked for.
TEST_F(Page, ReadoutIsTheLibrarysValueAtThePoint) {
  constexpr int nr = 5, nc = 7, nl = 3;
  struct readout_case {
    int file_mode;
    std::vector<std::string> args;
    int page_bytes;  // what the library's coding in the page gives back
  };
  const readout_case cases[] = {
      {2, {}, 2}, {1, {}, 1}, {4, {}, 2}, {4, {"--bytes", "1"}, 1}, {1, {"--bytes", "2"}, 1}};
  for (const readout_case &rc : cases) {
    SCOPED_TRACE(testing::Message()
                 << "file mode " << rc.file_mode << " page bytes " << rc.page_bytes);
    k4gstruct v = k4g_fixture::record(1, 1, nr, nc, nl, rc.file_mode);
    k4g_fixture::set_text(v.VarName[0], sizeof v.VarName[0], "QC");
    k4g_fixture::set_text(v.Units[0], sizeof v.Units[0], "g/kg");
    const std::string data = dir_.file("run" + std::to_string(rc.file_mode) + ".k4g");
    // Zero, small values and a missing point: the near-zero rule and the missing code both show.
    const auto value = [](int, int l, int r, int c) {
      return r == 1 && c == 2
                 ? K4G_MISSING_VALUE
                 : (r == 2 && c == 3 ? 0.0f
                                     : static_cast<float>(0.37 * r + 1.3 * c * c - 0.25 * l));
    };
    write_dataset(data, v, value);
    std::filesystem::remove_all(dir_.file("page"));
    open(data, rc.args, "#level=3");
    // The library's value: read from the file, then through the page's coding when it differs.
    k4gstruct *read = k4gOpenFile(data.c_str(), nullptr);
    ASSERT_NE(read, nullptr);
    std::vector<float> grid(nr * nc * nl), back(nr * nc * nl);
    ASSERT_EQ(k4gReadGrid(read, 0, 0, grid.data()), 1);
    k4gCloseFile(read);
    k4gFreeStruct(read);
    if (rc.file_mode == 4) {
      std::vector<unsigned char> codes(grid.size() * 2);
      float ga[K4G_MAX_LEVELS], gb[K4G_MAX_LEVELS], lo, hi;
      k4gCompressGrid(nr, nc, nl, rc.page_bytes, grid.data(), codes.data(), ga, gb, &lo, &hi);
      k4gDecompressGrid(nr, nc, nl, rc.page_bytes, codes.data(), ga, gb, back.data());
      grid = back;
    }
    for (const auto &[r, c] : {std::pair{0, 0}, {2, 3}, {4, 6}, {1, 2}}) {
      SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
      const auto [x, y] = cell_centre(nr, nc, r, c);
      move_mouse(x, y);
      EXPECT_EQ(number("k4gView.readout.row"), r);
      EXPECT_EQ(number("k4gView.readout.column"), c);
      const float want = grid[static_cast<size_t>(r + nr * (c + nc * 2))];
      if (want >= 1e30f) {
        EXPECT_EQ(b_->evaluate("k4gView.readout.value"), "null");
      } else {
        EXPECT_EQ(static_cast<float>(number("k4gView.readout.value")), want);
      }
    }
    // The text: value with units, place in degrees and grid numbers, level and height.
    const auto [x, y] = cell_centre(nr, nc, 4, 6);
    move_mouse(x, y);
    char text[160];
    std::snprintf(
        text, sizeof text,
        "\"QC = %.7g g/kg at latitude 49\\u00b0, longitude -98.5\\u00b0 (row 5, column 7), "
        "level 3, 1 km\"",
        grid[static_cast<size_t>(4 + nr * (6 + nc * 2))]);
    EXPECT_EQ(b_->evaluate("k4gView.readout.text"), text);
    b_.reset();
  }
}

// By default a variable keeps one range over all its levels (and times), so that a colour means
// the same value everywhere; the switch gives every level its own.
TEST_F(Page, ColourRangeIsTheSameOnEveryLevelUnlessAskedPerLevel) {
  constexpr int nr = 4, nc = 10, nl = 2;
  k4gstruct v = k4g_fixture::record(1, 1, nr, nc, nl, 4);
  std::strcpy(v.VarName[0], "T");
  const std::string data = dir_.file("run.k4g");
  // Level 1 runs from 0 to 0.9 along the columns, level 2 from 0 to 9.
  write_dataset(
      data, v, [](int, int l, int, int c) { return static_cast<float>(c * (l == 0 ? 0.1 : 1.0)); });
  open(data, {});
  const auto colour_at_cell = [&](int c) {
    const plot_test::png_image shot(from_png_bytes(b_->screenshot()));
    const auto [x, y] = cell_centre(nr, nc, 1, c);
    return shot.at(x, y);
  };
  const auto colour_bar = [&] {
    const plot_test::png_image shot(from_png_bytes(b_->screenshot()));
    const double left = number("document.getElementById('map').getBoundingClientRect().left");
    const double top = number("document.getElementById('map').getBoundingClientRect().top");
    const k4g_tools::plot_frame f = k4g_tools::frame_for(nc, nr, false);
    std::vector<colour> bar;
    for (int y = 0; y < f.h; y += 7) bar.push_back(shot.at(left + f.x0 + f.w + 35, top + f.y0 + y));
    return bar;
  };
  const std::vector<colour> bar1 = colour_bar();
  // Level 1's largest value, 0.9, is a tenth of the way up the range 0 to 9.
  EXPECT_TRUE(colour_at_cell(9).near(map_colour(k4g_tools::colormap::viridis, 0.1), 2));
  redraw_after(
      "document.getElementById('level').value = 2;"
      "document.getElementById('level').dispatchEvent(new Event('input'))");
  EXPECT_EQ(colour_bar(), bar1);
  EXPECT_TRUE(colour_at_cell(9).near(map_colour(k4g_tools::colormap::viridis, 1.0), 2));
  EXPECT_TRUE(colour_at_cell(1).near(map_colour(k4g_tools::colormap::viridis, 1 / 9.0), 2));
  // Per level, level 1's own range: 0.9 is its top.
  redraw_after(
      "document.getElementById('colours').value = 'level';"
      "document.getElementById('colours').dispatchEvent(new Event('change'))");
  redraw_after(
      "document.getElementById('level').value = 1;"
      "document.getElementById('level').dispatchEvent(new Event('input'))");
  EXPECT_TRUE(colour_at_cell(9).near(map_colour(k4g_tools::colormap::viridis, 1.0), 2));
  EXPECT_EQ(b_->evaluate("location.hash"), "\"#var=1&level=1&time=1&range=level\"");
}

// Arrow keys step through levels and times, a click picks the row of the cross-section, and the
// address keeps all of it: opened again with that address, the page shows the same view.
TEST_F(Page, KeysClicksAndTheAddressBrowseTheData) {
  constexpr int nr = 5, nc = 6, nl = 3;
  k4gstruct v = k4g_fixture::record(1, 2, nr, nc, nl, 4);
  std::strcpy(v.VarName[0], "W");
  const std::string data = dir_.file("run.k4g");
  EXPECT_EQ(k4g_test::capture_stdout([&] {
              ASSERT_EQ(k4gCreateFile(data.c_str(), &v), 1);
              for (int t = 0; t < 2; ++t) {
                std::vector<float> g;
                for (int l = 0; l < nl; ++l)
                  for (int c = 0; c < nc; ++c)
                    for (int r = 0; r < nr; ++r)
                      g.push_back(static_cast<float>(20 * t + 5 * l + c));
                ASSERT_EQ(k4gWriteGrid(&v, t, 0, g.data()), 1);
              }
              ASSERT_EQ(k4gCloseFile(&v), 1);
            }),
            "");
  open(data, {});
  const auto press = [&](const char *key, int code) {
    for (const char *type : {"rawKeyDown", "keyUp"}) {
      b_->page_call("Input.dispatchKeyEvent",
                    std::string("{\"type\":\"") + type + "\",\"key\":\"" + key + "\",\"code\":\"" +
                        key + "\",\"windowsVirtualKeyCode\":" + std::to_string(code) + "}");
    }
  };
  press("ArrowUp", 38);
  press("ArrowRight", 39);
  EXPECT_EQ(number("new Promise(r => { const w = () => k4gView.state.time === 1 && "
                   "k4gView.timings.draws.length >= 3 ? r(1) : setTimeout(w, 10); w(); })"),
            1);
  EXPECT_EQ(b_->evaluate("document.getElementById('level-text').textContent"),
            "\"2 of 3: 0.5 km\"");
  const auto [x, y] = cell_centre(nr, nc, 2, 4);
  const double before = number("k4gView.drawn");
  for (const char *type : {"mousePressed", "mouseReleased"}) {
    b_->page_call("Input.dispatchMouseEvent",
                  std::string("{\"type\":\"") + type + "\",\"x\":" + std::to_string(x) +
                      ",\"y\":" + std::to_string(y) + ",\"button\":\"left\",\"clickCount\":1}");
  }
  EXPECT_TRUE(
      std::isfinite(number("new Promise(r => { const w = () => k4gView.drawn > " +
                           std::to_string(before) + " ? r(1) : setTimeout(w, 10); w(); })")));
  EXPECT_EQ(b_->evaluate("location.hash"), "\"#var=1&level=2&time=2&row=3\"");
  EXPECT_EQ(b_->evaluate("String(document.getElementById('section').hidden)"), "\"false\"");
  // The section's cell of column 5 at level 2 holds 20 + 5 + 4 of the range 0 to 35.
  b_->evaluate("document.getElementById('section').scrollIntoView()");
  const double left = number("document.getElementById('section').getBoundingClientRect().left");
  const double top = number("document.getElementById('section').getBoundingClientRect().top");
  const k4g_tools::plot_frame f = k4g_tools::frame_for(nc, nl, true);
  const plot_test::png_image shot(from_png_bytes(b_->screenshot()));
  const colour in_section = shot.at(left + f.x0 + 4.5 * f.w / nc, top + f.y0 + 1.5 * f.h / nl);
  EXPECT_TRUE(in_section.near(map_colour(k4g_tools::colormap::viridis, 29 / 35.0), 2));
  move_mouse(left + f.x0 + 4.5 * f.w / nc, top + f.y0 + 0.5 * f.h / nl);
  const std::string readout = b_->evaluate("k4gView.readout.text");
  EXPECT_TRUE(readout.starts_with("\"W = 3")) << readout;  // 34 in 2-byte codes
  EXPECT_NE(readout.find(" m/s at latitude 49.5\\u00b0, longitude -99\\u00b0 (row 3, column 5), "
                         "level 3, 1 km\""),
            std::string::npos)
      << readout;
  // The same address in a new page: the same view.
  const std::string address = folder_ + "index.html#var=1&level=2&time=2&row=3";
  b_->page_call("Page.navigate", "{\"url\":\"about:blank\"}");
  b_->page_call("Page.navigate", "{\"url\":" + plot_test::json_quote(address) + "}");
  EXPECT_EQ(
      b_->evaluate("new Promise(r => { const w = () => window.k4gView && "
                   "k4gView.timings.firstDraw !== null ? r(['var', 'level', 'time', 'colours', "
                   "'along', 'section', 'show3d'].map(k => k4gView.state[k]).join()) :"
                   " setTimeout(w, 10); w(); })"),
      "\"0,1,1,all,row,2,false\"");
}

// A warm bubble of cloud water in the middle of the domain, seen from straight above: its
// isosurface is a disc in the middle of the 3-D view, as wide as the bubble's radius at the
// threshold says; a higher threshold draws a smaller disc.
TEST_F(Page, ThreeDimensionalViewDrawsTheBubblesIsosurface) {
  constexpr int n = 32, nl = 16;
  k4gstruct v = k4g_fixture::record(1, 1, n, n, nl, 4);
  std::strcpy(v.VarName[0], "QC");
  v.ProjArgs[0] = 4.0f;  // near the equator, where the cells are square
  // Unequal levels: 0.25 km apart below 2 km, 0.5 km above.
  v.VerticalSystem = K4G_VERT_UNEQUAL_KM;
  for (int l = 0; l < nl; ++l)
    v.VertArgs[l] = static_cast<float>(l < 8 ? 0.25 * l : 2.0 + 0.5 * (l - 8));
  const std::string data = dir_.file("run.k4g");
  // exp(-d^2) with d in units of a quarter of the domain, centred at 2 km.
  write_dataset(data, v, [&](int, int l, int r, int c) {
    const double x = (c - (n - 1) / 2.0) / (n / 4.0), y = (r - (n - 1) / 2.0) / (n / 4.0);
    const double z = (v.VertArgs[l] - 2.0) / 1.0;
    return static_cast<float>(1e-3 * std::exp(-(x * x + y * y + z * z)));
  });
  // The pixels of the surface, seen from a camera "stretch,azimuth,elevation,distance".
  const auto covered = [&](double threshold, const std::string &camera) {
    const double before = number("k4gView.three ? k4gView.three.rendered : 0");
    b_->evaluate("location.hash = '#3d=1," + std::to_string(threshold) + ",surface,0,1," + camera +
                 "'");
    EXPECT_TRUE(std::isfinite(
        number("new Promise(r => { const w = () => k4gView.three && k4gView.three.rendered > " +
               std::to_string(before) + " ? r(1) : setTimeout(w, 20); w(); })")));
    b_->evaluate("document.getElementById('gl').scrollIntoView()");
    const double left = number("document.getElementById('gl').getBoundingClientRect().left");
    const double top = number("document.getElementById('gl').getBoundingClientRect().top");
    const double w = number("document.getElementById('gl').width");
    const double h = number("document.getElementById('gl').height");
    const plot_test::png_image shot(from_png_bytes(b_->screenshot()));
    // The surface's light blue-grey, apart from the white background and the grey box edges.
    struct region {
      long pixels = 0;
      double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    } reg;
    for (int y = 1; y < h - 1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        const colour c = shot.at(left + x, top + y);
        if (c.b - c.r >= 8 && c.b < 250) {
          ++reg.pixels;
          reg.x0 = std::min(reg.x0, 1.0 * x), reg.x1 = std::max(reg.x1, 1.0 * x);
          reg.y0 = std::min(reg.y0, 1.0 * y), reg.y1 = std::max(reg.y1, 1.0 * y);
        }
      }
    }
    EXPECT_GT(reg.pixels, 100);
    EXPECT_NEAR((reg.x0 + reg.x1) / 2, w / 2, w * 0.04);
    return std::pair{reg, h};
  };
  open(data, {});
  const auto [low, h] = covered(1e-4, "50,0,1.5,2.6");
  const auto [high, h2] = covered(5e-4, "50,0,1.5,2.6");
  for (const auto &reg : {low, high}) {
    EXPECT_NEAR((reg.y0 + reg.y1) / 2, h / 2, h * 0.04);
    EXPECT_NEAR(reg.x1 - reg.x0, reg.y1 - reg.y0, (reg.x1 - reg.x0) * 0.1);  // round
  }
  // Radii at the thresholds: sqrt(ln(1e-3 / threshold)) quarter domains.
  const double ratio = std::sqrt(std::log(1e-3 / 5e-4) / std::log(1e-3 / 1e-4));
  EXPECT_LT(high.pixels, low.pixels);
  EXPECT_NEAR((high.x1 - high.x0) / (low.x1 - low.x0), ratio, 0.12);

  // From the south, level with the box's middle (2.75 km of 0 to 5.5) at 4 units, the box 1.6
  // high (the most stretch) in a view 0.6 radians high: the bubble's middle, at its true 2 km,
  // lies below the view's middle by 0.75 / 5.5 of 1.6 units. Taken level by level as equally
  // spaced, level 8 of 15 would put it above.
  const auto [side, side_h] = covered(1e-4, "100,0,0,4");
  const double below = 0.75 / 5.5 * 1.6 / (4 * std::tan(0.3)) * side_h / 2;
  EXPECT_NEAR((side.y0 + side.y1) / 2 - side_h / 2, below, 6);

  // Dragging turns the view and the wheel zooms; the address follows.
  const double left = number("document.getElementById('gl').getBoundingClientRect().left");
  const double top = number("document.getElementById('gl').getBoundingClientRect().top");
  const double rendered = number("k4gView.three.rendered");
  const auto mouse = [&](const char *type, double x, double extra_y, const std::string &more) {
    b_->page_call("Input.dispatchMouseEvent",
                  std::string("{\"type\":\"") + type + "\",\"x\":" + std::to_string(left + x) +
                      ",\"y\":" + std::to_string(top + 200 + extra_y) + more + "}");
  };
  mouse("mousePressed", 300, 0, ",\"button\":\"left\",\"clickCount\":1");
  mouse("mouseMoved", 400, 0, ",\"button\":\"left\"");
  mouse("mouseReleased", 400, 0, ",\"button\":\"left\",\"clickCount\":1");
  mouse("mouseWheel", 400, 0, ",\"deltaX\":0,\"deltaY\":300");
  EXPECT_NEAR(number("k4gView.three3d.settings.azimuth"), -1.0, 1e-9);  // 100 pixels: 1 radian
  EXPECT_NEAR(number("k4gView.three3d.settings.distance"), 4 * std::exp(0.3), 1e-6);
  EXPECT_GE(number("k4gView.three.rendered"), rendered + 2);
  EXPECT_NE(b_->evaluate("location.hash")
                .find("&stretch=100&azimuth=-1.000&elevation=0.000&distance=5.399\""),
            std::string::npos)
      << b_->evaluate("location.hash");
}

// Every request the page makes is for a file of its folder: the page, its script and style, its
// data; nothing from anywhere else, even with the 3-D view and animation running.
TEST_F(Page, NothingIsLoadedFromOutsideTheFolder) {
  k4gstruct v = k4g_fixture::record(2, 3, 5, 6, 4, 4);
  const std::string data = dir_.file("run.k4g");
  EXPECT_EQ(k4g_test::capture_stdout([&] {
              ASSERT_EQ(k4gCreateFile(data.c_str(), &v), 1);
              std::vector<float> g(5 * 6 * 4);
              for (int t = 0; t < 3; ++t)
                for (int var = 0; var < 2; ++var) {
                  for (size_t i = 0; i < g.size(); ++i)
                    g[i] = static_cast<float>(static_cast<int>(i % 7) + t + var);
                  ASSERT_EQ(k4gWriteGrid(&v, t, var, g.data()), 1);
                }
              ASSERT_EQ(k4gCloseFile(&v), 1);
            }),
            "");
  open(data, {}, "#var=2&3d=1,3,volume,1,2");
  b_->evaluate("document.getElementById('play').click()");
  EXPECT_EQ(number("new Promise(r => { const w = () => k4gView.state.time === 2 ? r(2) : "
                   "setTimeout(w, 20); w(); })"),
            2);
  b_->evaluate("document.getElementById('play').click()");
  std::vector<std::string> urls;
  for (const std::string &e : b_->events()) {
    if (!e.starts_with("{\"method\":\"Network.requestWillBeSent\"")) continue;
    const std::optional<std::string> url = plot_test::json_string(e, "url");
    ASSERT_TRUE(url) << e;
    urls.push_back(*url);
    EXPECT_TRUE(url->starts_with(folder_) && url->find('/', folder_.size()) == std::string::npos &&
                url->find("..") == std::string::npos)
        << *url;
  }
  for (const char *name : {"index.html", "view.js", "three.js", "viewer.css", "data.js",
                           "v002_t001.js", "v002_t003.js", "v001_t001.js"}) {
    EXPECT_NE(std::find(urls.begin(), urls.end(), folder_ + name), urls.end()) << name;
  }
}

// A grid's script or the description that is missing, cut short or from another dataset: the
// page says which file is wrong instead of drawing something false.
TEST_F(Page, SaysWhichDataFileIsDamagedOrMissing) {
  k4gstruct v = k4g_fixture::record(1, 1, 4, 5, 2, 4);
  const std::string data = dir_.file("run.k4g");
  write_dataset(data, v, [](int, int l, int r, int c) { return static_cast<float>(l + r * c); });
  const std::string grid_file = dir_.file("page/v001_t001.js");
  struct damage_case {
    const char *what;
    std::function<void()> damage;
    std::string status;
  };
  const damage_case cases[] = {
      {"missing", [&] { std::filesystem::remove(grid_file); }, "cannot load v001_t001.js"},
      {"cut short",
       [&] {
         std::ifstream in(grid_file, std::ios::binary);
         std::string text(std::istreambuf_iterator<char>(in), {});
         text.resize(text.size() - 40);
         std::ofstream(grid_file, std::ios::binary | std::ios::trunc) << text << "\");\n";
       },
       "v001_t001.js is damaged"},
      {"of another size",
       [&] {
         std::ifstream in(grid_file, std::ios::binary);
         std::string text(std::istreambuf_iterator<char>(in), {});
         const size_t open = text.find('[');
         text.insert(open + 1, "1,");  // three scales for two levels
         std::ofstream(grid_file, std::ios::binary | std::ios::trunc) << text;
       },
       "v001_t001.js is damaged"},
      {"description cut short",
       [&] {
         const std::string description = grid_file.substr(0, grid_file.rfind('/')) + "/data.js";
         std::ifstream in(description, std::ios::binary);
         std::string text(std::istreambuf_iterator<char>(in), {});
         text.resize(text.size() / 2);
         std::ofstream(description, std::ios::binary | std::ios::trunc) << text;
       },
       "data.js is damaged"},
      {"description missing",
       [&] { std::filesystem::remove(grid_file.substr(0, grid_file.rfind('/')) + "/data.js"); },
       "cannot load data.js"},
  };
  for (const damage_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.file("page"));
    const cli_test::program_run made =
        cli_test::run_program(K4GPLOT_PATH, dir_.path(), "", {data, "--html", "page"});
    ASSERT_EQ(made.status, 0) << made.err;
    c.damage();
    b_ = std::make_unique<browser>(*chromium_, dir_.path() / "profile");
    ASSERT_TRUE(b_->ok()) << b_->failure();
    b_->page_call("Page.enable");
    b_->page_call("Page.navigate",
                  "{\"url\":" +
                      plot_test::json_quote("file://" + grid_file.substr(0, grid_file.rfind('/')) +
                                            "/index.html") +
                      "}");
    ASSERT_TRUE(b_->wait_for("Page.loadEventFired")) << b_->failure();
    EXPECT_EQ(b_->evaluate("new Promise(r => { const w = () => document.getElementById('status')"
                           ".textContent ? r(document.getElementById('status').textContent) : "
                           "setTimeout(w, 20); w(); })"),
              plot_test::json_quote(c.status));
    EXPECT_EQ(b_->evaluate("String(k4gView.drawn)"), "\"0\"");
    b_.reset();
  }
}

// A name, units and file name made of markup appear as the very characters, and nothing of them
// runs or becomes an element.
TEST_F(Page, TextsOfTheDatasetAreShownAsTextNeverRun) {
  k4gstruct v = k4g_fixture::record(1, 1, 3, 4, 2, 4);
  // The longest texts the fields hold: 9 characters of name, 19 of units.
  const std::string name = "<b>&\"'<i>", units = "<img src=x onerror=";
  k4g_fixture::set_text(v.VarName[0], sizeof v.VarName[0], name.c_str());
  k4g_fixture::set_text(v.Units[0], sizeof v.Units[0], units.c_str());
  const std::string data = dir_.file("a<b>&\"c'.k4g");
  write_dataset(data, v, [](int, int, int r, int c) { return static_cast<float>(r + c); });
  open(data, {});
  EXPECT_EQ(b_->evaluate("document.querySelector('h1').textContent"),
            plot_test::json_quote("a<b>&\"c'.k4g"));
  EXPECT_EQ(b_->evaluate("document.title"), plot_test::json_quote("a<b>&\"c'.k4g"));
  EXPECT_EQ(b_->evaluate("document.getElementById('var').options[0].textContent"),
            plot_test::json_quote(name + " (" + units + ")"));
  EXPECT_EQ(b_->evaluate("String(document.querySelectorAll('i, img, b').length)"), "\"0\"");
  const auto [x, y] = cell_centre(3, 4, 1, 1);
  move_mouse(x, y);
  const std::string readout = b_->evaluate("k4gView.readout.text");
  const std::string start = plot_test::json_quote(name + " = 2");  // 2 in 2-byte codes: 2.00003
  EXPECT_TRUE(readout.starts_with(start.substr(0, start.size() - 1))) << readout;
  EXPECT_NE(readout.find(" " + units + " at "), std::string::npos) << readout;
  EXPECT_EQ(b_->evaluate("document.getElementById('readout').textContent"),
            b_->evaluate("k4gView.readout.text"));
  EXPECT_EQ(b_->evaluate("String(document.querySelectorAll('i, img, b').length)"), "\"0\"");
  EXPECT_EQ(b_->evaluate("document.getElementById('listing').textContent.includes('" +
                         name.substr(0, 3) + "')"),
            "true");
}

// A run written one file per time, given in any order, is the run written as one file: the
// same times, ranges and values under the cursor at the last time.
TEST_F(Page, JoinedFilesShowWhatTheOneFileRunShows) {
  constexpr int nr = 4, nc = 5, nl = 3;
  const k4gstruct v = k4g_fixture::record(2, 3, nr, nc, nl, 4);
  const auto value = [](int var, int t, int l, int r, int c) {
    return static_cast<float>(var + 10 * t - l + 0.5 * r * c);
  };
  write_times(dir_.file("all.k4g"), hours(v, 0, 3), value);
  std::vector<std::string> parts;
  for (int t : {2, 0, 1}) {
    parts.push_back(dir_.file("part" + std::to_string(t) + ".k4g"));
    write_times(parts.back(), hours(v, t, 1),
                [&](int var, int, int l, int r, int c) { return value(var, t, l, r, c); });
  }
  make_page({dir_.file("all.k4g")}, "one");
  make_page(parts, "joined");
  std::vector<std::string> seen;
  for (const char *page : {"one", "joined"}) {
    SCOPED_TRACE(page);
    b_.reset();
    open_page("file://" + dir_.file(page) + "/", "#var=2&level=2&time=3");
    const auto [x, y] = cell_centre(nr, nc, 3, 4);
    move_mouse(x, y);
    seen.push_back(
        b_->evaluate("JSON.stringify([k4gView.meta.times, k4gView.meta.vars.map(v => "
                     "[v.range, v.low, v.high]), k4gView.readout.value])"));
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_NE(seen[0].find("1999-01-01 02:00:00"), std::string::npos) << seen[0];
}

// A page open in the browser takes the times that a later run of k4gplot adds to its folder,
// without a reload, and plays on into them.
TEST_F(Page, AnOpenPageShowsTheTimesAddedLater) {
  const k4gstruct v = k4g_fixture::record(1, 1, 4, 5, 2, 4);
  const auto value = [](int, int t, int l, int r, int c) {
    return static_cast<float>(t + l + r + c);
  };
  for (int t = 0; t < 3; ++t) {
    write_times(dir_.file("t" + std::to_string(t) + ".k4g"), hours(v, t, 1),
                [&](int var, int, int l, int r, int c) { return value(var, t, l, r, c); });
  }
  make_page({dir_.file("t0.k4g"), dir_.file("t1.k4g")});
  open_page("file://" + dir_.file("page") + "/");
  b_->evaluate("window.sameDocument = 1; document.getElementById('play').click()");
  make_page({dir_.file("t0.k4g"), dir_.file("t1.k4g"), dir_.file("t2.k4g")});
  EXPECT_TRUE(wait_until("k4gView.meta.times.length === 3 && k4gView.state.time === 2"))
      << b_->failure();
  EXPECT_EQ(b_->evaluate("String(window.sameDocument) + document.getElementById('time').max"),
            "\"13\"");
}

// A 2-D field (one level among variables with levels) has no cross-section and no 3-D surface:
// the 3-D view opens on the variable looked at when it has levels, else on the first that has.
TEST_F(Page, TwoDimensionalFieldsStayTwoDimensional) {
  k4gstruct v = k4g_fixture::record(3, 1, 6, 6, 5, 4);
  std::strcpy(v.VarName[0], "RAIN");
  std::strcpy(v.VarName[1], "W");
  std::strcpy(v.VarName[2], "TH");
  v.Nl[0] = 1;
  write_dataset(dir_.file("run.k4g"), v,
                [](int var, int l, int r, int c) { return static_cast<float>(var + l + r * c); });
  open(dir_.file("run.k4g"), {}, "#var=1&row=3");
  EXPECT_EQ(b_->evaluate("String(document.getElementById('section').hidden)"), "\"true\"");
  EXPECT_EQ(b_->evaluate("document.getElementById('section-note').textContent"),
            "\"RAIN has one level: no cross-section\"");
  EXPECT_EQ(b_->evaluate("Array.from(document.getElementById('surface-var').options)"
                         ".map(o => o.textContent).join()"),
            "\"W (m/s),TH (m/s)\"");
  const auto open_3d = [&] {
    redraw_after("document.getElementById('show-3d').click()");
    return number("k4gView.three3d.settings.surfaceVar");
  };
  EXPECT_EQ(open_3d(), 1);  // W, the first with levels
  EXPECT_NE(b_->evaluate("location.hash").find("&3d=1&surface=2&"), std::string::npos);
  redraw_after("document.getElementById('show-3d').click()");
  redraw_after(
      "document.getElementById('var').value = 2;"
      "document.getElementById('var').dispatchEvent(new Event('change'))");
  EXPECT_EQ(open_3d(), 2);  // TH, looked at
}

// The horizontal slice in the 3-D view at the lowest and at the highest level, seen from above
// with no surface in front of it, covers the box's floor without a white pixel.
TEST_F(Page, TheSliceIn3dIsDrawnWithoutSpeckle) {
  constexpr int n = 24, nl = 6;
  k4gstruct v = k4g_fixture::record(1, 1, n, n, nl, 4);
  v.ProjArgs[0] = 4.0f;
  write_dataset(dir_.file("run.k4g"), v,
                [](int, int l, int r, int c) { return static_cast<float>(l + 0.1 * (r + c)); });
  open(dir_.file("run.k4g"), {});
  for (int level : {1, nl}) {
    SCOPED_TRACE(level);
    const double before = number("k4gView.three ? k4gView.three.rendered : 0");
    b_->evaluate("location.hash = '#3d=1&surface=1&threshold=1e9&slice=1&slice-level=" +
                 std::to_string(level) + "&azimuth=0&elevation=1.5&distance=2.2'");
    ASSERT_TRUE(wait_until("k4gView.three && k4gView.three.rendered > " + std::to_string(before)));
    b_->evaluate("document.getElementById('gl').scrollIntoView()");
    const double left = number("document.getElementById('gl').getBoundingClientRect().left");
    const double top = number("document.getElementById('gl').getBoundingClientRect().top");
    const plot_test::png_image shot(from_png_bytes(b_->screenshot()));
    // The middle of the view, well inside the box's floor.
    int white = 0, slice = 0;
    for (int y = 200; y < 340; y += 2) {
      for (int x = 290; x < 430; x += 2) {
        const colour c = shot.at(left + x, top + y);
        (c.r > 245 && c.g > 245 && c.b > 245 ? white : slice)++;
      }
    }
    EXPECT_EQ(white, 0);
    EXPECT_GT(slice, 4000);
  }
}

// The fragment is the page's interface: every key read and written back as it was; garbage in
// it is ignored and the page works with its defaults.
TEST_F(Page, TheFragmentRoundTripsAndIgnoresGarbage) {
  const k4gstruct v = hours(k4g_fixture::record(2, 2, 5, 6, 4, 4), 0, 2);
  write_times(dir_.file("run.k4g"), v, [](int var, int t, int l, int r, int c) {
    return static_cast<float>(var - t + 0.5 * l - 0.1 * r * c);
  });
  const std::string every =
      "#var=2&level=3&time=2&range=anomaly&cmap=magma&min=-1.5&max=2&column=4&3d=1&surface=2&"
      "threshold=0.25&render=volume&slice=1&slice-level=2&stretch=70&azimuth=0.250&"
      "elevation=0.750&distance=3.000";
  open(dir_.file("run.k4g"), {}, every);
  EXPECT_TRUE(wait_until("k4gView.three && k4gView.three.rendered > 0"));
  EXPECT_EQ(b_->evaluate("location.hash"), plot_test::json_quote(every));
  EXPECT_EQ(b_->evaluate("[colours.value, cmap.value, low.value, high.value, render.value].join()"),
            "\"anomaly,magma,-1.5,2,volume\"");
  b_.reset();
  open_page(folder_,
            "#var=9&level=x&time=-1&range=zz&cmap=%3Cb%3E&min=3&max=1&row=99&column=0.5&3d&"
            "surface=0&threshold=abc&render=%3F&slice=77&slice-level=0&stretch=1e9&azimuth=&"
            "foo=bar&=&&%E0%A4%A&level=2");
  EXPECT_EQ(b_->evaluate("['var', 'level', 'time', 'colours', 'cmap', 'low', 'high', 'section', "
                         "'show3d'].map(k => k4gView.state[k]).join()"),
            "\"0,0,0,all,,,,-1,true\"");
  EXPECT_TRUE(wait_until("k4gView.three && k4gView.three.rendered > 0"));
  EXPECT_EQ(b_->evaluate("[k4gView.three3d.settings.surfaceVar, k4gView.three3d.settings.sliceVar,"
                         " k4gView.three3d.settings.stretch].join()"),
            "\"0,-1,100\"");
}

// The anomaly view draws each level as its difference from its mean on a scale symmetric about
// zero, so that a field that changes mostly with height shows its horizontal structure; the
// colour map chosen on the page is used and kept.
TEST_F(Page, AnomalyViewShowsEachLevelsDifferenceFromItsMean) {
  constexpr int nr = 4, nc = 10, nl = 3;
  k4gstruct v = k4g_fixture::record(1, 1, nr, nc, nl, 4);
  std::strcpy(v.VarName[0], "TH");
  write_dataset(dir_.file("run.k4g"), v,
                [](int, int l, int, int c) { return static_cast<float>(300 + 10 * l + 0.1 * c); });
  open(dir_.file("run.k4g"), {}, "#level=2");
  const auto cell = [&](int c) {
    const plot_test::png_image shot(from_png_bytes(b_->screenshot()));
    const auto [x, y] = cell_centre(nr, nc, 1, c);
    return shot.at(x, y);
  };
  // One range over the levels: level 2 is one colour, near the middle.
  EXPECT_TRUE(cell(0).near(cell(9), 12));
  redraw_after("colours.value = 'anomaly'; colours.dispatchEvent(new Event('change'))");
  EXPECT_TRUE(cell(0).near(map_colour(k4g_tools::colormap::coolwarm, 0), 3));
  EXPECT_TRUE(cell(9).near(map_colour(k4g_tools::colormap::coolwarm, 1), 3));
  redraw_after("cmap.value = 'magma'; cmap.dispatchEvent(new Event('change'))");
  EXPECT_TRUE(cell(9).near(map_colour(k4g_tools::colormap::magma, 1), 3));
  EXPECT_EQ(b_->evaluate("location.hash"), "\"#var=1&level=2&time=1&range=anomaly&cmap=magma\"");
}

}  // namespace

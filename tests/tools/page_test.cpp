// The page of k4gplot --html opened in headless Chromium: the level slider moved as a user moves
// it, the shown image changes to that level's, and the page asks for nothing outside its folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/cli/run_program.hpp"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"
#include "tests/tools/browser.hpp"
#include "tests/tools/png_image.hpp"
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

TEST(Page, LevelSliderShowsThatLevelAndNothingIsLoadedFromOutside) {
  const std::optional<std::string> chromium = browser::find();
  if (!chromium) GTEST_SKIP() << "no chromium installed";
  const k4g_test::scratch_dir dir;
  // Four levels of one 6 x 8 grid holding their level number (0 to 3) everywhere.
  const std::string data = dir.file("run.k4g");
  constexpr int nr = 6, nc = 8, nl = 4;
  k4gstruct v = k4g_fixture::record(1, 1, nr, nc, nl, 4);
  std::strcpy(v.VarName[0], "W");
  std::vector<float> grid;
  for (int l = 0; l < nl; ++l) grid.insert(grid.end(), nr * nc, static_cast<float>(l));
  EXPECT_EQ(k4g_test::capture_stdout([&] {
              EXPECT_EQ(k4gCreateFile(data.c_str(), &v), 1);
              EXPECT_EQ(k4gWriteGrid(&v, 0, 0, grid.data()), 1);
              EXPECT_EQ(k4gCloseFile(&v), 1);
            }),
            "");
  const cli_test::program_run made = cli_test::run_program(
      K4GPLOT_PATH, dir.path(), "", {data, "--html", "page", "--range", "0", "3"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string folder = "file://" + dir.file("page") + "/";

  browser b(*chromium, dir.path() / "profile");
  ASSERT_TRUE(b.ok()) << b.failure();
  b.page_call("Network.enable");
  b.page_call("Page.enable");
  b.page_call("Page.navigate", "{\"url\":" + plot_test::json_quote(folder + "index.html") + "}");
  ASSERT_TRUE(b.wait_for("Page.loadEventFired")) << b.failure();

  // Where the map's middle is on the screen: the image's place plus the middle of its plot area.
  const std::string image_done =
      "document.getElementById('image').decode().then(() => "
      "document.getElementById('image').getAttribute('src'))";
  EXPECT_EQ(b.evaluate(image_done), "\"v001_t001_l001.png\"") << b.failure();
  const std::string left =
      b.evaluate("document.getElementById('image').getBoundingClientRect().left");
  const std::string top =
      b.evaluate("document.getElementById('image').getBoundingClientRect().top");
  const k4g_tools::plot_frame f = k4g_tools::frame_for(nc, nr, false);
  const double x = std::stod(left) + f.x0 + f.w / 2.0, y = std::stod(top) + f.y0 + f.h / 2.0;

  const plot_test::png_image before(from_png_bytes(b.screenshot()));
  ASSERT_TRUE(before.ok()) << b.failure();
  EXPECT_TRUE(before.at(x, y).near(colour{0x44, 0x01, 0x54}, 6));  // level 1: the map's low end

  // Two presses of the right arrow key on the focused slider: level 3.
  b.evaluate("document.getElementById('level').focus()");
  for (int press = 0; press < 2; ++press) {
    for (const char *type : {"rawKeyDown", "keyUp"}) {
      b.page_call("Input.dispatchKeyEvent",
                  std::string("{\"type\":\"") + type +
                      "\",\"key\":\"ArrowRight\",\"code\":\"ArrowRight\","
                      "\"windowsVirtualKeyCode\":39,\"nativeVirtualKeyCode\":39}");
    }
  }
  EXPECT_EQ(b.evaluate(image_done), "\"v001_t001_l003.png\"") << b.failure();
  EXPECT_EQ(b.evaluate("document.getElementById('level-text').textContent"), "\"3 of 4: 1 km\"");
  const plot_test::png_image after(from_png_bytes(b.screenshot()));
  ASSERT_TRUE(after.ok()) << b.failure();
  const colour shown = after.at(x, y);
  EXPECT_FALSE(shown.near(before.at(x, y), 20));
  // Level 3 holds 2 of 0 to 3: two thirds up the viridis scale, a green (#35b779 at 0.7).
  EXPECT_TRUE(shown.near(colour{0x35, 0xb7, 0x79}, 40))
      << shown.r << " " << shown.g << " " << shown.b;

  // Every request the page made was for a file of its folder, the page and both images among them.
  std::vector<std::string> urls;
  for (const std::string &e : b.events()) {
    if (!e.starts_with("{\"method\":\"Network.requestWillBeSent\"")) continue;
    const std::optional<std::string> url = plot_test::json_string(e, "url");
    ASSERT_TRUE(url) << e;
    urls.push_back(*url);
    EXPECT_TRUE(url->starts_with(folder) && url->find('/', folder.size()) == std::string::npos &&
                url->find("..") == std::string::npos)
        << *url;
  }
  for (const char *name : {"index.html", "v001_t001_l001.png", "v001_t001_l003.png"}) {
    EXPECT_NE(std::find(urls.begin(), urls.end(), folder + name), urls.end()) << name;
  }
}

}  // namespace

// Opens a page written by k4gplot --html in headless Chromium and reports what the page itself
// measured with performance.now(): when the first slice was drawn after the page began to load,
// and how long a step of the level slider and of the time slider took to redraw.
//   page_timing DIR [STEPS]   (default 20 steps of each)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/browser/browser.hpp"

namespace {

void report(const char *what, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s min %7.1f  median %7.1f  max %7.1f ms  (%zu)\n", what, ms.front(),
              ms[ms.size() / 2], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: page_timing DIR [STEPS]\n");
    return 2;
  }
  const int steps = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::optional<std::string> chromium = plot_test::browser::find();
  if (!chromium) {
    std::fprintf(stderr, "page_timing: no chromium\n");
    return 1;
  }
  const std::filesystem::path dir = std::filesystem::absolute(argv[1]);
  const std::filesystem::path profile =
      std::filesystem::temp_directory_path() / ("page_timing." + std::to_string(::getpid()));
  int status = 0;
  {
    plot_test::browser b(*chromium, profile);
    if (!b.ok()) {
      std::fprintf(stderr, "page_timing: %s\n", b.failure().c_str());
      return 1;
    }
    b.page_call("Page.enable");
    b.page_call(
        "Page.navigate",
        "{\"url\":" + plot_test::json_quote("file://" + (dir / "index.html").string()) + "}");
    b.wait_for("Page.loadEventFired");
    const std::string first =
        b.evaluate("k4gView.ready.then(() => String(k4gView.timings.firstDraw))");
    if (first.empty()) {
      std::fprintf(stderr, "page_timing: %s\n", b.failure().c_str());
      status = 1;
    } else {
      std::printf("first slice drawn %s ms after the page began to load\n",
                  first.substr(1, first.size() - 2).c_str());
      const std::string parts = b.evaluate(
          "'description read at ' + k4gView.timings.described.toFixed(1) + ' ms, first grid "
          "unpacked in ' + k4gView.timings.unpacking[0].toFixed(1) + ' ms'");
      std::printf("%s\n", parts.substr(1, parts.size() - 2).c_str());
    }
    // Every time of the shown variable loaded, as for animation.
    b.evaluate(
        "Promise.all(k4gView.meta.times.map((_, t) => new Promise(r => {"
        "const w = () => k4gView.loaded(0, t) ? r(1) : setTimeout(w, 20); w(); })))");
    const auto step = [&](const char *slider, int value) {
      const std::string js =
          "new Promise(r => { const n = k4gView.drawn; const s = document.getElementById('" +
          std::string(slider) + "'); s.value = " + std::to_string(value) +
          "; s.dispatchEvent(new Event('input'));"
          " const w = () => k4gView.drawn > n ? r(k4gView.timings.lastDraw) : setTimeout(w, 1);"
          " w(); })";
      const std::string ms = b.evaluate(js);
      return ms.empty() ? -1.0 : std::stod(ms);
    };
    std::vector<double> level, time;
    const int levels = std::stoi(b.evaluate("k4gView.meta.vars[0].levels.length"));
    const int times = std::stoi(b.evaluate("k4gView.meta.times.length"));
    for (int i = 0; i < steps; ++i) level.push_back(step("level", 1 + (i + 1) % levels));
    for (int i = 0; i < steps; ++i) time.push_back(step("time", 1 + (i + 1) % times));
    report("level slider step redrawn", level);
    report("time slider step redrawn", time);
  }
  std::error_code ignored;
  std::filesystem::remove_all(profile, ignored);
  return status;
}

// Opens a page written by k4gplot --html in headless Chromium and reports what
// the page itself measured with performance.now(): when the first slice was
// drawn after the page began to load, and how long a step of the level slider
// and of the time slider took to redraw. Grids load as the page needs them, as
// for a user stepping through a run: every time step goes to a time not shown
// before, its grid loaded unless the page fetched it ahead. The page is opened
// ROUNDS times afresh.
//   page_timing DIR [STEPS [ROUNDS]]   (default 10 steps of each, 3 rounds)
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

struct timings {
  std::vector<double> first, level, time;
};

// The time the page took to redraw after its slider was moved to value, or -1.
double step(plot_test::browser &b, const char *slider, int value) {
  const std::string js =
      "new Promise(r => { const n = k4gView.drawn; const s "
      "= document.getElementById('" +
      std::string(slider) + "'); s.value = " + std::to_string(value) +
      "; s.dispatchEvent(new Event('input'));"
      " const w = () => k4gView.drawn > n ? "
      "r(k4gView.timings.lastDraw) : setTimeout(w, 1);"
      " w(); })";
  const std::string ms = b.evaluate(js);
  return ms.empty() ? -1.0 : std::stod(ms);
}

// One opening of the page: its first slice, then steps of the level and the
// time sliders.
bool round(plot_test::browser &b, const std::filesystem::path &dir, int steps, timings &t) {
  b.page_call("Page.navigate", "{\"url\":\"about:blank\"}");
  b.page_call("Page.navigate",
              "{\"url\":" + plot_test::json_quote("file://" + (dir / "index.html").string()) + "}");
  b.wait_for("Page.loadEventFired");
  const std::string first = b.evaluate(
      "new Promise(r => { const w = () => window.k4gView && k4gView.ready ? "
      "k4gView.ready.then(() => r(String(k4gView.timings.firstDraw))) : "
      "setTimeout(w, 5); w(); })");
  if (first.size() < 2) {
    std::fprintf(stderr, "page_timing: %s\n", b.failure().c_str());
    return false;
  }
  t.first.push_back(std::stod(first.substr(1, first.size() - 2)));
  const int levels = std::stoi(b.evaluate("k4gView.meta.vars[0].levels.length"));
  const int times = std::stoi(b.evaluate("k4gView.meta.times.length"));
  for (int i = 0; i < steps; ++i) t.level.push_back(step(b, "level", 1 + (i + 1) % levels));
  for (int i = 0; i < std::min(steps, times - 1); ++i) t.time.push_back(step(b, "time", i + 2));
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: page_timing DIR [STEPS [ROUNDS]]\n");
    return 2;
  }
  const int steps = argc > 2 ? std::atoi(argv[2]) : 10;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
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
    timings t;
    for (int r = 0; r < rounds && status == 0; ++r) status = round(b, dir, steps, t) ? 0 : 1;
    report("first slice drawn after", t.first);
    report("level slider step redrawn", t.level);
    report("time slider step redrawn", t.time);
  }
  std::error_code ignored;
  std::filesystem::remove_all(profile, ignored);
  return status;
}

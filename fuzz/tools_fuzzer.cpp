// What k4ginfo and k4gplot do with a dataset file made of the input bytes: open it (refusing a
// damaged header), check its size, gather the statistics of its grids, draw one horizontal
// slice and one cross-section, and write its page into a temporary folder. No crash, no
// sanitizer report, no read or write beyond a buffer, whatever the header claims.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/memory_file.hpp"
#include "k4g/k4g.h"
#include "tools/dataset.hpp"
#include "tools/page/page.hpp"
#include "tools/page/run.hpp"
#include "tools/plot.hpp"

// fontconfig, which cairo uses for text, keeps its caches to the end: not a leak of the tools'.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace k4g_tools;

// Grids larger than this are left alone: the tools read them, but a fuzzer has no time for it.
constexpr long max_points = 1L << 20;

// The folder the images and the page go to, made once and removed at the end (its name is kept
// to the very end, past the destructors of statics).
const std::string &output_folder() {
  static const std::string *const dir = [] {
    std::string name = (std::filesystem::temp_directory_path() / "k4g_tools_fuzz.XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(output_folder(), ignored);
    });
    return new std::string(name);
  }();
  return *dir;
}

void statistics(k4gstruct &v) {
  check_size(v);
  std::vector<float> values;
  // The first, second and last step reach every kind of grid position.
  const int times[] = {0, 1, v.NumTimes - 1};
  for (const int t : times) {
    if (t < 0 || t >= v.NumTimes || t >= K4G_MAX_TIMES) continue;
    for (int var = 0; var < v.NumVars && var < K4G_MAX_VARIABLES; ++var) {
      if (grid_points(v, var) > max_points || !read_grid(v, t, var, values)) continue;
      summarize(values, 0, values.size());
      const std::size_t level = static_cast<std::size_t>(v.Nr) * static_cast<std::size_t>(v.Nc);
      for (int l = 0; l < v.Nl[var]; ++l) summarize(values, level * std::size_t(l), level);
      height_of_level(v, var, v.Nl[var] - 1);
      step_stamp(v, t);
    }
  }
}

void images_and_page(k4gstruct &v, const std::string &path) {
  if (v.NumVars < 1 || v.NumTimes < 1 || grid_points(v, 0) > max_points) return;
  std::vector<float> grid;
  if (!read_grid(v, 0, 0, grid)) return;
  const std::string &dir = output_folder();
  slice_request rq;
  rq.file_label = "fuzz.k4g";
  write_slice_png(v, grid, rq, dir + "/level.png");
  rq.kind = slice_kind::row;
  rq.index = v.Nr / 2;
  write_slice_png(v, grid, rq, dir + "/row.png");
  page_settings page;
  page.dir = dir;
  page.title = "fuzz.k4g";
  page.listing = listing_text(v);
  page.vars = {0};
  // A new page each time: the description of the last input's would refuse another grid.
  std::filesystem::remove(dir + "/data.js");
  run_files run{{path}, {}};
  add_times(v, 0, run.times);
  write_page(run, v, page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const k4g_fuzz::memory_file file("k4g_tools", data, size);
  if (!file.made()) return 0;
  if (const dataset v = open_dataset("k4g_tools_fuzzer", file.path().c_str())) {
    statistics(*v);
    images_and_page(*v, file.path());
  }
  return 0;
}

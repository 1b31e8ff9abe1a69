// The Python binding's open-and-read path without an interpreter: a file made of the input bytes
// is recognised, opened with its header checked, and every grid read into a buffer of exactly the
// size the header promises, as the binding reads into a numpy array. Failures must come as the
// binding's exceptions; no crash, no sanitizer report, nothing printed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz/memory_file.hpp"
#include "python/src/core.hpp"

namespace {

void printed_nothing(void *, const char *text) {
  std::fprintf(stderr, "a message escaped the binding: %s", text);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Messages the binding does not collect reach this function and end the run.
  k4gSetMessageFunction(printed_nothing, nullptr);
  const k4g_fuzz::memory_file file("k4g_python", data, size);
  if (!file.made()) return 0;
  const std::string &path = file.path();
  const bool recognised = k4gpy::recognise(path);
  try {
    k4gpy::dataset ds(path);
    if (!recognised) std::abort();  // opened what the backend would not claim
    const k4gstruct &v = ds.header();
    const int times[] = {0, 1, v.NumTimes - 1, v.NumTimes};
    for (int t : times) {
      for (int var = 0; var <= v.NumVars; ++var) {
        try {
          const k4gpy::grid_index g = ds.index(var, t);
          const std::size_t n = ds.grid_values(g);
          if (n > (std::size_t{64} << 20)) continue;
          std::unique_ptr<float[]> grid(new float[n]);
          ds.read(g, grid.get());
        } catch (const k4gpy::error &) {
        } catch (const std::out_of_range &) {
          if (var < v.NumVars && t >= -v.NumTimes && t < v.NumTimes) std::abort();
        }
      }
    }
  } catch (const k4gpy::error &) {
  }
  k4gSetMessageFunction(nullptr, nullptr);
  return 0;
}

// Opens a dataset file made of the input bytes, reads its grids, then opens it for update and
// closes it (which writes the header back). No crash, no sanitizer report, and after a
// successful open every count fits the record's fixed arrays.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/memory_file.hpp"
#include "k4g/k4g.h"

namespace {

void require(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "broken invariant after a successful open: %s\n", what);
  std::abort();
}

void check_counts(const k4gstruct &v) {
  require(v.NumVars <= K4G_MAX_VARIABLES, "NumVars within the record");
  require(v.NumTimes <= K4G_MAX_TIMES, "NumTimes within the record");
  if (v.FileFormat != 0) return;
  require(v.FirstGridPos > 0 && v.SumGridSizes >= 0, "grid area laid out");
  for (int var = 0; var < v.NumVars; ++var) require(v.GridSize[var] >= 0, "grid sizes");
}

// Reads one grid both ways into buffers of exactly the size the record promises (Nl[var] scales,
// Nr * Nc * Nl[var] values), so that any overrun is caught. A record with negative counts gets
// buffers of one element: the readers must refuse it before touching them. Grids too large to
// allocate here are skipped.
void read_grid(k4gstruct &v, int time, int var) {
  const long long nl = v.Nl[var];
  const bool negative = v.Nr < 0 || v.Nc < 0 || nl < 0;
  const long long values = negative ? 1 : static_cast<long long>(v.Nr) * v.Nc * nl;
  if (values > (64LL << 20)) return;
  const size_t n = values > 0 ? static_cast<size_t>(values) : 1;
  const size_t levels = negative || nl == 0 ? 1 : static_cast<size_t>(nl);
  const size_t mode =
      v.CompressMode == 2 || v.CompressMode == 4 ? static_cast<size_t>(v.CompressMode) : 1;
  std::unique_ptr<float[]> data(new float[n]);
  std::unique_ptr<float[]> ga(new float[levels]);
  std::unique_ptr<float[]> gb(new float[levels]);
  std::unique_ptr<unsigned char[]> comp(new unsigned char[n * mode]);
  k4gReadGrid(&v, time, var, data.get());
  k4gReadCompressedGrid(&v, time, var, ga.get(), gb.get(), comp.get());
}

void read_grids(k4gstruct &v) {
  // The first, second and last step are enough to reach every kind of position.
  const int times[] = {0, 1, v.NumTimes - 1};
  for (int t : times) {
    if (t < 0 || t >= v.NumTimes) continue;
    for (int var = 0; var < v.NumVars; ++var) read_grid(v, t, var);
  }
  k4gReadGrid(&v, v.NumTimes, 0, nullptr);  // refused before the buffer is used
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const k4g_fuzz::memory_file file("k4g_header", data, size);
  if (!file.made()) return 0;
  const char *path = file.path().c_str();
  if (k4gstruct *v = k4gOpenFile(path, nullptr)) {
    check_counts(*v);
    read_grids(*v);
    k4gCloseFile(v);
    // Update into the same record: closing writes the header back over the bytes just read.
    if (k4gUpdateFile(path, v) == v) {
      check_counts(*v);
      k4gCloseFile(v);
    }
    k4gFreeStruct(v);
  }
  return 0;
}

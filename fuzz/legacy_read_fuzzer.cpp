// Opens the input as a dataset file. Inputs that start with a nimpak id reach the legacy reader;
// after a successful open every count must fit the record, the listing must stay inside it, and
// a few small grids are read back.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/memory_file.hpp"
#include "k4g/k4g.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "legacy_read_fuzzer: %s\n", what);
    std::abort();
  }
}

void check_record(const k4gstruct *v) {
  check(v->FileFormat == 0 || (v->FileFormat >= K4G_NIMPAK_ID1 && v->FileFormat <= K4G_NIMPAK_ID4),
        "file format");
  if (v->FileFormat == 0) return;  // current-format headers are the header fuzzer's concern
  check(v->NumVars >= 0 && v->NumVars <= K4G_MAX_VARIABLES, "variables");
  check(v->NumTimes >= 0 && v->NumTimes <= K4G_MAX_TIMES, "time steps");
  for (int var = 0; var < v->NumVars; ++var) {
    check(v->Nl[var] >= 0 && v->Nl[var] <= K4G_MAX_LEVELS, "levels");
    check(v->GridSize[var] >= 0, "grid size");
  }
  const std::int64_t end =
      v->FirstGridPos + static_cast<std::int64_t>(v->NumTimes) * v->SumGridSizes;
  check(v->FirstGridPos > 0 && v->SumGridSizes >= 0 && end <= INT_MAX, "grid area");
}

void read_some_grids(k4gstruct *v) {
  int reads = 0;
  for (int t = 0; t < v->NumTimes && reads < 16; ++t) {
    for (int var = 0; var < v->NumVars && reads < 16; ++var, ++reads) {
      const std::int64_t n = static_cast<std::int64_t>(v->Nr) * v->Nc * v->Nl[var];
      if (n > (1 << 16)) continue;
      std::vector<float> data(static_cast<size_t>(n) + 1);
      k4gReadGrid(v, t, var, data.data());
      int file = 0, grid = 0;
      check(k4gGetTarselgrid(v, t, var, &file, &grid) == 1, "archive numbers");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool quiet = [] {  // the library's messages and the listing go nowhere
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    return true;
  }();
  (void)quiet;
  const k4g_fuzz::memory_file file("legacy_read", data, size);
  if (!file.made()) return 0;
  // The caller's record: a failed open leaves its descriptor there to be closed here.
  k4gstruct *v = k4gNewStruct();
  if (v == nullptr) return 0;
  if (k4gOpenFile(file.path().c_str(), v) == v) {
    check_record(v);
    k4gPrintStruct(v);
    if (v->FileFormat != 0) read_some_grids(v);
    k4gCloseFile(v);
  } else if (v->FileDesc >= 0) {
    ::close(v->FileDesc);
  }
  k4gFreeStruct(v);
  return 0;
}

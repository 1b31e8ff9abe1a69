// Prints the statistics of every variable of a dataset file, over all its time steps.
//
//     k4g_stats FILE.k4g
//
// Exit status 0 when every grid could be read, 1 otherwise.
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "k4g/k4g.h"

namespace {

// Closes the file and frees the record, whatever way the program leaves.
struct dataset_closer {
  void operator()(k4gstruct* v) const {
    k4gCloseFile(v);
    k4gFreeStruct(v);
  }
};
using dataset = std::unique_ptr<k4gstruct, dataset_closer>;

struct stats {
  long valid = 0;
  long missing = 0;
  double sum = 0.0;
  float min = std::numeric_limits<float>::max();
  float max = std::numeric_limits<float>::lowest();

  void add(float x) {
    if (x >= K4G_MISSING_THRESHOLD) {
      ++missing;
      return;
    }
    ++valid;
    sum += x;
    if (x < min) min = x;
    if (x > max) max = x;
  }
};

// The header's sizes come from the file: keep the grid buffer within the format's limits.
bool shape_fits(const k4gstruct& v, int var) {
  return v.Nr >= 2 && v.Nr <= K4G_MAX_ROWS && v.Nc >= 2 && v.Nc <= K4G_MAX_COLUMNS &&
         v.Nl[var] >= 1 && v.Nl[var] <= K4G_MAX_LEVELS;
}

bool variable_stats(k4gstruct& v, int var, stats& s) {
  std::vector<float> grid(static_cast<size_t>(v.Nr) * static_cast<size_t>(v.Nc) *
                          static_cast<size_t>(v.Nl[var]));
  for (int time = 0; time < v.NumTimes; ++time) {
    if (!k4gReadGrid(&v, time, var, grid.data())) return false;
    for (float x : grid) s.add(x);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.k4g\n", argv[0]);
    return 2;
  }
  dataset v(k4gOpenFile(argv[1], nullptr));
  if (!v) {
    std::printf("%s: not a readable dataset file\n", argv[1]);
    return 1;
  }
  if (v->NumVars > K4G_MAX_VARIABLES || v->NumTimes > K4G_MAX_TIMES) {
    std::printf("%s: %d variables and %d time steps are beyond the format's limits\n", argv[1],
                v->NumVars, v->NumTimes);
    return 1;
  }
  std::printf("%s: %d time steps, %d variables, %d rows x %d columns, stored as %d-byte values\n",
              argv[1], v->NumTimes, v->NumVars, v->Nr, v->Nc, v->CompressMode);
  std::printf("%-9s %-12s %6s %8s %8s %13s %13s %13s\n", "variable", "units", "levels", "valid",
              "missing", "min", "max", "mean");
  int status = 0;
  for (int var = 0; var < v->NumVars; ++var) {
    stats s;
    if (!shape_fits(*v, var) || !variable_stats(*v, var, s)) {
      std::printf("%-9s cannot be read\n", v->VarName[var]);
      status = 1;
      continue;
    }
    std::printf("%-9s %-12s %6d %8ld %8ld", v->VarName[var], v->Units[var], v->Nl[var], s.valid,
                s.missing);
    if (s.valid > 0)
      std::printf(" %13g %13g %13g\n", static_cast<double>(s.min), static_cast<double>(s.max),
                  s.sum / static_cast<double>(s.valid));
    else
      std::printf(" %13s %13s %13s\n", "-", "-", "-");
  }
  return status;
}

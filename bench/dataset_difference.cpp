// dataset_difference EXACT.k4g OTHER.k4g: the largest difference of every variable between two
// datasets of the same description, over all its grids: used to measure what 1- and 2-byte
// compression loses against a dataset stored at 4 bytes per point (the converter's input values).
// Prints one line per variable: name, units, value range, largest absolute difference, that
// difference as a fraction of the range, and the mean absolute difference.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "k4g/k4g.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dataset_difference EXACT.k4g OTHER.k4g\n");
    return 2;
  }
  k4gstruct *a = k4gOpenFile(argv[1], nullptr);
  k4gstruct *b = a ? k4gOpenFile(argv[2], nullptr) : nullptr;
  if (a == nullptr || b == nullptr) return 1;
  if (a->NumVars != b->NumVars || a->NumTimes != b->NumTimes || a->Nr != b->Nr || a->Nc != b->Nc) {
    std::fprintf(stderr, "dataset_difference: the datasets differ in their counts\n");
    return 1;
  }
  std::printf("%-9s %-8s %13s %13s %13s %11s %13s\n", "variable", "units", "min", "max",
              "max |error|", "/ range", "mean |error|");
  for (int var = 0; var < a->NumVars; ++var) {
    if (a->Nl[var] != b->Nl[var]) return 1;
    const std::size_t n = std::size_t(a->Nr) * std::size_t(a->Nc) * std::size_t(a->Nl[var]);
    std::vector<float> ga(n), gb(n);
    double max_error = 0.0, sum_error = 0.0;
    float lo = 1.0e30f, hi = -1.0e30f;
    for (int t = 0; t < a->NumTimes; ++t) {
      if (k4gReadGrid(a, t, var, ga.data()) != 1 || k4gReadGrid(b, t, var, gb.data()) != 1) {
        return 1;
      }
      for (std::size_t i = 0; i < n; ++i) {
        const double e = std::fabs(double(ga[i]) - double(gb[i]));
        max_error = std::max(max_error, e);
        sum_error += e;
        lo = std::min(lo, ga[i]);
        hi = std::max(hi, ga[i]);
      }
    }
    const double range = double(hi) - double(lo);
    std::printf("%-9s %-8s %13.6g %13.6g %13.6g %11.3g %13.6g\n", a->VarName[var], a->Units[var],
                double(lo), double(hi), max_error, range > 0 ? max_error / range : 0.0,
                sum_error / (double(n) * a->NumTimes));
  }
  k4gCloseFile(a);
  k4gCloseFile(b);
  k4gFreeStruct(a);
  k4gFreeStruct(b);
  return 0;
}

// dataset_difference EXACT.k4g OTHER.k4g: the largest difference of every variable between two
// datasets of the same description, over all its grids: used to measure what 1- and 2-byte
// compression loses against a dataset stored at 4 bytes per point (the converter's input values).
// Prints one line per variable: name, units, value range, largest absolute difference, that
// difference as a fraction of the range, the mean absolute difference, the largest difference in
// steps of its grid's code (the largest range of one level of the grid / 254 or / 65534, as
// OTHER's compressmode 1 or 2 gives them), and the largest magnitude an exact 0 comes back as
// ("-" when the variable has no exact 0).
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
  std::printf("%-9s %-8s %13s %13s %13s %11s %13s %9s %11s\n", "variable", "units", "min", "max",
              "max |error|", "/ range", "mean |error|", "/ step", "0 as");
  const double codes = b->CompressMode == 1 ? 254.0 : 65534.0;
  for (int var = 0; var < a->NumVars; ++var) {
    if (a->Nl[var] != b->Nl[var]) return 1;
    const std::size_t n = std::size_t(a->Nr) * std::size_t(a->Nc) * std::size_t(a->Nl[var]);
    std::vector<float> ga(n), gb(n);
    double max_error = 0.0, sum_error = 0.0, max_steps = 0.0, zero_as = -1.0;
    float lo = 1.0e30f, hi = -1.0e30f;
    const std::size_t per_level = std::size_t(a->Nr) * std::size_t(a->Nc);
    for (int t = 0; t < a->NumTimes; ++t) {
      if (k4gReadGrid(a, t, var, ga.data()) != 1 || k4gReadGrid(b, t, var, gb.data()) != 1) {
        return 1;
      }
      double level_range = 0.0;
      for (std::size_t first = 0; first < n; first += per_level) {
        const auto [l, h] =
            std::minmax_element(ga.begin() + long(first), ga.begin() + long(first + per_level));
        level_range = std::max(level_range, double(*h) - double(*l));
      }
      const double step = level_range / codes;
      for (std::size_t i = 0; i < n; ++i) {
        const double e = std::fabs(double(ga[i]) - double(gb[i]));
        max_error = std::max(max_error, e);
        if (step > 0) max_steps = std::max(max_steps, e / step);
        if (ga[i] == 0.0f) zero_as = std::max(zero_as, std::fabs(double(gb[i])));
        sum_error += e;
        lo = std::min(lo, ga[i]);
        hi = std::max(hi, ga[i]);
      }
    }
    const double range = double(hi) - double(lo);
    char zero[32] = "-";
    if (zero_as >= 0) std::snprintf(zero, sizeof zero, "%.3g", zero_as);
    std::printf("%-9s %-8s %13.6g %13.6g %13.6g %11.3g %13.6g %9.4f %11s\n", a->VarName[var],
                a->Units[var], double(lo), double(hi), max_error,
                range > 0 ? max_error / range : 0.0, sum_error / (double(n) * a->NumTimes),
                max_steps, zero);
  }
  k4gCloseFile(a);
  k4gCloseFile(b);
  k4gFreeStruct(a);
  k4gFreeStruct(b);
  return 0;
}

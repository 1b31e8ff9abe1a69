// Writes a dataset of a rising warm bubble for timing and trying the page of k4gplot --html:
//   bubble_dataset OUT.k4g [ROWS COLUMNS LEVELS TIMES]   (default 200 200 60 6)
// Six variables of 4-byte floats, as the converter writes them, on levels that grow apart with
// height: TH (potential temperature, K), QC and QR (cloud and rain water, kg/kg, zero outside the
// cloud), W (vertical wind, m/s), U (m/s) and P (pressure, mb).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "k4g/k4g.h"

namespace {

// Six variables of nl levels at nt times, every 5 minutes from noon, on stretched levels.
void describe(k4gstruct &v, int nr, int nc, int nl, int nt) {
  k4gInitStruct(&v);
  const char *names[] = {"TH", "QC", "QR", "W", "U", "P"};
  const char *units[] = {"K", "kg/kg", "kg/kg", "m/s", "m/s", "mb"};
  v.NumVars = 6;
  v.NumTimes = nt;
  v.Nr = nr;
  v.Nc = nc;
  v.CompressMode = 4;
  for (int var = 0; var < 6; ++var) {
    std::strcpy(v.VarName[var], names[var]);
    std::strcpy(v.Units[var], units[var]);
    v.Nl[var] = nl;
  }
  for (int t = 0; t < nt; ++t) {
    v.DateStamp[t] = 26152;
    v.TimeStamp[t] = 120000 + 500 * t;  // every 5 minutes from noon
  }
  // Levels 100 m apart at the ground, stretched by 4 % a level.
  v.VerticalSystem = K4G_VERT_UNEQUAL_KM;
  double z = 0.05, dz = 0.1;
  for (int l = 0; l < nl; ++l, z += dz, dz *= 1.04) v.VertArgs[l] = static_cast<float>(z);
  v.Projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  v.ProjArgs[0] = 36.0f;
  v.ProjArgs[1] = -98.0f;
  v.ProjArgs[2] = v.ProjArgs[3] = 0.01f;
}

// Variable var at height h (km) where the bubble's shape is bubble and the waves wave.
double value_of(int var, double h, double top, double bubble, double wave) {
  switch (var) {
    case 0:
      return 300 + 3 * h + 2 * bubble + 0.3 * wave;
    case 1:
      return bubble > 0.2 ? 2e-3 * (bubble - 0.2) : 0;
    case 2:
      return bubble > 0.6 && h < top ? 1e-3 * (bubble - 0.6) : 0;
    case 3:
      return 8 * bubble - 0.5 * wave;
    case 4:
      return 5 + 2 * h + 3 * wave;
    default:
      return 1000 * std::exp(-h / 8.0) + 0.2 * wave;
  }
}

// The grid of variable var at time t.
void fill_grid(const k4gstruct &v, int t, int var, std::vector<float> &grid) {
  const int nr = v.Nr, nc = v.Nc, nl = v.Nl[var];
  const double top = 1.5 + 0.4 * t;  // the bubble's centre rises
  size_t i = 0;
  for (int l = 0; l < nl; ++l) {
    const double h = v.VertArgs[l];
    for (int c = 0; c < nc; ++c) {
      for (int r = 0; r < nr; ++r, ++i) {
        const double x = (c - nc / 2.0) / (nc / 8.0), y = (r - nr / 2.0) / (nr / 8.0);
        const double d2 = x * x + y * y + (h - top) * (h - top) / 0.8;
        const double bubble = std::exp(-d2);
        const double wave = std::sin(0.11 * c + 0.3 * t) * std::cos(0.07 * r);
        grid[i] = static_cast<float>(value_of(var, h, top, bubble, wave));
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: bubble_dataset OUT.k4g [ROWS COLUMNS LEVELS TIMES]\n");
    return 2;
  }
  const int nr = argc == 6 ? std::atoi(argv[2]) : 200, nc = argc == 6 ? std::atoi(argv[3]) : 200;
  const int nl = argc == 6 ? std::atoi(argv[4]) : 60, nt = argc == 6 ? std::atoi(argv[5]) : 6;
  if (nr < 2 || nc < 2 || nl < 2 || nt < 1 || nr > K4G_MAX_ROWS || nc > K4G_MAX_COLUMNS ||
      nl > K4G_MAX_LEVELS || nt > K4G_MAX_TIMES) {
    std::fprintf(stderr, "bubble_dataset: sizes out of range\n");
    return 2;
  }
  k4gstruct v;
  describe(v, nr, nc, nl, nt);
  if (k4gCreateFile(argv[1], &v) != 1) return 1;
  std::vector<float> grid(static_cast<size_t>(nr * nc * nl));
  for (int t = 0; t < nt; ++t) {
    for (int var = 0; var < 6; ++var) {
      fill_grid(v, t, var, grid);
      if (k4gWriteGrid(&v, t, var, grid.data()) != 1) return 1;
    }
  }
  return k4gCloseFile(&v) == 1 ? 0 : 1;
}

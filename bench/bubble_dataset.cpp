// Writes a dataset of a rising warm bubble for timing and trying the page of k4gplot --html:
//   bubble_dataset OUT.k4g [ROWS COLUMNS LEVELS TIMES [FIRST]]   (default 200 200 60 6 0)
// FIRST, the number of the first step, lets a long run be written as files of a few steps each
// (a file holds at most 2 GiB); the bubble rises over 30 steps and starts again.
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

// The record of the run: six variables, times every 5 minutes from noon from step `first` on.
k4gstruct bubble_record(int nr, int nc, int nl, int nt, int first) {
  k4gstruct v;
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
    const int minutes = 12 * 60 + 5 * (first + t);
    v.DateStamp[t] = 26152 + minutes / (24 * 60);
    v.TimeStamp[t] = 10000 * (minutes / 60 % 24) + 100 * (minutes % 60);
  }
  // Levels 100 m apart at the ground, stretched by 4 % a level.
  v.VerticalSystem = K4G_VERT_UNEQUAL_KM;
  double z = 0.05, dz = 0.1;
  for (int l = 0; l < nl; ++l, z += dz, dz *= 1.04) v.VertArgs[l] = static_cast<float>(z);
  v.Projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  v.ProjArgs[0] = 36.0f;
  v.ProjArgs[1] = -98.0f;
  v.ProjArgs[2] = v.ProjArgs[3] = 0.01f;
  return v;
}

// The value of variable var at height h (km) in the bubble, of weight `bubble` at the point,
// whose centre is at `top`, with a wave of weight `wave` across it.
double bubble_value(int var, double h, double top, double bubble, double wave) {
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

// Writes every grid of the file's times; false when the library refuses one.
bool write_grids(k4gstruct &v, int first) {
  const int nr = v.Nr, nc = v.Nc, nl = v.Nl[0];
  std::vector<float> grid(static_cast<size_t>(nr * nc * nl));
  for (int t = 0; t < v.NumTimes; ++t) {
    const int step = first + t;
    const double top = 1.5 + 0.4 * (step % 30);  // the bubble's centre rises
    for (int var = 0; var < 6; ++var) {
      size_t i = 0;
      for (int l = 0; l < nl; ++l) {
        const double h = v.VertArgs[l];
        for (int c = 0; c < nc; ++c) {
          for (int r = 0; r < nr; ++r, ++i) {
            const double x = (c - nc / 2.0) / (nc / 8.0), y = (r - nr / 2.0) / (nr / 8.0);
            const double d2 = x * x + y * y + (h - top) * (h - top) / 0.8;
            const double wave = std::sin(0.11 * c + 0.3 * step) * std::cos(0.07 * r);
            grid[i] = static_cast<float>(bubble_value(var, h, top, std::exp(-d2), wave));
          }
        }
      }
      if (k4gWriteGrid(&v, t, var, grid.data()) != 1) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: bubble_dataset OUT.k4g [ROWS COLUMNS LEVELS TIMES [FIRST]]\n");
    return 2;
  }
  const int nr = argc >= 6 ? std::atoi(argv[2]) : 200, nc = argc >= 6 ? std::atoi(argv[3]) : 200;
  const int nl = argc >= 6 ? std::atoi(argv[4]) : 60, nt = argc >= 6 ? std::atoi(argv[5]) : 6;
  const int first = argc == 7 ? std::atoi(argv[6]) : 0;
  if (nr < 2 || nc < 2 || nl < 2 || nt < 1 || nr > K4G_MAX_ROWS || nc > K4G_MAX_COLUMNS ||
      nl > K4G_MAX_LEVELS || nt > K4G_MAX_TIMES || first < 0 || first > 100000) {
    std::fprintf(stderr, "bubble_dataset: sizes out of range\n");
    return 2;
  }
  k4gstruct v = bubble_record(nr, nc, nl, nt, first);
  if (k4gCreateFile(argv[1], &v) != 1 || !write_grids(v, first)) return 1;
  return k4gCloseFile(&v) == 1 ? 0 : 1;
}

/* Reads every grid of a dataset file with k4gReadGrid into one reused buffer: the C library's own
   loop, the baseline of the Python package's reads (python_bench.sh). */
#include <stdio.h>
#include <stdlib.h>

#include "k4g/k4g.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: read_all_grids FILE\n");
    return 2;
  }
  k4gstruct *v = k4gOpenFile(argv[1], NULL);
  if (v == NULL) return 1;
  size_t largest = 0;
  for (int var = 0; var < v->NumVars; ++var) {
    const size_t n = (size_t)v->Nr * (size_t)v->Nc * (size_t)v->Nl[var];
    if (n > largest) largest = n;
  }
  float *grid = malloc(largest * sizeof *grid);
  int status = grid == NULL;
  double sum = 0.0;
  for (int t = 0; t < v->NumTimes && status == 0; ++t) {
    for (int var = 0; var < v->NumVars && status == 0; ++var) {
      if (k4gReadGrid(v, t, var, grid) == 0) status = 1;
      sum += grid[0];
    }
  }
  free(grid);
  k4gCloseFile(v);
  k4gFreeStruct(v);
  return status == 0 && sum == sum ? 0 : 1;
}

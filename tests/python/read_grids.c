/* Writes every grid of a dataset file, as the library's k4gReadGrid gives it, to a file of raw
   floats in host order: for each time, each variable's Nr * Nc * Nl values in the library's order.
   The Python tests compare the binding's reads with these. */
#include <stdio.h>
#include <stdlib.h>

#include "k4g/k4g.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_grids FILE OUT\n");
    return 2;
  }
  k4gstruct *v = k4gOpenFile(argv[1], NULL);
  if (v == NULL) return 1;
  FILE *out = fopen(argv[2], "wb");
  if (out == NULL) return 1;
  int status = 0;
  for (int t = 0; t < v->NumTimes && status == 0; ++t) {
    for (int var = 0; var < v->NumVars && status == 0; ++var) {
      const size_t n = (size_t)v->Nr * (size_t)v->Nc * (size_t)v->Nl[var];
      float *grid = malloc(n * sizeof *grid);
      if (grid == NULL || k4gReadGrid(v, t, var, grid) == 0 ||
          fwrite(grid, sizeof *grid, n, out) != n)
        status = 1;
      free(grid);
    }
  }
  k4gCloseFile(v);
  k4gFreeStruct(v);
  return fclose(out) == 0 ? status : 1;
}

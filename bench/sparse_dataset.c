/* Writes a dataset file whose grids but the last were never written: the size of a file of
   NUMTIMES steps of NUMVARS variables of 400 x 400 x LEVELS floats, most of it a hole. Opening it
   reads the same header as opening a file of that size written in full (python_bench.sh). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "k4g/k4g.h"

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: sparse_dataset FILE NUMTIMES NUMVARS LEVELS\n");
    return 2;
  }
  k4gstruct *v = k4gNewStruct();
  if (v == NULL) return 1;
  v->NumTimes = atoi(argv[2]);
  v->NumVars = atoi(argv[3]);
  v->Nr = v->Nc = 400;
  v->CompressMode = 4;
  for (int var = 0; var < v->NumVars && var < K4G_MAX_VARIABLES; ++var) {
    snprintf(v->VarName[var], sizeof v->VarName[var], "V%d", var);
    v->Nl[var] = atoi(argv[4]);
  }
  for (int t = 0; t < v->NumTimes && t < K4G_MAX_TIMES; ++t) {
    v->DateStamp[t] = 10001 + t / 24;
    v->TimeStamp[t] = 10000 * (t % 24);
  }
  v->VerticalSystem = K4G_VERT_EQUAL_KM;
  v->VertArgs[1] = 0.25f;
  v->Projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  v->ProjArgs[0] = 50.0f;
  v->ProjArgs[2] = v->ProjArgs[3] = 0.01f;
  const size_t n = (size_t)400 * 400 * (size_t)atoi(argv[4]);
  float *grid = calloc(n, sizeof *grid);
  int ok = grid != NULL && k4gCreateFile(argv[1], v) &&
           k4gWriteGrid(v, v->NumTimes - 1, v->NumVars - 1, grid);
  ok = k4gCloseFile(v) && ok;
  free(grid);
  k4gFreeStruct(v);
  return ok ? 0 : 1;
}

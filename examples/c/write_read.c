/* Writes a small dataset with the full interface, then reads it back and checks every value.
 *
 *     k4g_write_read FILE.k4g
 *
 * Two time steps of two variables on a 6 x 8 latitude-longitude grid: a 3-level wind U and a
 * 1-level surface temperature T, stored with one byte per grid point. Exit status 0 when every
 * value read back lies within the compression error of the value written, 1 otherwise.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "k4g/k4g.h"

enum { NUM_TIMES = 2, NUM_VARS = 2, ROWS = 6, COLUMNS = 8, MAX_POINTS = ROWS * COLUMNS * 3 };

static const char *const names[NUM_VARS] = {"U", "T"};
static const char *const units[NUM_VARS] = {"m/s", "K"};
static const int levels[NUM_VARS] = {3, 1};

/* A value for every grid point, with one missing point in U at the second time step. */
static float sample(int time, int var, int row, int col, int lev) {
  if (var == 0) {
    if (time == 1 && row == 2 && col == 3 && lev == 1) return K4G_MISSING_VALUE;
    return (float)(5.0 * sin(0.4 * row + 0.3 * col) + 2.0 * lev + 0.5 * time);
  }
  return (float)(280.0 + 0.25 * row - 0.1 * col + time);
}

/* Fills grid in the library's order: level after level, the row index running fastest. */
static void fill(int time, int var, float *grid) {
  for (int lev = 0; lev < levels[var]; lev++)
    for (int col = 0; col < COLUMNS; col++)
      for (int row = 0; row < ROWS; row++)
        grid[(lev * COLUMNS + col) * ROWS + row] = sample(time, var, row, col, lev);
}

static void describe(k4gstruct *v) {
  v->NumTimes = NUM_TIMES;
  v->NumVars = NUM_VARS;
  v->Nr = ROWS;
  v->Nc = COLUMNS;
  for (int var = 0; var < NUM_VARS; var++) {
    v->Nl[var] = levels[var];
    strcpy(v->VarName[var], names[var]);
    strcpy(v->Units[var], units[var]);
  }
  for (int time = 0; time < NUM_TIMES; time++) {
    v->DateStamp[time] = 24032;                /* 1 February 2024 */
    v->TimeStamp[time] = 120000 + 3000 * time; /* 12:00:00, then 12:30:00 */
  }
  v->CompressMode = 1;
  v->Projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  v->ProjArgs[0] = 48.0f; /* latitude of the north row */
  v->ProjArgs[1] = 10.0f; /* longitude of the west column */
  v->ProjArgs[2] = 0.25f; /* degrees between rows */
  v->ProjArgs[3] = 0.25f; /* degrees between columns */
  v->VerticalSystem = K4G_VERT_EQUAL_KM;
  v->VertArgs[0] = 0.5f; /* height of the bottom level, km */
  v->VertArgs[1] = 1.0f; /* km between levels */
}

static int write_dataset(const char *path) {
  k4gstruct *v = k4gNewStruct();
  if (!v) return 0;
  describe(v);
  int ok = k4gCreateFile(path, v);
  float grid[MAX_POINTS];
  for (int time = 0; ok && time < NUM_TIMES; time++)
    for (int var = 0; ok && var < NUM_VARS; var++) {
      fill(time, var, grid);
      ok = k4gWriteGrid(v, time, var, grid);
    }
  /* Closing writes the header again, with the ranges gathered while writing. */
  if (v->Mode && !k4gCloseFile(v)) ok = 0;
  k4gFreeStruct(v);
  return ok;
}

/* Widens [*lo, *hi] by the values of grid that are not missing. */
static void widen(const float *grid, int n, float *lo, float *hi) {
  for (int i = 0; i < n; i++) {
    if (grid[i] >= K4G_MISSING_THRESHOLD) continue;
    if (grid[i] < *lo) *lo = grid[i];
    if (grid[i] > *hi) *hi = grid[i];
  }
}

/* The range of every value written for var: what the header must hold after closing. */
static void written_range(int var, float *lo, float *hi) {
  float grid[MAX_POINTS];
  *lo = 1.0e30f;
  *hi = -1.0e30f;
  for (int time = 0; time < NUM_TIMES; time++) {
    fill(time, var, grid);
    widen(grid, ROWS * COLUMNS * levels[var], lo, hi);
  }
}

/* One byte per point: half a step of range/254 from rounding, one step at the top of a range. */
static float tolerance(const float *grid, int n) {
  float lo = 1.0e30f, hi = -1.0e30f;
  widen(grid, n, &lo, &hi);
  return hi > lo ? (hi - lo) / 254.0f * 1.001f : 1.0e-5f;
}

static int check_grid(k4gstruct *v, int time, int var) {
  float want[MAX_POINTS], got[MAX_POINTS];
  int n = ROWS * COLUMNS * levels[var];
  fill(time, var, want);
  if (!k4gReadGrid(v, time, var, got)) return 0;
  float tol = tolerance(want, n);
  for (int i = 0; i < n; i++) {
    int want_missing = want[i] >= K4G_MISSING_THRESHOLD;
    int got_missing = got[i] >= K4G_MISSING_THRESHOLD;
    if (want_missing != got_missing || (!want_missing && fabsf(got[i] - want[i]) > tol)) {
      printf("%s at time %d, point %d: wrote %g, read %g (tolerance %g)\n", names[var], time, i,
             want[i], got[i], tol);
      return 0;
    }
  }
  return 1;
}

static int check_description(const k4gstruct *v) {
  if (v->NumTimes != NUM_TIMES || v->NumVars != NUM_VARS || v->Nr != ROWS || v->Nc != COLUMNS) {
    printf("dataset read back with other sizes: %d times, %d variables, %d x %d\n", v->NumTimes,
           v->NumVars, v->Nr, v->Nc);
    return 0;
  }
  for (int var = 0; var < NUM_VARS; var++) {
    if (v->Nl[var] != levels[var] || strcmp(v->VarName[var], names[var]) != 0 ||
        strcmp(v->Units[var], units[var]) != 0) {
      printf("variable %d read back as %s [%s] with %d levels\n", var, v->VarName[var],
             v->Units[var], v->Nl[var]);
      return 0;
    }
    float lo, hi;
    written_range(var, &lo, &hi);
    if (v->MinVal[var] != lo || v->MaxVal[var] != hi) {
      printf("variable %s: header range %g to %g, written %g to %g\n", names[var], v->MinVal[var],
             v->MaxVal[var], lo, hi);
      return 0;
    }
  }
  return 1;
}

static int read_dataset(const char *path) {
  k4gstruct *v = k4gOpenFile(path, NULL);
  if (!v) {
    printf("cannot open %s\n", path);
    return 0;
  }
  int ok = check_description(v);
  for (int time = 0; ok && time < NUM_TIMES; time++)
    for (int var = 0; ok && var < NUM_VARS; var++) ok = check_grid(v, time, var);
  k4gCloseFile(v);
  k4gFreeStruct(v);
  return ok;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE.k4g\n", argv[0]);
    return 2;
  }
  if (!write_dataset(argv[1])) {
    printf("writing %s failed\n", argv[1]);
    return 1;
  }
  if (!read_dataset(argv[1])) {
    printf("reading %s back failed\n", argv[1]);
    return 1;
  }
  printf("%s: %d grids written and read back within the compression error\n", argv[1],
         NUM_TIMES * NUM_VARS);
  return 0;
}

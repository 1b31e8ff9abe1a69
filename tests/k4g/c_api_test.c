/* Proves that the public headers are plain C: a C translation unit includes them and calls a
   few functions. record_test.cpp runs the check. */
#include <stddef.h>
#include <stdio.h>

#include "binio/binio.h"
#include "k4g/k4g.h"

int k4g_c_api_check(void);

/* 0 when every call answers as expected, else the number of the first that did not. */
int k4g_c_api_check(void) {
  k4gstruct *v = k4gNewStruct();
  unsigned int word = 0x01020304u;
  float ga[1], gb[1], minval, maxval, back[4];
  const float grid[4] = {0.0f, 1.0f, 2.0f, 254.0f};
  K4Gubyte codes[4];
  FILE *listing;
  int failed = 0;
  if (v == NULL) return 1;
  v->Nr = 2;
  v->Nc = 3;
  v->Nl[0] = 4;
  v->CompressMode = 2;
  if (k4gSizeofGrid(v, 0, 0) != 48) failed = 2;
  listing = tmpfile();
  if (listing != NULL) {
    k4gPrintStructTo(listing, v);
    if (!failed && ftell(listing) <= 0) failed = 7;
    fclose(listing);
  }
  k4gFreeStruct(v);
  if (!failed && k4gYYDDDtoDays(99365) != 36524) failed = 3;
  flip4(&word, &word, 1);
  if (!failed && word != 0x04030201u) failed = 4;
  k4gCompressGrid(2, 2, 1, 1, grid, codes, ga, gb, &minval, &maxval);
  if (!failed && (codes[3] != 254 || ga[0] != 1.0f || maxval != 254.0f)) failed = 5;
  k4gDecompressGrid(2, 2, 1, 1, codes, ga, gb, back);
  if (!failed && back[2] != 2.0f) failed = 6;
  return failed;
}

/* k4g: the Nimbrix gridded dataset format (.k4g files).
 *
 * Conventions, for every function below:
 *   - int results are 1 for success and 0 for failure; the open functions return the record or
 *     null. The reason for a failure is printed as one line on standard output, or handed to the
 *     calling thread's message function (k4gSetMessageFunction).
 *   - The full interface counts time steps and variables from 0; the simple writing interface
 *     counts them from 1.
 *   - The caller owns every k4gstruct it creates or receives from an open function and frees it
 *     with k4gFreeStruct after k4gCloseFile.
 *   - A grid in memory is Nr x Nc x Nl floats, level after level; within a level the row index
 *     runs fastest. A value of K4G_MISSING_THRESHOLD or more is missing.
 *   - No pointer argument may be null, save where a function's comment allows it: the record of
 *     k4gOpenFile, k4gUpdateFile, k4gVerifyStruct, k4gSizeofGrid, k4gFreeStruct, k4gGetTarselgrid
 *     and k4gSetTarselgrid, and the two result pointers of k4gGetTarselgrid.
 *   - Two functions end the program (abort, after a line on standard output): k4gCompressGrid and
 *     k4gDecompressGrid given a compressmode other than 1, 2 or 4. Every other failure is
 *     reported through the result; no function throws.
 *   - Grids handed to the write functions are only read (the levels that k4gWriteLevels asks
 *     for are the exception: it may change them). Writes need no memory of their own
 *     beyond a small block on the stack; k4gReadGrid keeps one compressed grid's buffer for the
 *     calling thread from read to read, k4gWriteLevels one grid's floats when it writes 1- or
 *     2-byte codes, and k4gCloseFile releases it.
 */
#ifndef K4G_K4G_H
#define K4G_K4G_H

#include <stdio.h>

#include "k4g/k4g_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Limits and constants ------------------------------------------------------------------ */

#define K4G_MAX_VARIABLES 100
#define K4G_MAX_TIMES 400
#define K4G_MAX_ROWS 400
#define K4G_MAX_COLUMNS 400
#define K4G_MAX_LEVELS 100
#define K4G_MAX_PROJ_ARGS 100
#define K4G_MAX_VERT_ARGS 101

/* A grid value at or above the threshold is missing; the library stores K4G_MISSING_VALUE. */
#define K4G_MISSING_THRESHOLD 1.0e30
#define K4G_MISSING_VALUE 1.0e35f

/* Vertical coordinate systems (VerticalSystem). */
#define K4G_VERT_GENERIC_LINEAR 0
#define K4G_VERT_EQUAL_KM 1
#define K4G_VERT_UNEQUAL_KM 2
#define K4G_VERT_UNEQUAL_MB 3

/* Map projections (Projection). */
#define K4G_PROJ_GENERIC_LINEAR 0
#define K4G_PROJ_CYLINDRICAL_EQUIDISTANT 1
#define K4G_PROJ_LAMBERT_CONFORMAL 2
#define K4G_PROJ_STEREOGRAPHIC 3
#define K4G_PROJ_ROTATED_EQUIDISTANT 4
#define K4G_PROJ_MERCATOR 5

/* File ids of the older nimpak format (FileFormat of a record read from such a file). */
#define K4G_NIMPAK_ID1 0x80808080u
#define K4G_NIMPAK_ID2 0x80808081u
#define K4G_NIMPAK_ID3 0x80808082u
#define K4G_NIMPAK_ID4 0x80808083u

typedef unsigned char K4Gubyte;
typedef unsigned short K4Gushort;

/* ---- The dataset record -------------------------------------------------------------------- */

typedef struct {
  int NumTimes;                                       /* time steps, 0..400 */
  int NumVars;                                        /* variables, 0..100 */
  int Nr;                                             /* grid rows, 2..400 */
  int Nc;                                             /* grid columns, 2..400 */
  int Nl[K4G_MAX_VARIABLES];                          /* levels of each variable */
  int LowLev[K4G_MAX_VARIABLES];                      /* lowest level of each variable */
  char VarName[K4G_MAX_VARIABLES][10];                /* names, at most 9 characters */
  char Units[K4G_MAX_VARIABLES][20];                  /* units, at most 19 characters */
  int TimeStamp[K4G_MAX_TIMES];                       /* HHMMSS of each step */
  int DateStamp[K4G_MAX_TIMES];                       /* YYDDD of each step */
  float MinVal[K4G_MAX_VARIABLES];                    /* smallest value written */
  float MaxVal[K4G_MAX_VARIABLES];                    /* largest value written */
  short TarselFile[K4G_MAX_TIMES][K4G_MAX_VARIABLES]; /* archive file number of each grid */
  short TarselGrid[K4G_MAX_TIMES][K4G_MAX_VARIABLES]; /* archive grid number of each grid */
  int VerticalSystem;                                 /* K4G_VERT_*, -1 when not set */
  float VertArgs[K4G_MAX_VERT_ARGS];
  int Projection; /* K4G_PROJ_*, -1 when not set */
  float ProjArgs[K4G_MAX_PROJ_ARGS];
  int CompressMode;                /* bytes per grid point: 1, 2 or 4 */
  char FileVersion[10];            /* "4.3" for a new record */
  unsigned int FileFormat;         /* 0, or a K4G_NIMPAK_ID* */
  int FileDesc;                    /* open descriptor, -1 when none */
  char Mode;                       /* 'r', 'w', or 0 when no file is open */
  int CurPos;                      /* header bytes written so far */
  int FirstGridPos;                /* file position of the first grid */
  int GridSize[K4G_MAX_VARIABLES]; /* bytes of one grid of each variable */
  int SumGridSizes;                /* bytes of one time step */
} k4gstruct;

/* ---- Record and conversions ---------------------------------------------------------------- */

/* Sets v to the initial state of a new record (no file, nothing described). */
K4G_API void k4gInitStruct(k4gstruct *v) K4G_NOEXCEPT;
/* A new initialised record, or null when memory is exhausted (nothing printed). */
K4G_API k4gstruct *k4gNewStruct(void) K4G_NOEXCEPT;
/* Frees a record from k4gNewStruct or an open function (null: nothing); does not close its file. */
K4G_API void k4gFreeStruct(k4gstruct *v) K4G_NOEXCEPT;
/* Day number (1 January 1900 is day 1) of a YYDDD date. */
K4G_API int k4gYYDDDtoDays(int yyddd) K4G_NOEXCEPT;
/* YYDDD date of a day number. */
K4G_API int k4gDaysToYYDDD(int days) K4G_NOEXCEPT;
/* Seconds since midnight of an HHMMSS time. */
K4G_API int k4gHHMMSStoSeconds(int hhmmss) K4G_NOEXCEPT;
/* HHMMSS time of a number of seconds (hours are not wrapped at 24). */
K4G_API int k4gSecondsToHHMMSS(int seconds) K4G_NOEXCEPT;
/* Height in km of a pressure in mb (no check: 0 gives infinity). */
K4G_API float pressure_to_height(float pressure) K4G_NOEXCEPT;
/* Pressure in mb of a height in km. */
K4G_API float height_to_pressure(float height) K4G_NOEXCEPT;

/* ---- Grid compression ---------------------------------------------------------------------- */

/* Compresses an nr x nc x nl grid (nl <= 100) into compdata (nr*nc*nl*compressmode bytes), with a
   scale ga and offset gb per level and the grid's smallest and largest non-missing value.
   Aborts the program when compressmode is not 1, 2 or 4. */
K4G_API void k4gCompressGrid(int nr, int nc, int nl, int compressmode, const float *data,
                             void *compdata, float *ga, float *gb, float *minval,
                             float *maxval) K4G_NOEXCEPT;
/* Restores a grid compressed by k4gCompressGrid into data (nr*nc*nl floats). Aborts the program
   when compressmode is not 1, 2 or 4. */
K4G_API void k4gDecompressGrid(int nr, int nc, int nl, int compressmode, const void *compdata,
                               const float *ga, const float *gb, float *data) K4G_NOEXCEPT;
/* Bytes of the compressed values of one grid of variable var (scale arrays not included); 0 when
   v is null, var is out of range or the product overflows. */
K4G_API int k4gSizeofGrid(const k4gstruct *v, int time, int var) K4G_NOEXCEPT;

/* ---- Validation ---------------------------------------------------------------------------- */

/* 1 when v describes a dataset that can be stored; 0 after printing every problem (or if v is
 * null). */
K4G_API int k4gVerifyStruct(const k4gstruct *v) K4G_NOEXCEPT;

/* ---- Create, write, close ------------------------------------------------------------------ */

/* 1 when the file is created and its header written. 0 when v cannot be stored (invalid, legacy,
   too large): checked before the file is opened, so an existing file of that name is left as it
   was, and v has no file. 0 also when the open fails (v has no file) or a write fails (the file
   then stays open in v; close it with k4gCloseFile). */
K4G_API int k4gCreateFile(const char *filename, k4gstruct *v) K4G_NOEXCEPT;
/* 1 when grid (time, var) was compressed and written; 0 on a bad index, a file not open for
   writing or a failed seek or write. Widens MinVal/MaxVal of var, even when the write fails. */
K4G_API int k4gWriteGrid(k4gstruct *v, int time, int var, const float *data) K4G_NOEXCEPT;
/* 1 when an already compressed grid was written; 0 on a bad index, a file not open for writing
   or a failed seek or write. */
K4G_API int k4gWriteCompressedGrid(const k4gstruct *v, int time, int var, const float *ga,
                                   const float *gb, const void *compdata) K4G_NOEXCEPT;
/* 1 when the file was closed (and, if written, its header brought up to date); 0 when no file
   was open or the header could not be written (the file is closed all the same). */
K4G_API int k4gCloseFile(k4gstruct *v) K4G_NOEXCEPT;

/* ---- Open and read ------------------------------------------------------------------------- */

/* v (or a new record when v is null) open for reading; null if unreadable or not a dataset file.
   Only regular files are opened: a FIFO, directory or device gives null at once, as a missing
   file does, with nothing printed and v unchanged. */
K4G_API k4gstruct *k4gOpenFile(const char *filename, k4gstruct *v) K4G_NOEXCEPT;
/* v (or a new record when v is null) open for reading and writing grids in place; null if the file
   cannot be opened for reading and writing, is not a regular file (as for k4gOpenFile) or is not
   a dataset file. */
K4G_API k4gstruct *k4gUpdateFile(const char *filename, k4gstruct *v) K4G_NOEXCEPT;
/* 1 when grid (time, var) was read as stored (ga, gb: Nl[var] floats; compdata:
   Nr*Nc*Nl[var]*CompressMode bytes); 0 on a bad index or a short or failed read. */
K4G_API int k4gReadCompressedGrid(k4gstruct *v, int time, int var, float *ga, float *gb,
                                  void *compdata) K4G_NOEXCEPT;
/* 1 when grid (time, var) was read and decompressed into data (Nr*Nc*Nl[var] floats); 0 on a bad
   index, no memory or a failed read (data is then unchanged). */
K4G_API int k4gReadGrid(k4gstruct *v, int time, int var, float *data) K4G_NOEXCEPT;

/* ---- Simple writing interface (one dataset at a time, numbers from 1) ---------------------- */

/* 1 when the dataset is described and its file created; 0 when the description is invalid or the
   file cannot be created (the dataset then stays open until k4gClose) or no memory is left. A
   dataset still open from an earlier call is closed first, its header brought up to date. */
K4G_API int k4gCreate(const char *name, int numtimes, int numvars, int nr, int nc, const int nl[],
                      const char varname[][10], const int timestamp[], const int datestamp[],
                      int compressmode, int projection, const float proj_args[], int vertical,
                      const float vert_args[]) K4G_NOEXCEPT;
/* As k4gCreate for a latitude-longitude grid with equally spaced heights, one byte per point. */
K4G_API int k4gCreateSimple(const char *name, int numtimes, int numvars, int nr, int nc, int nl,
                            const char varname[][10], const int timestamp[], const int datestamp[],
                            float northlat, float latinc, float westlon, float loninc,
                            float bottomhgt, float hgtinc) K4G_NOEXCEPT;
/* 1 when the lowest levels (one per variable) are set; 0 when no dataset is open. */
K4G_API int k4gSetLowLev(const int lowlev[]) K4G_NOEXCEPT;
/* 1 when the units of variable var (from 1) are set; 0 when no dataset is open or var is bad. */
K4G_API int k4gSetUnits(int var, const char *units) K4G_NOEXCEPT;
/* 1 when grid (time, var), both from 1, was written; 0 when no dataset, a bad number or I/O error.
 */
K4G_API int k4gWrite(int time, int var, const float data[]) K4G_NOEXCEPT;
/* 1 when the dataset's header was brought up to date and the file closed; 0 when none was open
   or the header could not be written. The dataset is dropped either way. */
K4G_API int k4gClose(void) K4G_NOEXCEPT;

/* The by-reference binding for Fortran callers is declared in k4g_fortran.h. */

/* ---- Legacy files and archive grid numbers ------------------------------------------------- */

/* 1 when the archive numbers of grid (time, var) are stored through the pointers (either may be
   null, to skip it); 0 for a null v or a bad index. */
K4G_API int k4gGetTarselgrid(const k4gstruct *v, int time, int var, int *tarselfile,
                             int *tarselgrid) K4G_NOEXCEPT;
/* 1 when the archive numbers (low 16 bits) of grid (time, var) are set; 0 for a null v or a bad
   index. */
K4G_API int k4gSetTarselgrid(k4gstruct *v, int time, int var, int tarselfile,
                             int tarselgrid) K4G_NOEXCEPT;

/* ---- Listing ------------------------------------------------------------------------------- */

/* Prints a readable description of v (not null) on standard output. */
K4G_API void k4gPrintStruct(const k4gstruct *v) K4G_NOEXCEPT;

/* ---- This library's additions -------------------------------------------------------------- */
/* Beyond the classic interface above, which every library of the format offers: a program that
   calls these needs this library. */

/* Bytes of the file that k4gCreateFile makes for v once each of its NumTimes x NumVars grids is
   written: the header, then each grid with its scales. It depends on NumTimes, NumVars, Nr, Nc,
   Nl and CompressMode only. -1 when v is null, one of these is out of its range (NumTimes and
   NumVars 0 to their limits, Nr, Nc and Nl from 0, CompressMode 1, 2 or 4) or the size does not
   fit a long long. */
K4G_API long long k4gSizeofFile(const k4gstruct *v) K4G_NOEXCEPT;

/* As k4gReadGrid, with every missing value (K4G_MISSING_THRESHOLD or more, its code in a
   compressed grid, or a NaN) stored in data as missing, in the same pass that fills data: NaN for
   arrays that mark gaps so, or the value a caller's own convention uses. 1 when the grid was
   read; 0 as for k4gReadGrid (named k4gReadGridMissingAs in its messages). */
K4G_API int k4gReadGridMissingAs(k4gstruct *v, int time, int var, float *data,
                                 float missing) K4G_NOEXCEPT;

/* Supplies level `level` (from 1, the lowest) of the grid that k4gWriteLevels is writing:
   Nr x Nc floats in the grid order (row fastest), left valid until the next call, which the
   library may change (with compressmode 4 it puts them into the file's byte order in place and
   writes them in one piece); or null to give the grid up. */
typedef float *(*k4gLevelFunction)(void *context, int level);
/* As k4gWrite, for a grid handed over a level at a time: source(context, level) is called for
   levels 1 to Nl of variable var, once each and in order, and the file receives the same bytes
   as from k4gWrite with the whole grid. With compressmode 4 each level is written as it arrives,
   so the caller holds one level only; the scales of 1- and 2-byte codes depend on every level,
   and their levels are gathered in the buffer the library keeps for the calling thread. 1 when
   the grid was written; 0 when no dataset is open, on a bad number, without memory or on an I/O
   error (its own checks named as k4gWrite names them, the grid's under k4gWriteGrid, as for
   k4gWrite); 0 with nothing printed when source gives up, the grid then
   left incomplete in the file and MinVal and MaxVal unchanged. */
K4G_API int k4gWriteLevels(int time, int var, k4gLevelFunction source, void *context) K4G_NOEXCEPT;

/* Receives one message of the library: the text that would have been printed on standard output,
   whole lines each ending in a line feed, valid only during the call. */
typedef void (*k4gMessageFunction)(void *context, const char *text);
/* Sends the messages of the library's calls made by the calling thread to function(context, text)
   instead of standard output; null restores printing. Other threads are not affected. The
   listing of k4gPrintStruct, and the line printed before the program is ended, are always
   printed. */
K4G_API void k4gSetMessageFunction(k4gMessageFunction function, void *context) K4G_NOEXCEPT;
/* The calling thread's message function and its context (null, null when messages are printed);
   either pointer may be null, to skip it. */
K4G_API void k4gGetMessageFunction(k4gMessageFunction *function, void **context) K4G_NOEXCEPT;

/* Prints the description of k4gPrintStruct on out; nothing when out or v is null. */
K4G_API void k4gPrintStructTo(FILE *out, const k4gstruct *v) K4G_NOEXCEPT;

/* ---- A record's description, a header's missing items ------------------------------------- */

/* Sets to (not null) to a new record (as k4gInitStruct) that describes the dataset from (not null)
   describes: counts, names, units, levels, stamps, archive numbers, vertical system, projection
   and their arguments, compression mode. The file's own fields (version, format, descriptor,
   positions, grid sizes) and the gathered minima and maxima are a new record's, so that to can
   be handed to k4gCreateFile. to may be from. */
K4G_API void k4gCopyDescription(k4gstruct *to, const k4gstruct *from) K4G_NOEXCEPT;

/* The number of items that the header of v's open file lacks among those every dataset of the
   current format has: the numbers of time steps, variables, rows and columns; each variable's
   name and levels; each step's time of day and date. The reader leaves what no item sets at its
   initial state, so such a header opens as a dataset of, say, no variables. The first missing
   item is written into text (size bytes, text may be null when size is 0) as
   "no item 1002 (the number of variables)", an empty text when none is missing. 0 for a
   complete header and for a file of the older nimpak format (which has no such items); -1 when
   v is null, has no open file, or its header cannot be read again. Nothing is printed. */
K4G_API int k4gMissingItems(const k4gstruct *v, char *text, size_t size) K4G_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* K4G_K4G_H */

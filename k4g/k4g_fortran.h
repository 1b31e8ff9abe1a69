/* By-reference binding of the simple writing interface, for callers written in Fortran.
 *
 * Every argument is a pointer; numbers count from 1. Fortran callers declare the functions as
 * integer and call them with ordinary arguments (gfortran's implicit interface):
 *
 *     integer k4gcreate
 *     ires = k4gcreate(name, numtimes, numvars, nr, nc, nl, varname, timestamp, datestamp,
 *    &                 compressmode, projection, proj_args, vertical, vert_args)
 *
 * gfortran appends the length of every character argument as a trailing size_t argument, in the
 * order of the character arguments; the binding uses those lengths so that it never reads past a
 * caller's text. C callers pass them explicitly:
 *
 *     char name[80];       padded with blanks (the file name ends at its first blank)
 *     char names[3][10];   padded with blanks
 *     k4gcreate_(name, &nt, &nv, &nr, &nc, nl, &names[0][0], ts, ds, &cm, &proj, pa, &vert, va,
 *                sizeof name, sizeof names[0]);
 *
 * varname is a packed array of names, each varname_len characters wide; a name keeps at most 9
 * characters, trailing blanks removed. proj_args must hold 100 values and vert_args 101.
 */
#ifndef K4G_K4G_FORTRAN_H
#define K4G_K4G_FORTRAN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the description passes the binding's checks and k4gCreate succeeds; 0 after one message. */
int k4gcreate_(const char *name, const int *numtimes, const int *numvars, const int *nr,
               const int *nc, const int *nl, const char *varname, const int *timestamp,
               const int *datestamp, const int *compressmode, const int *projection,
               const float *proj_args, const int *vertical, const float *vert_args,
               size_t name_len, size_t varname_len);
/* As k4gcreate_ with one level count for all variables, one byte per point, projection 1 and
   equally spaced heights. */
int k4gcreatesimple_(const char *name, const int *numtimes, const int *numvars, const int *nr,
                     const int *nc, const int *nl, const char *varname, const int *timestamp,
                     const int *datestamp, const float *northlat, const float *latinc,
                     const float *westlon, const float *loninc, const float *bottomhgt,
                     const float *hgtinc, size_t name_len, size_t varname_len);
/* Result of k4gSetLowLev. */
int k4gsetlowlev_(const int *lowlev);
/* Result of k4gSetUnits with the caller's text (at most units_len characters). */
int k4gsetunits_(const int *var, const char *units, size_t units_len);
/* Result of k4gWrite. */
int k4gwrite_(const int *time, const int *var, const float *data);
/* 1 when the archive numbers of grid (time, var) of the open dataset are set; 0 for a bad number
   or when no dataset is open. */
int k4gtarselfile_(const int *time, const int *var, const int *tarselfile, const int *tarselgrid);
/* Result of k4gClose. */
int k4gclose_(void);

#ifdef __cplusplus
}
#endif

#endif /* K4G_K4G_FORTRAN_H */

/* By-reference binding of the simple writing interface, for callers written in Fortran.
 *
 * Every argument is a pointer and is only read; time steps, variables and the positions named in
 * messages count from 1. Fortran callers declare the functions as integer and call them with
 * ordinary arguments (gfortran's implicit interface resolves k4gcreate to k4gcreate_):
 *
 *     character*80 name
 *     character*10 varname(3)
 *     integer nl(3), times(2), dates(2)
 *     real proj_args(100), vert_args(101)
 *     integer k4gcreate
 *     ires = k4gcreate(name, numtimes, numvars, nr, nc, nl, varname, times, dates,
 *    &                 compressmode, projection, proj_args, vertical, vert_args)
 *
 * gfortran appends the length of every character argument as a trailing size_t argument, in the
 * order of the character arguments (for an array of texts, the length of one element). The
 * binding reads no text past those lengths. C callers pass them explicitly:
 *
 *     char name[80];       padded with blanks
 *     char names[3][10];   padded with blanks
 *     k4gcreate_(name, &nt, &nv, &nr, &nc, nl, &names[0][0], ts, ds, &cm, &proj, pa, &vert, va,
 *                sizeof name, sizeof names[0]);
 *     k4gsetunits_(&var, "m/s", 3);
 *
 * Texts:
 *   - name: the file name is the text up to its first blank, within name_len characters and at
 *     most 99; a name that fills its whole field needs no trailing blank.
 *   - varname: numvars names packed one after another, 10 characters apart (an array of
 *     character*10, or one text of 10 * numvars characters); when varname_len is below 10 the
 *     rows are varname_len characters wide instead, so the binding never reads past the caller's
 *     names. A name is its row with trailing blanks removed; at most 9 characters are kept and
 *     inner blanks stay. An all-blank row is refused.
 *   - units: the first units_len characters, at most 19, ending early at a zero character;
 *     trailing blanks are kept as given.
 * Arrays: nl and varname hold numvars entries, timestamp and datestamp numtimes entries,
 * proj_args 100 and vert_args 101 values (entries that a projection or vertical system does not
 * use are stored in the header as given, so set them, to zero for instance). A projection or
 * vertical argument of 1.0e30 or more counts as not set and is refused for the entries in use.
 * k4gsetlowlev_ reads one entry per variable of the open dataset.
 */
#ifndef K4G_K4G_FORTRAN_H
#define K4G_K4G_FORTRAN_H

#include <stddef.h>

#include "k4g/k4g_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the description passes the binding's checks and k4gCreate succeeds. 0 after the first
   failed check's message (nothing created, an open dataset left as it is), or k4gCreate's 0. */
K4G_API int k4gcreate_(const char *name, const int *numtimes, const int *numvars, const int *nr,
                       const int *nc, const int *nl, const char *varname, const int *timestamp,
                       const int *datestamp, const int *compressmode, const int *projection,
                       const float *proj_args, const int *vertical, const float *vert_args,
                       size_t name_len, size_t varname_len) K4G_NOEXCEPT;
/* As k4gcreate_ with one level count *nl for all variables, one byte per point, projection 1
   (northlat, westlon, latinc, loninc) and equally spaced heights (bottomhgt, hgtinc); the other
   projection and vertical arguments are stored as zero. */
K4G_API int k4gcreatesimple_(const char *name, const int *numtimes, const int *numvars,
                             const int *nr, const int *nc, const int *nl, const char *varname,
                             const int *timestamp, const int *datestamp, const float *northlat,
                             const float *latinc, const float *westlon, const float *loninc,
                             const float *bottomhgt, const float *hgtinc, size_t name_len,
                             size_t varname_len) K4G_NOEXCEPT;
/* Result of k4gSetLowLev. */
K4G_API int k4gsetlowlev_(const int *lowlev) K4G_NOEXCEPT;
/* Result of k4gSetUnits with the caller's text (at most units_len characters). */
K4G_API int k4gsetunits_(const int *var, const char *units, size_t units_len) K4G_NOEXCEPT;
/* Result of k4gWrite. */
K4G_API int k4gwrite_(const int *time, const int *var, const float *data) K4G_NOEXCEPT;
/* 1 when the archive numbers (low 16 bits) of grid (time, var) of the open dataset are set; 0 for
   a bad number or when no dataset is open (nothing changed). */
K4G_API int k4gtarselfile_(const int *time, const int *var, const int *tarselfile,
                           const int *tarselgrid) K4G_NOEXCEPT;
/* Result of k4gClose. */
K4G_API int k4gclose_(void) K4G_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* K4G_K4G_FORTRAN_H */

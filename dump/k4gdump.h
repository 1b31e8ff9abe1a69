/* The grid dump routine: one output time of the zel model becomes one complete dataset file.
 *
 * Every argument is passed by reference, as a Fortran model calls it (call k4gdump(...)); gfortran
 * appends the lengths of the two character arguments. subfield holds snx*sny*snz*nvar values, x
 * fastest, then y (the first row is the southern edge), then level, then variable. The file name
 * is the text of name up to its first blank, at most 99 characters.
 *
 * The dataset is written under a temporary name in the same directory (".<file name>.<process
 * id>.<n>.tmp") and renamed onto its name once complete: a failed or killed dump leaves no
 * incomplete file under the name and an earlier file of the name as it was; a link at the name is
 * replaced, never written through. Leftover temporary files of killed writers are removed when
 * the same name is written again (not where the file system has no locks: a live writer's file
 * could not be told from a dead one's).
 */
#ifndef DUMP_K4GDUMP_H
#define DUMP_K4GDUMP_H

#include <stddef.h>

#include "k4g/k4g_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the dataset; on any failure, after the message (the library's, or the routine's own
 * naming the cause, such as the system's reason when the file cannot be created), the process
 * ends with exit status 1. */
K4G_API void k4gdump_(const char *name, const int *snx, const int *sny, const int *snz,
                      const int *nvar, const float *sxcoord, const float *sycoord,
                      const float *szcoord, const float *time, const char *varname,
                      const float *subfield, size_t name_len, size_t varname_len) K4G_NOEXCEPT;

/* The same with the same arguments, for a model that goes on after a failure: 1 when the dataset
 * is complete under its name; 0 on failure, after the same message, with the temporary file
 * removed. */
K4G_API int k4gdumpstat_(const char *name, const int *snx, const int *sny, const int *snz,
                         const int *nvar, const float *sxcoord, const float *sycoord,
                         const float *szcoord, const float *time, const char *varname,
                         const float *subfield, size_t name_len, size_t varname_len) K4G_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUMP_K4GDUMP_H */

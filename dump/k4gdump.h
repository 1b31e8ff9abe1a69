/* The grid dump routine: one output time of the zel model becomes one complete dataset file.
 *
 * Every argument is passed by reference, as a Fortran model calls it (call k4gdump(...)); gfortran
 * appends the lengths of the two character arguments. subfield holds snx*sny*snz*nvar values, x
 * fastest, then y (the first row is the southern edge), then level, then variable. On any failure
 * of the library the process ends with exit status 1.
 */
#ifndef DUMP_K4GDUMP_H
#define DUMP_K4GDUMP_H

#include <stddef.h>

#include "k4g/k4g.h"

#ifdef __cplusplus
extern "C" {
#endif

void k4gdump_(const char *name, const int *snx, const int *sny, const int *snz, const int *nvar,
              const float *sxcoord, const float *sycoord, const float *szcoord, const float *time,
              const char *varname, const float *subfield, size_t name_len,
              size_t varname_len) K4G_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUMP_K4GDUMP_H */

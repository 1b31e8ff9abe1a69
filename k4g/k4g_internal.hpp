// Operations shared by the files of the dataset library. Not installed; tests may include it.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "k4g/k4g.h"

namespace k4g::detail {

// Prints one message of the library (a whole line, or lines, ending in a line feed) on standard
// output, or hands it to the calling thread's message function (k4gSetMessageFunction).
void message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Per-level scale (ga) and offset (gb) of a grid, and its smallest and largest valid value.
void compute_ga_gb(int nr, int nc, int nl, const float *data, int compressmode, float *ga,
                   float *gb, float *minval, float *maxval);
// The two steps of compute_ga_gb, for a grid that arrives a level at a time. level_range: the
// smallest and largest valid value of one level of n values (1.0e30 and -1.0e30 when it has
// none). scales_of_ranges: with each level's range in ga (smallest) and gb (largest), the
// scales, offsets and extremes that compute_ga_gb gives for the whole grid.
void level_range(const float *level, std::size_t n, int compressmode, float *lo, float *hi);
void scales_of_ranges(int nl, int compressmode, float *ga, float *gb, float *minval, float *maxval);
// Codes of n values of one level with scale ga and offset gb, as k4gCompressGrid codes them:
// 1 byte each for compressmode 1, 2 bytes in host order for 2. Any run of a level's values
// gives the same codes as the whole level.
void encode_codes(int compressmode, const float *data, std::size_t n, float ga, float gb,
                  void *codes);

// Where a grid written a level at a time gets its levels: level(context, lev) answers level lev
// (from 0) of the grid, Nr * Nc floats in the grid order that stay valid until the next call and
// that the writer may change (it puts stored floats into file order in place), or null to give
// the grid up.
struct level_source {
  float *(*level)(void *context, int lev);
  void *context;
};
// k4gWriteGrid, with its checks and messages, for a grid whose levels source hands over one
// after another, each asked for once and in order; the file receives the same bytes. Stored
// floats are written level by level as they arrive (no more than one level is held); 1- and
// 2-byte codes, whose scales depend on every level, are gathered first in the calling thread's
// grid buffer (released by k4gCloseFile). When source gives up, 0 with nothing printed, the
// record's range unchanged, and the grid left incomplete in the file.
int write_grid_levels(k4gstruct *v, int time, int var, const level_source &source);

// Whether the header of v can be written: 0 after the messages of every reason it cannot (a
// legacy record, an invalid one, a grid area beyond 32-bit positions, no header space left).
// Changes nothing, so a caller can refuse before it touches a file.
int check_header(const k4gstruct *v);
// Writes the whole header from offset 0 after the checks of check_header; 1 on success, 0 on
// failure (after its message).
int write_k4g_header(k4gstruct *v);
// Writes one item's id and length after checking the header space; the caller writes the payload.
int write_tag(k4gstruct *v, int tag, int length, int newfile);
// Current offset of descriptor f.
off_t ltell(int f);
// Byte position of the grid record of (time, var); both indexes must be in range. -1 when the
// position does not fit 32 bits (a record changed after its header was written).
int grid_position(const k4gstruct *v, int time, int var);
// Sets GridSize and SumGridSizes for a grid area at first_grid_pos; 0, record unchanged, when a
// size is negative or overflows, or the grid area would reach beyond 2^31 - 1 bytes.
int set_grid_layout(k4gstruct *v, long long first_grid_pos);

// open(path, flags, mode) for a regular file only. The open itself does not wait (a FIFO with
// no writer would block it forever); what is not a regular file is closed again. The descriptor,
// in blocking mode, or -1 with nothing printed.
int open_regular(const char *path, int flags, mode_t mode);

// Bytes a new file's header takes (its items and the reserved space) for these counts; the
// first grid lies there. With the grids' sizes, callers can tell up front whether a dataset
// fits the 2^31 - 1 bytes that positions can reach.
long long new_header_bytes(int numvars, int numtimes);

// Reads a header of either format into v (FileDesc open at offset 0); 1 on success.
int read_k4g_header(k4gstruct *v);

// Copies n floats from src (in the file's byte order when file_order, else in the host's) to
// dest in host order, each value not below K4G_MISSING_THRESHOLD (a NaN too) stored as fill: the
// copy, the byte reversal and the masking in one pass.
void copy_missing_as(const void *src, bool file_order, std::size_t n, float fill, float *dest);
// As k4gDecompressGrid, each missing value (its code, or a value not below the threshold) stored
// as fill.
void decompress_missing_as(int nr, int nc, int nl, int compressmode, const void *compdata,
                           const float *ga, const float *gb, float fill, float *data);

// The older nimpak format: header reader and grid reader. read_comp_header reads the header
// that follows the file's id, which the caller has read and recognised (one of
// K4G_NIMPAK_ID1..4); it sets FileFormat to it.
int read_comp_header(int f, unsigned int id, k4gstruct *v);
int read_comp_grid(k4gstruct *v, int time, int var, float *ga, float *gb, void *compdata);

}  // namespace k4g::detail

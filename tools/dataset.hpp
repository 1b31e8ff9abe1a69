// What the command-line tools share: opening a dataset file with a reason when it fails, checking
// its size against its header, reading grids within the record's limits, level heights, and
// value statistics.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "k4g/k4g.h"

namespace k4g_tools {

// The project's version, printed by every program's --version.
const char *version();

// A whole number from 1 to 999999999 written in decimal digits only, or nothing.
std::optional<int> positive_number(std::string_view text);

// Closes and frees a record from open_dataset.
struct record_closer {
  void operator()(k4gstruct *v) const;
};
using dataset = std::unique_ptr<k4gstruct, record_closer>;

// The dataset file open for reading, or null after a message "PROGRAM: PATH: reason" on
// standard error. The library's own message (if any) goes to standard output first. A header
// of the current format that lacks an item every dataset has, or whose description fails the
// library's validation, is damaged: the message says which.
dataset open_dataset(const char *program, const char *path);

// What a header of the current format lacks ("no item 1002 (the number of variables)", as the
// library's k4gMissingItems says it), or the first problem the library's validation finds; empty
// for a sound header (and for the older nimpak format, which has no such items). The
// validation's messages are not printed.
std::string header_damage(const k4gstruct &v);

// The library's listing of v as text, its names and units readable (see readable_lines); empty
// when no memory stream can be had for it.
std::string listing_text(const k4gstruct &v);

// A text field of the record (a name, units) to show: its bytes up to the first NUL, as UTF-8
// when they are, otherwise taken as Latin-1.
std::string field_text(const char *field, size_t width);
// The same for each line of a text (the library's listing, which holds such fields).
std::string readable_lines(const std::string &text);

// The file's size against the end of its last grid (FirstGridPos + NumTimes x SumGridSizes).
struct size_check {
  long long actual = 0;    // bytes in the file
  long long expected = 0;  // bytes the header describes
};
size_check check_size(const k4gstruct &v);

// Number of values of one grid of var, or -1 when the record describes no grid that can be read.
// Rows, columns and levels beyond the record's limits are refused before anything is allocated:
// a damaged header could otherwise make a small file ask for gigabytes.
long grid_points(const k4gstruct &v, int var);

// Grid (time, var) into values, or false when it cannot be read (the library says why on
// standard output). Throws std::bad_alloc when memory is exhausted.
bool read_grid(k4gstruct &v, int time, int var, std::vector<float> &values);

// Variable number of a name (exact match), or -1.
int find_variable(const k4gstruct &v, const std::string &name);
// The names of the file's variables, for a message: "th, qv, rain".
std::string variable_names(const k4gstruct &v);

// A 2-D field: a variable of one level in a dataset whose other variables have levels (the
// converter writes a model's surface field so, at the lowest level). Its one level has no height
// of its own.
bool is_two_d_field(const k4gstruct &v, int var);

// A value is missing at or above the threshold, and when it is not a number.
inline bool is_missing(float x) { return !(static_cast<double>(x) < K4G_MISSING_THRESHOLD); }

// Where a level lies in the vertical coordinate system: the value shown and its unit ("km",
// "mb", or empty for a generic system); nothing for a system the tools do not know.
struct level_height {
  double value;
  const char *unit;
};
std::optional<level_height> height_of_level(const k4gstruct &v, int var, int level);
// The name of the vertical axis: "Height (km)", "Pressure (mb)" or "Level".
std::string vertical_axis_name(const k4gstruct &v);

struct value_summary {
  double min = 0, max = 0, sum = 0;
  long valid = 0, missing = 0;
  double mean() const { return valid > 0 ? sum / static_cast<double>(valid) : 0; }
};
// Statistics of values[first, first + count).
value_summary summarize(const std::vector<float> &values, size_t first, size_t count);

// Date (YYDDD) and time (HHMMSS) of a step as "YYDDD HH:MM:SS", followed by the date and time as
// people write them, " (2026-06-01 12:02:00)", when the step is dated.
std::string step_stamp(const k4gstruct &v, int time);
// The date and time of a step as "2026-06-01 12:02:00", or an empty text when the step has no
// calendar date (990000, the converter's stamp of model times, or a stamp that names no day).
std::string iso_stamp(const k4gstruct &v, int time);

}  // namespace k4g_tools

/*
 * Implements the shared helpers around the library's record. open_dataset first probes the path
 * with a plain non-blocking open and fstat, then has the library open it, then asks header_damage
 * for missing items and for the library's validation, capturing its messages. The returned
 * unique_ptr closes and frees the record through record_closer. Grid reads are sized by
 * grid_points, which bounds rows, columns and levels before anything is allocated. Names and
 * listing lines pass through k4g::readable_text, and YYDDD/HHMMSS stamps are turned into text,
 * iso_stamp using std::chrono's calendar types.
 */
#include "tools/dataset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k4g/utf8.hpp"

namespace k4g_tools {

const char *version() { return K4G_VERSION; }

std::optional<int> positive_number(std::string_view text) {
  // At most nine digits keeps n below 10^9, so the int cannot overflow. A sign, a space or any
  // other non-digit is refused in the loop below.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = 10 * n + (c - '0');
  }
  // All-zero text such as "0" or "000" is refused here, while "007" gives 7.
  if (n < 1) return std::nullopt;
  return n;
}

void record_closer::operator()(k4gstruct *v) const {
  if (v == nullptr) return;
  // A nonzero Mode is taken as a file the library opened and must close. The record is freed in
  // both cases.
  if (v->Mode != 0) {
    k4gCloseFile(v);
  } else if (v->FileDesc >= 0) {
    ::close(v->FileDesc);  // a failed open can leave its descriptor in the record
  }
  k4gFreeStruct(v);
}

dataset open_dataset(const char *program, const char *path) {
  // The library reports an unopenable file without a reason; find the reason here. A FIFO or a
  // device is refused before anything could block on it.
  const int probe = ::open(path, O_RDONLY | O_NONBLOCK);
  if (probe < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", program, path, std::strerror(errno));
    return nullptr;
  }
  struct stat st;
  // A failed fstat counts as not regular. The probe descriptor is closed before the library opens
  // the path itself.
  const bool regular = ::fstat(probe, &st) == 0 && S_ISREG(st.st_mode);
  ::close(probe);
  if (!regular) {
    std::fprintf(stderr, "%s: %s: not a regular file\n", program, path);
    return nullptr;
  }
  // From here the record is owned by v, so every early return below closes and frees it through
  // record_closer.
  dataset v(k4gNewStruct());
  if (v == nullptr) {
    std::fprintf(stderr, "%s: %s: out of memory\n", program, path);
    return nullptr;
  }
  // Success means the library hands back the same record. stdout is flushed first so that the
  // library's own message, printed there, comes before this one on stderr.
  if (k4gOpenFile(path, v.get()) != v.get()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: not a readable dataset file\n", program, path);
    return nullptr;
  }
  const std::string damage = header_damage(*v);
  if (!damage.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: damaged header: %s\n", program, path, damage.c_str());
    return nullptr;
  }
  return v;
}

namespace {

// The library's validation of v, its messages taken into problems instead of printed.
int validation_messages(const k4gstruct &v, std::string &problems) {
  // The previous handler and its context are saved and restored after the verification, so the
  // capture lasts only for this call. The capture-less lambda converts to a plain function
  // pointer, and its context is the problems string.
  k4gMessageFunction previous = nullptr;
  void *previous_context = nullptr;
  k4gGetMessageFunction(&previous, &previous_context);
  k4gSetMessageFunction(
      [](void *context, const char *text) { static_cast<std::string *>(context)->append(text); },
      &problems);
  const int valid = k4gVerifyStruct(&v);
  k4gSetMessageFunction(previous, previous_context);
  return valid;
}

}  // namespace

std::string header_damage(const k4gstruct &v) {
  // A nonzero FileFormat is the older format, which has no items to check.
  if (v.FileFormat != 0) return {};
  char missing[128];
  // A negative count means the file could not be read again, and errno gives the reason. A
  // positive count means items are missing, and the buffer holds the text naming them.
  const int lacks = k4gMissingItems(&v, missing, sizeof missing);
  if (lacks < 0) return std::string("cannot read it again: ") + std::strerror(errno);
  if (lacks > 0) return missing;
  std::string problems;
  const int valid = validation_messages(v, problems);
  if (valid == 1) return {};
  // Only the first line of the messages is kept. With no newline, npos makes substr take the whole
  // text.
  const std::size_t end = problems.find('\n');
  return "the library's validation fails: " + readable_lines(problems.substr(0, end));
}

std::string listing_text(const k4gstruct &v) {
  char *buffer = nullptr;
  size_t size = 0;
  // The stream's buffer and size are valid only after fclose, so the text is taken only when
  // fclose succeeds.
  FILE *out = ::open_memstream(&buffer, &size);
  if (out == nullptr) return {};
  k4gPrintStructTo(out, &v);
  const bool written = std::fclose(out) == 0;
  std::string text = written ? std::string(buffer, size) : std::string();
  std::free(buffer);
  return readable_lines(text);
}

std::string field_text(const char *field, size_t width) {
  // strnlen stops at width, so a field that fills its whole width without a NUL is still read
  // within bounds.
  return k4g::readable_text(std::string_view(field, strnlen(field, width)));
}

std::string readable_lines(const std::string &text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // When no newline remains, find gives npos and min clamps it to the end. For example, "a\nb"
    // gives "a", '\n', "b", and a trailing newline is kept without adding an empty last line.
    const size_t end = std::min(text.find('\n', at), text.size());
    out += k4g::readable_text(std::string_view(text).substr(at, end - at));
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

size_check check_size(const k4gstruct &v) {
  size_check s;
  struct stat st;
  // When fstat fails, actual is -1, so the caller sees the file as shorter than expected.
  s.actual = ::fstat(v.FileDesc, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  // A negative NumTimes counts as zero, and the product is taken in 64 bits. For example,
  // FirstGridPos 1024 with 3 steps of 4000 bytes expects 13024 bytes.
  s.expected = static_cast<long long>(v.FirstGridPos) +
               static_cast<long long>(std::max(v.NumTimes, 0)) * v.SumGridSizes;
  return s;
}

long grid_points(const k4gstruct &v, int var) {
  if (var < 0 || var >= K4G_MAX_VARIABLES) return -1;
  const int nl = v.Nl[var];
  // Each bound is checked before the product is formed. For example, 100 rows, 100 columns and 50
  // levels give 500000 values.
  if (v.Nr < 1 || v.Nr > K4G_MAX_ROWS || v.Nc < 1 || v.Nc > K4G_MAX_COLUMNS || nl < 0 ||
      nl > K4G_MAX_LEVELS) {
    return -1;
  }
  const long long n = static_cast<long long>(v.Nr) * v.Nc * nl;
  return n > INT_MAX ? -1 : static_cast<long>(n);
}

bool read_grid(k4gstruct &v, int time, int var, std::vector<float> &values) {
  const long n = grid_points(v, var);
  if (n < 0) return false;
  // The vector is resized and zeroed to the full grid before the library fills it. A failed
  // allocation throws std::bad_alloc out of this function.
  values.assign(static_cast<size_t>(n), 0.0f);
  return k4gReadGrid(&v, time, var, values.data()) == 1;
}

int find_variable(const k4gstruct &v, const std::string &name) {
  // NumVars is clamped so a damaged count never indexes past the record's arrays.
  const int vars = std::clamp(v.NumVars, 0, K4G_MAX_VARIABLES);
  for (int var = 0; var < vars; ++var) {
    // When name is shorter than the field, strncmp also compares name's terminating NUL, so a
    // match needs the field to end right after the name. For example, "th" matches a field "th"
    // but not "thv". A name as long as the field or longer is never matched.
    if (std::strncmp(v.VarName[var], name.c_str(), sizeof v.VarName[var]) == 0 &&
        name.size() < sizeof v.VarName[var]) {
      return var;
    }
  }
  return -1;
}

std::string variable_names(const k4gstruct &v) {
  std::string names;
  const int vars = std::clamp(v.NumVars, 0, K4G_MAX_VARIABLES);
  for (int var = 0; var < vars; ++var) {
    if (var > 0) names += ", ";
    names += std::string(v.VarName[var], strnlen(v.VarName[var], sizeof v.VarName[var]));
  }
  // A file without variables gives the word "none", which keeps messages readable.
  return names.empty() ? "none" : names;
}

bool is_two_d_field(const k4gstruct &v, int var) {
  // A variable needs exactly one level, and some variable in the file must have more than one. In
  // a file where every variable has a single level, the function gives false.
  if (var < 0 || var >= K4G_MAX_VARIABLES || v.Nl[var] != 1) return false;
  const int vars = std::clamp(v.NumVars, 0, K4G_MAX_VARIABLES);
  for (int other = 0; other < vars; ++other) {
    if (v.Nl[other] > 1) return true;
  }
  return false;
}

std::optional<level_height> height_of_level(const k4gstruct &v, int var, int level) {
  if (var < 0 || var >= K4G_MAX_VARIABLES) return std::nullopt;
  // Levels are counted from the variable's LowLev, and the sum is formed in 64 bits. For example,
  // LowLev 2 and level 3 give k = 5.
  const long long k = static_cast<long long>(v.LowLev[var]) + level;
  if (k < 0 || k >= K4G_MAX_VERT_ARGS) return std::nullopt;
  const auto i = static_cast<size_t>(k);
  switch (v.VerticalSystem) {
    case K4G_VERT_GENERIC_LINEAR:
      // Linear systems compute the value as VertArgs[0] + k × VertArgs[1]. For example, 0.5 + 5 ×
      // 0.25 gives 1.75.
      return level_height{v.VertArgs[0] + static_cast<double>(k) * v.VertArgs[1], ""};
    case K4G_VERT_EQUAL_KM:
      return level_height{v.VertArgs[0] + static_cast<double>(k) * v.VertArgs[1], "km"};
    case K4G_VERT_UNEQUAL_KM:
      // Unequal systems hold one stored value per level, looked up by k, which was checked against
      // K4G_MAX_VERT_ARGS above.
      return level_height{v.VertArgs[i], "km"};
    case K4G_VERT_UNEQUAL_MB:
      return level_height{height_to_pressure(v.VertArgs[i]), "mb"};
    default:
      return std::nullopt;
  }
}

std::string vertical_axis_name(const k4gstruct &v) {
  switch (v.VerticalSystem) {
    case K4G_VERT_EQUAL_KM:
    case K4G_VERT_UNEQUAL_KM:
      return "Height (km)";
    case K4G_VERT_UNEQUAL_MB:
      return "Pressure (mb)";
    default:
      return "Level";
  }
}

value_summary summarize(const std::vector<float> &values, size_t first, size_t count) {
  value_summary s;
  // The range is cut short both by count and by the vector's end.
  for (size_t i = first; i < first + count && i < values.size(); ++i) {
    if (is_missing(values[i])) {
      ++s.missing;
      continue;
    }
    const double d = values[i];
    // The first valid value seeds min and max, so their zero defaults never enter the result.
    s.min = s.valid == 0 ? d : std::min(s.min, d);
    s.max = s.valid == 0 ? d : std::max(s.max, d);
    s.sum += d;
    ++s.valid;
  }
  return s;
}

std::string step_stamp(const k4gstruct &v, int time) {
  if (time < 0 || time >= K4G_MAX_TIMES) return {};
  const int t = v.TimeStamp[time];
  char text[64];
  // For example, DateStamp 26152 and TimeStamp 120200 give "26152 12:02:00". The date is
  // zero-padded to five digits.
  std::snprintf(text, sizeof text, "%05d %d:%02d:%02d", v.DateStamp[time], t / 10000,
                (t / 100) % 100, t % 100);
  const std::string iso = iso_stamp(v, time);
  // The bracketed calendar form is appended only when iso_stamp finds a real day.
  return iso.empty() ? text : std::string(text) + " (" + iso + ")";
}

std::string iso_stamp(const k4gstruct &v, int time) {
  using namespace std::chrono;
  if (time < 0 || time >= K4G_MAX_TIMES) return {};
  const int yyddd = v.DateStamp[time], hhmmss = v.TimeStamp[time];
  // A date such as 990000 is above 99999 and gives empty text. Hours above 23 are already excluded
  // by the 235959 bound.
  if (yyddd < 0 || yyddd > 99999 || hhmmss < 0 || hhmmss > 235959) return {};
  const int hh = hhmmss / 10000, mm = hhmmss / 100 % 100, ss = hhmmss % 100;
  if (mm > 59 || ss > 59) return {};
  // Two-digit years as the library counts them: 50 to 99 are 1950 to 1999, 0 to 49 2000 to 2049.
  const int yy = yyddd / 1000, day = yyddd % 1000;
  const year y{yy < 50 ? 2000 + yy : 1900 + yy};
  // Day 0 is refused, and so is day 366 in a common year. For example, 26152 is year 2026, and day
  // 152 is 1 January plus 151 days, which is 2026-06-01.
  if (day < 1 || day > (y.is_leap() ? 366 : 365)) return {};
  const year_month_day date{sys_days{y / January / 1} + days{day - 1}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), hh, mm, ss);
  return text;
}

}  // namespace k4g_tools

/*
 * Converts calendar dates to and from day counts from 1970 (days_from_civil, civil_from_days),
 * then shifts them by epoch_1900 to count from 1900. Both text forms of a start time end in
 * moment, which refuses dates that do not exist. stamp_at and format_moment split a moment back
 * into a day and a second of the day. time_of_block adds second-based steps directly and
 * month-based steps by arithmetic on the start's year and month.
 */
#include "converter/dates.hpp"

#include <array>
#include <cctype>
#include <cstdio>

#include "converter/fortran_numbers.hpp"

namespace zel2k4g {
namespace {

constexpr std::int64_t seconds_per_day = 86400;

// 1900 is not a leap year; 2000 is.
bool leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
  constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12; moment checks the month before it calls this.
  return month == 2 && leap(year) ? 29 : days[std::size_t(month - 1)];
}

// Days from 1 January 1970 to the given date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from 1 March so that the leap day falls last: 15 February 2000 counts as
  // month index 11 of the year that starts on 1 March 1999.
  y -= m <= 2;
  // Subtracting 399 makes the truncating division round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years; subtracting 719468 makes 1 January 1970
  // come out as 0.
  return era * 146097 + doe - 719468;
}

// 1 January 1900 counted from 1 January 1970.
const std::int64_t epoch_1900 = days_from_civil(1900, 1, 1);

struct civil {
  std::int64_t year;
  int month, day;
};

civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they add one to the year.
  return {yoe + era * 400 + (m <= 2), m, d};
}

// A moment as whole days since 1 January 1900 and seconds into the day (0 to 86399).
struct day_and_second {
  std::int64_t days, second;
};
day_and_second split_day(calendar_seconds t) {
  // Division truncates toward zero, so t = -1 gives days 0 and second -1, which is corrected to
  // day -1, second 86399.
  std::int64_t days = t / seconds_per_day;
  std::int64_t second = t % seconds_per_day;
  if (second < 0) {
    second += seconds_per_day;
    --days;
  }
  return {days, second};
}

std::optional<calendar_seconds> moment(std::int64_t year, int month, int day, int hour, int minute,
                                       int second) {
  // The month is checked before days_in_month runs, so its table is never indexed out of range.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return std::nullopt;
  }
  const std::int64_t days = days_from_civil(year, month, day) - epoch_1900;
  // For example, 2 January 1900 01:00:00 gives 86400 + 3600 = 90000.
  return days * seconds_per_day + hour * 3600 + minute * 60 + second;
}

// Reads a run of digits at pos (at most max_digits); nullopt when there is none.
std::optional<int> digits(std::string_view s, std::size_t &pos, std::size_t max_digits) {
  const std::size_t start = pos;
  int value = 0;
  // The max_digits bound also keeps value within int.
  while (pos < s.size() && pos - start < max_digits &&
         std::isdigit(static_cast<unsigned char>(s[pos]))) {
    value = value * 10 + (s[pos++] - '0');
  }
  if (pos == start) return std::nullopt;
  return value;
}

std::optional<calendar_seconds> parse_descriptor_form(std::string_view s) {
  std::size_t pos = 0;
  int hour = 0, minute = 0, day = 1;
  const std::size_t z = s.find_first_of("zZ");
  // When a Z is present, the text before it must be an hour with an optional ":mm". For
  // "12:30Z1jan2000", this leaves hour 12, minute 30 and pos just past the Z.
  if (z != std::string_view::npos) {
    const auto h = digits(s, pos, 2);
    if (!h) return std::nullopt;
    hour = *h;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      const std::size_t before = pos;
      const auto m = digits(s, pos, 2);
      // The minute needs exactly two digits, so "12:5Z1jan2000" fails.
      if (!m || pos - before != 2) return std::nullopt;
      minute = *m;
    }
    if (pos != z) return std::nullopt;
    ++pos;
  }
  if (const auto d = digits(s, pos, 2)) day = *d;
  static constexpr const char *months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                           "jul", "aug", "sep", "oct", "nov", "dec"};
  // Fails before reading when fewer than three characters remain for the month name.
  if (s.size() < pos + 3) return std::nullopt;
  std::string name;
  for (std::size_t i = 0; i < 3; ++i) {
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(s[pos + i])));
  }
  pos += 3;
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    // A name that matches no month leaves 0, which is refused together with the year check below.
    if (name == months[i]) month = i + 1;
  }
  const std::size_t year_start = pos;
  const auto y = digits(s, pos, 4);
  // The year must run to the end of the text; "jan2000" gives 1 January 2000 at 00:00.
  if (month == 0 || !y || pos != s.size()) return std::nullopt;
  std::int64_t year = *y;
  if (pos - year_start == 2) {
    // "99" gives 1999, "50" gives 1950, "49" gives 2049; a three-digit year is refused.
    year += year >= 50 ? 1900 : 2000;
  } else if (pos - year_start != 4) {
    return std::nullopt;
  }
  return moment(year, month, day, hour, minute, 0);
}

// Exactly n digits at pos, then the separator sep (none at the end when sep is 0).
std::optional<int> field(std::string_view s, std::size_t &pos, std::size_t n, char sep) {
  const std::size_t start = pos;
  const auto v = digits(s, pos, n);
  if (!v || pos - start != n) return std::nullopt;
  if (sep != 0) {
    if (pos >= s.size() || s[pos] != sep) return std::nullopt;
    ++pos;
  }
  return v;
}

std::optional<calendar_seconds> parse_iso_form(std::string_view s) {
  std::size_t pos = 0;
  const auto year = field(s, pos, 4, '-');
  const auto month = year ? field(s, pos, 2, '-') : std::nullopt;
  const auto day = month ? field(s, pos, 2, 0) : std::nullopt;
  if (!day) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  if (pos < s.size()) {
    // A time needs a blank, 'T' or 't' after the date; seconds are optional, and anything left
    // over is refused. "2000-01-01T06:00" gives 06:00:00.
    if (s[pos] != ' ' && s[pos] != 'T' && s[pos] != 't') return std::nullopt;
    ++pos;
    const auto h = field(s, pos, 2, ':');
    const auto m = h ? field(s, pos, 2, 0) : std::nullopt;
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      const auto sec = field(s, pos, 2, 0);
      if (!sec) return std::nullopt;
      second = *sec;
    }
    if (pos != s.size()) return std::nullopt;
  }
  return moment(*year, *month, *day, hour, minute, second);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<calendar_seconds> parse_start(std::string_view text) {
  const std::string_view s = trimmed(text);
  // Only text of at least 10 characters with '-' as its fifth takes the ISO path, so "2000-1-1"
  // falls to the descriptor form and fails there.
  if (s.size() >= 10 && s[4] == '-') return parse_iso_form(s);
  return parse_descriptor_form(s);
}

std::optional<stamp> stamp_at(calendar_seconds start, std::int64_t seconds) {
  // Far beyond any date a stamp can hold: refuse before the sum could overflow.
  constexpr std::int64_t limit = std::int64_t{1} << 50;
  // 2^50 is about 1.1e15, so the sum below stays far inside int64_t.
  if (start < -limit || start > limit || seconds < -limit || seconds > limit) return std::nullopt;
  const calendar_seconds t = start + seconds;
  const auto [days, rest] = split_day(t);
  const civil c = civil_from_days(days + epoch_1900);
  // 1 February 2000 12:30:00 gives yyddd 32 (year 00, day 32) and hhmmss 123000.
  if (c.year < 1950 || c.year > 2049) return std::nullopt;
  const std::int64_t yday = days + epoch_1900 - days_from_civil(c.year, 1, 1) + 1;
  const int hh = static_cast<int>(rest / 3600), mm = static_cast<int>(rest / 60 % 60),
            ss = static_cast<int>(rest % 60);
  return stamp{static_cast<int>(c.year % 100 * 1000 + yday), hh * 10000 + mm * 100 + ss};
}

std::string format_moment(calendar_seconds t) {
  const auto [days, rest] = split_day(t);
  const civil c = civil_from_days(days + epoch_1900);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02lld:%02lld:%02lld",
                static_cast<long long>(c.year), c.month, c.day, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buf;
}

std::optional<time_step> parse_time_step(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t count = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    count = count * 10 + (text[pos++] - '0');
    // Checked after each digit, so count is refused before it can grow past nine digits.
    if (count > 99999999) return std::nullopt;
  }
  // The unit must be exactly the last two characters: "6hr" gives count 6 of 3600 seconds.
  if (pos == 0 || text.size() - pos != 2) return std::nullopt;
  std::string unit;
  for (; pos < text.size(); ++pos) {
    unit += static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos])));
  }
  time_step step{count, time_step::unit::seconds, 0};
  if (unit == "mn") {
    step.seconds = 60;
  } else if (unit == "hr") {
    step.seconds = 3600;
  } else if (unit == "dy") {
    step.seconds = seconds_per_day;
  } else if (unit == "mo" || unit == "yr") {
    step.kind = time_step::unit::months;
    // "1yr" becomes a step of 12 months.
    if (unit == "yr") step.count *= 12;
  } else {
    return std::nullopt;
  }
  return step;
}

std::optional<calendar_seconds> time_of_block(calendar_seconds start, const time_step &step,
                                              std::int64_t block) {
  // Far beyond any year a date can have: refuse before a sum could overflow.
  constexpr std::int64_t limit = std::int64_t{1} << 50;
  std::int64_t n = 0, t = 0;
  // n is (block - 1) × count, computed with an overflow check; block 1 gives n = 0, the start
  // itself.
  if (start < -limit || start > limit || __builtin_mul_overflow(block - 1, step.count, &n) ||
      n < -limit || n > limit) {
    return std::nullopt;
  }
  if (step.kind == time_step::unit::seconds) {
    if (__builtin_mul_overflow(n, step.seconds, &t) || t < -limit || t > limit) {
      return std::nullopt;
    }
    t += start;
  } else {
    const auto [days, rest] = split_day(start);
    const civil c = civil_from_days(days + epoch_1900);
    // The step is applied to the month count. For 31 January 2000 plus one month, 1 February 2000
    // plus 30 days lands on 2 March.
    const std::int64_t months = c.year * 12 + (c.month - 1) + n;
    // Rounds down for negative month counts, so the month below stays 1 to 12.
    const std::int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
    if (year < 1 || year > 9999) return std::nullopt;
    const int month = static_cast<int>(months - year * 12) + 1;
    // A day beyond the month's end runs on into the next month.
    t = (days_from_civil(year, month, 1) + c.day - 1 - epoch_1900) * seconds_per_day + rest;
  }
  const std::optional<calendar_seconds> first = moment(1, 1, 1, 0, 0, 0);
  const std::optional<calendar_seconds> last = moment(9999, 12, 31, 23, 59, 59);
  // Both bounds are real dates, so dereferencing them is sound; the same 1-to-9999 range applies
  // to both kinds of step.
  if (t < *first || t > *last) return std::nullopt;
  return t;
}

std::optional<time_axis> read_time_axis(const std::string &line) {
  std::string words[5];
  std::size_t n = 0, pos = 0;
  while (n < 5) {
    // Takes at most five words separated by blanks or tabs. The third word is never examined, and
    // the fourth and fifth become nullopt in the axis when they cannot be read.
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) break;
    // min turns the npos of the last word into the end of the line.
    const std::size_t end = std::min(line.find_first_of(" \t", pos), line.size());
    words[n++] = line.substr(pos, end - pos);
    pos = end;
  }
  std::string keyword;
  for (char c : words[0]) keyword += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n < 2 || keyword != "tdef") return std::nullopt;
  const int_value count = parse_int(words[1]);
  if (count.status != number_status::ok || count.value < 0) return std::nullopt;
  time_axis axis{line, count.value, std::nullopt, std::nullopt};
  if (n >= 4) axis.start = parse_start(words[3]);
  if (n >= 5) axis.step = parse_time_step(words[4]);
  return axis;
}

}  // namespace zel2k4g

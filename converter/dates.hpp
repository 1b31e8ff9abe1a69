// Calendar dates of output times: the start of a run as the descriptor's tdef line or the
// namelist gives it, and the dataset stamps (YYDDD, HHMMSS) of the start plus a model time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel2k4g {

// Seconds since 1 January 1900, 00:00 (the day the dataset day numbers count from as day 1).
using calendar_seconds = std::int64_t;

// A start time written as the descriptor writes it, "hh:mmZddmmmyyyy" with the leading parts
// optional ("12Z1jan2000", "01jan2000", "jan2000"; a two-digit year 50-99 is 19yy, 00-49 20yy),
// or as "yyyy-mm-dd", "yyyy-mm-dd hh:mm" or "yyyy-mm-dd hh:mm:ss" (a 'T' may stand for the
// blank). Letters in any case. nullopt when the text is none of these or names no real date.
std::optional<calendar_seconds> parse_start(std::string_view text);

// The dataset stamps of a moment.
struct stamp {
  int yyddd;   // two-digit year * 1000 + day of the year
  int hhmmss;  // time of day
};
// The stamps of start + seconds; nullopt outside 1950 to 2049, the years a YYDDD date can hold.
std::optional<stamp> stamp_at(calendar_seconds start, std::int64_t seconds);

// "yyyy-mm-dd hh:mm:ss" of a moment, for messages.
std::string format_moment(calendar_seconds t);

// The step between two times of a descriptor's time axis: "90mn", "6hr", "1dy", "1mo", "1yr"
// (letters in any case). Months and years are calendar steps.
struct time_step {
  std::int64_t count = 0;
  enum class unit { seconds, months } kind = unit::seconds;
  std::int64_t seconds = 0;  // of one count, for unit::seconds
};
std::optional<time_step> parse_time_step(std::string_view text);

// The descriptor's time axis: "tdef count linear start increment".
struct time_axis {
  std::string line;                       // as written, for messages
  int count = 0;                          // number of times in the data
  std::optional<calendar_seconds> start;  // nullopt when the start is not readable
  std::optional<time_step> step;          // nullopt when the increment is not readable
};
// The time axis of a tdef line (the keyword in any case); nullopt when the line does not
// begin with "tdef" or has no readable count.
std::optional<time_axis> read_time_axis(const std::string &line);

// The time of record block `block` (from 1) of a time axis: start + (block - 1) x step, a
// calendar step counted from the start each time (31 January + 1 month is 2 March, as a day
// beyond a month's end runs on into the next). nullopt when the result lies beyond 1 to 9999.
std::optional<calendar_seconds> time_of_block(calendar_seconds start, const time_step &step,
                                              std::int64_t block);

}  // namespace zel2k4g

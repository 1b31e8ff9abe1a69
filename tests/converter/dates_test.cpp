/*
 * Checks the converter's date handling against the dataset library's own day count. parse_start
 * reads descriptor and ISO start times into calendar seconds, and stamp_at turns a start plus
 * model seconds into a dataset's YYDDD and HHMMSS stamp. read_time_axis, parse_time_step and
 * time_of_block read a tdef line and date its blocks. Each test is a table of inputs and expected
 * results, where std::nullopt or nullptr marks input that must be refused. Stamps are read back
 * with k4gYYDDDtoDays and k4gHHMMSStoSeconds, so both sides must agree on the day.
 */
#include "converter/dates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "k4g/k4g.h"

namespace {

using zel2k4g::calendar_seconds;
using zel2k4g::parse_start;
using zel2k4g::stamp_at;

constexpr calendar_seconds day = 86400;

TEST(Dates, ReadsTheDescriptorsAndTheIsoForms) {
  // 1 January 2000 is day 36525 in the library, and parse_start gives it as 36524 days of seconds,
  // so this scale runs one day behind the library's.
  const calendar_seconds y2000 = parse_start("2000-01-01").value();
  // Day numbers of the dataset library: 1 January 2000 is its day 36525, 1 January 1900 day 1.
  EXPECT_EQ(y2000, (k4gYYDDDtoDays(1) - 1) * day);
  // Two-digit years read 00 as 2000 and 99 as 1999. A missing day means the 1st and a missing time
  // means midnight. '29feb2001' fails because 2001 has no 29 February.
  const struct {
    const char *text;
    std::optional<calendar_seconds> expected;
  } cases[] = {
      {"00:00Z01jan2000", y2000},
      {"00:00z01JAN2000", y2000},
      {"12Z1jan2000", y2000 + 12 * 3600},
      {"06:30Z31dec1999", y2000 - day + 6 * 3600 + 30 * 60},
      {"jan2000", y2000},
      {"01jan00", y2000},
      {"01jan99", y2000 - 365 * day},
      {"29feb2000", y2000 + 59 * day},
      {"2000-03-01 00:00:01", y2000 + 60 * day + 1},
      {"2000-01-01T23:59", y2000 + day - 60},
      {" 2000-01-01 ", y2000},
      // Not dates: unknown month, days or times out of range, a missing year, loose text.
      {"29feb2001", std::nullopt},
      {"00:00Z01xyz2000", std::nullopt},
      {"24:00Z01jan2000", std::nullopt},
      {"00:0Z01jan2000", std::nullopt},
      {"01jan", std::nullopt},
      {"01jan200", std::nullopt},
      {"2000-13-01", std::nullopt},
      {"2000-01-01 12", std::nullopt},
      {"2000-01-01 12:00:60", std::nullopt},
      {"2000-01-01x", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_start(c.text), c.expected);
  }
}

TEST(Dates, StampsAreTheStartPlusTheModelTime) {
  const calendar_seconds y2000 = parse_start("2000-01-01").value();
  // 3725 s is 1 h 2 min 5 s, giving the stamp 10205. 99365 is day 365 of 1999 and 1001 is day 1 of
  // 2001: two digits of year, then three of day.
  const struct {
    calendar_seconds start;
    long long seconds;
    int yyddd, hhmmss;
  } cases[] = {
      {y2000, 0, 1, 0},
      {y2000, 3725, 1, 10205},
      {y2000, 90000, 2, 10000},     // past midnight: the next day, 01:00
      {y2000, -60, 99365, 235900},  // before the start: the day before
      {y2000, 59 * day, 60, 0},     // 29 February 2000
      {y2000, 366 * day, 1001, 0},  // 2000 has 366 days
      {parse_start("1950-01-01").value(), 0, 50001, 0},
      {parse_start("2049-12-31 23:59:59").value(), 0, 49365, 235959},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.seconds);
    const auto st = stamp_at(c.start, c.seconds);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->yyddd, c.yyddd);
    EXPECT_EQ(st->hhmmss, c.hhmmss);
    // The library reads the stamp back as the same day.
    EXPECT_EQ(k4gYYDDDtoDays(st->yyddd) * day + k4gHHMMSStoSeconds(st->hhmmss),
              c.start + c.seconds + day);
  }
  // Outside the hundred years a two-digit year can hold.
  EXPECT_FALSE(stamp_at(parse_start("1950-01-01").value(), -1));
  // One second past 2049-12-31 23:59:59 leaves the range, just as one second before 1950-01-01
  // does.
  EXPECT_FALSE(stamp_at(parse_start("2049-12-31 23:59:59").value(), 1));
  EXPECT_FALSE(stamp_at(y2000, 1LL << 60));
}

TEST(Dates, ReadsTheTimeAxis) {
  // The count comes first and the start may be missing. A count that is not a number or is
  // negative, or a keyword other than tdef in either case, gives no axis.
  const auto axis = zel2k4g::read_time_axis("tdef     10 linear 00:00Z01jan2000 1mn");
  ASSERT_TRUE(axis);
  EXPECT_EQ(axis->count, 10);
  EXPECT_EQ(axis->start, parse_start("2000-01-01"));
  EXPECT_EQ(zel2k4g::read_time_axis("TDEF 3")->count, 3);
  EXPECT_FALSE(zel2k4g::read_time_axis("TDEF 3")->start);
  EXPECT_FALSE(zel2k4g::read_time_axis("tdef x linear"));
  EXPECT_FALSE(zel2k4g::read_time_axis("tdef -1 linear"));
  EXPECT_FALSE(zel2k4g::read_time_axis("tdefs 3 linear"));
  EXPECT_FALSE(zel2k4g::read_time_axis("vars 3"));
  EXPECT_EQ(zel2k4g::format_moment(parse_start("1999-12-31 06:07:08").value()),
            "1999-12-31 06:07:08");
}

// The time of a record block as the descriptor's axis gives it: each counted from the start, a
// day beyond a month's end running on into the next month.
TEST(Dates, DateTheBlocksOfTheTimeAxis) {
  // Block 1 is the start and block n lies n - 1 steps after it. So 23:30 plus 45 min gives 00:15
  // for block 2, and block 0 lies one step before the start: 06Z less 6 hours is midnight.
  const struct {
    const char *start, *step;
    std::int64_t block;
    const char *expected;  // nullptr: no time
  } cases[] = {
      {"23:30Z31dec1999", "45mn", 2, "2000-01-01 00:15:00"},
      {"23:30Z31dec1999", "45MN", 3, "2000-01-01 01:00:00"},
      {"06Z01jan2000", "6hr", 0, "2000-01-01 00:00:00"},
      {"01jan2000", "2dy", 31, "2000-03-01 00:00:00"},
      {"12Z31jan2000", "1mo", 2, "2000-03-02 12:00:00"},
      {"12Z31jan2000", "1mo", 3, "2000-03-31 12:00:00"},
      {"12Z31jan2000", "1mo", 0, "1999-12-31 12:00:00"},
      {"29feb2000", "1yr", 2, "2001-03-01 00:00:00"},
      {"01jan2000", "1yr", 9000, nullptr},
      {"01jan2000", "99999999dy", 2147483647, nullptr},
  };
  // From 12Z31jan2000, a month step makes block 2 '31 February', which runs on to 2 March, while
  // block 3, two months on, is 31 March. Likewise 2 days times 30 steps from 1 January reaches 1
  // March.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.step + " block " + std::to_string(c.block));
    const auto step = zel2k4g::parse_time_step(c.step);
    ASSERT_TRUE(step);
    const auto t = zel2k4g::time_of_block(parse_start(c.start).value(), *step, c.block);
    ASSERT_EQ(t.has_value(), c.expected != nullptr);
    if (t) {
      EXPECT_EQ(zel2k4g::format_moment(*t), c.expected);
    }
  }
  // A step needs a whole positive count followed by mn, hr, dy, mo or yr with nothing after it.
  // Weeks are no unit, and 999999999 days is refused while 99999999 is read.
  for (const char *bad : {"", "mn", "1", "1wk", "1.5hr", "-1mn", "1mnx", "999999999dy"}) {
    EXPECT_FALSE(zel2k4g::parse_time_step(bad)) << bad;
  }
  EXPECT_TRUE(zel2k4g::read_time_axis("tdef 3 linear 00:00Z01jan2000 1hr")->step);
  EXPECT_FALSE(zel2k4g::read_time_axis("tdef 3 linear 00:00Z01jan2000")->step);
}

}  // namespace

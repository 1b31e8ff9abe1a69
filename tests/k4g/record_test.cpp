// The dataset record's initial state and the date, time, pressure and height conversions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "k4g/k4g.h"

extern "C" int k4g_c_api_check(void);

namespace {

// Tests copy records by value and fill or compare them with memset and memcmp, which needs a
// trivially copyable type.
static_assert(std::is_trivially_copyable_v<k4gstruct>);

TEST(Record, PublicHeadersAreC) { EXPECT_EQ(k4g_c_api_check(), 0); }

TEST(Record, NewRecordHasItsInitialState) {
  k4gstruct *v = k4gNewStruct();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->CompressMode, 1);
  EXPECT_STREQ(v->FileVersion, "4.3");
  EXPECT_EQ(v->FileDesc, -1);
  EXPECT_EQ(v->Projection, -1);
  EXPECT_EQ(v->VerticalSystem, -1);
  EXPECT_EQ(v->Mode, 0);
  EXPECT_EQ(v->FileFormat, 0u);
  EXPECT_EQ(v->NumTimes, 0);
  for (int i = 0; i < K4G_MAX_VARIABLES; ++i) {
    EXPECT_EQ(v->MinVal[i], 1.0e35f) << i;
    EXPECT_EQ(v->MaxVal[i], -1.0e35f) << i;
    EXPECT_EQ(v->LowLev[i], 0) << i;
  }
  k4gFreeStruct(v);
}

TEST(Record, InitClearsEveryOtherField) {
  k4gstruct dirty;
  // Filling with 0x5a makes any byte k4gInitStruct leaves untouched differ from the expected
  // value.
  std::memset(&dirty, 0x5a, sizeof dirty);
  k4gInitStruct(&dirty);
  k4gstruct want;
  std::memset(&want, 0, sizeof want);
  want.Projection = -1;
  want.VerticalSystem = -1;
  for (int i = 0; i < K4G_MAX_VARIABLES; ++i) {
    want.MinVal[i] = 1.0e35f;
    want.MaxVal[i] = -1.0e35f;
  }
  std::strcpy(want.FileVersion, "4.3");
  want.CompressMode = 1;
  want.FileDesc = -1;
  // The fields up to FileVersion lie without padding between them; the rest one by one.
  EXPECT_EQ(std::memcmp(&dirty.NumTimes, &want.NumTimes, offsetof(k4gstruct, FileVersion)), 0);
  EXPECT_STREQ(dirty.FileVersion, "4.3");
  EXPECT_EQ(std::memcmp(dirty.FileVersion, want.FileVersion, sizeof want.FileVersion), 0);
  EXPECT_EQ(dirty.FileFormat, 0u);
  EXPECT_EQ(dirty.Mode, 0);
  EXPECT_EQ(dirty.CurPos, 0);
  EXPECT_EQ(dirty.FirstGridPos, 0);
  EXPECT_EQ(dirty.SumGridSizes, 0);
  for (int i = 0; i < K4G_MAX_VARIABLES; ++i) EXPECT_EQ(dirty.GridSize[i], 0) << i;
}

// Every byte of the description is taken, and no file field: a record that was open, with its
// minima and maxima gathered, gives a copy that a create takes as new.
TEST(Record, CopyOfTheDescriptionLeavesTheFileFieldsNew) {
  // The two records start from different fill bytes, 0x5a and 0x33, so a field that was copied,
  // reset or left alone can be told apart.
  k4gstruct from;
  std::memset(&from, 0x5a, sizeof from);
  std::strcpy(from.VarName[3], "TH");
  from.TarselGrid[7][2] = 9;
  k4gstruct to;
  std::memset(&to, 0x33, sizeof to);
  k4gCopyDescription(&to, &from);
  k4gstruct want;
  k4gInitStruct(&want);
  // The description: the fields from NumTimes to MinVal, TarselFile to ProjArgs, CompressMode.
  EXPECT_EQ(std::memcmp(&to, &from, offsetof(k4gstruct, MinVal)), 0);
  EXPECT_EQ(std::memcmp(&to.TarselFile, &from.TarselFile,
                        offsetof(k4gstruct, CompressMode) - offsetof(k4gstruct, TarselFile)),
            0);
  EXPECT_EQ(to.CompressMode, from.CompressMode);
  // The rest: a new record's.
  EXPECT_EQ(std::memcmp(to.MinVal, want.MinVal, sizeof to.MinVal + sizeof to.MaxVal), 0);
  EXPECT_EQ(std::memcmp(to.FileVersion, want.FileVersion, sizeof to.FileVersion), 0);
  EXPECT_EQ(to.FileFormat, 0u);
  EXPECT_EQ(to.FileDesc, -1);
  EXPECT_EQ(to.Mode, 0);
  EXPECT_EQ(to.CurPos, 0);
  EXPECT_EQ(to.FirstGridPos, 0);
  EXPECT_EQ(to.SumGridSizes, 0);
  for (int i = 0; i < K4G_MAX_VARIABLES; ++i) EXPECT_EQ(to.GridSize[i], 0) << i;
  // In place: the same description, the file fields new.
  k4gCopyDescription(&from, &from);
  // The whole record, padding included, matches the copy that was made into a separate record.
  EXPECT_EQ(std::memcmp(&from, &to, sizeof from), 0);
}

struct int_case {
  const char *what;
  int (*convert)(int);
  int in, out;
};

// Two-digit years 50 to 99 fall in the 1900s and 00 to 49 in the 2000s: 99365 and 1 are the
// consecutive day numbers 36524 and 36525, 50001 is 18263 and 49365 is 54787. Times are HHMMSS:
// 123456 is 12 * 3600 + 34 * 60 + 56 = 45296 seconds, 90000 seconds are 25 hours or 250000, and
// -3661 gives -1 in each field, -10101.
const int_case int_cases[] = {
    {"last day of 1999", k4gYYDDDtoDays, 99365, 36524},
    {"first day of 2000", k4gYYDDDtoDays, 1, 36525},
    {"leap day of 1996", k4gYYDDDtoDays, 96366, 35429},
    {"first day of 1997", k4gYYDDDtoDays, 97001, 35430},
    {"first day of 1950", k4gYYDDDtoDays, 50001, 18263},
    {"last day of 2049", k4gYYDDDtoDays, 49365, 54787},
    {"back to 1999", k4gDaysToYYDDD, 36524, 99365},
    {"back to 2000", k4gDaysToYYDDD, 36525, 1},
    {"back to 1996", k4gDaysToYYDDD, 35429, 96366},
    {"1900 comes back as 2000's two-digit year", k4gDaysToYYDDD, 1, 1},
    {"absurd day number wraps as 32-bit arithmetic does", k4gDaysToYYDDD, 600000000, -223292332},
    {"negative absurd day number", k4gDaysToYYDDD, -600000000, 223192332},
    {"time to seconds", k4gHHMMSStoSeconds, 123456, 45296},
    {"seconds to time", k4gSecondsToHHMMSS, 45296, 123456},
    {"hours are not wrapped", k4gSecondsToHHMMSS, 90000, 250000},
    {"remainders keep the sign of the dividend", k4gSecondsToHHMMSS, -3661, -10101},
    {"huge seconds wrap", k4gSecondsToHHMMSS, 2147483647, 1670264111},
};

TEST(Record, DateAndTimeConversions) {
  for (const int_case &c : int_cases) {
    EXPECT_EQ(c.convert(c.in), c.out) << c.what;
  }
}

TEST(Record, DayNumbersGiveTheDayOfTheWeek) {
  // Day numbers modulo 7 count from Sunday as 0, the order in which the listing names weekdays.
  EXPECT_EQ(k4gYYDDDtoDays(1) % 7, 6);      // Saturday 1 January 2000
  EXPECT_EQ(k4gYYDDDtoDays(99365) % 7, 5);  // Friday
}

struct float_case {
  const char *what;
  float (*convert)(float);
  float in;
  double out;  // exact single-precision result
};

const float_case float_cases[] = {
    {"reference pressure is height -0", pressure_to_height, 1012.5f, -0.0},
    {"500 mb", pressure_to_height, 500.0f, 5.080101490020752},
    {"100 mb", pressure_to_height, 100.0f, 16.668054580688477},
    {"zero height", height_to_pressure, 0.0f, 1012.5},
    {"5 km", height_to_pressure, 5.0f, 505.59368896484375},
    {"10 km", height_to_pressure, 10.0f, 252.4691162109375},
};

TEST(Record, PressureAndHeightConversionsAreExact) {
  for (const float_case &c : float_cases) {
    SCOPED_TRACE(c.what);
    const float got = c.convert(c.in);
    // Bits are compared rather than values, so the expected -0 for the reference pressure is told
    // apart from +0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got),
              std::bit_cast<std::uint32_t>(static_cast<float>(c.out)))
        << got;
  }
  // A round trip through height does not come back to exactly 500.
  EXPECT_EQ(height_to_pressure(pressure_to_height(500.0f)), 500.0000305175781f);
  EXPECT_TRUE(std::isinf(pressure_to_height(0.0f)));
  EXPECT_TRUE(std::isnan(pressure_to_height(-1.0f)));
}

}  // namespace

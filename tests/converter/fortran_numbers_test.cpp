/*
 * Tests the fixed-width number readers against the results the comment below attributes to a
 * Fortran formatted read. `read_real_field` is checked on 13-character fields with 6 implied
 * decimals, `read_int_field` on 6-character fields, and `parse_int` on the limits of a 32-bit int.
 * Each case pairs a field with the status and, when read, the value expected.
 */
#include "converter/fortran_numbers.hpp"

#include <gtest/gtest.h>

namespace {

using zel2k4g::number_status;

// What gfortran's formatted read (f13.6, i6) makes of each field.
TEST(FormattedFields, ReadRealsWithBlanksImpliedDecimalsAndExponents) {
  const struct {
    const char *field;
    float value;
  } cases[] = {
      {"          0.5", 0.5f},       {"           25", 25e-6f},  {"      1.5E+02", 150.0f},
      {"        1.5D2", 150.0f},     {"       1.5+02", 150.0f},  {"       1.5-02", 0.015f},
      {"             ", 0.0f},       {"- 2 5        ", -25e-6f}, {"1 . 5 E 1    ", 15.0f},
      {"       1.5e+2", 150.0f},     {"         3E2 ", 3e-4f},   {"     12345678", 12.345678f},
      {" 1234567.8E-3", 1234.5678f}, {"        1.5q2", 150.0f},  {"      1.0E-46", 0.0f},
      {"           -0", -0.0f},      {"          +.5", 0.5f},    {"          15.", 15.0f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    // The 6 is the implied decimal count. Without a point, a field is scaled by 10⁻⁶, so "3E2" is
    // 3×10⁻⁶×10² = 3e-4; an explicit point overrides it, as "1234567.8E-3" gives 1234.5678.
    const auto v = zel2k4g::read_real_field(c.field, 6);
    EXPECT_EQ(v.status, number_status::ok);
    EXPECT_EQ(v.value, c.value);
  }
}

TEST(FormattedFields, RefuseAnythingThatIsNotANumber) {
  const struct {
    const char *field;
    number_status status;
  } cases[] = {
      {"         1.5e", number_status::malformed},    {"        1.5+ ", number_status::malformed},
      {"      1.2.3  ", number_status::malformed},    {"       --1   ", number_status::malformed},
      {"     1.5E+-5 ", number_status::malformed},    {"          1,5", number_status::malformed},
      {"          inf", number_status::malformed},    {"          nan", number_status::malformed},
      {"            -", number_status::malformed},    {"           E5", number_status::malformed},
      {"       1.0E39", number_status::out_of_range}, {"   1.5E99999", number_status::out_of_range},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    // Values beyond float range are `out_of_range`, kept apart from `malformed` text such as a
    // lone sign, inf or nan.
    EXPECT_EQ(zel2k4g::read_real_field(c.field, 6).status, c.status);
  }
}

TEST(FormattedFields, ReadIntegersWithBlanksIgnored) {
  const struct {
    const char *field;
    number_status status;
    int value;
  } cases[] = {
      {"   120", number_status::ok, 120},      {"   1 2", number_status::ok, 12},
      {"      ", number_status::ok, 0},        {"- 1   ", number_status::ok, -1},
      {"    +3", number_status::ok, 3},        {"    3a", number_status::malformed, 0},
      {"     -", number_status::malformed, 0}, {"   1.0", number_status::malformed, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    // Blanks inside are dropped ("   1 2" is 12), and a decimal point makes the field malformed.
    const auto v = zel2k4g::read_int_field(c.field);
    EXPECT_EQ(v.status, c.status);
    if (c.status == number_status::ok) {
      EXPECT_EQ(v.value, c.value);
    }
  }
  // The full 32-bit range is accepted; anything past it is `out_of_range` rather than wrapped.
  EXPECT_EQ(zel2k4g::parse_int("2147483647").value, 2147483647);
  EXPECT_EQ(zel2k4g::parse_int("-2147483648").value, -2147483647 - 1);
  EXPECT_EQ(zel2k4g::parse_int("2147483648").status, number_status::out_of_range);
  EXPECT_EQ(zel2k4g::parse_int("99999999999999999999999").status, number_status::out_of_range);
}

}  // namespace

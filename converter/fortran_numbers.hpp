// Numbers as Fortran input reads them: list-directed and namelist values, and fixed-width fields
// of formatted input (I and F editing, blanks ignored).
#pragma once

#include <string_view>

namespace zel2k4g {

enum class number_status { ok, malformed, out_of_range };

struct int_value {
  number_status status;
  int value;
};

struct real_value {
  number_status status;
  float value;
};

// An optionally signed decimal integer that fits 32 bits.
int_value parse_int(std::string_view s);
// An optionally signed decimal number with an optional exponent (E, D or Q with an optional
// sign, or a sign alone: 1.5+02). Without a decimal point the last implied_decimals digits are
// the fraction. The result must be a finite float (values too small become zero).
real_value parse_real(std::string_view s, int implied_decimals = 0);

// A formatted-input field: blanks anywhere are ignored and an all-blank field is zero.
int_value read_int_field(std::string_view field);
real_value read_real_field(std::string_view field, int implied_decimals);

}  // namespace zel2k4g

/*
 * Parses numbers the way Fortran input does. parse_int and parse_real take compact text, while the
 * read_*_field functions first drop every blank, so " 1 2" reads as 12 and an all-blank field
 * reads as zero. parse_real rebuilds the digits and a decimal exponent as text, so strtof rounds
 * only once.
 */
#include "converter/fortran_numbers.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace zel2k4g {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_exponent_letter(char c) {
  return c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q';
}

std::string without_blanks(std::string_view field) {
  std::string out;
  for (char c : field) {
    if (c != ' ') out += c;
  }
  return out;
}

// Exponent digits saturate: anything this large is out of range for a float anyway.
long long read_exponent_digits(std::string_view s, std::size_t &i) {
  long long e = 0;
  while (i < s.size() && is_digit(s[i])) {
    // The value stops growing once it passes a million, so a long exponent cannot overflow and
    // simply yields a float out of range.
    if (e < 1000000) e = e * 10 + (s[i] - '0');
    ++i;
  }
  return e;
}

}  // namespace

int_value parse_int(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && is_sign(s[i])) negative = s[i++] == '-';
  if (i == s.size()) return {number_status::malformed, 0};
  long long v = 0;
  bool too_big = false;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return {number_status::malformed, 0};
    if (!too_big) v = v * 10 + (s[i] - '0');
    // Accepting up to 2147483648 lets "-2147483648" fit, while "2147483648" without a sign is
    // refused below.
    if (v > 2147483648LL) too_big = true;
  }
  if (negative) v = -v;
  if (too_big || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) {
    return {number_status::out_of_range, 0};
  }
  return {number_status::ok, static_cast<int>(v)};
}

real_value parse_real(std::string_view s, int implied_decimals) {
  std::size_t i = 0;
  std::string digits;
  if (i < s.size() && is_sign(s[i])) digits += s[i++];
  const std::size_t first_digit = digits.size();
  long long fraction_digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      digits += s[i];
      if (point) ++fraction_digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // A sign alone, or a lone ".", has no digits and is malformed.
  if (digits.size() == first_digit) return {number_status::malformed, 0.0f};
  long long exponent = 0;
  if (i < s.size()) {
    // The letter is optional, so "1.5+02" reads as 150. Anything else left over, such as "1.5x",
    // is malformed.
    if (is_exponent_letter(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && is_sign(s[i])) negative = s[i++] == '-';
    const std::size_t exp_start = i;
    exponent = read_exponent_digits(s, i);
    if (i == exp_start || i != s.size()) return {number_status::malformed, 0.0f};
    if (negative) exponent = -exponent;
  }
  // "1500000" with 6 implied decimals becomes 1500000e-6; "1.5" becomes 15e-1, whatever
  // implied_decimals is.
  exponent -= point ? fraction_digits : implied_decimals;
  // The digits and exponent in a form strtof reads exactly, so rounding to float is correct.
  const std::string text = digits + "e" + std::to_string(exponent);
  const float value = std::strtof(text.c_str(), nullptr);
  // Overflow is out of range; a value too small still comes back finite.
  if (!std::isfinite(value)) return {number_status::out_of_range, 0.0f};
  return {number_status::ok, value};
}

int_value read_int_field(std::string_view field) {
  const std::string s = without_blanks(field);
  if (s.empty()) return {number_status::ok, 0};
  return parse_int(s);
}

real_value read_real_field(std::string_view field, int implied_decimals) {
  const std::string s = without_blanks(field);
  if (s.empty()) return {number_status::ok, 0.0f};
  return parse_real(s, implied_decimals);
}

}  // namespace zel2k4g

/*
 * Pads, trims and formats text and numbers.
 */
#include "converter/text_format.hpp"

#include <charconv>
#include <cstdio>

namespace zel2k4g {

std::string fixed_text(std::string_view s, std::size_t n) {
  std::string out(s.substr(0, n));
  out.resize(n, ' ');
  return out;
}

std::string_view trim_right(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

std::string format_i4(std::int64_t value) {
  // Outside -999 to 9999 a value needs more than four characters, so it prints as four asterisks.
  if (value > 9999 || value < -999) return "****";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%4d", static_cast<int>(value));
  return buf;
}

std::string format_real(float value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, res.ptr);
  // A whole number still reads as a real: 120 becomes 120.0.
  if (out.find_first_of(".eEna") == std::string::npos) out += ".0";
  return out;
}

namespace detail {

void append_number(std::string &line, std::string_view digits) {
  // line must not be empty, since back() is read. A blank is added only when the line does not
  // already end in one.
  if (line.back() != ' ') line += ' ';
  line += digits;
}

}  // namespace detail

}  // namespace zel2k4g

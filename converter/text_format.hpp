// Fixed-length texts as the converter keeps them (blank-filled on the right) and the two kinds of
// output line it writes: free-form lines and four-character integer fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace zel2k4g {

// s cut to n characters or blank-filled to n.
std::string fixed_text(std::string_view s, std::size_t n);
// s without its trailing blanks.
std::string_view trim_right(std::string_view s);
// value right-aligned in four characters, or "****" when it does not fit.
std::string format_i4(std::int64_t value);
// A real in the shortest form that reads back to the same float, always with a point or exponent.
std::string format_real(float value);

namespace detail {
void append_number(std::string &line, std::string_view digits);
inline void append_item(std::string &line, std::string_view text) { line += text; }
inline void append_item(std::string &line, const char *text) { line += text; }
inline void append_item(std::string &line, const std::string &text) { line += text; }
inline void append_item(std::string &line, float value) { append_number(line, format_real(value)); }
template <class T>
requires std::is_integral_v<T>
void append_item(std::string &line, T value) { append_number(line, std::to_string(value)); }
}  // namespace detail

// A free-form line without its newline: one blank, then the items in order; texts as they are,
// numbers preceded by a blank unless the line so far ends in one. No items: an empty line.
template <class... Items>
std::string free_text(const Items &...items) {
  if constexpr (sizeof...(items) == 0) {
    return {};
  } else {
    std::string line = " ";
    (detail::append_item(line, items), ...);
    return line;
  }
}

template <class... Items>
void write_free(std::ostream &out, const Items &...items) {
  out << free_text(items...) << '\n';
}

}  // namespace zel2k4g

// Texts of a dataset (names, units) are bytes: UTF-8 from the converter and recent writers, often
// Latin-1 from older ones. These helpers tell them apart and show either as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace k4g {

// Length of the UTF-8 character that begins text[i], or 0 when none does there: every sequence
// complete, in its shortest form, no surrogates, nothing beyond U+10FFFF.
inline std::size_t utf8_character(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  if (c < 0x80) {
    n = 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
  }
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  const auto c1 = static_cast<unsigned char>(n > 1 ? text[i + 1] : 0);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 >= 0x90)) {
    return 0;
  }
  return n;
}

inline bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_character(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The text as UTF-8: a UTF-8 text as it is, any other taken as Latin-1 (every byte a character).
inline std::string readable_text(std::string_view text) {
  if (is_utf8(text)) return std::string(text);
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace k4g

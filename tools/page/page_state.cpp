/*
 * Keeps the page state as comment lines and reads it back. page_state_lines writes a marker line,
 * then grid, bytes, vars, one line per time, one range line per variable, and "// end".
 * read_page_state skips data.js up to the marker and hands each line to read_line. It refuses the
 * whole state if any line is not understood, the end line is missing, the grid is zero, or bytes
 * is neither 1 nor 2.
 */
#include "tools/page/page_state.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace k4g_tools {

namespace {

constexpr const char *first_line = "// k4gplot page state 1";

double number_of(const std::string &word) {
  char *end = nullptr;
  const double x = std::strtod(word.c_str(), &end);
  // Gives NaN unless the whole word is a number, so a level without a value, written by %.17g as
  // "nan", reads back as NaN.
  return end == word.c_str() || *end != '\0' ? NAN : x;
}

// One line of the state into s; false when it is not one.
bool read_line(const std::string &line, page_state &s) {
  std::istringstream in(line);
  std::string slashes, what;
  in >> slashes >> what;
  if (slashes != "//") return false;
  if (what == "grid") {
    std::string hex;
    in >> hex;
    // Hex text that does not parse gives 0, which read_page_state refuses.
    s.grid = std::strtoull(hex.c_str(), nullptr, 16);
  } else if (what == "bytes") {
    in >> s.bytes;
  } else if (what == "vars") {
    // Variables are written from 1 and kept from 0.
    for (int var; in >> var;) s.vars.push_back(var - 1);
  } else if (what == "time") {
    page_time t;
    in >> t.key.first >> t.key.second >> std::ws;
    // The stamp is the rest of the line after the blanks, so it may hold spaces.
    std::getline(in, t.stamp);
    s.times.push_back(t);
  } else if (what == "range") {
    size_t var = 0;
    in >> var;
    // An index beyond the variables refuses the state, so the vars line must come first, as
    // page_state_lines writes it.
    if (var >= s.vars.size()) return false;
    s.low.resize(s.vars.size());
    s.high.resize(s.vars.size());
    for (std::string lo, hi; in >> lo >> hi;) {
      s.low[var].push_back(number_of(lo));
      s.high[var].push_back(number_of(hi));
    }
  } else {
    return false;
  }
  // Running out of words sets only failbit, which is expected; only a bad stream fails.
  return !in.bad();
}

}  // namespace

std::optional<page_state> read_page_state(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  // The JavaScript before the marker is skipped; with no marker the stream fails and nothing is
  // returned.
  while (std::getline(in, line) && line != first_line) {
  }
  if (!in) return std::nullopt;
  page_state s;
  while (std::getline(in, line) && line != "// end") {
    if (!read_line(line, s)) return std::nullopt;
  }
  if (line != "// end" || s.grid == 0 || (s.bytes != 1 && s.bytes != 2)) return std::nullopt;
  // One range list per variable even when no range line was read, since callers index low and high
  // by variable.
  s.low.resize(s.vars.size());
  s.high.resize(s.vars.size());
  return s;
}

std::string page_state_lines(const page_state &s) {
  std::string out = std::string(first_line) + "\n";
  char text[64];
  // The fingerprint is padded to 16 hex digits.
  std::snprintf(text, sizeof text, "// grid %016" PRIx64 "\n// bytes %d\n// vars", s.grid, s.bytes);
  out += text;
  // Appended piece by piece: GCC's -Wrestrict at -O3 takes " " + a temporary string for an
  // overlapping copy.
  for (const int var : s.vars) {
    out += ' ';
    out += std::to_string(var + 1);
  }
  out += "\n";
  for (const page_time &t : s.times) {
    out += "// time ";
    out += std::to_string(t.key.first);
    out += ' ';
    out += std::to_string(t.key.second);
    out += ' ';
    out += t.stamp;
    out += '\n';
  }
  for (size_t i = 0; i < s.low.size(); ++i) {
    out += "// range ";
    out += std::to_string(i);
    for (size_t l = 0; l < s.low[i].size(); ++l) {
      // 17 significant digits give every double back exactly.
      std::snprintf(text, sizeof text, " %.17g %.17g", s.low[i][l], s.high[i][l]);
      out += text;
    }
    out += "\n";
  }
  return out + "// end\n";
}

}  // namespace k4g_tools

// The descriptor the zel model writes beside its data. The dimension lines and the level lines
// have fixed columns, which the converter reads by position: keyword 1-4, count 6-11, mapping
// word 13-18, first coordinate 20-32, increment 34-46; a level's height in 3-15.
#include <cstdio>
#include <string>

#include "zelrun.hpp"

namespace zelrun {

namespace {

// Widths 4, 6, 6 and 13 with single blanks put each field in its fixed columns (for example "xdef"
// in 1-4 and the count in 6-11), but only while the count fits six digits and each coordinate fits
// 13 characters.
std::string dimension_line(const char *keyword, std::size_t count, float first, float increment) {
  char line[64];
  std::snprintf(line, sizeof line, "%-4s %6zu %-6s %13.6f %13.6f", keyword, count, "linear",
                static_cast<double>(first), static_cast<double>(increment));
  return line;
}

// Same keyword and count columns as a dimension line, 18 characters in all.
std::string levels_line(std::size_t count) {
  char line[32];
  std::snprintf(line, sizeof line, "zdef %6zu %-6s", count, "levels");
  return line;
}

// Two blanks and a 13-wide field place the height in columns 3-15.
std::string level_line(float height) {
  char line[32];
  std::snprintf(line, sizeof line, "  %13.6f", static_cast<double>(height));
  return line;
}

// A variable without levels gets a level count of 0; snprintf cuts the line at 127 characters.
std::string variable_line(const variable &v, std::size_t levels) {
  char line[128];
  std::snprintf(line, sizeof line, "%-8s %4zu  99  %s (%s)", v.name, v.levels ? levels : 0,
                v.description, v.units);
  return line;
}

}  // namespace

void write_descriptor(std::ostream &out, const settings &s, const grid &g,
                      const std::vector<variable> &vars) {
  // Layout 1 means one data file; any other layout names only the first of the per-time files.
  if (s.layout == 1) {
    out << "dset ^" << s.name << "_s.dat\n";
  } else {
    out << "* one data file per output time: " << s.name
        << "_NNNNNN_s.dat, NNNNNN the output time index from 1\n";
    out << "dset ^" << s.name << "_000001_s.dat\n";
  }
  out << "title zel example run: a warm bubble rising in a sheared, moist atmosphere\n";
  out << "undef -9.99e+08\n";
  out << "options little_endian\n";
  out << dimension_line("xdef", g.x.size(), g.x0, g.dx) << "\n";
  out << dimension_line("ydef", g.y.size(), g.y0, g.dy) << "\n";
  out << levels_line(g.z.size()) << "\n";
  // One level line per height, matching the zdef count.
  for (const float z : g.z) out << level_line(z) << "\n";
  char tdef[64];
  std::snprintf(tdef, sizeof tdef, "tdef %6d linear 00:00Z01jan2000 1mn", s.times);
  out << tdef << "\n";
  out << "vars " << vars.size() << "\n";
  for (const variable &v : vars) out << variable_line(v, g.z.size()) << "\n";
  out << "endvars\n";
}

}  // namespace zelrun

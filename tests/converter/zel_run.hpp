// Small zel model runs for the tests: a descriptor and little-endian data records whose every
// value tells where it came from, so that a test can check each grid point's place.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace zel_test {

struct zel_variable {
  zel_variable(std::string n, int l, std::string u = {})
      : name(std::move(n)), levels(l), units(std::move(u)) {}
  std::string name;
  int levels;         // 0 for a 2-D variable
  std::string units;  // written in parentheses after the description when not empty
};

struct zel_run {
  int nx = 3, ny = 2, nz = 2;
  float x0 = 0.5f, dx = 1.0f, y0 = 0.0f, dy = 2.0f;
  std::vector<float> heights = {0.1f, 0.35f};  // nz levels
  std::vector<zel_variable> vars = {{"a", 0}, {"b", 0}, {"th", 2}, {"qv", 2}};
  int blocks = 3;       // time blocks written
  int dsettype = 1;     // 1: one file for every time, 2: one file per time index
  int first_index = 1;  // time index of the first block (the file names of dsettype 2)
  std::string tdef;     // the descriptor's tdef line; empty: blocks times a minute apart
};

// A run of nx x ny x nz points with heights 0.1 km apart from 0.1 km, blocks time blocks.
inline zel_run sized_run(int nx, int ny, int nz, int blocks, int dsettype) {
  zel_run r;
  r.nx = nx;
  r.ny = ny;
  r.nz = nz;
  r.heights.clear();
  for (int l = 1; l <= nz; ++l) r.heights.push_back(0.1f * float(l));
  r.blocks = blocks;
  r.dsettype = dsettype;
  return r;
}

// Value of point (i, j, level l), all from 1, of variable v (0-based in vars) in block t (from
// 0); level 0 for a 2-D variable. Exact in a float for grids up to 9 x 9 x 9.
inline float zel_value(int t, int v, int i, int j, int l) {
  return static_cast<float>(10000 * t + 1000 * v + 100 * l + 10 * j + i);
}

inline std::string dimension_line(const char *keyword, int n, const char *word, float a, float b) {
  char line[96];
  std::snprintf(line, sizeof line, "%-4s %6d %-6s %13.6f %13.6f", keyword, n, word, a, b);
  return line;
}

inline std::string ctl_text(const zel_run &r, const std::string &name) {
  std::string t = "dset ^" + name + "_s.dat\ntitle test run\nundef -9.99e33\n";
  t += dimension_line("xdef", r.nx, "linear", r.x0, r.dx) + "\n";
  t += dimension_line("ydef", r.ny, "linear", r.y0, r.dy) + "\n";
  t += dimension_line("zdef", r.nz, "levels", 0, 0).substr(0, 18) + "\n";
  for (float h : r.heights) {
    char line[32];
    std::snprintf(line, sizeof line, "  %13.6f", h);
    t += std::string(line) + "\n";
  }
  t += (r.tdef.empty() ? "tdef " + std::to_string(r.blocks) + " linear 00:00Z01jan2000 1mn"
                       : r.tdef) +
       "\n";
  t += "vars " + std::to_string(r.vars.size()) + "\n";
  for (const auto &v : r.vars) {
    t += v.name + " " + std::to_string(v.levels) + " 99 field" +
         (v.units.empty() ? "" : " (" + v.units + ")") + "\n";
  }
  return t + "endvars\n";
}

// One time block: a record per 2-D variable, then nz records per variable with levels; value(t,
// v, i, j, l) gives each point (zel_value unless told otherwise).
inline std::vector<float> block_values(const zel_run &r, int t,
                                       float (*value)(int, int, int, int, int) = zel_value) {
  std::vector<float> values;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t v = 0; v < r.vars.size(); ++v) {
      const bool three_d = r.vars[v].levels != 0;
      if (three_d != (pass == 1)) continue;
      for (int l = three_d ? 1 : 0; l <= (three_d ? r.nz : 0); ++l) {
        for (int j = 1; j <= r.ny; ++j) {
          for (int i = 1; i <= r.nx; ++i) values.push_back(value(t, int(v), i, j, l));
        }
      }
    }
  }
  return values;
}

inline void write_floats_le(std::ofstream &out, const std::vector<float> &values) {
  for (float f : values) {
    unsigned char b[4];
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(u >> (8 * k));
    out.write(reinterpret_cast<const char *>(b), 4);
  }
}

inline std::string data_name(const zel_run &r, const std::string &name, int t) {
  if (r.dsettype == 1) return name + "_s.dat";
  char index[16];
  std::snprintf(index, sizeof index, "%06d", r.first_index + t);
  return name + "_" + index + "_s.dat";
}

// Writes name_s.ctl and the data files into dir.
inline void write_run(const std::filesystem::path &dir, const std::string &name, const zel_run &r) {
  std::ofstream(dir / (name + "_s.ctl")) << ctl_text(r, name);
  std::ofstream data;
  for (int t = 0; t < r.blocks; ++t) {
    if (r.dsettype == 2 || t == 0) {
      data.close();
      data.open(dir / data_name(r, name, t), std::ios::binary | std::ios::trunc);
    }
    write_floats_le(data, block_values(r, t));
  }
}

}  // namespace zel_test

// The example zel model run: a warm bubble rising through a stably stratified, moist atmosphere,
// written as the model writes its output (a descriptor and little-endian binary data).
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelrun {

struct settings {
  std::filesystem::path dir = ".";
  std::string name = "zelrun";
  int nx = 60, ny = 50, nz = 40;
  int times = 3;
  int layout = 1;  // 1: one data file for all times; 2: one data file per time
  int vars3d = 3;
};

// The settings from the command line; empty after a message on standard error.
std::optional<settings> parse_options(int argc, char **argv);
bool wants_help(int argc, char **argv);
void print_usage(std::ostream &out);

struct grid {
  float x0, dx;          // x coordinate of the first point and spacing, km
  float y0, dy;          // likewise along y
  std::vector<float> z;  // heights of the levels, km, stretched upwards
  std::vector<float> x, y;
};

grid make_grid(const settings &s);

struct variable {
  const char *name;
  bool levels;  // a 3-D variable (one record per level) or a 2-D one (one record)
  const char *units;
  const char *description;
};

// The 2-D variables, then the first vars3d of the 3-D ones.
std::vector<variable> variables_of(const settings &s);
// Largest number of 3-D variables the run knows.
int max_vars3d();

// The descriptor in the model's fixed-column layout.
void write_descriptor(std::ostream &out, const settings &s, const grid &g,
                      const std::vector<variable> &vars);

// One record: variable v at level (from 0; ignored for a 2-D variable) and output time (from 0),
// nx * ny values with x fastest.
void fill_record(const variable &v, const grid &g, int level, int time, std::vector<float> &record);

}  // namespace zelrun

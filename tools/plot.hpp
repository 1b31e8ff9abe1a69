// Quick-look images of one grid: a horizontal slice at a level, or a vertical cross-section along
// a row or a column, drawn with cairo and written as PNG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tools/colormap.hpp"

namespace k4g_tools {

enum class slice_kind { level, row, column };

struct slice_request {
  slice_kind kind = slice_kind::level;
  int time = 0, var = 0;
  int index = 0;                    // level, row or column, from 0
  std::optional<colormap> map;      // chosen by the data when not given
  std::optional<double> low, high;  // the range drawn; the slice's own when not given
  std::string file_label;           // shown under the title
};

// Where the cells of a slice of nx x ny cells go in the image: the plot area's corner and size in
// pixels. Horizontal slices have square cells; cross-sections fill a fixed height.
struct plot_frame {
  int width, height;  // the whole image
  int x0, y0, w, h;   // the plot area
};
plot_frame frame_for(int nx, int ny, bool section);

// Whether the grid's places are known in degrees: a cylindrical equidistant projection with
// finite arguments (north edge, west edge, latitude and longitude steps).
bool degrees_known(const k4gstruct &v);

// Position of each level of var along the vertical: heights in km where the vertical system
// gives increasing ones, level numbers (from 0) otherwise.
std::vector<double> level_positions(const k4gstruct &v, int var);

// Draws grid (the whole grid of request.var at request.time) and writes the PNG under path,
// through a temporary file in the same directory that is renamed only once complete. Returns an
// empty text, or the reason it failed (nothing is then left at path).
std::string write_slice_png(const k4gstruct &v, const std::vector<float> &grid,
                            const slice_request &request, const std::string &path);

}  // namespace k4g_tools

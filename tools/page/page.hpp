// The browsable page of a dataset: a folder that the browser opens from disk (no server, no
// network) and in which the page's own script draws the grids from their values: horizontal
// slices and vertical cross-sections with the colour maps, axes and colour bar of the PNG
// images, the value under the cursor, animation over time, and a 3-D view in WebGL2.
//
// The folder holds index.html, the scripts and style sheet (view.js ... controls.js, viewer.css),
// the description of the data (data.js) and one script per variable and time step (v001_t001.js)
// holding its grid packed as 1- or 2-byte codes with a scale and offset per level, the coding of
// the dataset library. Browsers refuse to fetch local files, so the data arrive as scripts: each
// holds its bytes in a string that the page reads in the single-byte encoding "x-user-defined".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tools/colormap.hpp"

namespace k4g_tools {

// A range of values drawn for one variable, from --range NAME=MIN:MAX.
struct named_range {
  std::string name;
  double low, high;
};

struct page_settings {
  std::string dir;                  // the folder, made before
  std::string title;                // shown at the top: the dataset's file name
  std::string listing;              // the library's listing of the record
  std::vector<int> vars;            // the variables shown, from 0
  int bytes = 2;                    // bytes per grid point: 1 or 2
  std::optional<colormap> map;      // for every variable; by the data when not given
  std::optional<double> low, high;  // a range for every variable
  std::vector<named_range> ranges;  // ranges of single variables (these win)
  bool progress = false;            // report progress on standard error
};

// Writes the page's folder, every file through a temporary file that is renamed once complete.
// Returns an empty text, or the reason it failed.
std::string write_page(k4gstruct &v, const page_settings &settings);

// A file of the page carried inside the program (the scripts in the order the page loads them,
// and the style sheet); the table is made when the program is built.
struct page_asset {
  const char *name;
  const unsigned char *bytes;
  const std::size_t *size;
};
extern const page_asset page_assets[];
extern const std::size_t page_asset_count;

// The name of the script holding grid (var, time), both from 0, inside the page's folder.
std::string page_data_name(int var, int time);

}  // namespace k4g_tools

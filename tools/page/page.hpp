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
#include "tools/page/run.hpp"

namespace k4g_tools {

// A range of values drawn for one variable, from --range NAME=MIN:MAX.
struct named_range {
  std::string name;
  double low, high;
};

struct page_settings {
  std::string dir;                  // the folder, made when missing
  std::string title;                // shown at the top: the dataset's file name
  std::string listing;              // the library's listing of the record
  std::vector<int> vars;            // the variables shown, from 0
  int bytes = 0;                    // bytes per grid point: 1 or 2; 0 when not given
  std::optional<colormap> map;      // for every variable; by the data when not given
  std::optional<double> low, high;  // a range for every variable
  std::vector<named_range> ranges;  // ranges of single variables (these win)
  bool progress = false;            // report progress on standard error
};

struct page_result {
  std::string error;  // empty when the page is written
  int added = 0;      // times added
  int times = 0;      // times on the page
};

// Writes the page of the run (first: a record of it, open) into the folder, or, where the folder
// holds the page of an earlier part of the same run, adds the times it lacks: the grids already
// written stay as they are and the description is replaced at once. Every file goes through a
// temporary file renamed once complete; on failure nothing written by this call is left (the
// page of an earlier call stays whole). A folder holding the page of another grid, or of other
// variables, is refused, as is a time before the page's last that the page lacks.
page_result write_page(const run_files &run, const k4gstruct &first, const page_settings &settings);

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

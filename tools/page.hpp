// The browsable page of a dataset: index.html with the images of every level and time of the
// chosen variables, sliders for level and time, and the dataset's listing beside them. Nothing
// is fetched from outside the folder, so it can be copied anywhere and opened from disk.
#pragma once

#include <string>
#include <vector>

#include "k4g/k4g.h"

namespace k4g_tools {

struct page_variable {
  int var;                          // from 0
  std::vector<std::string> levels;  // the text shown for each level
};

// Name of the image of (var, time, level), all from 0, inside the page's folder.
std::string page_image_name(int var, int time, int level);

// Writes dir/index.html (through a temporary file renamed once complete). Returns an empty
// text, or the reason it failed.
std::string write_page(const std::string &dir, const std::string &title, const k4gstruct &v,
                       const std::vector<page_variable> &vars, const std::string &listing);

}  // namespace k4g_tools

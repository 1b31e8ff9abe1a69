// The texts of a page's folder: the script of one grid, the description data.js and index.html.
#pragma once

#include <string>

#include "k4g/k4g.h"
#include "tools/page/grid_codec.hpp"
#include "tools/page/page.hpp"
#include "tools/page/page_state.hpp"

namespace k4g_tools {

// The script of one grid: k4gData(var, time, [scale of each level], [offset of each level],
// "bytes"), var the index among the variables drawn and time the index on the page.
void data_script(int page_var, int time, const packed_grid &g, int bytes, int nr, int nc, int nl,
                 script_buffer &out);

// data.js: the description of the run (v one of its records) as the page reads it, and its state
// for a later k4gplot.
std::string data_js(const k4gstruct &v, const page_state &state, const page_settings &settings);

// index.html, which loads the page's scripts and then data.js.
std::string index_html(const page_settings &settings);

}  // namespace k4g_tools

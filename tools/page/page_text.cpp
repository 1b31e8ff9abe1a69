/*
 * Writes the page's texts. data_script wraps one packed grid in a k4gData(...) call. data_js
 * writes the k4gMeta(...) description: the grid's shape, the times, three colour tables and one
 * object per variable drawn, followed by the state lines. index_html writes the markup with its
 * controls and views, then a script tag for each .js asset in table order, with data.js last.
 * Dataset texts pass through json_string or html_escape before reaching either file.
 */
#include "tools/page/page_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "tools/dataset.hpp"
#include "tools/page/grid_codec.hpp"
#include "tools/page/page_state.hpp"
#include "tools/plot.hpp"

namespace k4g_tools {

namespace {

// Replaces the four characters with their entities and copies every other byte unchanged, so UTF-8
// text passes whole.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JSON string, which is also a JavaScript string literal; '<', '>' and '&' are escaped too, so
// that no text of a dataset can end a script or start markup wherever it lands.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A quote or backslash is kept by a backslash before it.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A number as JSON: as many digits as give the float back exactly; null when not finite.
std::string json_number(double x) {
  // NaN and infinity have no JSON form, so a level without a value reaches the page as null.
  if (!std::isfinite(x)) return "null";
  char text[32];
  // Nine significant digits give back any float; a double is rounded to that.
  std::snprintf(text, sizeof text, "%.9g", x);
  return text;
}

// A name or units as the page shows them: UTF-8, the bytes of other texts taken as Latin-1.
std::string fixed_text(const char *field, size_t width) { return field_text(field, width); }

// Joins each(item) with commas; an empty vector gives "[]".
template <class T, class F>
std::string json_list(const std::vector<T> &items, F &&each) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += each(items[i]);
  }
  return out + "]";
}

std::string float_list(const std::vector<float> &xs) {
  return json_list(xs, [](float x) { return json_number(x); });
}

}  // namespace

void data_script(int page_var, int time, const packed_grid &g, int bytes, int nr, int nc, int nl,
                 script_buffer &out) {
  // The head ends inside an opened string literal, which grid_script fills with the code bytes.
  // The tail then closes both the string and the call. page_var is the position in the page's
  // variable list, not the dataset's number.
  const std::string head = "k4gData(" + std::to_string(page_var) + "," + std::to_string(time) +
                           "," + float_list(g.ga) + "," + float_list(g.gb) + ",\"";
  grid_script(head, g, bytes, nr, nc, nl, "\");\n", out);
}

namespace {

// A colour map as 1024 colours, "rrggbb" each, from the low end up.
std::string colour_table(colormap map) {
  std::string out = "\"";
  constexpr int entries = 1024;
  for (int i = 0; i < entries; ++i) {
    // i / 1023 runs from exactly 0 at the first entry to exactly 1 at the last, so both ends of
    // the map are included. A channel of 0.5 becomes 127.5, which lround makes 128.
    const rgb c = colour_at(map, i / (entries - 1.0));
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", static_cast<int>(std::lround(c.r * 255)),
                  static_cast<int>(std::lround(c.g * 255)),
                  static_cast<int>(std::lround(c.b * 255)));
    out += hex;
  }
  return out + "\"";
}

// What the page knows of one variable besides its grids: the range of each level over all
// times (NaN for a level without a value).
struct variable_summary {
  int var = 0;
  // These refer to the state's vectors, so a summary must not outlive the state.
  const std::vector<double> &low, &high;
};

std::string variable_json(const k4gstruct &v, const variable_summary &s,
                          const page_settings &settings) {
  const int var = s.var;
  const int nl = v.Nl[var];
  const std::string name = fixed_text(v.VarName[var], sizeof v.VarName[var]);
  // The range over every level and time, unless given.
  double lo = INFINITY, hi = -INFINITY;
  // Only finite values count. When no level has one, lo stays +inf above hi, and any is false.
  for (double x : s.low)
    if (std::isfinite(x)) lo = std::min(lo, x);
  for (double x : s.high)
    if (std::isfinite(x)) hi = std::max(hi, x);
  const bool any = lo <= hi;
  std::optional<double> given_lo = settings.low, given_hi = settings.high;
  for (const named_range &r : settings.ranges) {
    // A range named for this variable replaces the global one, and a later match replaces an
    // earlier one.
    if (r.name == name) given_lo = r.low, given_hi = r.high;
  }
  // With no values and no given range, the range is 0 to 0.
  if (!any) lo = hi = 0;
  if (given_lo) lo = *given_lo, hi = *given_hi;
  // Without a given map, a range that straddles zero, such as -3 to 5, takes coolwarm. Ranges like
  // 0 to 5 or -5 to 0 take viridis.
  const colormap map =
      settings.map ? *settings.map : (lo < 0 && hi > 0 ? colormap::coolwarm : colormap::viridis);
  std::vector<std::string> texts;
  std::vector<double> heights;
  const char *unit = "";
  for (int l = 0; l < nl; ++l) {
    const std::optional<level_height> h = height_of_level(v, var, l);
    char text[64];
    // The label is the height and its unit, or the level number from 1 when the level has no
    // height. For example, level 0 without a height gives "1".
    std::snprintf(text, sizeof text, "%g%s%s", h ? h->value : l + 1.0, h && *h->unit ? " " : "",
                  h ? h->unit : "");
    texts.push_back(text);
    heights.push_back(h ? h->value : NAN);
    // The unit shown is that of the last level with a height.
    if (h) unit = h->unit;
  }
  const std::vector<double> positions = level_positions(v, var);
  // True only for a km vertical system with at least two levels, where the second level's position
  // equals its height.
  const bool in_km =
      (v.VerticalSystem == K4G_VERT_EQUAL_KM || v.VerticalSystem == K4G_VERT_UNEQUAL_KM) &&
      nl > 1 && height_of_level(v, var, 1) && positions[1] == height_of_level(v, var, 1)->value;
  const auto numbers = [](const std::vector<double> &xs) {
    return json_list(xs, [](double x) { return json_number(x); });
  };
  std::string out =
      "{\"number\":" + std::to_string(var + 1) + ",\"name\":" + json_string(name) +
      ",\"units\":" + json_string(fixed_text(v.Units[var], sizeof v.Units[var])) + ",\"map\":\"" +
      colormap_name(map) + "\",\"range\":[" + json_number(lo) + "," + json_number(hi) +
      "],\"given\":" + (given_lo ? "true" : "false") + ",\"any\":" + (any ? "true" : "false") +
      ",\"levels\":" + json_list(texts, [](const std::string &t) { return json_string(t); }) +
      ",\"heights\":" + numbers(heights) + ",\"unit\":" + json_string(unit) +
      ",\"positions\":" + numbers(positions) + ",\"km\":" + (in_km ? "true" : "false");
  // Per-level ranges over the times so far, with null where a level has no value.
  out += ",\"low\":" + numbers(s.low) + ",\"high\":" + numbers(s.high);
  return out + "}";
}

}  // namespace

std::string data_js(const k4gstruct &v, const page_state &state, const page_settings &settings) {
  std::string out = "k4gMeta({\"title\":" + json_string(settings.title) +
                    ",\"rows\":" + std::to_string(v.Nr) + ",\"columns\":" + std::to_string(v.Nc) +
                    ",\"bytes\":" + std::to_string(state.bytes) + ",\"degrees\":";
  // The four projection arguments are written only when degrees_known holds; otherwise the value
  // is null.
  if (degrees_known(v)) {
    // Appended piece by piece: GCC's -Wrestrict at -O3 takes "[" + a temporary string for an
    // overlapping copy.
    for (int k = 0; k < 4; ++k) out.append(k == 0 ? "[" : ",").append(json_number(v.ProjArgs[k]));
    out += ']';
  } else {
    out += "null";
  }
  out += ",\"vertical\":" + json_string(vertical_axis_name(v)) + ",\"times\":[";
  for (size_t t = 0; t < state.times.size(); ++t) {
    out.append(t ? "," : "").append(json_string(state.times[t].stamp));
  }
  out += "],\"maps\":{";
  bool first = true;
  // All three maps' tables are written, whatever map each variable has.
  for (colormap m : {colormap::viridis, colormap::magma, colormap::coolwarm}) {
    out += (first ? "\"" : ",\"") + std::string(colormap_name(m)) + "\":" + colour_table(m);
    first = false;
  }
  out += "},\"vars\":[\n";
  for (size_t i = 0; i < state.vars.size(); ++i) {
    // Assumes low and high hold one entry per variable, as read_page_state and start_state size
    // them.
    out +=
        (i ? ",\n" : "") + variable_json(v, {state.vars[i], state.low[i], state.high[i]}, settings);
  }
  // The state lines start with "//", so they are JavaScript comments after the call, and
  // read_page_state finds them by its marker.
  return out + "\n]});\n" + page_state_lines(state);
}

namespace {

// The page's scripts, in the order they load.
std::string page_scripts() {
  std::string out;
  for (size_t i = 0; i < page_asset_count; ++i) {
    const std::string_view name = page_assets[i].name;
    // Only .js assets get a script tag, in the table's order; the style sheet is linked in the
    // head.
    if (name.ends_with(".js")) {
      out.append("<script src=\"").append(name).append("\" charset=\"utf-8\"></script>\n");
    }
  }
  return out;
}

}  // namespace

namespace {

// The controls above the views.
const char page_controls[] =
    "<div id=\"controls\">\n"
    "<label>Variable <select id=\"var\"></select></label>\n"
    "<label>Level <input type=\"range\" id=\"level\" min=\"1\" max=\"1\" value=\"1\"> "
    "<span id=\"level-text\"></span></label>\n"
    "<label>Time <input type=\"range\" id=\"time\" min=\"1\" max=\"1\" value=\"1\"> "
    "<span id=\"time-text\"></span></label>\n"
    "<button id=\"play\" type=\"button\">Play</button>\n"
    "<label>Colours <select id=\"colours\"><option value=\"all\">one range for all levels</option>"
    "<option value=\"level\">a range per level</option>"
    "<option value=\"anomaly\">difference from each level's mean</option></select></label>\n"
    "<label>Map <select id=\"cmap\"><option value=\"\">by the data</option>"
    "<option value=\"viridis\">viridis</option><option value=\"magma\">magma</option>"
    "<option value=\"coolwarm\">coolwarm</option></select></label>\n"
    "<label>Range <input type=\"text\" id=\"low\" size=\"8\" placeholder=\"min\"> to "
    "<input type=\"text\" id=\"high\" size=\"8\" placeholder=\"max\"></label>\n"
    "<label>Section along <select id=\"along\"><option value=\"row\">a row</option>"
    "<option value=\"column\">a column</option></select></label>\n"
    "<label><input type=\"checkbox\" id=\"show-3d\"> 3-D view</label>\n"
    "</div>\n"
    "<div id=\"hint\">Arrow keys: left and right step in time, up and down in level; space "
    "plays. Click the map for a cross-section.</div>\n"
    "<div id=\"status\" role=\"status\"></div>\n";

// The map, the cross-section and the 3-D view, side by side where the window is wide enough.
const char page_views[] =
    "<div id=\"view\">\n"
    "<div id=\"map-panel\">\n"
    "<canvas id=\"map\"></canvas>\n"
    "<div id=\"readout\" aria-live=\"polite\"></div>\n"
    "</div>\n"
    "<div id=\"section-panel\">\n"
    "<canvas id=\"section\" hidden></canvas>\n"
    "<div id=\"section-note\"></div>\n"
    "</div>\n"
    "<div id=\"three\" hidden>\n"
    "<div id=\"three-controls\">\n"
    "<label>Surface of <select id=\"surface-var\"></select></label>\n"
    "<label>at <input type=\"text\" id=\"threshold\" size=\"10\"></label>\n"
    "<label>Drawn as <select id=\"render\"><option value=\"surface\">an isosurface</option>"
    "<option value=\"volume\">a volume</option></select></label>\n"
    "<label>Slice of <select id=\"slice-var\"><option value=\"-1\">nothing</option>"
    "</select></label>\n"
    "<label>at level <input type=\"range\" id=\"slice-level\" min=\"1\" max=\"1\" "
    "value=\"1\"> <span id=\"slice-text\"></span></label>\n"
    "<label>Vertical stretch <input type=\"range\" id=\"stretch\" min=\"0\" max=\"100\" "
    "value=\"50\"> <span id=\"stretch-text\"></span></label>\n"
    "</div>\n"
    "<div id=\"gl-frame\">\n"
    "<canvas id=\"gl\" width=\"720\" height=\"540\"></canvas>\n"
    "<canvas id=\"gl-axes\"></canvas>\n"
    "</div>\n"
    "<div id=\"three-readout\"></div>\n"
    "</div>\n"
    "</div>\n";

}  // namespace

std::string index_html(const page_settings &settings) {
  const std::string title = html_escape(settings.title);
  // The title is escaped once and used in both the title and the heading. The data.js tag comes
  // after every asset script.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
         "</title>\n<link rel=\"stylesheet\" href=\"viewer.css\">\n</head>\n<body>\n<h1>" + title +
         "</h1>\n" + page_controls + page_views +
         "<details id=\"about\"><summary>Dataset listing</summary>\n<pre id=\"listing\">" +
         html_escape(settings.listing) + "</pre></details>\n" + page_scripts() +
         "<script src=\"data.js\" charset=\"utf-8\"></script>\n"
         "</body>\n</html>\n";
}

}  // namespace k4g_tools

#include "tools/plot.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "k4g/utf8.hpp"
#include "publish/publish.hpp"
#include "tools/dataset.hpp"

namespace k4g_tools {

namespace {

constexpr int margin_left = 84, margin_top = 58, margin_right = 150, margin_bottom = 56;
constexpr int colourbar_gap = 24, colourbar_width = 22;

// A slice as a table of cells: column ix from the left, row iy from the top of the image; cell
// (ix, iy) covers x_edges[ix]..x_edges[ix + 1] and y_edges[iy]..y_edges[iy + 1] in pixels.
struct panel {
  int nx = 0, ny = 0;
  std::vector<float> values;  // nx * ny, ix fastest
  std::vector<int> x_edges, y_edges;
  float at(int ix, int iy) const {
    return values[static_cast<size_t>(iy) * static_cast<size_t>(nx) + static_cast<size_t>(ix)];
  }
};

struct tick {
  double pixel;
  std::string label;
};

std::string format_number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g",
                std::abs(x) < 1e-9 * std::max(1.0, std::abs(x)) ? 0.0 : x);
  return text;
}

// A height or pressure: four significant digits are plenty on an axis or in a title.
std::string format_short(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", x);
  return text;
}

// Round steps (1, 2 or 5 times a power of ten) giving about `wanted` ticks over [a, b].
double nice_step(double a, double b, int wanted) {
  const double span = std::abs(b - a);
  if (!(span > 0) || !std::isfinite(span)) return 1;
  const double raw = span / std::max(wanted, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// Ticks of a cell axis whose cell i (from 0) sits at value first + i * step_per_cell, its centre
// at pixel start + (i + 0.5) * cell (cell may be negative when values run against the pixels).
std::vector<tick> linear_ticks(double first, double per_cell, int n, double start, double cell,
                               int wanted, const char *suffix) {
  std::vector<tick> ticks;
  const double a = first, b = first + per_cell * (n - 1);
  const double lo = std::min(a, b), hi = std::max(a, b);
  const double step = nice_step(lo, hi, wanted);
  if (per_cell == 0 || n < 1) return ticks;
  for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step) {
    const double i = (t - first) / per_cell;
    ticks.push_back({start + (i + 0.5) * cell, format_number(t) + suffix});
    if (ticks.size() > 50) break;
  }
  return ticks;
}

// Ticks at whole grid numbers (from 1) of a cell axis.
std::vector<tick> index_ticks(int n, double start, double cell, bool reversed, int wanted) {
  std::vector<tick> ticks;
  const int step = std::max(1, static_cast<int>(nice_step(1, n, wanted)));
  for (int k = 1; k <= n; k = (k == 1 && step > 1) ? step : k + step) {
    const int i = reversed ? n - k : k - 1;
    ticks.push_back({start + (i + 0.5) * cell, std::to_string(k)});
  }
  return ticks;
}

std::vector<int> even_edges(int start, int n, int size) {
  std::vector<int> edges;
  for (int i = 0; i <= n; ++i)
    edges.push_back(start + static_cast<int>(std::lround(static_cast<double>(size) * i / n)));
  return edges;
}

// Pixel edges of the level bands, top of the image first: each band reaches halfway to its
// neighbours, so unequal spacings show as they are.
std::vector<int> level_edges(const std::vector<double> &p, int y0, int h) {
  const size_t n = p.size();
  std::vector<double> e(n + 1);
  for (size_t l = 1; l < n; ++l) e[l] = (p[l - 1] + p[l]) / 2;
  e[0] = n > 1 ? p[0] - (p[1] - p[0]) / 2 : p[0] - 0.5;
  e[n] = n > 1 ? p[n - 1] + (p[n - 1] - p[n - 2]) / 2 : p[0] + 0.5;
  std::vector<int> edges;
  for (size_t i = 0; i <= n; ++i) {
    const double frac = (e[n - i] - e[0]) / (e[n] - e[0]);
    edges.push_back(y0 + static_cast<int>(std::lround(h * (1 - frac))));
  }
  return edges;
}

struct axes {
  std::vector<tick> x, y;
  std::string x_title, y_title;
};

// About one label per 90 pixels across and per 40 pixels down, as they fit.
int ticks_across(const plot_frame &f) { return std::max(2, f.w / 90); }
int ticks_down(const plot_frame &f) { return std::max(2, f.h / 40); }

// The value at row r, column c and level l of a whole grid (rows fastest, then columns).
float grid_value(const std::vector<float> &grid, const k4gstruct &v, int r, int c, int l) {
  const size_t nr = static_cast<size_t>(v.Nr), nc = static_cast<size_t>(v.Nc);
  return grid[static_cast<size_t>(r) + nr * (static_cast<size_t>(c) + nc * static_cast<size_t>(l))];
}

// A horizontal slice, north at the top: row 0 is the northern edge, column 0 the western one.
panel level_panel(const k4gstruct &v, const std::vector<float> &grid, const slice_request &rq,
                  axes &ax, plot_frame &frame) {
  const int nr = v.Nr, nc = v.Nc;
  panel p;
  p.nx = nc, p.ny = nr;
  frame = frame_for(nc, nr, false);
  for (int r = 0; r < nr; ++r)
    for (int c = 0; c < nc; ++c) p.values.push_back(grid_value(grid, v, r, c, rq.index));
  p.x_edges = even_edges(frame.x0, nc, frame.w);
  p.y_edges = even_edges(frame.y0, nr, frame.h);
  const double cw = static_cast<double>(frame.w) / nc, ch = static_cast<double>(frame.h) / nr;
  if (degrees_known(v)) {
    ax.x =
        linear_ticks(v.ProjArgs[1], v.ProjArgs[3], nc, frame.x0, cw, ticks_across(frame), "\u00b0");
    ax.y =
        linear_ticks(v.ProjArgs[0], -v.ProjArgs[2], nr, frame.y0, ch, ticks_down(frame), "\u00b0");
    ax.x_title = "Longitude", ax.y_title = "Latitude";
  } else {
    ax.x = index_ticks(nc, frame.x0, cw, false, ticks_across(frame));
    ax.y = index_ticks(nr, frame.y0, ch, false, ticks_down(frame));
    ax.x_title = "Column", ax.y_title = "Row";
  }
  return p;
}

// The vertical axis of a cross-section whose level bands p.y_edges lie at heights.
std::vector<tick> vertical_ticks(const k4gstruct &v, int var, const std::vector<double> &heights,
                                 const panel &p, const plot_frame &frame) {
  std::vector<tick> ticks;
  const size_t n = heights.size();
  const std::optional<level_height> second = n > 1 ? height_of_level(v, var, 1) : std::nullopt;
  const bool in_km =
      (v.VerticalSystem == K4G_VERT_EQUAL_KM || v.VerticalSystem == K4G_VERT_UNEQUAL_KM) &&
      second && heights[1] == second->value;
  if (in_km) {
    // Round heights in km, placed where they lie between the bands' outer edges.
    const double e0 = heights[0] - (heights[1] - heights[0]) / 2;
    const double en = heights[n - 1] + (heights[n - 1] - heights[n - 2]) / 2;
    const double step = nice_step(heights[0], heights[n - 1], ticks_down(frame));
    for (double t = std::ceil(e0 / step - 1e-9) * step; t <= en + 1e-9 * step; t += step) {
      ticks.push_back({frame.y0 + frame.h * (1 - (t - e0) / (en - e0)), format_number(t)});
      if (ticks.size() > 50) break;
    }
    return ticks;
  }
  // The levels' own heights or pressures, as many as fit without overlapping.
  double last = 1e9;
  for (int l = 0; l < p.ny; ++l) {
    const size_t iy = static_cast<size_t>(p.ny - 1 - l);
    const double centre = (p.y_edges[iy] + p.y_edges[iy + 1]) / 2.0;
    if (last - centre < 16) continue;
    last = centre;
    const std::optional<level_height> h = height_of_level(v, var, l);
    ticks.push_back({centre, h ? format_short(h->value) : std::to_string(l + 1)});
  }
  return ticks;
}

// A cross-section: the highest level at the top; a column runs from south (left) to north.
panel section_panel(const k4gstruct &v, const std::vector<float> &grid, const slice_request &rq,
                    axes &ax, plot_frame &frame) {
  const int nr = v.Nr, nc = v.Nc, nl = v.Nl[rq.var];
  const bool along_row = rq.kind == slice_kind::row;
  const int n = along_row ? nc : nr;
  panel p;
  p.nx = n, p.ny = nl;
  frame = frame_for(n, nl, true);
  for (int iy = 0; iy < nl; ++iy) {
    const int l = nl - 1 - iy;
    for (int ix = 0; ix < n; ++ix) {
      p.values.push_back(along_row ? grid_value(grid, v, rq.index, ix, l)
                                   : grid_value(grid, v, nr - 1 - ix, rq.index, l));
    }
  }
  p.x_edges = even_edges(frame.x0, n, frame.w);
  const std::vector<double> heights = level_positions(v, rq.var);
  p.y_edges = level_edges(heights, frame.y0, frame.h);
  const double cw = static_cast<double>(frame.w) / n;
  const double north = v.ProjArgs[0], west = v.ProjArgs[1], dlat = v.ProjArgs[2],
               dlon = v.ProjArgs[3];
  if (degrees_known(v)) {
    ax.x = along_row ? linear_ticks(west, dlon, nc, frame.x0, cw, ticks_across(frame), "\u00b0")
                     : linear_ticks(north - dlat * (nr - 1), dlat, nr, frame.x0, cw,
                                    ticks_across(frame), "\u00b0");
    ax.x_title = along_row ? "Longitude" : "Latitude";
  } else {
    ax.x = index_ticks(n, frame.x0, cw, !along_row, ticks_across(frame));
    ax.x_title = along_row ? "Column" : "Row";
  }
  ax.y = vertical_ticks(v, rq.var, heights, p, frame);
  ax.y_title = vertical_axis_name(v);
  return p;
}

// The slice's cells and axes.
panel make_panel(const k4gstruct &v, const std::vector<float> &grid, const slice_request &rq,
                 axes &ax, plot_frame &frame) {
  return rq.kind == slice_kind::level ? level_panel(v, grid, rq, ax, frame)
                                      : section_panel(v, grid, rq, ax, frame);
}

void set_colour(cairo_t *cr, const rgb &c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void text_at(cairo_t *cr, double x, double y, const std::string &text, double align_x,
             double align_y) {
  // Whatever bytes a text holds (a file name, say), it is drawn: cairo takes UTF-8 only.
  const std::string shown = k4g::readable_text(text);
  cairo_text_extents_t e;
  cairo_text_extents(cr, shown.c_str(), &e);
  cairo_move_to(cr, x - e.x_bearing - e.width * align_x, y - e.y_bearing - e.height * align_y);
  cairo_show_text(cr, shown.c_str());
}

std::string title_of(const k4gstruct &v, const slice_request &rq) {
  std::string t = field_text(v.VarName[rq.var], sizeof v.VarName[rq.var]);
  const std::string units = field_text(v.Units[rq.var], sizeof v.Units[rq.var]);
  if (!units.empty()) t += " (" + units + ")";
  if (rq.kind == slice_kind::level && is_two_d_field(v, rq.var)) {
    // Stored at the lowest level, it lies at no height of its own.
    t += ", 2-D field";
  } else if (rq.kind == slice_kind::level) {
    t += ", level " + std::to_string(rq.index + 1);
    const std::optional<level_height> h = height_of_level(v, rq.var, rq.index);
    if (h) t += " at " + format_short(h->value) + (*h->unit ? " " : "") + h->unit;
  } else {
    const bool row = rq.kind == slice_kind::row;
    t += row ? ", row " : ", column ";
    t += std::to_string(rq.index + 1);
    if (degrees_known(v)) {
      const double deg = row ? v.ProjArgs[0] - rq.index * static_cast<double>(v.ProjArgs[2])
                             : v.ProjArgs[1] + rq.index * static_cast<double>(v.ProjArgs[3]);
      t += " at " + format_number(deg) + (row ? "\u00b0 latitude" : "\u00b0 longitude");
    }
  }
  return t;
}

// The colours' range: as given, or the slice's own; a diverging map is centred on zero.
struct value_scale {
  double lo = 0, hi = 0;
  bool known = false;  // a range was given or the slice has a value to take it from
  colormap map = colormap::viridis;
  double operator()(double x) const { return hi > lo ? (x - lo) / (hi - lo) : 0.5; }
};

value_scale scale_of(const panel &p, const slice_request &rq) {
  value_scale s;
  bool any = false;
  for (float x : p.values) {
    // An infinite value (below the missing threshold only when negative) is drawn clamped.
    if (is_missing(x) || !std::isfinite(x)) continue;
    s.lo = any ? std::min(s.lo, double{x}) : x;
    s.hi = any ? std::max(s.hi, double{x}) : x;
    any = true;
  }
  if (rq.low) s.lo = *rq.low;
  if (rq.high) s.hi = *rq.high;
  s.map = rq.map ? *rq.map : (s.lo < 0 && s.hi > 0 ? colormap::coolwarm : colormap::viridis);
  if (is_diverging(s.map) && !rq.low && !rq.high && any) {
    const double a = std::max(std::abs(s.lo), std::abs(s.hi));
    s.lo = -a, s.hi = a;
  }
  s.known = any || rq.low || rq.high;
  return s;
}

// The colour bar's left edge, beside the plot; it has the plot's top and height.
int bar_x(const plot_frame &frame) { return frame.x0 + frame.w + colourbar_gap; }

// The cells, with sharp edges so that each is one flat colour, the colour bar (its top the end
// of the range) and the frames of both.
void draw_cells(cairo_t *cr, const panel &p, const value_scale &scale, const plot_frame &frame) {
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (int iy = 0; iy < p.ny; ++iy) {
    for (int ix = 0; ix < p.nx; ++ix) {
      const float x = p.at(ix, iy);
      set_colour(cr, is_missing(x) ? missing_grey : colour_at(scale.map, scale(x)));
      const size_t cx = static_cast<size_t>(ix), cy = static_cast<size_t>(iy);
      cairo_rectangle(cr, p.x_edges[cx], p.y_edges[cy], p.x_edges[cx + 1] - p.x_edges[cx],
                      p.y_edges[cy + 1] - p.y_edges[cy]);
      cairo_fill(cr);
    }
  }
  const int bx = bar_x(frame), by = frame.y0, bh = frame.h;
  for (int y = 0; y < bh; ++y) {
    set_colour(cr, colour_at(scale.map, 1 - (y + 0.5) / bh));
    cairo_rectangle(cr, bx, by + y, colourbar_width, 1);
    cairo_fill(cr);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, frame.x0 - 0.5, frame.y0 - 0.5, frame.w + 1, frame.h + 1);
  cairo_rectangle(cr, bx - 0.5, by - 0.5, colourbar_width + 1, bh + 1);
  cairo_stroke(cr);
}

// The axes' ticks and labels, in the labels' font.
void draw_ticks(cairo_t *cr, const axes &ax, const plot_frame &frame) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (const tick &t : ax.x) {
    if (t.pixel < frame.x0 || t.pixel > frame.x0 + frame.w) continue;
    cairo_move_to(cr, std::round(t.pixel) + 0.5, frame.y0 + frame.h + 0.5);
    cairo_rel_line_to(cr, 0, 5);
    cairo_stroke(cr);
    text_at(cr, t.pixel, frame.y0 + frame.h + 8, t.label, 0.5, 0);
  }
  for (const tick &t : ax.y) {
    if (t.pixel < frame.y0 || t.pixel > frame.y0 + frame.h) continue;
    cairo_move_to(cr, frame.x0 - 0.5, std::round(t.pixel) + 0.5);
    cairo_rel_line_to(cr, -5, 0);
    cairo_stroke(cr);
    text_at(cr, frame.x0 - 8, t.pixel, t.label, 1, 0.5);
  }
}

// The colour bar's values, or "all missing".
void draw_scale_labels(cairo_t *cr, const value_scale &scale, const plot_frame &frame) {
  const int bx = bar_x(frame), by = frame.y0, bh = frame.h;
  const double lo = scale.lo, hi = scale.hi;
  if (!scale.known) {
    text_at(cr, bx + colourbar_width + 8, by + bh / 2.0, "all missing", 0, 0.5);
    return;
  }
  const double step = nice_step(lo, hi, std::max(2, bh / 60));
  int count = 0;
  for (double t = std::ceil(lo / step - 1e-9) * step;
       hi > lo && t <= hi + step * 1e-9 && ++count <= 50; t += step) {
    const double y = by + bh * (1 - scale(t));
    cairo_move_to(cr, bx + colourbar_width + 0.5, std::round(y) + 0.5);
    cairo_rel_line_to(cr, 5, 0);
    cairo_stroke(cr);
    text_at(cr, bx + colourbar_width + 8, y, format_number(t), 0, 0.5);
  }
  if (!(hi > lo)) text_at(cr, bx + colourbar_width + 8, by + bh / 2.0, format_number(lo), 0, 0.5);
}

// The axes' titles, the image's title and the line under it; returns the step and its date as
// that line gives them.
std::string draw_titles(cairo_t *cr, const k4gstruct &v, const slice_request &rq, const axes &ax,
                        colormap map, const plot_frame &frame) {
  text_at(cr, frame.x0 + frame.w / 2.0, frame.y0 + frame.h + 30, ax.x_title, 0.5, 0);
  cairo_save(cr);
  cairo_translate(cr, 16, frame.y0 + frame.h / 2.0);
  cairo_rotate(cr, -M_PI / 2);
  text_at(cr, 0, 0, ax.y_title, 0.5, 0.5);
  cairo_restore(cr);

  cairo_set_font_size(cr, 15);
  text_at(cr, frame.x0, 12, title_of(v, rq), 0, 0);
  cairo_set_font_size(cr, 12);
  const std::string when = "Step " + std::to_string(rq.time + 1) + ": " + step_stamp(v, rq.time);
  std::string sub = when + "   " + colormap_name(map);
  if (!rq.file_label.empty()) sub += "   " + rq.file_label;
  text_at(cr, frame.x0, 34, sub, 0, 0);
  return when;
}

struct surface_deleter {
  void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct context_deleter {
  void operator()(cairo_t *c) const { cairo_destroy(c); }
};

cairo_status_t append_to_string(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::uint32_t png_crc(const std::string &bytes) {
  std::uint32_t c = 0xffffffffu;
  for (const char ch : bytes) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xffffffffu;
}

std::string big_endian32(std::uint32_t x) {
  return {static_cast<char>(x >> 24), static_cast<char>(x >> 16), static_cast<char>(x >> 8),
          static_cast<char>(x)};
}

// An iTXt chunk: a keyword and an uncompressed UTF-8 text without a language.
std::string text_chunk(const png_text &t) {
  const std::string body = "iTXt" + t.keyword + std::string(5, '\0') + t.text;
  return big_endian32(static_cast<std::uint32_t>(body.size() - 4)) + body +
         big_endian32(png_crc(body));
}

// Writes the surface under path by way of a temporary file beside it, with the texts as the
// image's metadata (image viewers show the title; scripts can read it).
std::string save_png(cairo_surface_t *surface, const std::string &path,
                     const std::vector<png_text> &texts) {
  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_to_string, &png);
  if (status != CAIRO_STATUS_SUCCESS) {
    return "cannot write " + path + ": " + cairo_status_to_string(status);
  }
  // The signature (8 bytes) and the IHDR chunk (25 bytes) come first; the texts follow them.
  constexpr size_t after_header = 8 + 25;
  if (png.size() < after_header) return "cannot write " + path + ": no image";
  std::string chunks;
  for (const png_text &t : texts) chunks += text_chunk(t);
  png.insert(after_header, chunks);
  return publish::publish_bytes(path, png);
}

}  // namespace

bool degrees_known(const k4gstruct &v) {
  return v.Projection == K4G_PROJ_CYLINDRICAL_EQUIDISTANT && std::isfinite(v.ProjArgs[0]) &&
         std::isfinite(v.ProjArgs[1]) && std::isfinite(v.ProjArgs[2]) &&
         std::isfinite(v.ProjArgs[3]);
}

// Position of each level of var along the vertical: heights in km where the vertical system
// gives increasing ones, level numbers otherwise.
std::vector<double> level_positions(const k4gstruct &v, int var) {
  const int nl = v.Nl[var];
  std::vector<double> p;
  for (int l = 0; l < nl; ++l) {
    const int k = v.LowLev[var] + l;
    double h = l;
    if (k >= 0 && k < K4G_MAX_VERT_ARGS) {
      if (v.VerticalSystem == K4G_VERT_GENERIC_LINEAR || v.VerticalSystem == K4G_VERT_EQUAL_KM) {
        h = v.VertArgs[0] + static_cast<double>(k) * v.VertArgs[1];
      } else if (v.VerticalSystem == K4G_VERT_UNEQUAL_KM ||
                 v.VerticalSystem == K4G_VERT_UNEQUAL_MB) {
        h = v.VertArgs[k];
      }
    }
    p.push_back(h);
  }
  for (size_t l = 1; l < p.size(); ++l) {
    if (!(p[l] > p[l - 1]) || !std::isfinite(p[l])) {
      for (size_t m = 0; m < p.size(); ++m) p[m] = static_cast<double>(m);
      break;
    }
  }
  return p;
}

plot_frame frame_for(int nx, int ny, bool section) {
  plot_frame f{};
  if (section) {
    const int cell = std::clamp(640 / std::max(nx, 1), 1, 200);
    f.w = nx * cell;
    f.h = std::max(360, std::min(ny, 100) * 4);
  } else {
    const int cell = std::clamp(600 / std::max({nx, ny, 1}), 1, 200);
    f.w = nx * cell;
    f.h = ny * cell;
  }
  f.x0 = margin_left;
  f.y0 = margin_top;
  f.width = std::max(f.x0 + f.w + margin_right, 560);
  f.height = f.y0 + f.h + margin_bottom;
  return f;
}

std::string write_slice_png(const k4gstruct &v, const std::vector<float> &grid,
                            const slice_request &rq, const std::string &path) {
  axes ax;
  plot_frame frame{};
  const panel p = make_panel(v, grid, rq, ax, frame);
  const value_scale scale = scale_of(p, rq);

  std::unique_ptr<cairo_surface_t, surface_deleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, frame.width, frame.height));
  std::unique_ptr<cairo_t, context_deleter> context(cairo_create(surface.get()));
  cairo_t *cr = context.get();
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    return std::string("cannot draw: ") + cairo_status_to_string(cairo_status(cr));
  }
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  draw_cells(cr, p, scale, frame);
  draw_ticks(cr, ax, frame);
  draw_scale_labels(cr, scale, frame);
  const std::string when = draw_titles(cr, v, rq, ax, scale.map, frame);

  cairo_surface_flush(surface.get());
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    return std::string("cannot draw: ") + cairo_status_to_string(cairo_status(cr));
  }
  std::vector<png_text> texts = {{"Title", title_of(v, rq)}, {"Description", when}};
  if (!rq.file_label.empty()) texts.push_back({"Source", rq.file_label});
  return save_png(surface.get(), path, texts);
}

}  // namespace k4g_tools

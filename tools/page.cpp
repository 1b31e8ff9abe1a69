#include "tools/page.hpp"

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

#include "publish/publish.hpp"
#include "tools/dataset.hpp"
#include "tools/plot.hpp"

namespace k4g_tools {

extern const unsigned char page_viewer_js[];
extern const std::size_t page_viewer_js_size;
extern const unsigned char page_viewer_css[];
extern const std::size_t page_viewer_css_size;

namespace {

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
  if (!std::isfinite(x)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", x);
  return text;
}

// A name or units as the page shows them: UTF-8, the bytes of other texts taken as Latin-1.
std::string fixed_text(const char *field, size_t width) { return field_text(field, width); }

// Writes content under dir/name through the publishing helper's temporary file.
std::string publish(const std::string &dir, const std::string &name, std::string_view content) {
  return publish::publish_bytes(dir + "/" + name, content);
}

// One grid as the page holds it: codes of `bytes` bytes (host order), a scale and offset per
// level, and the smallest and largest value of each level as the codes give them back.
struct packed_grid {
  std::vector<std::uint16_t> codes;  // 2-byte codes, or 1-byte codes two to an element
  size_t points = 0;
  const unsigned char *bytes() const {
    return reinterpret_cast<const unsigned char *>(codes.data());
  }
  std::vector<float> ga, gb;
  std::vector<double> low, high;  // NaN for a level without a value
};

// The range of every level, decoded by the library itself so that it is what the page shows.
template <class code>
void level_ranges(const code *codes, packed_grid &g, int bytes, size_t per_level, int nl) {
  constexpr unsigned missing = (1u << (8 * sizeof(code))) - 1;
  g.low.assign(static_cast<size_t>(nl), NAN);
  g.high.assign(static_cast<size_t>(nl), NAN);
  for (int l = 0; l < nl; ++l) {
    unsigned lo = missing, hi = 0;
    const code *level = codes + per_level * static_cast<size_t>(l);
    for (size_t i = 0; i < per_level; ++i) {
      const unsigned c = level[i];
      lo = std::min(lo, c);                     // the missing code is the largest
      hi = std::max(hi, c == missing ? 0 : c);  // so it is left out here
    }
    if (lo == missing) continue;  // no value on this level
    const code ends[2] = {static_cast<code>(lo), static_cast<code>(hi)};
    float values[2];
    const auto lu = static_cast<size_t>(l);
    k4gDecompressGrid(1, 2, 1, bytes, ends, &g.ga[lu], &g.gb[lu], values);
    g.low[lu] = std::min(values[0], values[1]);
    g.high[lu] = std::max(values[0], values[1]);
  }
}

// Reads grid (time, var) packed in `bytes` bytes a point: as stored when the file holds it so,
// else from its values through the library's compression. Values that are not numbers, and the
// infinitely low, become missing (their place in a coding of a finite range is nowhere).
bool pack_grid(k4gstruct &v, int time, int var, int bytes, std::vector<float> &values,
               packed_grid &g) {
  const long n = grid_points(v, var);
  if (n < 0) return false;
  const int nl = v.Nl[var];
  g.ga.assign(K4G_MAX_LEVELS, 0.0f);
  g.gb.assign(K4G_MAX_LEVELS, 0.0f);
  g.points = static_cast<size_t>(n);
  g.codes.resize((g.points * static_cast<size_t>(bytes) + 1) / 2);
  if (v.CompressMode == bytes) {
    if (k4gReadCompressedGrid(&v, time, var, g.ga.data(), g.gb.data(), g.codes.data()) != 1) {
      return false;
    }
  } else {
    if (!read_grid(v, time, var, values)) return false;
    // The comparison is false for NaN and for minus infinity.
    for (float &x : values) x = x >= -FLT_MAX ? x : K4G_MISSING_VALUE;
    float lo = 0, hi = 0;
    k4gCompressGrid(v.Nr, v.Nc, nl, bytes, values.data(), g.codes.data(), g.ga.data(), g.gb.data(),
                    &lo, &hi);
  }
  g.ga.resize(static_cast<size_t>(nl));
  g.gb.resize(static_cast<size_t>(nl));
  const size_t per_level = static_cast<size_t>(v.Nr) * static_cast<size_t>(v.Nc);
  if (bytes == 1) {
    level_ranges(g.bytes(), g, bytes, per_level, nl);
  } else {
    level_ranges(g.codes.data(), g, bytes, per_level, nl);
  }
  return true;
}

// Bytes into a JavaScript string literal that the page reads in the encoding x-user-defined,
// where every byte is one character: only the quote, the backslash and the line ends need
// escaping, which at most doubles the bytes.
class literal_writer {
 public:
  explicit literal_writer(char *at) : at_(at) {}
  char *end() const { return at_; }

  void put(unsigned char c) {
    switch (c) {
      case '"':
        *at_++ = '\\', *at_++ = '"';
        break;
      case '\\':
        *at_++ = '\\', *at_++ = '\\';
        break;
      case '\n':
        *at_++ = '\\', *at_++ = 'n';
        break;
      case '\r':
        *at_++ = '\\', *at_++ = 'r';
        break;
      default:
        *at_++ = static_cast<char>(c);
    }
  }

 private:
  char *at_;
};

// The codes of a grid told by their difference from a guess made of the neighbours already
// told, level by level, in the grid's order (rows fastest). The guess is the median edge
// detector of lossless image coding: the neighbour across an edge it sees, else the plane
// through the three neighbours. Smooth fields leave small differences and empty ones none.
//
// Each difference e (modulo 2^8 or 2^16, taken from -2^(n-1)) becomes z = 2|e| or 2|e| - 1
// (zigzag), written as
//   0x00-0x7f          z from 0 to 127
//   0x80-0xbf, 1 byte  z = 128 + (low 6 bits << 8 | byte), up to 16511
//   0xc0, 2 bytes      z = byte << 8 | byte
//   0xc1, 2 bytes      a run of 2 + (byte << 8 | byte) zeros
//   0xc2-0xff          a run of 2 to 63 zeros
// The page undoes it (viewer.js, unpack).
// Writes the zigzagged differences as bytes, zeros gathered into runs.
class difference_writer {
 public:
  explicit difference_writer(literal_writer &out) : out_(out) {}

  void put(unsigned z) {
    if (z == 0) {
      ++zeros_;
      return;
    }
    flush_zeros();
    if (z < 128) {
      out_.put(static_cast<unsigned char>(z));
    } else if (z < 128 + 16384) {
      out_.put(static_cast<unsigned char>(0x80 | ((z - 128) >> 8)));
      out_.put(static_cast<unsigned char>((z - 128) & 0xff));
    } else {
      out_.put(0xc0);
      out_.put(static_cast<unsigned char>(z >> 8));
      out_.put(static_cast<unsigned char>(z & 0xff));
    }
  }

  void flush_zeros() {
    while (zeros_ > 0) {
      if (zeros_ == 1) {
        out_.put(0);
        zeros_ = 0;
      } else if (zeros_ <= 63) {
        out_.put(static_cast<unsigned char>(0xc0 + zeros_));
        zeros_ = 0;
      } else {
        const size_t run = std::min<size_t>(zeros_, 65537);
        out_.put(0xc1);
        out_.put(static_cast<unsigned char>((run - 2) >> 8));
        out_.put(static_cast<unsigned char>((run - 2) & 0xff));
        zeros_ -= run;
      }
    }
  }

 private:
  literal_writer &out_;
  size_t zeros_ = 0;
};

// A difference of codes, modulo the codes' range and taken from -half, zigzagged.
template <class code>
std::uint16_t zigzag(int difference) {
  constexpr int bits = 8 * sizeof(code);
  constexpr unsigned mask = (1u << bits) - 1;
  constexpr int half = 1 << (bits - 1);
  const int e = static_cast<int>(static_cast<unsigned>(difference + half) & mask) - half;
  return static_cast<std::uint16_t>((static_cast<unsigned>(e) << 1) ^ (e < 0 ? ~0u : 0u));
}

// The zigzagged differences of one level (rows x columns codes, rows fastest) from what its
// neighbours above and before predict.
template <class code>
void level_differences(const code *level, size_t rows, size_t columns, std::uint16_t *told) {
  told[0] = zigzag<code>(level[0]);
  for (size_t r = 1; r < rows; ++r) told[r] = zigzag<code>(level[r] - level[r - 1]);
  for (size_t c = 1; c < columns; ++c) {
    const code *column = level + rows * c, *before = column - rows;
    std::uint16_t *z = told + rows * c;
    z[0] = zigzag<code>(column[0] - before[0]);
    for (size_t r = 1; r < rows; ++r) {
      const int a = column[r - 1], b = before[r], d = before[r - 1];
      const int hi = std::max(a, b), lo = std::min(a, b);
      const int guess = d >= hi ? lo : d <= lo ? hi : a + b - d;
      z[r] = zigzag<code>(column[r] - guess);
    }
  }
}

template <class code>
void predictive_codes(const code *codes, int nr, int nc, int nl, literal_writer &out) {
  const size_t rows = static_cast<size_t>(nr);
  const size_t per_level = rows * static_cast<size_t>(nc);
  std::vector<std::uint16_t> told(per_level);  // the zigzagged differences of one level
  difference_writer differences(out);
  for (int l = 0; l < nl; ++l) {
    level_differences(codes + per_level * static_cast<size_t>(l), rows, static_cast<size_t>(nc),
                      told.data());
    for (size_t i = 0; i < per_level; ++i) differences.put(told[i]);
  }
  differences.flush_zeros();
}

// A buffer reused from grid to grid, never cleared: only what is written is read.
struct script_buffer {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t size = 0;
  char *reserve(size_t n) {
    if (n > capacity) {
      data.reset(new char[n]);
      capacity = n;
    }
    return data.get();
  }
  std::string_view text() const { return {data.get(), size}; }
};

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

// The script of one grid: k4gData(var, time, [scale of each level], [offset of each level],
// "bytes"), the bytes led by all 256 byte values in order, by which the page sees that the
// browser read them in the right encoding.
void data_script(int page_var, int time, const packed_grid &g, int bytes, int nr, int nc, int nl,
                 script_buffer &out) {
  const std::string head = "k4gData(" + std::to_string(page_var) + "," + std::to_string(time) +
                           "," + float_list(g.ga) + "," + float_list(g.gb) + ",\"";
  const std::string tail = "\");\n";
  const size_t points = g.points;
  // At most 3 bytes a point, each escaped into 2.
  char *start = out.reserve(head.size() + 2 * (256 + 3 * points) + tail.size());
  std::memcpy(start, head.data(), head.size());
  literal_writer w(start + head.size());
  for (int i = 0; i < 256; ++i) w.put(static_cast<unsigned char>(i));
  if (bytes == 1) {
    predictive_codes(g.bytes(), nr, nc, nl, w);
  } else {
    predictive_codes(g.codes.data(), nr, nc, nl, w);
  }
  std::memcpy(w.end(), tail.data(), tail.size());
  out.size = static_cast<size_t>(w.end() - start) + tail.size();
}

// A colour map as 1024 colours, "rrggbb" each, from the low end up.
std::string colour_table(colormap map) {
  std::string out = "\"";
  constexpr int entries = 1024;
  for (int i = 0; i < entries; ++i) {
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
  std::vector<double> low, high;
};

std::string variable_json(const k4gstruct &v, const variable_summary &s,
                          const page_settings &settings) {
  const int var = s.var;
  const int nl = v.Nl[var];
  const std::string name = fixed_text(v.VarName[var], sizeof v.VarName[var]);
  // The range over every level and time, unless given.
  double lo = INFINITY, hi = -INFINITY;
  for (double x : s.low)
    if (std::isfinite(x)) lo = std::min(lo, x);
  for (double x : s.high)
    if (std::isfinite(x)) hi = std::max(hi, x);
  const bool any = lo <= hi;
  std::optional<double> given_lo = settings.low, given_hi = settings.high;
  for (const named_range &r : settings.ranges) {
    if (r.name == name) given_lo = r.low, given_hi = r.high;
  }
  if (!any) lo = hi = 0;
  if (given_lo) lo = *given_lo, hi = *given_hi;
  const colormap map =
      settings.map ? *settings.map : (lo < 0 && hi > 0 ? colormap::coolwarm : colormap::viridis);
  std::vector<std::string> texts;
  std::vector<double> heights;
  const char *unit = "";
  for (int l = 0; l < nl; ++l) {
    const std::optional<level_height> h = height_of_level(v, var, l);
    char text[64];
    std::snprintf(text, sizeof text, "%g%s%s", h ? h->value : l + 1.0, h && *h->unit ? " " : "",
                  h ? h->unit : "");
    texts.push_back(text);
    heights.push_back(h ? h->value : NAN);
    if (h) unit = h->unit;
  }
  const std::vector<double> positions = level_positions(v, var);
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
  out += ",\"low\":" + numbers(s.low) + ",\"high\":" + numbers(s.high);
  return out + "}";
}

// The page's label of a time: its calendar date and time, or the stamp as the file holds it
// when it names no day.
std::string page_stamp(const k4gstruct &v, int time) {
  const std::string iso = iso_stamp(v, time);
  return iso.empty() ? step_stamp(v, time) : iso;
}

std::string data_js(const k4gstruct &v, const std::vector<variable_summary> &vars,
                    const page_settings &settings, int bytes) {
  const int times = std::clamp(v.NumTimes, 0, K4G_MAX_TIMES);
  std::string out = "k4gMeta({\"title\":" + json_string(settings.title) +
                    ",\"rows\":" + std::to_string(v.Nr) + ",\"columns\":" + std::to_string(v.Nc) +
                    ",\"bytes\":" + std::to_string(bytes) + ",\"degrees\":";
  if (degrees_known(v)) {
    // Appended piece by piece: GCC's -Wrestrict at -O3 takes "[" + a temporary string for an
    // overlapping copy.
    for (int k = 0; k < 4; ++k) out.append(k == 0 ? "[" : ",").append(json_number(v.ProjArgs[k]));
    out += ']';
  } else {
    out += "null";
  }
  out += ",\"vertical\":" + json_string(vertical_axis_name(v)) + ",\"times\":[";
  for (int t = 0; t < times; ++t) out.append(t ? "," : "").append(json_string(page_stamp(v, t)));
  out += "],\"maps\":{";
  bool first = true;
  for (colormap m : {colormap::viridis, colormap::magma, colormap::coolwarm}) {
    out += (first ? "\"" : ",\"") + std::string(colormap_name(m)) + "\":" + colour_table(m);
    first = false;
  }
  out += "},\"vars\":[\n";
  for (size_t i = 0; i < vars.size(); ++i) {
    out += (i ? ",\n" : "") + variable_json(v, vars[i], settings);
  }
  return out + "\n]});\n";
}

std::string index_html(const page_settings &settings) {
  const std::string title = html_escape(settings.title);
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
         "</title>\n<link rel=\"stylesheet\" href=\"viewer.css\">\n</head>\n<body>\n<h1>" + title +
         "</h1>\n"
         "<div id=\"controls\">\n"
         "<label>Variable <select id=\"var\"></select></label>\n"
         "<label>Level <input type=\"range\" id=\"level\" min=\"1\" max=\"1\" value=\"1\"> "
         "<span id=\"level-text\"></span></label>\n"
         "<label>Time <input type=\"range\" id=\"time\" min=\"1\" max=\"1\" value=\"1\"> "
         "<span id=\"time-text\"></span></label>\n"
         "<button id=\"play\" type=\"button\">Play</button>\n"
         "<label><input type=\"checkbox\" id=\"per-level\"> Range per level</label>\n"
         "<label>Section along <select id=\"along\"><option value=\"row\">a row</option>"
         "<option value=\"column\">a column</option></select></label>\n"
         "<label><input type=\"checkbox\" id=\"show-3d\"> 3-D view</label>\n"
         "</div>\n"
         "<div id=\"hint\">Arrow keys: left and right step in time, up and down in level; space "
         "plays. Click the map for a cross-section.</div>\n"
         "<div id=\"status\" role=\"status\"></div>\n"
         "<div id=\"view\">\n"
         "<div id=\"panels\">\n"
         "<canvas id=\"map\"></canvas>\n"
         "<div id=\"readout\" aria-live=\"polite\"></div>\n"
         "<canvas id=\"section\"></canvas>\n"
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
         "<canvas id=\"gl\" width=\"720\" height=\"540\"></canvas>\n"
         "<div id=\"three-readout\"></div>\n"
         "</div>\n"
         "</div>\n"
         "<details id=\"about\"><summary>Dataset listing</summary>\n<pre id=\"listing\">" +
         html_escape(settings.listing) +
         "</pre></details>\n"
         "<script src=\"viewer.js\" charset=\"utf-8\"></script>\n"
         "<script src=\"data.js\" charset=\"utf-8\"></script>\n"
         "</body>\n</html>\n";
}

}  // namespace

std::string page_data_name(int var, int time) {
  char name[48];
  std::snprintf(name, sizeof name, "v%03d_t%03d.js", var + 1, time + 1);
  return name;
}

namespace {

// "grid N of TOTAL" on standard error as the grids are written, when it is a terminal.
struct page_progress {
  const page_settings &settings;
  int total = 0;
  int done = 0;
  void report() const {
    if (!settings.progress) return;
    std::fprintf(stderr, "\rk4gplot: %s: grid %d of %d (%d%%)", settings.dir.c_str(), done, total,
                 total > 0 ? 100 * done / total : 100);
    std::fflush(stderr);
  }
};

// What one grid after another is read, packed and written with.
struct grid_buffers {
  std::vector<float> values;
  packed_grid grid;
  script_buffer script;
};

// Publishes the script of each time of s.var (the index-th variable drawn) and gathers each
// level's range over the times into s; the reason it failed, or an empty text.
std::string write_variable(k4gstruct &v, const page_settings &settings, size_t index, int bytes,
                           variable_summary &s, page_progress &progress, grid_buffers &b) {
  const packed_grid &g = b.grid;
  for (int t = 0; t < std::clamp(v.NumTimes, 0, K4G_MAX_TIMES); ++t) {
    if (!pack_grid(v, t, s.var, bytes, b.values, b.grid)) {
      if (settings.progress) std::fputc('\n', stderr);
      std::fflush(stdout);
      return "cannot read the grid of step " + std::to_string(t + 1) + ", variable " +
             std::to_string(s.var + 1);
    }
    data_script(static_cast<int>(index), t, g, bytes, v.Nr, v.Nc, v.Nl[s.var], b.script);
    const std::string error = publish(settings.dir, page_data_name(s.var, t), b.script.text());
    if (!error.empty()) {
      if (settings.progress) std::fputc('\n', stderr);
      return error;
    }
    // Each level's range over the times so far (fmin and fmax pass over NaN).
    s.low.resize(g.low.size(), NAN);
    s.high.resize(g.high.size(), NAN);
    for (size_t l = 0; l < g.low.size(); ++l) {
      s.low[l] = std::fmin(s.low[l], g.low[l]);
      s.high[l] = std::fmax(s.high[l], g.high[l]);
    }
    ++progress.done;
    progress.report();
  }
  return {};
}

}  // namespace

std::string write_page(k4gstruct &v, const page_settings &settings) {
  // Codes no finer than the file's own: a grid stored in one byte gains nothing from two.
  const int bytes = (v.CompressMode == 1 || v.CompressMode == 2)
                        ? std::min(settings.bytes, v.CompressMode)
                        : settings.bytes;
  const int times = std::clamp(v.NumTimes, 0, K4G_MAX_TIMES);
  page_progress progress{settings, static_cast<int>(settings.vars.size()) * times};
  std::vector<variable_summary> summaries;
  grid_buffers buffers;
  progress.report();
  for (size_t i = 0; i < settings.vars.size(); ++i) {
    variable_summary s;
    s.var = settings.vars[i];
    const std::string error = write_variable(v, settings, i, bytes, s, progress, buffers);
    if (!error.empty()) return error;
    summaries.push_back(std::move(s));
  }
  if (settings.progress) std::fputc('\n', stderr);
  const std::string_view viewer_script(reinterpret_cast<const char *>(page_viewer_js),
                                       page_viewer_js_size);
  const std::string_view style(reinterpret_cast<const char *>(page_viewer_css),
                               page_viewer_css_size);
  for (const auto &[name, content] :
       {std::pair<const char *, std::string>{"viewer.js", viewer_script},
        {"viewer.css", std::string(style)},
        {"data.js", data_js(v, summaries, settings, bytes)},
        {"index.html", index_html(settings)}}) {
    const std::string error = publish(settings.dir, name, content);
    if (!error.empty()) return error;
  }
  return {};
}

}  // namespace k4g_tools

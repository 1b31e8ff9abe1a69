// k4gplot: quick-look PNG images of a dataset's grids (horizontal slices and vertical
// cross-sections), and a browsable page of them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "k4g/k4g.h"
#include "tools/colormap.hpp"
#include "tools/dataset.hpp"
#include "tools/options.hpp"
#include "tools/page/follow.hpp"
#include "tools/page/page.hpp"
#include "tools/page/run.hpp"
#include "tools/plot.hpp"
#include "tools/program.hpp"

namespace {

using namespace k4g_tools;

// The same text opens the help that print_help prints, and it is handed to run_program with
// print_help, parse and plot.
const char usage_text[] =
    "usage: k4gplot FILE --var NAME [--time T] [--level L | --row R | --column C]\n"
    "               [--cmap MAP] [--range MIN MAX] [--all-levels] [--all-times] -o OUT.png\n"
    "       k4gplot FILE... --html DIR [--var NAME]... [--cmap MAP] [--range MIN MAX]\n"
    "               [--range NAME=MIN:MAX]... [--bytes 1|2] [--follow]\n";

void print_help() {
  std::fputs(usage_text, stdout);
  // The one %s is filled with colormap_names(), so the list of maps in the help always matches the
  // colour map table.
  std::printf(
      "Draws a grid of a dataset file (.k4g or older nimpak) as a PNG image: a horizontal slice\n"
      "at a level, north at the top, or a vertical cross-section along a row or a column.\n"
      "\n"
      "  --var NAME      the variable to draw\n"
      "  --time T        time step, from 1 (default 1)\n"
      "  --level L       level, from 1 at the grid's lowest (default 1)\n"
      "  --row R         cross-section along row R (from 1 at the northern edge)\n"
      "  --column C      cross-section along column C (from 1 at the western edge)\n"
      "  --cmap MAP      colour map: %s (default viridis; coolwarm, centred on\n"
      "                  zero, for values that change sign)\n"
      "  --range MIN MAX values drawn from MIN to MAX, others clamped (default: the slice's own;\n"
      "                  on the page, each variable's over all its levels and times)\n"
      "  --all-levels    one image per level: OUT_lNNN.png\n"
      "  --all-times     one image per time step: OUT_tNNN.png (both: OUT_tNNN_lNNN.png)\n"
      "  -o OUT.png      the image to write (a name ending in .png, in a folder that exists)\n"
      "  --html DIR      write DIR/index.html, a page that draws every level and time of the\n"
      "                  variables given (all when none is) from their values: slices and\n"
      "                  cross-sections, the value under the cursor, animation over time and a\n"
      "                  3-D view; the folder needs nothing else (no server, no network) and\n"
      "                  can be opened from disk anywhere. Several files of one grid are joined\n"
      "                  along time, in time order; on a folder that holds the page of an\n"
      "                  earlier part of the run, only the times it lacks are added, and a page\n"
      "                  open in a browser shows them within seconds\n"
      "  --follow        with --html, keep adding each new file of the run (a file with the\n"
      "                  first one's extension in its folder) as it appears, until interrupted\n"
      "  --range NAME=MIN:MAX\n"
      "                  with --html, the range of one variable (one option per variable);\n"
      "                  by default each variable's range covers all its levels and times\n"
      "  --bytes N       with --html, bytes per grid point in the page's data: 1 (a step of\n"
      "                  1/254 of the largest range of a level) or 2 (1/65534; default)\n"
      "  --version       print the version and exit\n"
      "  -h, --help      print this help and exit\n"
      "\n"
      "Missing values are grey. Axes are in degrees for a cylindrical equidistant projection and\n"
      "in grid numbers otherwise; the vertical axis of a cross-section follows the vertical\n"
      "coordinate system (km or mb).\n"
      "\n"
      "Exit status: 0 when every image was written, 1 when the file or an image failed (no\n"
      "partial image is left), 2 on bad arguments.\n",
      colormap_names());
}

// Filled word by word by parse and take_value, checked as a whole by consistent, then read by plot
// and plotter. Positions keep 0 for "not given", and later code turns them into 0-based indices
// with std::max(x, 1) - 1.
struct options {
  const char *file = nullptr;
  std::vector<const char *> more_files;  // with --html, the rest of the run
  std::vector<std::string> vars;
  int time = 0, level = 0, row = 0, column = 0;  // from 1; 0 when not given
  // Left empty when --cmap is absent. The page then picks coolwarm for a range that spans zero,
  // and viridis otherwise.
  std::optional<colormap> map;
  // Set together by take_range from the two-word --range. Parsing stops if either number fails, so
  // consistent may read *high whenever low is set.
  std::optional<double> low, high;
  std::vector<named_range> ranges;  // --range NAME=MIN:MAX
  int bytes = 0;                    // --bytes; 0 when not given
  bool all_levels = false, all_times = false, follow = false;
  // Exactly one of output (-o) and html (--html) must be non-empty; consistent enforces this.
  std::string output, html;
};

// Accepts a word only if strtod reads all of it as a finite number. "1e3" gives 1000, while "",
// "3x", "inf", "nan" or a value out of double range (errno set) give nothing.
std::optional<double> real_number(const char *text) {
  char *end = nullptr;
  // strtod sets errno only on a range error, so a stale errno from earlier code would otherwise
  // reject a good number.
  errno = 0;
  const double x = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(x)) return std::nullopt;
  return x;
}

// NAME=MIN:MAX, split at the last '=' (a name may hold one) and the first ':' after it.
std::optional<named_range> parse_named_range(const std::string &text) {
  // If the text has no '=', eq is npos and find from npos also gives npos, so the text is
  // rejected. Example: "a=b=-1:2" gives the name "a=b", low -1 and high 2.
  const size_t eq = text.rfind('=');
  const size_t colon = text.find(':', eq);
  // eq == 0 means an empty name.
  if (eq == 0 || colon == std::string::npos) return std::nullopt;
  const std::optional<double> lo = real_number(text.substr(eq + 1, colon - eq - 1).c_str());
  const std::optional<double> hi = real_number(text.substr(colon + 1).c_str());
  // MIN must be strictly below MAX, so an equal pair is rejected too.
  if (!lo || !hi || !(*lo < *hi)) return std::nullopt;
  return named_range{text.substr(0, eq), *lo, *hi};
}

// Always returns false, so callers can write "return bad(...)". The format must hold exactly one
// %s, which is why messages with no argument end in "%s" and pass "".
bool bad(const char *format, const char *arg) {
  std::fprintf(stderr, "k4gplot: ");
  std::fprintf(stderr, format, arg);
  std::fputc('\n', stderr);
  return false;
}

// Checks what only the options together can tell.
bool consistent(const options &opt) {
  // The order of these checks decides which message a user sees first when several things are
  // wrong.
  if (opt.file == nullptr) return bad("no file given%s", "");
  const int slices = (opt.level > 0) + (opt.row > 0) + (opt.column > 0);
  if (slices > 1) return bad("--level, --row and --column exclude each other%s", "");
  // low is only ever set together with high, so *opt.high is valid here.
  if (opt.low && *opt.low >= *opt.high) return bad("--range needs MIN below MAX%s", "");
  if (opt.html.empty() && !opt.more_files.empty()) {
    return bad("only one file at a time: '%s'", opt.more_files.front());
  }
  if (opt.html.empty() && opt.follow) return bad("--follow belongs to --html%s", "");
  if (opt.html.empty() && (!opt.ranges.empty() || opt.bytes > 0)) {
    return bad("--range NAME=MIN:MAX and --bytes belong to --html%s", "");
  }
  // This branch returns early, so the checks on -o, its extension and the count of --var apply to
  // images only. A page accepts zero or many --var.
  if (!opt.html.empty()) {
    if (!opt.output.empty()) return bad("--html and -o exclude each other%s", "");
    if (slices > 0 || opt.time > 0 || opt.all_levels || opt.all_times) {
      return bad(
          "--html draws every level and time: no --level, --row, --column, --time, "
          "--all-levels or --all-times%s",
          "");
    }
    return true;
  }
  if (opt.output.empty()) return bad("no output given (-o OUT.png or --html DIR)%s", "");
  // The comparison is case-sensitive: "OUT.PNG" is refused. A bare ".png" has no extension and is
  // refused as well.
  if (std::filesystem::path(opt.output).extension() != ".png") {
    return bad("the image is written as PNG: give -o a name ending in .png, not '%s'",
               opt.output.c_str());
  }
  if (opt.vars.size() != 1) return bad("give one variable to draw with --var%s", "");
  if (opt.all_levels && (slices > 0)) {
    return bad("--all-levels draws horizontal slices: no --level, --row or --column%s", "");
  }
  if (opt.all_times && opt.time > 0) return bad("--all-times and --time exclude each other%s", "");
  return true;
}

// The options' codes, beyond every character a short option can have.
namespace code {
// Codes start at 256 so they never equal a short option character such as 'o' or 'h', which parse
// and take_value compare with the same w.code.
enum : int {
  var = 256,
  time,
  level,
  row,
  column,
  cmap,
  range,
  html,
  bytes,
  all_levels,
  all_times,
  follow
};
// help and version are handled in parse before take_value. take_value sends any code it has no
// case for to take_position, so a new option with a value needs its own case there.
enum : int { help = 300, version };
}  // namespace code

// The all-null last entry ends the table for getopt_long. option_reader also walks the table up to
// that entry to refuse abbreviated names.
const ::option long_options[] = {{"var", required_argument, nullptr, code::var},
                                 {"time", required_argument, nullptr, code::time},
                                 {"level", required_argument, nullptr, code::level},
                                 {"row", required_argument, nullptr, code::row},
                                 {"column", required_argument, nullptr, code::column},
                                 {"cmap", required_argument, nullptr, code::cmap},
                                 {"range", required_argument, nullptr, code::range},
                                 {"html", required_argument, nullptr, code::html},
                                 {"bytes", required_argument, nullptr, code::bytes},
                                 {"all-levels", no_argument, nullptr, code::all_levels},
                                 {"all-times", no_argument, nullptr, code::all_times},
                                 {"follow", no_argument, nullptr, code::follow},
                                 {"help", no_argument, nullptr, code::help},
                                 {"version", no_argument, nullptr, code::version},
                                 {nullptr, 0, nullptr, 0}};

// --range takes NAME=MIN:MAX in one word, or MIN and MAX in two (max the second).
bool take_range(const char *value, const char *max, options &opt) {
  if (max == nullptr) {
    const std::optional<named_range> r = parse_named_range(value);
    if (!r) {
      std::fprintf(stderr, "k4gplot: --range needs NAME=MIN:MAX with MIN below MAX: '%s'\n", value);
      return false;
    }
    opt.ranges.push_back(*r);
    return true;
  }
  // Both fields are assigned even when one fails; parse then stops at the false return.
  opt.low = real_number(value);
  opt.high = real_number(max);
  if (!opt.low || !opt.high) {
    std::fprintf(stderr, "k4gplot: --range needs two numbers: '%s' '%s'\n", value, max);
    return false;
  }
  return true;
}

// A whole number from 1 for --time, --level, --row or --column.
bool take_position(const option_reader::word &w, options &opt) {
  // Reached from take_value's default case. The conditional chain below assigns to the field
  // matching w.code, and any other code falls through to column.
  const std::optional<int> n = positive_number(w.value);
  if (!n) {
    std::fprintf(stderr, "k4gplot: %s must be a whole number from 1: '%s'\n", w.name.c_str(),
                 w.value);
    return false;
  }
  (w.code == code::time    ? opt.time
   : w.code == code::level ? opt.level
   : w.code == code::row   ? opt.row
                           : opt.column) = *n;
  return true;
}

// Takes the value (or values) of the option w into opt; false after a message when it cannot.
bool take_value(option_reader &reader, const option_reader::word &w, options &opt) {
  // --range is a pair unless its word holds '='. "--range 0 10" reads "0", then takes "10" as max.
  // "--range T=0:10" stays one value. "--range -5 5" also works, because getopt_long takes the
  // next word as the value even when it starts with '-'.
  const bool pair = w.code == code::range && (w.missing || std::strchr(w.value, '=') == nullptr);
  // take_value consumes the next command-line word, which the reader then skips. It is only called
  // when the first value is present.
  const char *max = pair && !w.missing ? reader.take_value() : nullptr;
  if (w.missing || (pair && max == nullptr)) {
    return bad(pair ? "%s needs two values" : "%s needs a value", w.name.c_str());
  }
  switch (w.code) {
    case code::var:
      // An empty variable name is refused; lookup and the page would get nothing usable from it.
      if (*w.value == '\0') return bad("--var needs a variable name%s", "");
      opt.vars.emplace_back(w.value);
      return true;
    case code::cmap:
      // An unknown name leaves map empty, and has_value() below then reports the failure.
      opt.map = colormap_named(w.value);
      if (!opt.map) {
        std::fprintf(stderr, "k4gplot: unknown colour map '%s' (known: %s)\n", w.value,
                     colormap_names());
      }
      return opt.map.has_value();
    case code::range:
      return take_range(w.value, max, opt);
    case code::bytes:
      if (std::strcmp(w.value, "1") != 0 && std::strcmp(w.value, "2") != 0) {
        return bad("--bytes must be 1 or 2: '%s'", w.value);
      }
      // The check above guarantees a single digit, so subtracting '0' gives 1 or 2.
      opt.bytes = w.value[0] - '0';
      return true;
    // 'o' is the code getopt_long gives the short option from "ho:".
    case 'o':
    case code::html:
      (w.code == 'o' ? opt.output : opt.html) = w.value;
      // With an empty name the || calls bad, which prints and returns false; otherwise true is
      // returned.
      return *w.value != '\0' || bad("%s needs a name", w.name.c_str());
    default:
      return take_position(w, opt);
  }
}

// Returns at the first bad word, help or version, so later words are never read. consistent runs
// only after every word has been taken.
parse_result parse(int argc, char **argv, options &opt) {
  option_reader reader(argc, argv, "ho:", long_options);
  for (option_reader::word w = reader.next(); w.code != option_reader::end; w = reader.next()) {
    // The first file goes to opt.file and every later one to more_files; consistent refuses
    // more_files without --html.
    if (w.code == option_reader::file) {
      (opt.file == nullptr ? opt.file : opt.more_files.emplace_back()) = w.value;
    } else if (w.code == option_reader::unknown) {
      bad("unknown option '%s'", w.text);
      return parse_result::bad;
    } else if (w.code == 'h' || w.code == code::help) {
      return parse_result::help;
    } else if (w.code == code::version) {
      return parse_result::version;
    } else if (w.code == code::all_levels || w.code == code::all_times) {
      (w.code == code::all_levels ? opt.all_levels : opt.all_times) = true;
    } else if (w.code == code::follow) {
      opt.follow = true;
    } else if (!take_value(reader, w, opt)) {
      return parse_result::bad;
    }
  }
  return consistent(opt) ? parse_result::run : parse_result::bad;
}

// OUT.png with _tNNN and _lNNN before its extension, for the images of --all-times/-levels.
std::string numbered_name(const std::string &output, bool time_part, int time, bool level_part,
                          int level) {
  // time and level are 0-based and printed plus one, with at least three digits. Example:
  // "out.png", t=0 and l=4 give "out_t001_l005.png". A name without ".png" gets it appended: "out"
  // gives "out_t001.png".
  std::string suffix;
  char part[16];
  if (time_part) {
    std::snprintf(part, sizeof part, "_t%03d", time + 1);
    suffix += part;
  }
  if (level_part) {
    std::snprintf(part, sizeof part, "_l%03d", level + 1);
    suffix += part;
  }
  const std::filesystem::path p(output);
  const std::string ext = p.extension() == ".png" ? ".png" : "";
  const std::string stem = ext.empty() ? output : output.substr(0, output.size() - ext.size());
  return stem + suffix + (ext.empty() ? ".png" : ext);
}

// The program's work on an open dataset; messages name the file.
class plotter {
 public:
  // Holds references only: opt and the dataset must outlive the plotter, which they do in plot.
  plotter(const options &opt, k4gstruct &v) : opt_(opt), v_(v) {}

  // Looks up the variable, fixes the slice with place, checks the time, then reads each time's
  // grid once and draws every requested level from it.
  bool images() {
    const int var = variable(opt_.vars.front());
    if (var < 0) return false;
    slice_request rq = base_request(var);
    if (!place(var, rq)) return false;
    const int times = std::min(v_.NumTimes, K4G_MAX_TIMES);
    // An unset time (0) gives step index 0; --time 3 gives index 2.
    const int first_time = std::max(opt_.time, 1) - 1;
    if (first_time >= times)
      return refuse("no time step %d (the file has %d)", first_time + 1, times);
    const int last_time = opt_.all_times ? times - 1 : first_time;
    // The loop steps rq.index. For a row or column section that index is the row or column, and
    // --all-levels is only allowed without them.
    const int first_level = opt_.all_levels ? 0 : rq.index;
    const int last_level = opt_.all_levels ? v_.Nl[var] - 1 : rq.index;
    for (int t = first_time; t <= last_time; ++t) {
      rq.time = t;
      if (!read(t, var)) return false;
      for (int l = first_level; l <= last_level; ++l) {
        rq.index = l;
        const bool numbered = opt_.all_times || opt_.all_levels;
        const std::string path =
            numbered ? numbered_name(opt_.output, opt_.all_times, t, opt_.all_levels, l)
                     : opt_.output;
        // Stops at the first image that fails; images already written stay on disk.
        if (!draw(rq, path)) return false;
      }
    }
    return true;
  }

  // The page of the run (v_ its first file) in the folder; with --follow, kept growing.
  bool page(run_files &run, const std::string &listing) {
    page_settings ps;
    // The variables are checked before anything is written into the folder.
    if (!drawn_variables(ps.vars)) return false;
    ps.dir = opt_.html;
    // The file's name; for a run of several, those of its first and last times.
    const auto name = [&](size_t i) {
      return std::filesystem::path(run.files[i]).filename().string();
    };
    ps.title = std::filesystem::path(opt_.file).filename().string();
    // run.times entries index run.files through .file, so the title names the files of the first
    // and last time, for example "a.k4g to c.k4g".
    if (run.files.size() > 1 && !run.times.empty()) {
      ps.title = name(run.times.front().file) + " to " + name(run.times.back().file);
    }
    ps.listing = listing;
    ps.bytes = opt_.bytes;
    ps.map = opt_.map;
    ps.low = opt_.low;
    ps.high = opt_.high;
    ps.ranges = opt_.ranges;
    // Progress is shown only when standard error is a terminal.
    ps.progress = ::isatty(2) == 1;
    const page_result r = write_page(run, v_, ps);
    if (!r.error.empty()) {
      std::fprintf(stderr, "k4gplot: %s\n", r.error.c_str());
      return false;
    }
    // Following starts only after the first page is written, and a nonzero result from follow_run
    // counts as a failure.
    return !opt_.follow || follow_run(run, v_, ps) == 0;
  }

 private:
  // The slice's kind and place (a level, from 1 when not given) in rq; false after a message when
  // the variable or the grid has no such place.
  bool place(int var, slice_request &rq) {
    // Checked first, so a one-level variable asked for as a row or column section gets the hint to
    // use --level 1 instead.
    if ((opt_.row > 0 || opt_.column > 0) && v_.Nl[var] < 2) {
      std::fprintf(stderr,
                   "k4gplot: %s: %s has one level%s: a cross-section needs two or more; draw it "
                   "with --level 1\n",
                   opt_.file, opt_.vars.front().c_str(),
                   is_two_d_field(v_, var) ? " (a 2-D field)" : "");
      return false;
    }
    if (opt_.row > 0) {
      // The comma operator sets both fields. The range check follows, but a false return keeps rq
      // from being used.
      rq.kind = slice_kind::row, rq.index = opt_.row - 1;
      if (opt_.row > v_.Nr) return refuse("no row %d (the grid has %d)", opt_.row, v_.Nr);
    } else if (opt_.column > 0) {
      rq.kind = slice_kind::column, rq.index = opt_.column - 1;
      if (opt_.column > v_.Nc) return refuse("no column %d (the grid has %d)", opt_.column, v_.Nc);
    } else {
      // An unset level (0) gives index 0, the lowest level.
      rq.index = std::max(opt_.level, 1) - 1;
      if (rq.index >= v_.Nl[var]) {
        return refuse("no level %d (%s has %d)", rq.index + 1,
                      field_text(v_.VarName[var], sizeof v_.VarName[var]).c_str(), v_.Nl[var]);
      }
    }
    return true;
  }

  // The variables the page draws: those given, or every one with a grid to draw; false after a
  // message when one is unknown or has no grid, or when --range names one not drawn.
  bool drawn_variables(std::vector<int> &vars) {
    // Given names keep their order. Each must exist and have grid points, or the whole page is
    // refused.
    for (const std::string &name : opt_.vars) {
      const int var = variable(name);
      if (var < 0) return false;
      if (grid_points(v_, var) <= 0) {
        std::fprintf(stderr, "k4gplot: %s: '%s' has no grid to draw\n", opt_.file, name.c_str());
        return false;
      }
      vars.push_back(var);
    }
    // With no --var, every variable (up to K4G_MAX_VARIABLES) that has grid points is drawn.
    if (opt_.vars.empty()) {
      for (int var = 0; var < std::min(v_.NumVars, K4G_MAX_VARIABLES); ++var) {
        if (grid_points(v_, var) > 0) vars.push_back(var);
      }
    }
    // The two zeros fill refuse's int parameters; the format uses neither.
    if (vars.empty()) return refuse("no variables to draw", 0, 0);
    // Each named range goes through variable(), so an unknown name is reported with the file's
    // list of names.
    for (const named_range &r : opt_.ranges) {
      const int var = variable(r.name);
      if (var < 0) return false;
      if (std::find(vars.begin(), vars.end(), var) == vars.end()) {
        std::fprintf(stderr, "k4gplot: %s: --range names '%s', which is not drawn\n", opt_.file,
                     r.name.c_str());
        return false;
      }
    }
    return true;
  }

  // The format must take exactly two ints; the overload below takes an int, a text and an int.
  bool refuse(const char *format, int a, int b) {
    std::fprintf(stderr, "k4gplot: %s: ", opt_.file);
    std::fprintf(stderr, format, a, b);
    std::fputc('\n', stderr);
    return false;
  }
  bool refuse(const char *format, int a, const char *name, int b) {
    std::fprintf(stderr, "k4gplot: %s: ", opt_.file);
    std::fprintf(stderr, format, a, name, b);
    std::fputc('\n', stderr);
    return false;
  }

  // Returns a negative index after printing a message that lists the file's variables.
  int variable(const std::string &name) {
    const int var = find_variable(v_, name);
    if (var < 0) {
      std::fprintf(stderr, "k4gplot: %s: no variable '%s' (the file has %s)\n", opt_.file,
                   name.c_str(), variable_names(v_).c_str());
    }
    return var;
  }

  slice_request base_request(int var) const {
    slice_request rq;
    rq.var = var;
    rq.map = opt_.map;
    rq.low = opt_.low;
    rq.high = opt_.high;
    // Only the file's name, not its folder, labels the image.
    rq.file_label = std::filesystem::path(opt_.file).filename().string();
    return rq;
  }

  // Fills grid_ with one time of the variable, replacing the previous time. stdout is flushed
  // before the message so earlier output comes first.
  bool read(int time, int var) {
    if (read_grid(v_, time, var, grid_)) return true;
    std::fflush(stdout);
    std::fprintf(stderr, "k4gplot: %s: cannot read the grid of step %d, variable %d\n", opt_.file,
                 time + 1, var + 1);
    return false;
  }

  // write_slice_png returns an empty text on success, or the message to print.
  bool draw(const slice_request &rq, const std::string &path) {
    const std::string error = write_slice_png(v_, grid_, rq, path);
    if (error.empty()) return true;
    std::fprintf(stderr, "k4gplot: %s\n", error.c_str());
    return false;
  }

  const options &opt_;
  k4gstruct &v_;
  // Written by read and read by draw, so draw must follow a successful read.
  std::vector<float> grid_;
};

// The images or the page the options ask for: 0 when written, 1 on a failure.
int plot(const options &opt) {
  // The folder the images go into must be there before any data is read.
  if (!opt.output.empty()) {
    // A bare name such as "out.png" has an empty parent path and is not checked.
    const std::filesystem::path folder = std::filesystem::path(opt.output).parent_path();
    // The error_code overload keeps a failing status query from throwing; is_directory is then
    // false and the message is printed.
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
      std::fprintf(stderr, "k4gplot: cannot write %s: there is no folder '%s'\n",
                   opt.output.c_str(), folder.c_str());
      return 1;
    }
  }
  // Only std::bad_alloc is caught here.
  try {
    run_files run;
    std::vector<std::string> files{opt.file};
    files.insert(files.end(), opt.more_files.begin(), opt.more_files.end());
    // Images open the single file; a page joins every file, in time order, into one dataset and
    // fills run.
    const dataset v = opt.html.empty() ? open_dataset("k4gplot", opt.file) : join_files(files, run);
    if (v == nullptr) return 1;
    plotter p(opt, *v);
    // listing_text is computed from the joined dataset before the page is written.
    const bool ok = opt.html.empty() ? p.images() : p.page(run, listing_text(*v));
    return ok ? 0 : 1;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "k4gplot: %s: out of memory\n", opt.file);
    return 1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  // run_program receives the tool's name, usage text, help printer, parser and worker, and main
  // returns its result.
  return run_program<options>({"k4gplot", usage_text, print_help, parse, plot}, argc, argv);
}

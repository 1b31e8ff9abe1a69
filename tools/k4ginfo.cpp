// k4ginfo: prints the description of dataset files (current and nimpak formats) and, on request,
// statistics of their grids, whole or level by level, as a table or as CSV.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "k4g/k4g.h"
#include "tools/dataset.hpp"
#include "tools/options.hpp"
#include "tools/program.hpp"

namespace {

using namespace k4g_tools;

// The usage line is passed to run_program along with the other pieces and is also printed first by
// the help.
const char usage_line[] =
    "usage: k4ginfo [--grids | --levels] [--var NAME]... [--time T] [--level L] [--csv] FILE...\n";

void print_help() {
  std::fputs(usage_line, stdout);
  std::fputs(
      "Prints the description of each dataset file (.k4g or older nimpak).\n"
      "\n"
      "  --grids       also print, per time step and variable, the minimum, maximum and mean of\n"
      "                the grid's values after decompression (missing values left out) and the\n"
      "                number of missing values (values of 1e30 or more, and NaN)\n"
      "  --levels      the same statistics for every level of every grid\n"
      "  --var NAME    only the variable NAME (may be given more than once)\n"
      "  --time T      only time step T (counted from 1, as in the listing)\n"
      "  --level L     only level L of each grid (counted from 1 at the grid's lowest level)\n"
      "  --csv         statistics only, as comma-separated values with a heading line\n"
      "  --version     print the version and exit\n"
      "  -h, --help    print this help and exit\n"
      "  --            end of options: every later argument is a file\n"
      "\n"
      "--var and --time imply --grids; --level implies --levels.\n"
      "\n"
      "Exit status: 0 when every file was read, 1 when any could not be (a file shorter than its\n"
      "header describes included; bytes beyond it only give a warning), 2 on bad arguments.\n",
      stdout);
}

// The enumerators' order matters: parse takes std::max of them, so --levels wins over --grids
// whichever comes first.
enum class statistics { none, grids, levels };

struct options {
  statistics stats = statistics::none;
  std::vector<std::string> vars;
  int time = 0;   // from 1; 0 for every step
  int level = 0;  // from 1; 0 for every level
  bool csv = false;
  std::vector<const char *> files;
};

// The options' codes, beyond every character a short option can have.
namespace code {
enum : int { grids = 256, levels, csv, var, time, level, help, version };
}

// The all-zero entry ends the table, as getopt-style option arrays require.
const ::option long_options[] = {{"grids", no_argument, nullptr, code::grids},
                                 {"levels", no_argument, nullptr, code::levels},
                                 {"csv", no_argument, nullptr, code::csv},
                                 {"var", required_argument, nullptr, code::var},
                                 {"time", required_argument, nullptr, code::time},
                                 {"level", required_argument, nullptr, code::level},
                                 {"help", no_argument, nullptr, code::help},
                                 {"version", no_argument, nullptr, code::version},
                                 {nullptr, 0, nullptr, 0}};

// Takes one option's value into opt; false after a message when it is not one.
bool take_value(const option_reader::word &w, options &opt) {
  // Names are taken as given, and repeats are dropped later by select. Only an empty name is
  // refused here.
  if (w.code == code::var) {
    if (*w.value == '\0') {
      std::fprintf(stderr, "k4ginfo: --var needs a variable name\n");
      return false;
    }
    opt.vars.emplace_back(w.value);
    return true;
  }
  // Only --time and --level reach this point, since parse handles every other code first. For
  // example, "--time 0" is refused and "--time 3" sets time to 3. A repeated option keeps its last
  // value.
  const std::optional<int> n = positive_number(w.value);
  if (!n) {
    std::fprintf(stderr, "k4ginfo: %s must be a whole number from 1: '%s'\n", w.name.c_str(),
                 w.value);
    return false;
  }
  (w.code == code::time ? opt.time : opt.level) = *n;
  return true;
}

parse_result parse(int argc, char **argv, options &opt) {
  option_reader reader(argc, argv, "h", long_options);
  for (option_reader::word w = reader.next(); w.code != option_reader::end; w = reader.next()) {
    if (w.code == option_reader::file) {
      opt.files.push_back(w.value);
    } else if (w.code == option_reader::unknown) {
      std::fprintf(stderr, "k4ginfo: unknown option '%s'\n", w.text);
      return parse_result::bad;
    } else if (w.missing) {
      std::fprintf(stderr, "k4ginfo: %s needs a value\n", w.name.c_str());
      return parse_result::bad;
    } else if (w.code == 'h' || w.code == code::help) {
      // Help and version return at once, so arguments after them are not examined and no file is
      // needed.
      return parse_result::help;
    } else if (w.code == code::version) {
      return parse_result::version;
    } else if (w.code == code::grids || w.code == code::levels) {
      opt.stats =
          std::max(opt.stats, w.code == code::grids ? statistics::grids : statistics::levels);
    } else if (w.code == code::csv) {
      opt.csv = true;
    } else if (!take_value(w, opt)) {
      return parse_result::bad;
    }
  }
  // This check runs after the loop, so "--help" alone never reaches it.
  if (opt.files.empty()) {
    std::fprintf(stderr, "k4ginfo: no file given\n");
    return parse_result::bad;
  }
  // --level forces per-level statistics even when --grids was given. --var, --time and --csv only
  // raise none to grids, so "--csv FILE" prints per-grid CSV.
  if (opt.level > 0) {
    opt.stats = statistics::levels;
  } else if (opt.stats == statistics::none && (!opt.vars.empty() || opt.time > 0 || opt.csv)) {
    opt.stats = statistics::grids;
  }
  return parse_result::run;
}

// The grids a file's statistics cover, resolved from the options against its header.
struct selection {
  std::vector<int> times, vars;
};

// The selection, or nothing after a message for each name, step or level the file lacks.
std::optional<selection> select(const char *path, const k4gstruct &v, const options &opt) {
  bool ok = true;
  selection s;
  // A damaged step count is clamped, so a requested step is checked against the steps the record
  // can hold.
  const int times = std::clamp(v.NumTimes, 0, K4G_MAX_TIMES);
  if (opt.time > times) {
    std::fprintf(stderr, "k4ginfo: %s: no time step %d (the file has %d)\n", path, opt.time, times);
    ok = false;
  }
  for (int t = 0; t < times; ++t) {
    // Steps are stored counted from 0, so --time 2 selects t = 1.
    if (opt.time == 0 || t + 1 == opt.time) s.times.push_back(t);
  }
  const int vars = std::clamp(v.NumVars, 0, K4G_MAX_VARIABLES);
  // Every variable is used only when no --var was given. Otherwise the named variables are kept in
  // the order given, with repeats dropped.
  if (opt.vars.empty()) {
    for (int var = 0; var < vars; ++var) s.vars.push_back(var);
  }
  for (const std::string &name : opt.vars) {
    const int var = find_variable(v, name);
    // The loop keeps going after a miss, so every unknown name gets its own message.
    if (var < 0) {
      std::fprintf(stderr, "k4ginfo: %s: no variable '%s' (the file has %s)\n", path, name.c_str(),
                   variable_names(v).c_str());
      ok = false;
    } else if (std::find(s.vars.begin(), s.vars.end(), var) == s.vars.end()) {
      s.vars.push_back(var);
    }
  }
  // Levels are filtered only when every name was found, so a bad name does not also produce a
  // level message.
  if (ok && opt.level > 0) {
    // Variables with fewer levels are left out; the level must exist in at least one.
    std::erase_if(s.vars, [&](int var) { return v.Nl[var] < opt.level; });
    if (s.vars.empty()) {
      std::fprintf(stderr, "k4ginfo: %s: no level %d in the %s\n", path, opt.level,
                   opt.vars.empty() ? "file" : "variables chosen");
      ok = false;
    }
  }
  if (!ok) return std::nullopt;
  return s;
}

// One row of statistics: a whole grid (level 0) or one level of it (from 1).
struct stats_row {
  int time, var, level;
  value_summary s;
};

// Holds a reference to the record, so it must not outlive it. Its heading's column widths match
// those of row and unread.
class table_printer {
 public:
  table_printer(const k4gstruct &v, statistics stats) : v_(v), stats_(stats) {}

  void heading() const {
    if (stats_ == statistics::grids) {
      std::printf("\nGrids (values after decompression, missing values left out):\n");
      std::printf("%4s  %3s  %-10s %13s %13s %13s %9s\n", "Step", "Var", "Name", "Minimum",
                  "Maximum", "Mean", "Missing");
      return;
    }
    std::printf("\nLevels (values after decompression, missing values left out):\n");
    std::printf("%4s  %3s  %-10s %5s %12s %13s %13s %13s %9s\n", "Step", "Var", "Name", "Level",
                height_heading(), "Minimum", "Maximum", "Mean", "Missing");
  }

  void row(const stats_row &r) const {
    std::printf("%4d  %3d  %-10s ", r.time + 1, r.var + 1, name(r.var).c_str());
    if (r.level > 0) {
      std::printf("%5d ", r.level);
      // r.level counts from 1, while height_of_level counts from 0 above the variable's lowest
      // level.
      const std::optional<level_height> h = height_of_level(v_, r.var, r.level - 1);
      if (h) {
        std::printf("%12.3f ", h->value);
      } else {
        std::printf("%12s ", "-");
      }
    }
    // With no valid values, dashes replace the statistics, but the missing count is still printed.
    if (r.s.valid == 0) {
      std::printf("%13s %13s %13s", "-", "-", "-");
    } else {
      std::printf("%13.6g %13.6g %13.6g", r.s.min, r.s.max, r.s.mean());
    }
    std::printf(" %9ld\n", r.s.missing);
  }

  void unread(int time, int var) const {
    // A grid that cannot be read still gets a row, so the table keeps one line per step and
    // variable.
    std::printf("%4d  %3d  %-10s (not read)\n", time + 1, var + 1, name(var).c_str());
  }

 private:
  std::string name(int var) const { return field_text(v_.VarName[var], sizeof v_.VarName[var]); }

  const char *height_heading() const {
    switch (v_.VerticalSystem) {
      case K4G_VERT_EQUAL_KM:
      case K4G_VERT_UNEQUAL_KM:
        return "Height(km)";
      case K4G_VERT_UNEQUAL_MB:
        return "Pressure(mb)";
      default:
        return "Height";
    }
  }

  const k4gstruct &v_;
  statistics stats_;
};

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view text) {
  // Text without special characters is returned unchanged. Each quote is doubled inside the
  // quotes, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The 16 columns must stay in the same order as the fields written by csv_printer::row.
const char csv_heading[] =
    "file,step,date,time,datetime,var,name,units,level,height,height_unit,points,missing,minimum,"
    "maximum,mean\n";

class csv_printer {
 public:
  // The path is quoted once here because it starts every row.
  csv_printer(const char *path, const k4gstruct &v) : path_(csv_field(path)), v_(v) {}

  void row(const stats_row &r) const {
    // r.time comes from select's clamped range, so it stays within the stamp arrays.
    const int hhmmss = v_.TimeStamp[r.time];
    std::printf("%s,%d,%05d,%d:%02d:%02d,%s,%d,%s,%s,", path_.c_str(), r.time + 1,
                v_.DateStamp[r.time], hhmmss / 10000, (hhmmss / 100) % 100, hhmmss % 100,
                iso_stamp(v_, r.time).c_str(), r.var + 1,
                csv_field(field_text(v_.VarName[r.var], sizeof v_.VarName[r.var])).c_str(),
                csv_field(field_text(v_.Units[r.var], sizeof v_.Units[r.var])).c_str());
    if (r.level > 0) {
      std::printf("%d,", r.level);
      const std::optional<level_height> h = height_of_level(v_, r.var, r.level - 1);
      if (h) {
        std::printf("%.9g,%s,", h->value, h->unit);
      } else {
        std::printf(",,");
      }
    } else {
      // Whole-grid rows leave the level, height and height unit columns empty.
      std::printf(",,,");
    }
    // The points column counts every value read: valid plus missing.
    std::printf("%ld,%ld,", r.s.valid + r.s.missing, r.s.missing);
    if (r.s.valid == 0) {
      // With no valid values, the minimum, maximum and mean columns stay empty.
      std::printf(",,\n");
    } else {
      std::printf("%.9g,%.9g,%.9g\n", r.s.min, r.s.max, r.s.mean());
    }
  }

 private:
  std::string path_;
  const k4gstruct &v_;
};

// Statistics of the selected grids; false when a grid could not be read.
bool print_statistics(const char *path, k4gstruct &v, const options &opt, const selection &sel) {
  // Both printers are built, but opt.csv decides which one is used.
  const table_printer table(v, opt.stats);
  const csv_printer csv(path, v);
  if (!opt.csv) table.heading();
  bool ok = true;
  // The vector is reused for every grid, and read_grid resizes it each time.
  std::vector<float> values;
  for (int t : sel.times) {
    for (int var : sel.vars) {
      if (!read_grid(v, t, var, values)) {
        if (!opt.csv) table.unread(t, var);
        // stdout is flushed before the message so the unread row comes first. The loop continues,
        // so the remaining grids are still reported.
        std::fflush(stdout);
        std::fprintf(stderr, "k4ginfo: %s: cannot read the grid of step %d, variable %d\n", path,
                     t + 1, var + 1);
        ok = false;
        continue;
      }
      std::vector<stats_row> rows;
      if (opt.stats == statistics::grids) {
        rows.push_back({t, var, 0, summarize(values, 0, values.size())});
      } else {
        // Each level is a block of Nr × Nc values, so level L starts at (L − 1) × points. For
        // example, Nr 10, Nc 20 and level 3 cover values 400 to 599.
        const size_t points = static_cast<size_t>(v.Nr) * static_cast<size_t>(v.Nc);
        for (int level = 1; level <= v.Nl[var]; ++level) {
          // select has already dropped variables that lack the requested level.
          if (opt.level > 0 && level != opt.level) continue;
          rows.push_back(
              {t, var, level, summarize(values, points * static_cast<size_t>(level - 1), points)});
        }
      }
      for (const stats_row &r : rows) opt.csv ? csv.row(r) : table.row(r);
    }
  }
  return ok;
}

// The file's size against its header: false for a short file (its last grids are missing), a
// warning for bytes behind the last grid.
bool report_size(const char *path, const k4gstruct &v) {
  const size_check size = check_size(v);
  std::fflush(stdout);
  // A short file is a failure. For example, 13000 bytes against 13024 expected is reported as
  // truncated. An actual size of -1 from a failed fstat also lands here.
  if (size.actual < size.expected) {
    std::fprintf(stderr,
                 "k4ginfo: %s: file is truncated: %lld bytes, its header describes %lld (grids "
                 "from byte %d, %d x %d bytes)\n",
                 path, size.actual, size.expected, v.FirstGridPos, v.NumTimes, v.SumGridSizes);
    return false;
  }
  // Extra bytes only give a warning and the file still counts as read.
  if (size.actual > size.expected) {
    std::fprintf(stderr,
                 "k4ginfo: %s: warning: %lld bytes after the last grid (the header describes "
                 "%lld bytes)\n",
                 path, size.actual - size.expected, size.expected);
  }
  return true;
}

// Lists one file; false (after a message on standard error) when it could not all be read.
bool show_file(const char *path, const options &opt) {
  const dataset v = open_dataset("k4ginfo", path);
  if (v == nullptr) return false;
  // In CSV mode the listing is left out, so standard output holds only CSV.
  if (!opt.csv) std::fputs(listing_text(*v).c_str(), stdout);
  // The size is checked even when no statistics are asked for.
  bool ok = report_size(path, *v);
  if (opt.stats != statistics::none) {
    const std::optional<selection> sel = select(path, *v, opt);
    try {
      // A failed selection gives false without printing statistics. Statistics are printed even
      // when the size check failed, because ok is tested last.
      ok = sel && print_statistics(path, *v, opt, *sel) && ok;
    } catch (const std::bad_alloc &) {
      std::fflush(stdout);
      std::fprintf(stderr, "k4ginfo: %s: out of memory\n", path);
      ok = false;
    }
  }
  // Flushing here keeps this file's output ahead of any later file's messages on standard error.
  std::fflush(stdout);
  return ok;
}

// 0 when every file was read, 1 when any could not be.
int show_files(const options &opt) {
  bool all_read = true;
  // The "==> FILE <==" headers appear only in table mode with more than one file.
  const bool several = opt.files.size() > 1 && !opt.csv;
  // The CSV heading is printed once, before all the files' rows.
  if (opt.csv) std::fputs(csv_heading, stdout);
  for (size_t i = 0; i < opt.files.size(); ++i) {
    // A blank line separates each header from the previous file's output, except before the first
    // header.
    if (several) std::printf("%s==> %s <==\n", i == 0 ? "" : "\n", opt.files[i]);
    // show_file is called before the && so every file is shown even after an earlier failure.
    all_read = show_file(opt.files[i], opt) && all_read;
  }
  return all_read ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  return run_program<options>({"k4ginfo", usage_line, print_help, parse, show_files}, argc, argv);
}

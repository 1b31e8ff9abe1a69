// k4ginfo: prints the description of dataset files (current and nimpak formats) and, with
// --grids, a summary of every grid's values.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "k4g/k4g.h"

namespace {

const char usage_line[] = "usage: k4ginfo [--grids] FILE...\n";

void print_help() {
  std::fputs(usage_line, stdout);
  std::fputs(
      "Prints the description of each dataset file (.k4g or older nimpak).\n"
      "\n"
      "  --grids   also print, per time step and variable, the minimum, maximum and mean of\n"
      "            the grid's values after decompression (missing values left out) and the\n"
      "            number of missing values\n"
      "  --help    print this help and exit\n"
      "  --        end of options: every later argument is a file\n"
      "\n"
      "Exit status: 0 when every file was read, 1 when any could not be, 2 on bad arguments.\n",
      stdout);
}

struct options {
  bool grids = false;
  std::vector<const char *> files;
};

enum class parse_result { run, help, bad };

parse_result parse(int argc, char **argv, options &opt) {
  bool more_options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!more_options || arg.size() < 2 || arg[0] != '-') {
      opt.files.push_back(argv[i]);
    } else if (arg == "--") {
      more_options = false;
    } else if (arg == "--help") {
      return parse_result::help;
    } else if (arg == "--grids") {
      opt.grids = true;
    } else {
      std::fprintf(stderr, "k4ginfo: unknown option '%s'\n", argv[i]);
      return parse_result::bad;
    }
  }
  if (opt.files.empty()) {
    std::fprintf(stderr, "k4ginfo: no file given\n");
    return parse_result::bad;
  }
  return parse_result::run;
}

struct grid_summary {
  double min = 0, max = 0, sum = 0;
  long valid = 0, missing = 0;
};

grid_summary summarize(const std::vector<float> &values) {
  grid_summary s;
  for (float x : values) {
    const double d = x;
    if (d >= K4G_MISSING_THRESHOLD) {
      ++s.missing;
      continue;
    }
    s.min = s.valid == 0 ? d : std::min(s.min, d);
    s.max = s.valid == 0 ? d : std::max(s.max, d);
    s.sum += d;
    ++s.valid;
  }
  return s;
}

void print_grid_heading() {
  std::printf("\nGrids (values after decompression, missing values left out):\n");
  std::printf("%4s  %3s  %-10s %13s %13s %13s %9s\n", "Step", "Var", "Name", "Minimum", "Maximum",
              "Mean", "Missing");
}

void print_grid_row(int time, int var, const char *name, const grid_summary &s) {
  std::printf("%4d  %3d  %-10.10s ", time + 1, var + 1, name);
  if (s.valid == 0) {
    std::printf("%13s %13s %13s", "-", "-", "-");
  } else {
    std::printf("%13.6g %13.6g %13.6g", s.min, s.max, s.sum / static_cast<double>(s.valid));
  }
  std::printf(" %9ld\n", s.missing);
}

// Number of values of one grid of var, or -1 when the record describes no grid that can be read.
long grid_points(const k4gstruct *v, int var) {
  const int nl = v->Nl[var];
  if (v->Nr < 1 || v->Nc < 1 || nl < 0 || nl > K4G_MAX_LEVELS) return -1;
  const long long n = static_cast<long long>(v->Nr) * v->Nc * nl;
  return n > INT_MAX ? -1 : static_cast<long>(n);
}

bool print_grids(const char *path, k4gstruct *v) {
  bool ok = true;
  print_grid_heading();
  const int times = std::clamp(v->NumTimes, 0, K4G_MAX_TIMES);
  const int vars = std::clamp(v->NumVars, 0, K4G_MAX_VARIABLES);
  for (int t = 0; t < times; ++t) {
    for (int var = 0; var < vars; ++var) {
      const long n = grid_points(v, var);
      std::vector<float> values;
      if (n >= 0) {
        values.resize(static_cast<size_t>(n));
      }
      if (n < 0 || k4gReadGrid(v, t, var, values.data()) != 1) {
        std::printf("%4d  %3d  %-10.10s (not read)\n", t + 1, var + 1, v->VarName[var]);
        std::fprintf(stderr, "k4ginfo: %s: cannot read the grid of step %d, variable %d\n", path,
                     t + 1, var + 1);
        ok = false;
        continue;
      }
      print_grid_row(t, var, v->VarName[var], summarize(values));
    }
  }
  return ok;
}

// Lists one file; false (after a message on standard error) when it could not all be read.
bool show_file(const char *path, bool grids) {
  // The library reports an unopenable file without a reason; find the reason here.
  const int probe = ::open(path, O_RDONLY);
  if (probe < 0) {
    std::fprintf(stderr, "k4ginfo: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  ::close(probe);
  k4gstruct *v = k4gNewStruct();
  if (v == nullptr) {
    std::fprintf(stderr, "k4ginfo: %s: out of memory\n", path);
    return false;
  }
  // With a record of its own the tool can close the descriptor that a failed open leaves in it.
  if (k4gOpenFile(path, v) != v) {
    if (v->FileDesc >= 0) ::close(v->FileDesc);
    k4gFreeStruct(v);
    std::fflush(stdout);
    std::fprintf(stderr, "k4ginfo: %s: not a readable dataset file\n", path);
    return false;
  }
  k4gPrintStruct(v);
  bool ok = true;
  try {
    ok = !grids || print_grids(path, v);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "k4ginfo: %s: out of memory\n", path);
    ok = false;
  }
  k4gCloseFile(v);
  k4gFreeStruct(v);
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  options opt;
  switch (parse(argc, argv, opt)) {
    case parse_result::help:
      print_help();
      return 0;
    case parse_result::bad:
      std::fputs(usage_line, stderr);
      return 2;
    case parse_result::run:
      break;
  }
  bool all_read = true;
  const bool several = opt.files.size() > 1;
  for (size_t i = 0; i < opt.files.size(); ++i) {
    if (several) std::printf("%s==> %s <==\n", i == 0 ? "" : "\n", opt.files[i]);
    all_read = show_file(opt.files[i], opt.grids) && all_read;
  }
  return all_read ? 0 : 1;
}

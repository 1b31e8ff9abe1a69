/*
 * Turns the command line into settings: arguments come in flag and value pairs, --dir and --name
 * are taken as text, and the integer flags are looked up in a table giving each one a settings
 * field through a pointer to member and an allowed range. Any error prints a message with the
 * usage to standard error and yields no settings.
 */
#include <charconv>
#include <iostream>
#include <string_view>

#include "zelrun.hpp"

namespace zelrun {

namespace {

constexpr const char *usage =
    "usage: make_zelrun [--dir DIR] [--name NAME] [--nx N] [--ny N] [--nz N] [--times N]\n"
    "                   [--layout 1|2] [--vars3d N]\n"
    "Writes NAME_s.ctl and NAME_s.dat (layout 1) or NAME_NNNNNN_s.dat per time (layout 2) "
    "into DIR.\n";

// One integer flag: its name, the settings field it sets and the inclusive range it accepts.
struct int_option {
  const char *flag;
  int settings::*field;
  int low, high;
};

// The whole text must be the number, so "12x" or an empty value fails; value is written only on
// success.
bool read_int(std::string_view text, int low, int high, int &value) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  value = v;
  return true;
}

}  // namespace

bool wants_help(int argc, char **argv) {
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

void print_usage(std::ostream &out) { out << usage; }

std::optional<settings> parse_options(int argc, char **argv) {
  // Counts fit the descriptor's six-character fields; 1000 levels keep the heights distinct at
  // the six decimals they are written with.
  const int_option ints[] = {
      {"--nx", &settings::nx, 1, 99999},     {"--ny", &settings::ny, 1, 99999},
      {"--nz", &settings::nz, 1, 1000},      {"--times", &settings::times, 1, 999999},
      {"--layout", &settings::layout, 1, 2}, {"--vars3d", &settings::vars3d, 1, max_vars3d()},
  };
  settings s;
  for (int k = 1; k < argc; ++k) {
    const std::string_view flag = argv[k];
    // A flag with no value after it, such as a trailing "--nx", is refused.
    if (k + 1 >= argc) {
      std::cerr << "make_zelrun: " << flag << " needs a value\n" << usage;
      return std::nullopt;
    }
    const std::string_view value = argv[++k];
    bool known = true, good = true;
    if (flag == "--dir") {
      s.dir = std::string(value);
    } else if (flag == "--name") {
      s.name = std::string(value);
      // The name must be non-empty and contain no space or slash.
      good = !s.name.empty() && s.name.find_first_of(" /") == std::string::npos;
    } else {
      // A flag matching no table entry stays unknown and is reported below with its value.
      known = false;
      for (const int_option &o : ints) {
        if (flag != o.flag) continue;
        known = true;
        good = read_int(value, o.low, o.high, s.*o.field);
        if (!good) {
          std::cerr << "make_zelrun: " << flag << " must be a whole number from " << o.low << " to "
                    << o.high << "\n";
          return std::nullopt;
        }
      }
    }
    if (!known || !good) {
      std::cerr << "make_zelrun: bad option " << flag << " " << value << "\n" << usage;
      return std::nullopt;
    }
  }
  return s;
}

}  // namespace zelrun

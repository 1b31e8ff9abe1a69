/*
 * Reads the group &input (or $input) of a Fortran namelist into run_settings. The table
 * `variables` ties each lowercase name to its kind and to member pointers of run_settings. For
 * each assignment, read_value splits the written value into a null, a quoted text or a token, and
 * assign parses it, stores it through the matching pointer and range-checks it. Groups with other
 * names before &input are skipped together with their quoted texts and comments. Once the group
 * ends at '/' or &end, read checks that each required variable was set.
 */
#include "converter/namelist.hpp"

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "converter/dates.hpp"
#include "converter/fortran_numbers.hpp"
#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"

namespace zel2k4g {
namespace {

enum class kind { text, integer, real, logical, start };

struct variable {
  const char *name;
  kind type;
  bool required;
  std::string run_settings::*text = nullptr;
  std::size_t length = 0;
  int run_settings::*integer = nullptr;
  float run_settings::*real = nullptr;
  bool run_settings::*logical = nullptr;
};

// The order here is the order of names in the "does not set" message, and set[] uses the same
// indices.
constexpr variable variables[] = {
    {"dsetpath", kind::text, true, &run_settings::dsetpath, dsetpath_length},
    {"dsetname", kind::text, true, &run_settings::dsetname, dsetname_length},
    {"dsettype", kind::integer, true, nullptr, 0, &run_settings::dsettype},
    {"zeldt", kind::real, true, nullptr, 0, nullptr, &run_settings::zeldt},
    {"nfirst", kind::integer, true, nullptr, 0, &run_settings::nfirst},
    {"zelt0", kind::real, true, nullptr, 0, nullptr, &run_settings::zelt0},
    {"zelti", kind::integer, true, nullptr, 0, &run_settings::zelti},
    {"zeltf", kind::integer, true, nullptr, 0, &run_settings::zeltf},
    {"xmin", kind::integer, true, nullptr, 0, &run_settings::xmin},
    {"xmax", kind::integer, true, nullptr, 0, &run_settings::xmax},
    {"ymin", kind::integer, true, nullptr, 0, &run_settings::ymin},
    {"ymax", kind::integer, true, nullptr, 0, &run_settings::ymax},
    {"zmin", kind::integer, true, nullptr, 0, &run_settings::zmin},
    {"zmax", kind::integer, true, nullptr, 0, &run_settings::zmax},
    {"varstring", kind::text, true, &run_settings::varstring, varstring_length},
    // Optional: a group without them converts as the converter always has.
    {"compressmode", kind::integer, false, nullptr, 0, &run_settings::compressmode},
    {"onefile", kind::logical, false, nullptr, 0, nullptr, nullptr, &run_settings::onefile},
    {"outname", kind::text, false, &run_settings::outname, outname_length},
    {"units", kind::logical, false, nullptr, 0, nullptr, nullptr, &run_settings::units},
    {"tstart", kind::start, false, &run_settings::tstart, tstart_length},
    {"north", kind::real, false, nullptr, 0, nullptr, &run_settings::north},
    {"west", kind::real, false, nullptr, 0, nullptr, &run_settings::west},
    {"workers", kind::integer, false, nullptr, 0, &run_settings::workers},
};
constexpr std::size_t variable_count = sizeof variables / sizeof variables[0];

// Returns variable_count for an unknown name; it is called only with names that appear in the
// table.
std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < variable_count; ++i) {
    if (name == variables[i].name) return i;
  }
  return variable_count;
}

constexpr int end_of_input = std::char_traits<char>::eof();

bool is_name_char(int c) { return c != end_of_input && (std::isalnum(c) || c == '_'); }
// Separators are the blanks plus ',' and ';'; skip_space only passes over those two where a value
// may end.
bool is_separator(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string shown(int c) {
  if (c == end_of_input) return "the end of input";
  if (std::isprint(c)) return std::string("'") + static_cast<char>(c) + "'";
  return "character " + std::to_string(c);
}

// One value as written: absent (a null value), quoted text, or an undelimited token.
struct value_token {
  enum { null, text, token } kind;
  std::string chars;
  int line;
};

class namelist_reader {
 public:
  explicit namelist_reader(std::istream &in) : in_(in) {}

  run_settings read() {
    find_group();
    run_settings s;
    // Each flag is set only by a non-null value for the variable at the same index.
    bool set[variable_count] = {};
    while (read_assignment(s, set)) {
    }
    std::string missing;
    for (std::size_t i = 0; i < variable_count; ++i) {
      if (!set[i] && variables[i].required) {
        missing += (missing.empty() ? "" : ", ") + std::string(variables[i].name);
      }
    }
    if (!missing.empty()) fail("the group &input does not set " + missing);
    // Checked after the whole group, so the order of outname and onefile in the input does not
    // matter.
    if (set[index_of("outname")] && !s.onefile) {
      fail(
          "'outname' names the one dataset of onefile = .true.; without onefile every output "
          "time has a dataset named after its time");
    }
    return s;
  }

 private:
  // line_ counts newlines as they are consumed; last_ keeps the last real character for fail.
  int get() {
    const int c = in_.get();
    if (c == '\n') ++line_;
    if (c != end_of_input) last_ = c;
    return c;
  }
  int peek() { return in_.peek(); }

  // At the end of input the line is the last one, not the empty one after its line end.
  [[noreturn]] void fail(const std::string &what) {
    // Input ending "...\n" has already counted the line after its final newline, so the line
    // before is named.
    fail_at(peek() == end_of_input && last_ == '\n' ? line_ - 1 : line_, what);
  }
  [[noreturn]] void fail_at(int line, const std::string &what) {
    throw run_failure("zel2k4g: namelist input, line " + std::to_string(line) + ": " + what);
  }

  void skip_comment() {
    int c;
    do {
      c = get();
    } while (c != '\n' && c != end_of_input);
  }

  std::string read_word() {
    std::string word;
    while (is_name_char(peek())) word += static_cast<char>(get());
    return word;
  }

  // Skips blanks, line ends and comments; with commas too when separators is true.
  void skip_space(bool separators) {
    for (;;) {
      const int c = peek();
      if (c == '!') {
        skip_comment();
      } else if (is_blank(c) || (separators && is_separator(c))) {
        get();
      } else {
        return;
      }
    }
  }

  // Group names are matched without regard to case. A name must be followed by a separator, '/',
  // '!' or the end, so "&input-x" is skipped as another group. A '&' with no name after it is
  // passed over.
  void find_group() {
    for (;;) {
      const int c = get();
      if (c == end_of_input) fail("end of input before the group &input");
      if (c == '!') {
        skip_comment();
      } else if (c == '&' || c == '$') {
        const std::string name = read_word();
        const int next = peek();
        if (lower(name) == "input" &&
            (is_separator(next) || next == '/' || next == '!' || next == end_of_input)) {
          return;
        }
        if (!name.empty()) skip_other_group();
      }
    }
  }

  // Skips the rest of another group up to its closing '/' or &end, so that nothing in its quoted
  // texts or comments is taken for the start of the group &input.
  void skip_other_group() {
    for (;;) {
      const int c = get();
      // Another group ends at its first '/' outside quotes and comments, or at &end or $end.
      if (c == end_of_input || c == '/') return;
      if (c == '!') {
        skip_comment();
      } else if (c == '\'' || c == '"') {
        skip_quoted(c);
      } else if ((c == '&' || c == '$') && lower(read_word()) == "end") {
        return;
      }
    }
  }

  // A quoted text of another group, the quote doubled inside it; it may end the input.
  void skip_quoted(int quote) {
    for (int c = get(); c != end_of_input; c = get()) {
      if (c == quote) {
        if (peek() != quote) return;
        get();
      }
    }
  }

  // One "name = value"; false at the end of the group.
  bool read_assignment(run_settings &s, bool set[]) {
    // Commas and semicolons between assignments are skipped here.
    skip_space(true);
    const int c = peek();
    if (c == end_of_input) fail("end of input inside the group &input (no closing '/')");
    if (c == '/') {
      get();
      return false;
    }
    // Only &end or $end closes the group this way; any other word after '&' fails.
    if (c == '&' || c == '$') {
      get();
      const std::string word = read_word();
      if (lower(word) == "end") return false;
      fail(std::string("unexpected '") + static_cast<char>(c) + word +
           "' inside the group &input (no closing '/' before it?)");
    }
    // A name must begin with a letter.
    if (!std::isalpha(c)) fail("expected a variable name, found " + shown(c));
    const std::string name = read_word();
    const std::size_t index = find_variable(name);
    // Separators are not skipped here, so "name , = 1" fails at the comma.
    skip_space(false);
    if (peek() == '(') fail("'" + name + "' takes no subscript or substring");
    if (peek() != '=') fail("expected '=' after '" + name + "', found " + shown(peek()));
    get();
    const value_token value = read_value(name);
    // A null value, such as "x = ,", leaves both the field and its flag alone; a required variable
    // given only a null is still reported as not set.
    if (value.kind != value_token::null) {
      assign(s, variables[index], value);
      set[index] = true;
    }
    return true;
  }

  // Matched without regard to case; the table's names are lowercase.
  std::size_t find_variable(const std::string &name) {
    const std::string key = lower(name);
    for (std::size_t i = 0; i < variable_count; ++i) {
      if (key == variables[i].name) return i;
    }
    fail("unknown variable '" + name + "' in the group &input");
  }

  value_token read_value(const std::string &name) {
    skip_space(false);
    value_token v{value_token::null, {}, line_};
    int c = peek();
    // A comma or semicolon right after '=' is a null value and is consumed.
    if (c == ',' || c == ';') {
      get();
      return v;
    }
    // These are left unread so that read_assignment sees the group end.
    if (c == '/' || c == '&' || c == '$') return v;
    if (c == end_of_input) fail("end of input where the value of '" + name + "' should be");
    if (c != '\'' && c != '"') {
      // The token stops at a separator, '/', '!' or a quote.
      v.chars = read_token();
      const auto star = v.chars.find('*');
      if (star == std::string::npos) {
        v.kind = value_token::token;
        return v;
      }
      // "1*5" gives 5, "1*'abc'" gives the quoted text, and "1*" gives a null; any count above 1
      // fails.
      check_repeat(name, v.chars.substr(0, star));
      v.chars.erase(0, star + 1);
      c = peek();
      if (!v.chars.empty() || (c != '\'' && c != '"')) {
        v.kind = v.chars.empty() ? value_token::null : value_token::token;
        return v;
      }
    }
    v.kind = value_token::text;
    v.chars = read_quoted(name);
    return v;
  }

  std::string read_token() {
    std::string t;
    for (int c = peek();
         !is_separator(c) && c != '/' && c != '!' && c != '\'' && c != '"' && c != end_of_input;
         c = peek()) {
      t += static_cast<char>(get());
    }
    return t;
  }

  void check_repeat(const std::string &name, const std::string &count) {
    const int_value r = parse_int(count);
    // parse_int accepts a sign, so a signed count is refused here.
    if (r.status != number_status::ok || r.value < 1 || count[0] == '+' || count[0] == '-') {
      fail("bad repeat count '" + count + "' for '" + name + "'");
    }
    if (r.value > 1)
      fail("repeat count " + count + " is too large for the single value '" + name + "'");
  }

  // A quoted text; a line end inside it is dropped, as the text continues on the next line.
  std::string read_quoted(const std::string &name) {
    const int start_line = line_;
    const int quote = get();
    std::string text;
    for (;;) {
      const int c = get();
      if (c == end_of_input) {
        fail("end of input inside the text for '" + name + "' begun on line " +
             std::to_string(start_line));
      }
      // A doubled quote stands for one quote character inside the text.
      if (c == quote) {
        if (peek() != quote) return text;
        get();
      } else if (c == '\n' || (c == '\r' && peek() == '\n')) {
        continue;
      }
      text += static_cast<char>(c);
    }
  }

  // Only integers and reals reach check_range; the other kinds return after storing.
  void assign(run_settings &s, const variable &var, const value_token &v) {
    const std::string name = var.name;
    switch (var.type) {
      case kind::text:
        if (v.kind != value_token::text) {
          fail_at(v.line, "'" + name + "' needs a text in quotes, found '" + v.chars + "'");
        }
        // Checked before fixed_text blank-fills it.
        if (var.text == &run_settings::outname) check_outname(v);
        s.*var.text = fixed_text(v.chars, var.length);
        return;
      case kind::integer:
        s.*var.integer =
            number_of(v.kind == value_token::token ? parse_int(v.chars)
                                                   : int_value{number_status::malformed, 0},
                      v, name, "an integer", "does not fit a 32-bit integer");
        break;
      case kind::real:
        s.*var.real =
            number_of(v.kind == value_token::token ? parse_real(v.chars)
                                                   : real_value{number_status::malformed, 0.0f},
                      v, name, "a real number", "is out of range for a 32-bit real");
        break;
      case kind::logical:
        s.*var.logical = logical_of(v, name, "a logical (.true. or .false.)");
        return;
      case kind::start:
        assign_start(s, v);
        return;
    }
    check_range(s, var, v);
  }

  // Fortran logical values: an optional period, then T or F, then anything (.true., T, .f.).
  static std::optional<bool> parse_logical(const std::string &token) {
    // ".f" gives false, "T" gives true; "." alone or an empty token is not a logical.
    std::size_t i = !token.empty() && token[0] == '.' ? 1 : 0;
    if (i >= token.size()) return std::nullopt;
    const int c = std::tolower(static_cast<unsigned char>(token[i]));
    if (c == 't') return true;
    if (c == 'f') return false;
    return std::nullopt;
  }

  bool logical_of(const value_token &v, const std::string &name, const char *needs) {
    const std::optional<bool> b =
        v.kind == value_token::token ? parse_logical(v.chars) : std::nullopt;
    if (!b) {
      const std::string found = v.kind == value_token::text ? "a quoted text" : "'" + v.chars + "'";
      fail_at(v.line, "'" + name + "' needs " + needs + ", found " + found);
    }
    return *b;
  }

  // tstart = 'date' gives the start itself; .true. takes it from the descriptor's tdef line.
  void assign_start(run_settings &s, const value_token &v) {
    // Any logical value sets start: true takes the descriptor's start, false gives none.
    if (v.kind != value_token::text) {
      s.start = logical_of(v, "tstart",
                           "a date in quotes or a logical (.true. takes the descriptor's "
                           "start)")
                    ? start_source::descriptor
                    : start_source::none;
      return;
    }
    const std::optional<calendar_seconds> start = parse_start(v.chars);
    if (!start) {
      fail_at(v.line,
              "'tstart' needs a date such as '2000-01-31 12:00:00' or '12:00Z31jan2000', "
              "found '" +
                  v.chars + "'");
    }
    s.start = start_source::given;
    s.tstart = fixed_text(v.chars, tstart_length);
    s.start_seconds = *start;
  }

  // The file name is handed to the library, which ends it at its first blank.
  void check_outname(const value_token &v) {
    // Trailing blanks are ignored, but a blank inside the name is refused.
    const std::string_view name = trim_right(v.chars);
    if (name.empty() || name.find(' ') != std::string_view::npos || name.size() > outname_length) {
      fail_at(v.line, "'outname' needs a file name of 1 to " + std::to_string(outname_length) +
                          " characters without blanks, found '" + v.chars + "'");
    }
  }

  // Compares member pointers to find which variable was just assigned; each check applies only to
  // its own variable.
  void check_range(const run_settings &s, const variable &var, const value_token &v) {
    if (var.integer == &run_settings::compressmode && s.compressmode != 1 && s.compressmode != 2 &&
        s.compressmode != 4) {
      fail_at(v.line, "'compressmode' must be 1, 2 or 4 (bytes per grid point), found " +
                          std::to_string(s.compressmode));
    }
    // At a pole the parallel has no length, so no longitude spacing can be formed.
    if (var.real == &run_settings::north && !(s.north > -90.0f && s.north < 90.0f)) {
      fail_at(v.line, "'north' must lie between -90 and 90 degrees (poles excluded), found '" +
                          v.chars + "'");
    }
    if (var.real == &run_settings::west && !(s.west >= -180.0f && s.west <= 180.0f)) {
      fail_at(v.line, "'west' must lie from -180 to 180 degrees, found '" + v.chars + "'");
    }
    if (var.integer == &run_settings::workers && s.workers < 0) {
      fail_at(v.line,
              "'workers' needs 0 (as many as the node allows) or a number of workers, "
              "found '" +
                  v.chars + "'");
    }
  }

  // The value of a parsed number, or an input error saying what the variable needs.
  template <class Parsed>
  decltype(Parsed::value) number_of(const Parsed &parsed, const value_token &v,
                                    const std::string &name, const char *needs, const char *range) {
    // Out of range is tested first, so a huge number gets the range message rather than the type
    // message; a quoted text is always malformed.
    const std::string found = v.kind == value_token::text ? "a quoted text" : "'" + v.chars + "'";
    if (parsed.status == number_status::out_of_range) {
      fail_at(v.line, "'" + name + "' value " + found + " " + range);
    }
    if (parsed.status != number_status::ok) {
      fail_at(v.line, "'" + name + "' needs " + needs + ", found " + found);
    }
    return parsed.value;
  }

  std::istream &in_;
  // Lines are counted from 1.
  int line_ = 1;
  // Starts at the end-of-input value, so a failure before any newline is read names line_ as it
  // stands.
  int last_ = end_of_input;
};

}  // namespace

// Reads only up to the end of the group; anything after it stays unread in the stream.
run_settings read_namelist(std::istream &in) { return namelist_reader(in).read(); }

}  // namespace zel2k4g

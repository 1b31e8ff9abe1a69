#include "converter/namelist.hpp"

#include <cctype>
#include <string>
#include <string_view>

#include "converter/fortran_numbers.hpp"
#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"

namespace zel2k4g {
namespace {

struct variable {
  const char *name;
  std::string run_settings::*text;
  std::size_t length;
  int run_settings::*integer;
  float run_settings::*real;
  bool optional = false;  // a group need not set it
};

constexpr variable variables[] = {
    {"dsetpath", &run_settings::dsetpath, dsetpath_length, nullptr, nullptr},
    {"dsetname", &run_settings::dsetname, dsetname_length, nullptr, nullptr},
    {"dsettype", nullptr, 0, &run_settings::dsettype, nullptr},
    {"zeldt", nullptr, 0, nullptr, &run_settings::zeldt},
    {"nfirst", nullptr, 0, &run_settings::nfirst, nullptr},
    {"zelt0", nullptr, 0, nullptr, &run_settings::zelt0},
    {"zelti", nullptr, 0, &run_settings::zelti, nullptr},
    {"zeltf", nullptr, 0, &run_settings::zeltf, nullptr},
    {"xmin", nullptr, 0, &run_settings::xmin, nullptr},
    {"xmax", nullptr, 0, &run_settings::xmax, nullptr},
    {"ymin", nullptr, 0, &run_settings::ymin, nullptr},
    {"ymax", nullptr, 0, &run_settings::ymax, nullptr},
    {"zmin", nullptr, 0, &run_settings::zmin, nullptr},
    {"zmax", nullptr, 0, &run_settings::zmax, nullptr},
    {"varstring", &run_settings::varstring, varstring_length, nullptr, nullptr},
    {"workers", nullptr, 0, &run_settings::workers, nullptr, true},
};
constexpr std::size_t variable_count = sizeof variables / sizeof variables[0];

constexpr int end_of_input = std::char_traits<char>::eof();

bool is_name_char(int c) { return c != end_of_input && (std::isalnum(c) || c == '_'); }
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
    bool set[variable_count] = {};
    while (read_assignment(s, set)) {
    }
    std::string missing;
    for (std::size_t i = 0; i < variable_count; ++i) {
      if (!set[i] && !variables[i].optional)
        missing += (missing.empty() ? "" : ", ") + std::string(variables[i].name);
    }
    if (!missing.empty()) fail("the group &input does not set " + missing);
    return s;
  }

 private:
  int get() {
    const int c = in_.get();
    if (c == '\n') ++line_;
    if (c != end_of_input) last_ = c;
    return c;
  }
  int peek() { return in_.peek(); }

  // At the end of input the line is the last one, not the empty one after its line end.
  [[noreturn]] void fail(const std::string &what) {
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
      }
    }
  }

  // One "name = value"; false at the end of the group.
  bool read_assignment(run_settings &s, bool set[]) {
    skip_space(true);
    const int c = peek();
    if (c == end_of_input) fail("end of input inside the group &input (no closing '/')");
    if (c == '/') {
      get();
      return false;
    }
    if (c == '&' || c == '$') {
      get();
      const std::string word = read_word();
      if (lower(word) == "end") return false;
      fail(std::string("unexpected '") + static_cast<char>(c) + word +
           "' inside the group &input (no closing '/' before it?)");
    }
    if (!std::isalpha(c)) fail("expected a variable name, found " + shown(c));
    const std::string name = read_word();
    const std::size_t index = find_variable(name);
    skip_space(false);
    if (peek() == '(') fail("'" + name + "' takes no subscript or substring");
    if (peek() != '=') fail("expected '=' after '" + name + "', found " + shown(peek()));
    get();
    const value_token value = read_value(name);
    if (value.kind != value_token::null) {
      assign(s, variables[index], value);
      set[index] = true;
    }
    return true;
  }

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
    if (c == ',' || c == ';') {
      get();
      return v;
    }
    if (c == '/' || c == '&' || c == '$') return v;
    if (c == end_of_input) fail("end of input where the value of '" + name + "' should be");
    if (c != '\'' && c != '"') {
      v.chars = read_token();
      const auto star = v.chars.find('*');
      if (star == std::string::npos) {
        v.kind = value_token::token;
        return v;
      }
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
      if (c == quote) {
        if (peek() != quote) return text;
        get();
      } else if (c == '\n' || (c == '\r' && peek() == '\n')) {
        continue;
      }
      text += static_cast<char>(c);
    }
  }

  void assign(run_settings &s, const variable &var, const value_token &v) {
    const std::string name = var.name;
    if (var.text != nullptr) {
      if (v.kind != value_token::text) {
        fail_at(v.line, "'" + name + "' needs a text in quotes, found '" + v.chars + "'");
      }
      s.*var.text = fixed_text(v.chars, var.length);
      return;
    }
    if (var.integer != nullptr) {
      s.*var.integer =
          number_of(v.kind == value_token::token ? parse_int(v.chars)
                                                 : int_value{number_status::malformed, 0},
                    v, name, "an integer", "does not fit a 32-bit integer");
      if (var.integer == &run_settings::workers && s.workers < 0) {
        fail_at(v.line,
                "'workers' needs 0 (as many as the node allows) or a number of "
                "workers, found '" +
                    v.chars + "'");
      }
      return;
    }
    s.*var.real =
        number_of(v.kind == value_token::token ? parse_real(v.chars)
                                               : real_value{number_status::malformed, 0.0f},
                  v, name, "a real number", "is out of range for a 32-bit real");
  }

  // The value of a parsed number, or an input error saying what the variable needs.
  template <class Parsed>
  decltype(Parsed::value) number_of(const Parsed &parsed, const value_token &v,
                                    const std::string &name, const char *needs, const char *range) {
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
  int line_ = 1;
  int last_ = end_of_input;
};

}  // namespace

run_settings read_namelist(std::istream &in) { return namelist_reader(in).read(); }

}  // namespace zel2k4g

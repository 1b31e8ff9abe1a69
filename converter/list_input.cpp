/*
 * Splits the lines of the descriptor's variable list into list-directed items for
 * read_name_and_count. list_items reads the next line when it is built, and each call to next()
 * hands out one item. A comma right after a value is that value's separator, while a comma with
 * nothing before it is a null item. After a slash, only nulls are returned. When a line runs out
 * before an item is found, the following line is read, so a name and its count may sit on
 * different lines.
 */
#include "converter/list_input.hpp"

#include <optional>

#include "converter/fortran_numbers.hpp"
#include "converter/text_format.hpp"

namespace zel2k4g {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct item {
  bool quoted = false;
  std::string text;
};

// Items of one list-directed read; std::nullopt is a null value (nothing given for the item).
class list_items {
 public:
  list_items(line_reader &lines, const std::string &what) : lines_(lines), what_(what) {
    lines_.require_next(what_);
  }

  // A pending repeat is served first, without touching the line.
  std::optional<item> next() {
    if (repeat_left_ > 0) {
      --repeat_left_;
      return repeated_;
    }
    if (ended_) return std::nullopt;
    for (;;) {
      const std::string &line = lines_.line();
      while (pos_ < line.size() && is_blank(line[pos_])) ++pos_;
      if (pos_ == line.size()) {
        lines_.require_next(what_);
        pos_ = 0;
        continue;
      }
      // after_value_ makes "a, b" a single separator, while ",," still yields a null between the
      // commas.
      if (line[pos_] == ',' && after_value_) {
        ++pos_;
        after_value_ = false;
        continue;
      }
      after_value_ = false;
      if (line[pos_] == ',') {
        ++pos_;
        return std::nullopt;
      }
      if (line[pos_] == '/') {
        // The slash is not consumed, and ended_ makes every later call return a null.
        ended_ = true;
        return std::nullopt;
      }
      return read_value();
    }
  }

 private:
  std::optional<item> read_value() {
    const int repeat = read_repeat_count();
    std::optional<item> value;
    if (quote_next()) {
      value = item{true, read_quoted()};
    } else if (std::string token = read_token(); !token.empty()) {
      value = item{false, std::move(token)};
    }
    // "3*5" hands out 5 now and twice more; "3*" alone gives three nulls, since value stays empty.
    repeat_left_ = repeat - 1;
    repeated_ = value;
    after_value_ = true;
    return value;
  }

  // "r*" before a value gives it r times ("r*" alone: r null values); 1 without a count.
  int read_repeat_count() {
    const std::string &line = lines_.line();
    std::size_t end = pos_;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    // Digits that end the line or are not followed by '*' are no count; "25" is then read whole as
    // a token.
    if (end == pos_ || end == line.size() || line[end] != '*') return 1;
    const int_value r = parse_int(std::string_view(line).substr(pos_, end - pos_));
    if (r.status != number_status::ok || r.value < 1) {
      // A count of 0 is refused; an overflowing one fails parse_int.
      lines_.fail("bad repeat count '" + line.substr(pos_, end - pos_) + "' in " + what_);
    }
    pos_ = end + 1;
    return r.value;
  }

  bool quote_next() const {
    const std::string &line = lines_.line();
    return pos_ < line.size() && (line[pos_] == '\'' || line[pos_] == '"');
  }

  std::string read_token() {
    const std::string &line = lines_.line();
    const std::size_t start = pos_;
    while (pos_ < line.size() && !is_blank(line[pos_]) && line[pos_] != ',' && line[pos_] != '/') {
      ++pos_;
    }
    return line.substr(start, pos_ - start);
  }

  std::string read_quoted() {
    const std::string &line = lines_.line();
    // A quoted name must close on the same line.
    const char quote = line[pos_++];
    std::string text;
    for (;;) {
      if (pos_ >= line.size()) lines_.fail("no closing quote in " + what_);
      const char c = line[pos_++];
      if (c == quote) {
        // A doubled quote stands for one quote character: 'it''s' gives it's.
        if (pos_ == line.size() || line[pos_] != quote) return text;
        ++pos_;
      }
      text += c;
    }
  }

  line_reader &lines_;
  // A reference to the caller's string, which must outlive the object; read_name_and_count keeps
  // both within one call.
  const std::string &what_;
  std::size_t pos_ = 0;
  bool after_value_ = false;
  bool ended_ = false;
  int repeat_left_ = 0;
  std::optional<item> repeated_;
};

}  // namespace

name_and_count read_name_and_count(line_reader &lines, const std::string &what) {
  list_items items(lines, what);
  const std::optional<item> name = items.next();
  if (!name) lines.fail("no name given in " + what);
  const std::optional<item> count = items.next();
  if (!count) lines.fail("no number given in " + what);
  const int_value n =
      count->quoted ? int_value{number_status::malformed, 0} : parse_int(count->text);
  if (n.status != number_status::ok) {
    lines.fail("bad number '" + count->text + "' in " + what +
               (n.status == number_status::out_of_range ? " (beyond 32 bits)" : ""));
  }
  // The name is cut or blank-filled to 20 characters.
  return {fixed_text(name->text, list_name_length), n.value};
}

}  // namespace zel2k4g

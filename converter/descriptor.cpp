/*
 * Reads a descriptor text through line_reader in a fixed order: the xdef, ydef and zdef blocks,
 * then the variable list. Each block gives its axis coordinates either as one level per line or as
 * a start and an increment on the keyword line. After the three blocks, each axis is cut to the
 * sub-domain, and each requested name is mapped to its line in the variable list. A tdef line met
 * while searching for a block, or just after the zdef block, is kept as the time axis. Report
 * lines go to out as each part is read, so a run that fails still shows the parts read before it.
 */
#include "converter/descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>

#include "converter/fortran_numbers.hpp"
#include "converter/line_reader.hpp"
#include "converter/list_input.hpp"
#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"
#include "k4g/utf8.hpp"

namespace zel2k4g {
namespace {

// Columns first..last (from 1) of a line, blank-filled where the line is shorter.
std::string columns(const std::string &line, std::size_t first, std::size_t last) {
  const std::string_view l(line);
  // A line shorter than first gives an empty view rather than letting substr throw; columns 6 to
  // 11 start at index 5 and take 6 characters.
  return fixed_text(first <= l.size() ? l.substr(first - 1) : std::string_view{}, last - first + 1);
}

// Six implied decimals apply only when the field has no point: "1500000" reads as 1.5, while "1.5"
// reads as 1.5 as written. fail never returns, so only an ok value is returned.
float real_field(const line_reader &lines, std::size_t first, std::size_t last, const char *what) {
  const std::string field = columns(lines.line(), first, last);
  const real_value v = read_real_field(field, 6);
  if (v.status != number_status::ok) {
    lines.fail(std::string("bad ") + what + " '" + field + "' in columns " + std::to_string(first) +
               "-" + std::to_string(last) +
               (v.status == number_status::out_of_range ? " (out of range)" : ""));
  }
  return v.value;
}

// Notes the descriptor's time axis when the current line is a tdef line.
void note_time_axis(const line_reader &lines, descriptor &d) {
  // A later tdef line replaces an earlier one, so the last one read before the variable list is
  // kept.
  if (std::optional<time_axis> axis = read_time_axis(lines.line())) d.tdef = std::move(axis);
}

// Stops on the keyword line itself, which is not checked for tdef; every line skipped on the way
// is checked. A read error gives stop code 889, while a plain end of file gives a run_failure
// without one.
void find_keyword(line_reader &lines, const std::string &keyword, descriptor &d) {
  for (;;) {
    if (!lines.next()) {
      if (lines.read_error()) {
        throw run_failure("zel2k4g: descriptor file '" + lines.file_name() +
                              "': read error after line " + std::to_string(lines.number()) +
                              " while looking for '" + keyword + "'\n" +
                              free_text("  there has been a read error "),
                          stop_read_error, "  889");
      }
      throw run_failure("zel2k4g: descriptor file '" + lines.file_name() +
                        "': end of file after line " + std::to_string(lines.number()) +
                        " before a line beginning with '" + keyword + "'");
    }
    // The match is case-sensitive on the first four characters; a line shorter than the keyword
    // compares whole and never matches.
    if (lines.line().compare(0, 4, keyword) == 0) return;
    note_time_axis(lines, d);
  }
}

// One dimension block: the keyword line, then level lines or a start and an increment.
std::vector<float> read_dimension(line_reader &lines, char axis, std::ostream &out, descriptor &d) {
  // For example, axis 'x' gives "xdef".
  const std::string keyword = std::string(1, axis) + "def";
  find_keyword(lines, keyword, d);
  // A blank count field reads as 0 and is then refused by the check below.
  const std::string count_field = columns(lines.line(), 6, 11);
  const int_value count = read_int_field(count_field);
  if (count.status != number_status::ok) {
    lines.fail("bad number of points '" + count_field + "' in columns 6-11");
  }
  // The block has level lines only when columns 13 to 18 hold exactly "levels"; anything else
  // means a start and an increment.
  const bool levels = columns(lines.line(), 13, 18) == "levels";
  write_free(out);
  write_free(out, std::string("  n") + axis + " = ", count.value);
  // The check comes after the count is reported, and before the vector is sized, so a negative
  // count never reaches the size_t cast.
  if (count.value < 1) lines.fail("the number of points must be at least 1");
  std::vector<float> coord(static_cast<std::size_t>(count.value));
  if (levels) {
    for (float &c : coord) {
      // Each level comes from columns 3 to 15 of its own line.
      lines.require_next("the levels of '" + keyword + "'");
      c = real_field(lines, 3, 15, "level");
    }
  } else {
    // The start and the increment share the keyword line.
    const float first = real_field(lines, 20, 32, "first coordinate");
    const float incr = real_field(lines, 34, 46, "increment");
    write_free(out, "  start,incr = ", first, incr);
    for (std::size_t i = 0; i < coord.size(); ++i) {
      // Each coordinate comes from its index rather than from adding incr over and over, so
      // rounding does not build up. With first 10, incr 0.5 and 3 points, the result is 10, 10.5
      // and 11.
      const float product = static_cast<float>(i) * incr;
      coord[i] = product + first;
    }
  }
  write_free(out, std::string("  ") + axis + ":");
  // Each report line gives the point's number from 1 and its coordinate.
  for (std::size_t i = 0; i < coord.size(); ++i) write_free(out, i + 1, coord[i]);
  return coord;
}

// Writes the min and max of all three axes, then their sizes. It runs before cut, so even a box
// that cut will refuse appears in the report.
void write_subdomain_lines(std::ostream &out, const subdomain &b) {
  const struct {
    char axis;
    int min, max;
  } axes[] = {{'X', b.xmin, b.xmax}, {'Y', b.ymin, b.ymax}, {'Z', b.zmin, b.zmax}};
  for (const auto &a : axes) {
    out << " ... " << a.axis << ": min: " << format_i4(a.min) << ", max: " << format_i4(a.max)
        << '\n';
  }
  for (const auto &a : axes) {
    // The size is computed in 64 bits, so max - min + 1 cannot overflow for extreme ints.
    const std::int64_t size = std::int64_t{a.max} - a.min + 1;
    // Turns 'X' into 'x', giving "snx".
    out << " ... sn" << static_cast<char>(a.axis - 'A' + 'a') << ": " << format_i4(size) << '\n';
  }
}

// The sub-domain's coordinates; refuses indices outside the grid before anything is cut.
std::vector<float> cut(const std::vector<float> &coord, char axis, int min, int max,
                       const std::string &file_name) {
  const std::string a(1, axis);
  // min above max is reported first, before the grid bounds.
  if (min > max) {
    throw run_failure("zel2k4g: the sub-domain's " + a + "min " + std::to_string(min) +
                      " is above its " + a + "max " + std::to_string(max));
  }
  // The bounds are compared in 64 bits against the grid size.
  const auto n = static_cast<std::int64_t>(coord.size());
  if (min < 1 || max > n) {
    throw run_failure("zel2k4g: the sub-domain " + a + " " + std::to_string(min) + " to " +
                      std::to_string(max) + " lies outside the grid of '" + file_name + "' (" + a +
                      " 1 to " + std::to_string(n) + ")");
  }
  // Takes indices min to max from 1 as elements min-1 to max-1. For example, min 2 and max 4 give
  // coord[1] to coord[3], three values.
  return {coord.begin() + (min - 1), coord.begin() + max};
}

void read_variable_list(line_reader &lines, const std::vector<std::string> &varname,
                        descriptor &d) {
  // The line after the zdef block is only checked for tdef and is otherwise skipped;
  // read_name_and_count starts on the line after it.
  lines.require_next("the line after the zdef block");
  note_time_axis(lines, d);
  d.nvtot = read_name_and_count(lines, "the line giving the number of variables").count;
  // Names not seen keep not_found.
  d.varid.assign(varname.size(), not_found);
  d.n2d = 0;
  // n3d starts at nvtot, and each variable with 0 levels moves one count from n3d to n2d.
  d.n3d = d.nvtot;
  for (int j = 1; j <= d.nvtot; ++j) {
    const name_and_count v = read_name_and_count(lines, "variable " + std::to_string(j));
    // Units come from the last line the list read used, since one record may run over several
    // lines.
    d.variables.push_back({std::string(trim_right(v.name)), v.count, units_of(lines.line())});
    if (v.count == 0) {
      --d.n3d;
      ++d.n2d;
    }
    for (std::size_t k = 0; k < varname.size(); ++k) {
      // Equal after blank-filling the shorter: compare without trailing blanks.
      if (trim_right(v.name) == trim_right(varname[k])) d.varid[k] = j;
    }
  }
}

// The names of the descriptor's variables, those with levels and the 2-D ones apart.
std::string variable_listing(const descriptor &d, const std::string &file_name) {
  std::string three_d, two_d;
  for (const descriptor_variable &v : d.variables) {
    // Any nonzero level count counts as a variable with levels.
    std::string &list = v.levels != 0 ? three_d : two_d;
    list += (list.empty() ? "" : ", ") + v.name;
  }
  return "zel2k4g: the variables of '" + file_name +
         "' are, with levels: " + (three_d.empty() ? "none" : three_d) +
         "; 2-D: " + (two_d.empty() ? "none" : two_d);
}

// Lists each requested name with its number from 1 and its line in the variable list.
void write_variable_table(std::ostream &out, const std::vector<std::string> &varname,
                          const descriptor &d) {
  write_free(out, " ");
  write_free(out, "        Variables found:");
  write_free(out, " ");
  write_free(out, "          no.   field              varid ");
  for (std::size_t k = 0; k < varname.size(); ++k) {
    write_free(out, k + 1, ": ", varname[k], d.varid[k]);
  }
  write_free(out, " ");
}

// Descriptor bytes from a file descriptor; a failed read makes the stream bad, as a read error.
class fd_streambuf : public std::streambuf {
 public:
  // Does not own fd; read_descriptor_file closes it.
  explicit fd_streambuf(int fd) : fd_(fd) {}

 protected:
  // Retries a read interrupted by a signal (EINTR). Any other failure throws, and the istream
  // turns that into badbit.
  int_type underflow() override {
    ssize_t n;
    do {
      n = ::read(fd_, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw std::ios_base::failure(std::strerror(errno));
    // A read of 0 bytes is the end of the file.
    if (n == 0) return traits_type::eof();
    // The get area is the bytes just read, up to 64 KiB.
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  char buffer_[1 << 16];
};

}  // namespace

// Any varid outside 1 to the list size, not_found included, gives false.
bool is_two_d(const descriptor &d, int varid) {
  return varid >= 1 && std::size_t(varid) <= d.variables.size() &&
         d.variables[std::size_t(varid - 1)].levels == 0;
}

int two_d_position(const descriptor &d, int varid) {
  int position = 0;
  for (int j = 1; j <= varid && std::size_t(j) <= d.variables.size(); ++j) {
    if (d.variables[std::size_t(j - 1)].levels == 0) ++position;
  }
  return position;
}

namespace {

// The first characters of text that fit `bytes`: a UTF-8 text is never cut inside a character;
// any other is taken a byte a character (Latin-1, say).
std::string_view cut_text(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  if (k4g::is_utf8(text)) {
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  return text.substr(0, cut);
}

}  // namespace

// Finds the last ')' and walks back, counting depth, to the '(' that matches it, so "x (K (abs))"
// gives "K (abs)". Leading blanks are removed, and trailing ones are removed both before and after
// the cut, since the cut may end on a blank. An unmatched ')' gives an empty result.
std::string units_of(std::string_view line) {
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos) return {};
  int depth = 0;
  // The loop starts at close itself, so the first step counts that ')' as depth 1.
  for (std::size_t i = close + 1; i-- > 0;) {
    if (line[i] == ')') ++depth;
    if (line[i] == '(' && --depth == 0) {
      std::string_view u = line.substr(i + 1, close - i - 1);
      while (!u.empty() && u.front() == ' ') u.remove_prefix(1);
      return std::string(trim_right(cut_text(trim_right(u), units_length)));
    }
  }
  return {};
}

// The order matters: the grid sizes must be known before the sub-domain is cut, and the variable
// list follows the zdef block in the text. Every requested name is checked, and the first one
// missing throws with the list of the descriptor's variables.
descriptor read_descriptor(std::istream &in, const std::string &file_name, const subdomain &box,
                           const std::vector<std::string> &varname, std::ostream &out) {
  line_reader lines(in, file_name);
  descriptor d;
  d.xcoord = read_dimension(lines, 'x', out, d);
  d.ycoord = read_dimension(lines, 'y', out, d);
  d.zcoord = read_dimension(lines, 'z', out, d);
  d.nx = static_cast<int>(d.xcoord.size());
  d.ny = static_cast<int>(d.ycoord.size());
  d.nz = static_cast<int>(d.zcoord.size());
  write_subdomain_lines(out, box);
  d.sxcoord = cut(d.xcoord, 'x', box.xmin, box.xmax, file_name);
  d.sycoord = cut(d.ycoord, 'y', box.ymin, box.ymax, file_name);
  d.szcoord = cut(d.zcoord, 'z', box.zmin, box.zmax, file_name);
  d.snx = static_cast<int>(d.sxcoord.size());
  d.sny = static_cast<int>(d.sycoord.size());
  d.snz = static_cast<int>(d.szcoord.size());
  read_variable_list(lines, varname, d);
  for (std::size_t k = 0; k < varname.size(); ++k) {
    if (d.varid[k] == not_found) {
      throw run_failure(free_text(varname[k], " could not be found or ",
                                  "is not in the descriptor's variable list (names match exactly, ",
                                  "case included).") +
                        "\n" + variable_listing(d, file_name));
    }
  }
  write_variable_table(out, varname, d);
  return d;
}

descriptor read_descriptor_file(const std::string &file_name, const subdomain &box,
                                const std::vector<std::string> &varname, std::ostream &out) {
  // O_CLOEXEC keeps the descriptor from passing to any program this process starts.
  const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw run_failure("zel2k4g: cannot open descriptor file '" + file_name +
                      "': " + std::strerror(errno));
  }
  // Closes fd on every way out, exceptions included. It is declared before buffer and in, so it is
  // destroyed after both.
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } close_at_end{fd};
  fd_streambuf buffer(fd);
  std::istream in(&buffer);
  return read_descriptor(in, file_name, box, varname, out);
}

}  // namespace zel2k4g

/*
 * Tests `zel2k4g::read_descriptor` on descriptor text with xdef, ydef, zdef, tdef and vars lines,
 * checking the descriptor it returns, the grid and variable report it writes, and the
 * `run_failure` it throws. The `read` and `refusal` helpers feed text through string streams with
 * a sub-domain and the requested names. They hand back either the result and report, or the
 * failure message after checking its status. The shared pieces x3, y2, z3 and vars build a 3×2×3
 * grid with four variables: A and B have no levels and C and D have three. The last tests cover
 * `units_of`, `is_two_d`, a stream whose reads throw and a file that cannot be opened.
 */
#include "converter/descriptor.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"
#include "tests/converter/zel_run.hpp"

namespace {

using zel2k4g::descriptor;
using zel2k4g::run_failure;
using zel2k4g::subdomain;
using zel_test::dimension_line;

// Each requested name is blank-filled to 10 characters by `fixed_text`, the width the report
// prints it in: "D" becomes "D" plus nine blanks, as in " 1: D         4".
std::vector<std::string> names(std::initializer_list<const char *> list) {
  std::vector<std::string> out;
  for (const char *n : list) out.push_back(zel2k4g::fixed_text(n, 10));
  return out;
}

// Pairs the parsed descriptor with everything `read_descriptor` wrote to its report stream.
struct read_result {
  descriptor d;
  std::string out;
};

read_result read(const std::string &text, const subdomain &box,
                 const std::vector<std::string> &varname) {
  std::istringstream in(text);
  std::ostringstream out;
  // "run_s.ctl" is only the name quoted in messages; the text itself comes from the string stream.
  descriptor d = zel2k4g::read_descriptor(in, "run_s.ctl", box, varname, out);
  return {std::move(d), out.str()};
}

// The message of the run_failure that reading throws.
std::string refusal(const std::string &text, const subdomain &box,
                    const std::vector<std::string> &varname, int status = zel2k4g::exit_error) {
  try {
    read(text, box, varname);
  } catch (const run_failure &f) {
    // Every refusal is checked for its exit status as well, `exit_error` unless a case passes
    // another.
    EXPECT_EQ(f.status(), status);
    return f.what();
  }
  // Reached only when no `run_failure` escaped; the empty message then also fails the caller's
  // comparison.
  ADD_FAILURE() << "accepted";
  return {};
}

// Three points from 0.5 in steps of 1.0, so x is 0.5, 1.5, 2.5 in the report below.
const std::string x3 = dimension_line("xdef", 3, "linear", 0.5f, 1.0f) + "\n";
const std::string y2 = dimension_line("ydef", 2, "linear", 0.0f, 2.0f) + "\n";
// Levels are read one per line from columns 3-15 with six implied decimals, so the field "25"
// without a point becomes 25×10⁻⁶, reported as 2.5e-05.
const std::string z3 = "zdef      3 levels\n    0.1\n  0.35\n             25\n";
// The varid of a variable is its 1-based place in this list: A 1, B 2, C 3, D 4.
const std::string vars =
    "tdef 1 linear 00z01jan2000 1mn\nvars 4\nA 0 99 x\nB 0 99 x\nC 3 99 x\nD 3 99 x\n";
const std::string grid = x3 + y2 + z3;
// Sub-domain bounds run xmin, xmax, ymin, ymax, zmin, zmax, as the refusal messages further down
// show.
const subdomain whole{1, 3, 1, 2, 1, 3};

TEST(Descriptor, ReportsTheGridSubdomainAndVariablesFound) {
  // x from 2 to 3 keeps the points 1.5 and 2.5, so snx is 2. The duplicate D is kept, giving varid
  // {4, 3, 4}.
  const read_result r = read("dset ^run_s.dat\n" + grid + vars + "endvars\n", {2, 3, 1, 2, 1, 3},
                             names({"D", "C", "D"}));
  EXPECT_EQ(r.out,
            "\n   nx = 3\n   start,incr = 0.5 1.0\n   x:\n 1 0.5\n 2 1.5\n 3 2.5\n"
            "\n   ny = 2\n   start,incr = 0.0 2.0\n   y:\n 1 0.0\n 2 2.0\n"
            "\n   nz = 3\n   z:\n 1 0.1\n 2 0.35\n 3 2.5e-05\n"
            " ... X: min:    2, max:    3\n"
            " ... Y: min:    1, max:    2\n"
            " ... Z: min:    1, max:    3\n"
            " ... snx:    2\n"
            " ... sny:    2\n"
            " ... snz:    3\n"
            "  \n         Variables found:\n  \n           no.   field              varid \n"
            " 1: D         4\n 2: C         3\n 3: D         4\n  \n");
  EXPECT_EQ(r.d.nx, 3);
  EXPECT_EQ(r.d.nz, 3);
  // nvtot counts all four listed variables; n2d counts A and B, which have zero levels, and n3d
  // counts C and D.
  EXPECT_EQ(r.d.nvtot, 4);
  EXPECT_EQ(r.d.n2d, 2);
  EXPECT_EQ(r.d.n3d, 2);
  EXPECT_EQ(r.d.varid, (std::vector<int>{4, 3, 4}));
  EXPECT_EQ(r.d.sxcoord, (std::vector<float>{1.5f, 2.5f}));
  EXPECT_EQ(r.d.szcoord, (std::vector<float>{0.1f, 0.35f, 25e-6f}));
  EXPECT_EQ(r.d.snx, 2);
}

TEST(Descriptor, SearchesLowerCaseKeywordsInOrder) {
  // Upper-case keywords and lines before the keyword are passed over.
  const read_result r = read("XDEF      9 linear 1 1\n" + grid + vars, whole, names({"C"}));
  EXPECT_EQ(r.d.nx, 3);
  // A ydef before the xdef is passed over by the x search and never found again.
  EXPECT_EQ(refusal(y2 + x3 + z3 + vars, whole, names({"C"})),
            "zel2k4g: descriptor file 'run_s.ctl': end of file after line 12 before a line "
            "beginning with 'ydef'");
}

TEST(Descriptor, ReadsLinesEndedByCarriageReturns) {
  std::string crlf;
  // Turns every line feed into CR LF; the test expects the same levels, varid and report as for
  // the plain text.
  for (char c : grid + vars) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const read_result r = read(crlf, whole, names({"D"}));
  EXPECT_EQ(r.d.zcoord, (std::vector<float>{0.1f, 0.35f, 25e-6f}));
  EXPECT_EQ(r.d.varid, std::vector<int>{4});
  EXPECT_EQ(r.out, read(grid + vars, whole, names({"D"})).out);
}

TEST(Descriptor, ComputesEquallySpacedCoordinatesInSinglePrecision) {
  const std::string x = dimension_line("xdef", 400, "linear", -10.1f, 0.1f) + "\n";
  const read_result r = read(x + y2 + z3 + vars, {1, 400, 1, 2, 1, 3}, names({"C"}));
  ASSERT_EQ(r.d.xcoord.size(), 400u);
  for (int i = 1; i <= 400; ++i) {
    // Exact equality requires each point to be the float product (i−1)×increment added to the
    // start in single precision. For i = 400 that is 399×0.1f + −10.1f.
    const float product = static_cast<float>(i - 1) * 0.1f;
    EXPECT_EQ(r.d.xcoord[static_cast<std::size_t>(i - 1)], product + -10.1f) << i;
  }
  // A line that ends after the count: blank word, so zero start and increment.
  const read_result blank =
      read("xdef      2\n" + y2 + z3 + vars, {1, 2, 1, 2, 1, 3}, names({"C"}));
  EXPECT_EQ(blank.d.xcoord, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_NE(blank.out.find("   start,incr = 0.0 0.0\n"), std::string::npos);
}

// The list is read list-directed: commas, blanks or line breaks separate items, and quotes let a
// name hold blanks or a slash. A repeat count r*v supplies v r times. With two entries named th,
// the request matches the second one.
TEST(Descriptor, ReadsTheVariableListListDirected) {
  const struct {
    const char *what;
    std::string list;
    std::vector<std::string> request;
    std::vector<int> varid;
    int n2d;
  } cases[] = {
      {"quotes and commas",
       "vars,3\n'my var',2\n\"q v\" , 3 , kg\nlast,0\n",
       names({"q v", "my var"}),
       {2, 1},
       1},
      {"continued lines",
       "vars\n\n 3\nth\n 5\nqv  \n\n , 5\nsurf 0\n",
       names({"th", "qv"}),
       {1, 2},
       1},
      {"later occurrence wins", "vars 3\nth 2\nth 3\nx 0\n", names({"th"}), {2}, 1},
      {"slash in quotes, long name",
       "vars 2\n'th/x' 1\n" + std::string(25, 'w') + " 1\n",
       names({"th/x"}),
       {1},
       0},
      {"repeat counts", "vars 2\n1*th 2*7\nqv 3*0\n", names({"th"}), {1}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The line following the zdef block is consumed before the vars line is read, so each list
    // gets a tdef line in that place.
    const read_result r = read(grid + "tdef\n" + c.list, whole, c.request);
    EXPECT_EQ(r.d.varid, c.varid);
    EXPECT_EQ(r.d.n2d, c.n2d);
  }
}

TEST(Descriptor, FindsTwoDimensionalVariablesBesideTheOthers) {
  // With whole, varid follows the request order, not the list order.
  const descriptor d = read(grid + vars, whole, names({"D", "B", "A"})).d;
  EXPECT_EQ(d.varid, (std::vector<int>{4, 2, 1}));
  // B (varid 2) has zero levels and D does not. B is second among the 2-D variables A and B, so
  // its position is 2.
  EXPECT_TRUE(zel2k4g::is_two_d(d, 2));
  EXPECT_FALSE(zel2k4g::is_two_d(d, 4));
  EXPECT_EQ(zel2k4g::two_d_position(d, 2), 2);
}

TEST(Descriptor, RefusesNamesThatAreNotInTheVariableList) {
  const std::string not_found =
      " is not in the descriptor's variable list (names match exactly, case included).";
  const struct {
    std::vector<std::string> request;
    std::string message;
  } cases[] = {
      {names({"C", "E"}), " E          could not be found or" + not_found},
      {names({"X", "Y"}), " X          could not be found or" + not_found},
      {names({" C"}), "  C         could not be found or" + not_found},
      {names({"c"}), " c          could not be found or" + not_found},
  };
  // After today's message, a line naming what the descriptor has, so a misspelt name is seen.
  const std::string listing =
      "\nzel2k4g: the variables of 'run_s.ctl' are, with levels: C, D; 2-D: A, B";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(refusal(grid + vars, whole, c.request), c.message + listing);
  }
  // With A the only variable, the list of variables with levels reads "none".
  EXPECT_EQ(refusal(grid + "\nvars 1\nA 0 99 x\n", whole, names({"C", "A"})),
            " C          could not be found or" + not_found +
                "\nzel2k4g: the variables of 'run_s.ctl' are, with levels: none; 2-D: A");
}

TEST(Descriptor, KeepsEveryVariableWithItsLevelsAndUnits) {
  const std::string list =
      "\nvars 4\nrain 0 99 surface rain (mm/h)\nth 3 99 potential temperature (K)\n"
      "qv 3 99 mixing ratio (g/kg) (of vapour)\nw 3 99 no units here\n";
  const descriptor d = read(grid + list, whole, names({"qv"})).d;
  // Every listed variable is kept, not only the requested ones.
  ASSERT_EQ(d.variables.size(), 4u);
  const struct {
    const char *name;
    int levels;
    const char *units;
  } expected[] = {{"rain", 0, "mm/h"}, {"th", 3, "K"}, {"qv", 3, "of vapour"}, {"w", 3, ""}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d.variables[i].name, expected[i].name);
    EXPECT_EQ(d.variables[i].levels, expected[i].levels);
    EXPECT_EQ(d.variables[i].units, expected[i].units);
  }
}

TEST(Descriptor, UnitsAreTheLastParenthesesCutToTheFieldWidth) {
  const struct {
    const char *line;
    const char *units;
  } cases[] = {
      {"th 3 99 potential temperature (K)", "K"},
      {"u 3 99 wind (m s-1) east (m/s)", "m/s"},
      {"x 3 99 nested (kg (dry air)-1)", "kg (dry air)-1"},
      {"x 3 99 blanks (  J kg-1  )", "J kg-1"},
      {"x 3 99 long (abcdefghijklmnopqrstuvwxyz)", "abcdefghijklmnopqrs"},
      {"x 3 99 unclosed (K", ""},
      {"x 3 99 closed only )", ""},
      {"x 3 99 none", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(zel2k4g::units_of(c.line), c.units);
  }
}

TEST(Descriptor, FindsTheTdefLineBeforeTheVariableList) {
  const struct {
    const char *what;
    std::string text;
    int count;  // -1: no time axis
    bool start;
  } cases[] = {
      {"after the z block", grid + vars, 1, true},
      {"before xdef", "tdef 12 linear 06Z02feb1999 1hr\n" + grid + "\nvars 1\nC 3 x\n", 12, true},
      {"upper case, unreadable start", grid + "TDEF 5 LINEAR sometime 1mn\nvars 1\nC 3 x\n", 5,
       false},
      {"none", grid + "\nvars 1\nC 3 x\n", -1, false},
      {"after the variable list is not looked for", grid + "\nvars 1\nC 3 x\ntdef 4\n", -1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const descriptor d = read(c.text, whole, names({"C"})).d;
    // A count of −1 in the table means no tdef is expected.
    ASSERT_EQ(d.tdef.has_value(), c.count >= 0);
    if (!d.tdef) continue;
    EXPECT_EQ(d.tdef->count, c.count);
    EXPECT_EQ(d.tdef->start.has_value(), c.start);
  }
}

TEST(Descriptor, RefusesASubdomainOutsideTheGridAfterReportingIt) {
  const struct {
    subdomain box;
    const char *message;
  } cases[] = {
      {{0, 3, 1, 2, 1, 3},
       "zel2k4g: the sub-domain x 0 to 3 lies outside the grid of 'run_s.ctl' (x 1 to 3)"},
      {{1, 4, 1, 2, 1, 3},
       "zel2k4g: the sub-domain x 1 to 4 lies outside the grid of 'run_s.ctl' (x 1 to 3)"},
      {{1, 3, 2, 1, 1, 3}, "zel2k4g: the sub-domain's ymin 2 is above its ymax 1"},
      {{1, 3, 1, 2, 1, 4},
       "zel2k4g: the sub-domain z 1 to 4 lies outside the grid of 'run_s.ctl' (z 1 to 3)"},
      {{1, 3, 1, 2, -2147483647 - 1, 2147483647},
       "zel2k4g: the sub-domain z -2147483648 to 2147483647 lies outside the grid of 'run_s.ctl' "
       "(z 1 to 3)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(refusal(grid + vars, c.box, names({"C"})), c.message);
  }
  // The six lines come first, with asterisks for what does not fit four characters.
  std::istringstream in(grid + vars);
  std::ostringstream out;
  // An xmax of 12000 makes both max and snx too wide for four characters, yet the report is
  // written before the refusal.
  EXPECT_THROW(zel2k4g::read_descriptor(in, "run_s.ctl", {1, 12000, 1, 1, 1, 1}, names({"C"}), out),
               run_failure);
  EXPECT_TRUE(
      out.str().ends_with(" ... X: min:    1, max: ****\n ... Y: min:    1, max:    1\n"
                          " ... Z: min:    1, max:    1\n ... snx: ****\n ... sny:    1\n"
                          " ... snz:    1\n"))
      << out.str();
}

TEST(Descriptor, RefusesMalformedFieldsAndEarlyEndsNamingTheLine) {
  const struct {
    const char *what;
    std::string text;
    const char *message;
  } cases[] = {
      {"count", "xdef     3a linear\n",
       "zel2k4g: descriptor file 'run_s.ctl', line 1: bad number of points '    3a' in columns "
       "6-11"},
      {"no points", "xdef      0 linear\n",
       "zel2k4g: descriptor file 'run_s.ctl', line 1: the number of points must be at least 1"},
      {"increment", "xdef      3 linear           0.5          1.0x\n",
       "zel2k4g: descriptor file 'run_s.ctl', line 1: bad increment '         1.0x' in columns "
       "34-46"},
      {"level", x3 + y2 + "zdef      3 levels\n  0.1\n  1.0E39\n",
       "zel2k4g: descriptor file 'run_s.ctl', line 5: bad level '1.0E39       ' in columns 3-15 "
       "(out of range)"},
      {"end inside levels", x3 + y2 + "zdef      3 levels\n  0.1\n",
       "zel2k4g: descriptor file 'run_s.ctl': end of file after line 4 while reading the levels of "
       "'zdef'"},
      {"end before the list", grid,
       "zel2k4g: descriptor file 'run_s.ctl': end of file after line 6 while reading the line "
       "after the zdef block"},
      {"end inside the list", grid + "tdef\nvars 3\nA 0\nC 2\n",
       "zel2k4g: descriptor file 'run_s.ctl': end of file after line 10 while reading variable 3"},
      {"bad level count", grid + "tdef\nvars 2\nA 0\nC 2.5\n",
       "zel2k4g: descriptor file 'run_s.ctl', line 10: bad number '2.5' in variable 2"},
      {"slash before the count", grid + "tdef\nvars 1\nC / 2\n",
       "zel2k4g: descriptor file 'run_s.ctl', line 9: no number given in variable 1"},
      {"open quote", grid + "tdef\nvars 1\n'C 2\n",
       "zel2k4g: descriptor file 'run_s.ctl', line 9: no closing quote in variable 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.text, whole, names({"C"})), c.message);
  }
}

// Serves some text, then fails as a device read error would.
class failing_buffer : public std::streambuf {
 public:
  // The whole text is the initial get area; once it is used up, underflow throws
  // `ios_base::failure`, as a device error would.
  explicit failing_buffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("I/O error"); }

 private:
  std::string text_;
};

TEST(Descriptor, StopsWithCode889OnAReadErrorDuringAKeywordSearch) {
  failing_buffer buffer(x3 + "title\n");
  std::istream in(&buffer);
  std::ostringstream out;
  try {
    zel2k4g::read_descriptor(in, "run_s.ctl", whole, names({"C"}), out);
    ADD_FAILURE() << "accepted";
  } catch (const run_failure &f) {
    EXPECT_EQ(std::string(f.what()),
              "zel2k4g: descriptor file 'run_s.ctl': read error after line 2 while looking for "
              "'ydef'\n   there has been a read error ");
    EXPECT_EQ(f.stop_code(), "  889");
    EXPECT_EQ(f.status(), 889);
  }
}

TEST(Descriptor, NamesAMissingFile) {
  std::ostringstream out;
  try {
    zel2k4g::read_descriptor_file("/nonexistent/run_s.ctl", whole, names({"C"}), out);
    ADD_FAILURE() << "accepted";
  } catch (const run_failure &f) {
    EXPECT_EQ(std::string(f.what()),
              "zel2k4g: cannot open descriptor file '/nonexistent/run_s.ctl': No such file or "
              "directory");
  }
  // Nothing is reported when the file cannot be opened; the message carries the system's error
  // text.
  EXPECT_EQ(out.str(), "");
}

}  // namespace

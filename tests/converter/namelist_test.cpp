#include "converter/namelist.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "converter/dates.hpp"
#include "converter/run_failure.hpp"

namespace {

using zel2k4g::read_namelist;
using zel2k4g::run_failure;
using zel2k4g::run_settings;

// Every variable set; cases append assignments that override one of them (the last one wins).
const std::string all_set =
    " dsetpath='./', dsetname='run1', dsettype=1,\n"
    " zeldt=60.0, nfirst=1, zelt0=0.0, zelti=1, zeltf=3,\n"
    " xmin=1, xmax=4, ymin=1, ymax=3, zmin=1, zmax=2,\n"
    " varstring='th,qv'\n";

run_settings parse(const std::string &text) {
  std::istringstream in(text);
  return read_namelist(in);
}

// Texts are stored blank-filled to fixed lengths (128 for dsetpath, 64 for dsetname, 256 for
// varstring); n must be at least s.size().
std::string blank_filled(const std::string &s, std::size_t n) {
  return s + std::string(n - s.size(), ' ');
}

TEST(Namelist, ReadsEveryVariableOfThePlainGroup) {
  const run_settings s = parse("&input\n" + all_set + "/\n");
  EXPECT_EQ(s.dsetpath, blank_filled("./", 128));
  EXPECT_EQ(s.dsetname, blank_filled("run1", 64));
  EXPECT_EQ(s.varstring, blank_filled("th,qv", 256));
  EXPECT_EQ(s.dsettype, 1);
  EXPECT_EQ(s.zeldt, 60.0f);
  EXPECT_EQ(s.nfirst, 1);
  EXPECT_EQ(s.zelt0, 0.0f);
  EXPECT_EQ(s.zelti, 1);
  EXPECT_EQ(s.zeltf, 3);
  EXPECT_EQ(s.xmin, 1);
  EXPECT_EQ(s.xmax, 4);
  EXPECT_EQ(s.ymin, 1);
  EXPECT_EQ(s.ymax, 3);
  EXPECT_EQ(s.zmin, 1);
  EXPECT_EQ(s.zmax, 2);
}

// Forms a Fortran compiler accepts in such a file; each case checks the value it sets.
struct accepted_case {
  const char *what;
  std::string text;
  // A pointer to an int member, so one table can check a different field in each case, applied
  // with .* below.
  int run_settings::*field;
  int expected;
};

TEST(Namelist, AcceptsWhatFortranAccepts) {
  const accepted_case cases[] = {
      {"upper case and &end", "&INPUT\n" + all_set + " XMIN = 2\n&END\n", &run_settings::xmin, 2},
      {"dollar group", "$Input\n" + all_set + " xmin=3\n$end\n", &run_settings::xmin, 3},
      {"comments",
       "! &input in a comment\n&input ! here too / \n" + all_set +
           " xmin = 5 ! comment / with slash\n/\n",
       &run_settings::xmin, 5},
      {"value over lines", "&input\n" + all_set + " xmax\n =\n\n 7 /", &run_settings::xmax, 7},
      {"lines and groups before",
       "title line\n &other a=1 /\n junk &input\n" + all_set + " ymin=+2/\n", &run_settings::ymin,
       2},
      {"a longer group name is another group", "&inputs zmin=9 /\n&input\n" + all_set + "/\n",
       &run_settings::zmin, 1},
      // Nothing inside another group starts the group &input: its texts, with quotes doubled
      // inside, its comments, and everything up to its closing '/' or &end.
      {"&input in another group's text",
       "&other title='see &input xmin=9 /', b=\"&input xmin=8\" /\n&input\n" + all_set + "/\n",
       &run_settings::xmin, 1},
      {"doubled quotes in another group's text",
       "&other t='it''s &input xmin=9 /''' /\n&input\n" + all_set + "/\n", &run_settings::xmin, 1},
      {"a quote in another group's comment",
       "&other a=1 ! it's\n /\n&input\n" + all_set + " xmin=4/\n", &run_settings::xmin, 4},
      {"another group ended by &end", "&other t='/' &end\n &input\n" + all_set + " xmin=6/\n",
       &run_settings::xmin, 6},
      {"null value leaves the earlier one", "&input\n" + all_set + " zmax=, /\n",
       &run_settings::zmax, 2},
      {"repeat count 1", "&input\n" + all_set + " zmax=1*6 zmin=1*,/\n", &run_settings::zmax, 6},
      {"semicolons and tabs", "&input\n" + all_set + "\tzelti=-4;\tzeltf=5/\n",
       &run_settings::zelti, -4},
      {"carriage returns", "&input\r\n" + all_set + " zeltf=8\r\n/\r\n", &run_settings::zeltf, 8},
      {"the end of input right after the slash", "&input\n" + all_set + " nfirst=-2/",
       &run_settings::nfirst, -2},
      {"optional workers unset", "&input\n" + all_set + "/\n", &run_settings::workers, 0},
      {"workers", "&input\n" + all_set + " WORKERS = 3/\n", &run_settings::workers, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.text).*c.field, c.expected);
  }
}

// Reals may use d or q as the exponent letter, omit the letter before a signed exponent ("1.5-2"
// is 0.015), and underflow to 0.
TEST(Namelist, ReadsRealsInEveryFortranForm) {
  const struct {
    const char *value;
    float expected;
  } cases[] = {{"60", 60.0f},     {"1.5d2", 150.0f}, {"1.5E+02", 150.0f}, {"1.5+02", 150.0f},
               {"1.5-2", 0.015f}, {".5", 0.5f},      {"-2.", -2.0f},      {"2.5q1", 25.0f},
               {"1e-50", 0.0f},   {"0.1", 0.1f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse("&input\n" + all_set + " zeldt=" + c.value + "/\n").zeldt, c.expected);
  }
}

TEST(Namelist, TextsKeepQuotesLineBreaksAndTheirLength) {
  const run_settings s = parse("&input\n" + all_set +
                               " dsetpath=\"it's \"\"here\"\"/\" dsetname='a''b\nc'\n"
                               " varstring='" +
                               std::string(300, 'v') + "'/\n");
  // Doubled quotes collapse to one and a slash inside quotes does not end the group. A line break
  // inside a text is dropped ("a''b" across the break gives "a'bc"), and 300 characters are cut to
  // 256 with no blanks added.
  EXPECT_EQ(s.dsetpath, blank_filled("it's \"here\"/", 128));
  EXPECT_EQ(s.dsetname, blank_filled("a'bc", 64));
  EXPECT_EQ(s.varstring, std::string(256, 'v'));
}

TEST(Namelist, OptionalVariablesDefaultToWhatTheConverterAlwaysWrote) {
  const run_settings s = parse("&input\n" + all_set + "/\n");
  // Unset optional variables take these values: two bytes per point... rather, compressmode 4,
  // both logicals false, outname all blanks, no start time and the place 36 N, −100 W.
  EXPECT_EQ(s.compressmode, 4);
  EXPECT_FALSE(s.onefile);
  EXPECT_EQ(s.outname, std::string(zel2k4g::outname_length, ' '));
  EXPECT_FALSE(s.units);
  EXPECT_EQ(s.start, zel2k4g::start_source::none);
  EXPECT_EQ(s.north, 36.0f);
  EXPECT_EQ(s.west, -100.0f);
}

TEST(Namelist, ReadsTheOptionalVariables) {
  using zel2k4g::start_source;
  const struct {
    const char *what;
    std::string extra;
    // Each case carries its own assertions; the generic lambdas convert to this `std::function`.
    std::function<void(const run_settings &)> check;
  } cases[] = {
      {"compressmode", " compressmode=1", [](auto &s) { EXPECT_EQ(s.compressmode, 1); }},
      {"onefile", " onefile=.true.", [](auto &s) { EXPECT_TRUE(s.onefile); }},
      {"logical forms", " onefile=T, units=.t", [](auto &s) { EXPECT_TRUE(s.onefile && s.units); }},
      {"false", " onefile=.FALSE., units=f", [](auto &s) { EXPECT_FALSE(s.onefile || s.units); }},
      {"outname", " ONEFILE=.true. outname='run1.k4g'",
       [](auto &s) { EXPECT_EQ(s.outname.substr(0, 9), "run1.k4g "); }},
      {"tstart text", " tstart='2000-01-01 06:00'",
       [](auto &s) {
         EXPECT_EQ(s.start, start_source::given);
         // A quoted tstart is stored as seconds from `parse_start`, while .true. takes the start
         // from the descriptor's tdef.
         EXPECT_EQ(s.start_seconds, zel2k4g::parse_start("2000-01-01 06:00"));
       }},
      {"tstart from tdef", " tstart=.true.",
       [](auto &s) { EXPECT_EQ(s.start, start_source::descriptor); }},
      {"tstart off", " tstart='01jan2000' tstart=.false.",
       [](auto &s) { EXPECT_EQ(s.start, start_source::none); }},
      {"place", " north=45.5, west=7",
       [](auto &s) {
         EXPECT_EQ(s.north, 45.5f);
         EXPECT_EQ(s.west, 7.0f);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.check(parse("&input\n" + all_set + c.extra + "/\n"));
  }
}

struct refused_case {
  const char *what;
  std::string text;
  std::string message;
};

TEST(Namelist, RefusesInputErrorsNamingTheProblemAndLine) {
  const refused_case cases[] = {
      {"no group", "xmin=1\n&inpu xmin=1 /\n",
       "zel2k4g: namelist input, line 2: end of input before the group &input"},
      {"only inside another group's text", "&other t='\n&input\n" + all_set + "/\n",
       "zel2k4g: namelist input, line 7: end of input before the group &input"},
      {"no end", "&input\n" + all_set,
       "zel2k4g: namelist input, line 5: end of input inside the group &input (no closing '/')"},
      {"unset variables", "&input\n xmin=1 zmax=2, varstring='a'/\n",
       "zel2k4g: namelist input, line 2: the group &input does not set dsetpath, dsetname, "
       "dsettype, zeldt, nfirst, zelt0, zelti, zeltf, xmax, ymin, ymax, zmin"},
      {"unknown name", "&input\n" + all_set + " xmn=3\n/\n",
       "zel2k4g: namelist input, line 6: unknown variable 'xmn' in the group &input"},
      {"integer too large", "&input\n" + all_set + " xmin=3000000000/\n",
       "zel2k4g: namelist input, line 6: 'xmin' value '3000000000' does not fit a 32-bit integer"},
      {"real for an integer", "&input\n" + all_set + " xmin=5.0/\n",
       "zel2k4g: namelist input, line 6: 'xmin' needs an integer, found '5.0'"},
      {"text for an integer", "&input\n" + all_set + " zelti='1'/\n",
       "zel2k4g: namelist input, line 6: 'zelti' needs an integer, found a quoted text"},
      {"real beyond a float", "&input\n" + all_set + " zeldt=1e39/\n",
       "zel2k4g: namelist input, line 6: 'zeldt' value '1e39' is out of range for a 32-bit real"},
      {"not a number", "&input\n" + all_set + " zelt0=nan/\n",
       "zel2k4g: namelist input, line 6: 'zelt0' needs a real number, found 'nan'"},
      {"unquoted text", "&input\n" + all_set + " dsetpath=./run/\n",
       "zel2k4g: namelist input, line 6: 'dsetpath' needs a text in quotes, found '.'"},
      {"unterminated text", "&input\n" + all_set + " dsetname='run1\n/\n",
       "zel2k4g: namelist input, line 7: end of input inside the text for 'dsetname' begun on "
       "line 6"},
      {"repeat count", "&input\n" + all_set + " xmin=2*1/\n",
       "zel2k4g: namelist input, line 6: repeat count 2 is too large for the single value "
       "'xmin'"},
      {"two values", "&input\n" + all_set + " xmin=1 2/\n",
       "zel2k4g: namelist input, line 6: expected a variable name, found '2'"},
      {"substring", "&input\n" + all_set + " dsetpath(1:2)='ab'/\n",
       "zel2k4g: namelist input, line 6: 'dsetpath' takes no subscript or substring"},
      {"no equals sign", "&input\n" + all_set + " xmin 3/\n",
       "zel2k4g: namelist input, line 6: expected '=' after 'xmin', found '3'"},
      {"a second group start", "&input\n" + all_set + "&input xmin=1/\n",
       "zel2k4g: namelist input, line 6: unexpected '&input' inside the group &input (no "
       "closing '/' before it?)"},
      {"compressmode", "&input\n" + all_set + " compressmode=3/\n",
       "zel2k4g: namelist input, line 6: 'compressmode' must be 1, 2 or 4 (bytes per grid "
       "point), found 3"},
      {"logical", "&input\n" + all_set + " onefile=yes/\n",
       "zel2k4g: namelist input, line 6: 'onefile' needs a logical (.true. or .false.), found "
       "'yes'"},
      {"quoted logical", "&input\n" + all_set + " units='T'/\n",
       "zel2k4g: namelist input, line 6: 'units' needs a logical (.true. or .false.), found a "
       "quoted text"},
      {"tstart", "&input\n" + all_set + " tstart='soon'/\n",
       "zel2k4g: namelist input, line 6: 'tstart' needs a date such as '2000-01-31 12:00:00' or "
       "'12:00Z31jan2000', found 'soon'"},
      {"tstart number", "&input\n" + all_set + " tstart=2000/\n",
       "zel2k4g: namelist input, line 6: 'tstart' needs a date in quotes or a logical (.true. "
       "takes the descriptor's start), found '2000'"},
      {"north at the pole", "&input\n" + all_set + " north=90/\n",
       "zel2k4g: namelist input, line 6: 'north' must lie between -90 and 90 degrees (poles "
       "excluded), found '90'"},
      {"west", "&input\n" + all_set + " west=-180.5/\n",
       "zel2k4g: namelist input, line 6: 'west' must lie from -180 to 180 degrees, found "
       "'-180.5'"},
      {"outname with a blank", "&input\n" + all_set + " onefile=T outname='a b'/\n",
       "zel2k4g: namelist input, line 6: 'outname' needs a file name of 1 to 99 characters "
       "without blanks, found 'a b'"},
      {"outname too long",
       "&input\n" + all_set + " onefile=T outname='" + std::string(100, 'n') + "'/\n",
       "zel2k4g: namelist input, line 6: 'outname' needs a file name of 1 to 99 characters "
       "without blanks, found '" +
           std::string(100, 'n') + "'"},
      {"outname without onefile", "&input\n" + all_set + " outname='run.k4g'/\n",
       "zel2k4g: namelist input, line 6: 'outname' names the one dataset of onefile = .true.; "
       "without onefile every output time has a dataset named after its time"},
      {"optional ones are not required", "&input\n compressmode=2 /\n",
       "zel2k4g: namelist input, line 2: the group &input does not set dsetpath, dsetname, "
       "dsettype, zeldt, nfirst, zelt0, zelti, zeltf, xmin, xmax, ymin, ymax, zmin, zmax, "
       "varstring"},
      {"negative workers", "&input\n" + all_set + " workers=-1/\n",
       "zel2k4g: namelist input, line 6: 'workers' needs 0 (as many as the node allows) or a "
       "number of workers, found '-1'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const run_failure &f) {
      EXPECT_EQ(std::string(f.what()), c.message);
      // Every refusal, whatever its cause, is expected to carry the same `exit_error` status.
      EXPECT_EQ(f.status(), zel2k4g::exit_error);
    }
  }
}

}  // namespace

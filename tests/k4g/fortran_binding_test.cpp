// The Fortran binding called as a Fortran caller does: every argument by pointer, texts padded
// with blanks and bounded by the lengths gfortran passes, numbers from 1. Texts and arrays live
// in heap blocks of exactly their size, so a read past them trips the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "k4g/k4g_fortran.h"
#include "k4g/simple_internal.hpp"
#include "tests/k4g/call_outcome.hpp"
#include "tests/support/scratch.hpp"

namespace {

using k4g::detail::simple_dataset;
using k4g_test::call_outcome;
using k4g_test::run;
using namespace std::string_literals;

// Arguments at or above this value count as missing: the cases below refuse 1.0e30, 2.0e30 and
// infinity, yet accept -1.0e30, NaN and 9.99e29.
constexpr float unset = 1.0e30f;

// A blank-padded Fortran text: exactly its characters, no terminator.
std::vector<char> field(const std::string &text, std::size_t width) {
  // Texts longer than width are cut at width and shorter ones are padded with blanks, so
  // field("ab", 4) gives 'a', 'b', ' ', ' ' and no terminator.
  std::vector<char> out(width, ' ');
  std::memcpy(out.data(), text.data(), std::min(text.size(), width));
  return out;
}
// The text fills its whole field, as a Fortran variable declared exactly as long as its contents,
// so a reader that looks for a blank or terminator past it leaves the block.
std::vector<char> field(const std::string &text) { return {text.begin(), text.end()}; }

// Names packed as a Fortran character array, each element width characters.
std::vector<char> name_rows(const std::vector<std::string> &names, std::size_t width) {
  // Each row is padded or cut to width on its own, so element i always starts at byte i * width.
  std::vector<char> out;
  for (const auto &n : names) {
    const auto row = field(n, width);
    out.insert(out.end(), row.begin(), row.end());
  }
  // A non-binding request to drop spare capacity, so that the block can end at the last row.
  out.shrink_to_fit();
  return out;
}

// A valid description handed to k4gcreate_: 2 steps, 2 variables on 3 x 4 points.
struct fortran_description {
  std::vector<char> name;
  // nl holds one level count per variable, and numvars must match the lengths of nl, times, dates
  // and the varname rows.
  int numtimes = 2, numvars = 2, nr = 3, nc = 4;
  std::vector<int> nl{2, 1};
  // The hidden length Fortran passes for varname: the width of one element, not the length of the
  // whole buffer.
  std::size_t varname_len = 10;
  std::vector<char> varname = name_rows({"temp", "wind"}, 10);
  std::vector<int> times{0, 10000}, dates{99001, 99001};
  int compressmode = 4, projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  // These are northlat, westlon, latinc and loninc in that order, as the messages below name
  // proj_args(1) to (4).
  std::vector<float> proj_args = arguments(K4G_MAX_PROJ_ARGS, {50.0f, 100.0f, 0.5f, 0.25f});
  int vertical = K4G_VERT_EQUAL_KM;
  // bottomhgt 0 and hgtinc 1, as vert_args(1) and (2); every later argument is zero.
  std::vector<float> vert_args = arguments(K4G_MAX_VERT_ARGS, {0.0f, 1.0f});

  // Zero-fills n values and overwrites the front with leading, so leading must not hold more than
  // n values.
  static std::vector<float> arguments(std::size_t n, std::initializer_list<float> leading) {
    std::vector<float> out(n, 0.0f);
    std::copy(leading.begin(), leading.end(), out.begin());
    return out;
  }
  // Every number goes by address, as gfortran passes it, and the two hidden text lengths come
  // last, in the order of the text arguments.
  int create() const {
    return k4gcreate_(name.data(), &numtimes, &numvars, &nr, &nc, nl.data(), varname.data(),
                      times.data(), dates.data(), &compressmode, &projection, proj_args.data(),
                      &vertical, vert_args.data(), name.size(), varname_len);
  }
};

// The arguments of k4gcreatesimple_ that differ from k4gcreate_'s.
struct simple_arguments {
  int nl = 2;
  float northlat = 50.0f, latinc = 0.5f, westlon = 100.0f, loninc = 0.25f;
  float bottomhgt = 1.5f, hgtinc = 0.5f;

  // Takes the name, counts, variable names and times from d, but passes a single nl that all
  // variables share, and keeps the proj and vert arrays of d out of the call.
  int create(const fortran_description &d) const {
    return k4gcreatesimple_(d.name.data(), &d.numtimes, &d.numvars, &d.nr, &d.nc, &nl,
                            d.varname.data(), d.times.data(), d.dates.data(), &northlat, &latinc,
                            &westlon, &loninc, &bottomhgt, &hgtinc, d.name.size(), d.varname_len);
  }
};

// The binding holds one open dataset, which simple_dataset returns, between calls; it persists
// across tests unless closed.
class FortranBinding : public ::testing::Test {
 protected:
  // The path goes in as an 80-character blank-padded field, the usual way a Fortran caller
  // declares a file name.
  void SetUp() override { d.name = field(path, 80); }
  void TearDown() override {
    // Closing only when a dataset is open keeps the close from printing its no-file error into a
    // test that already ended.
    if (simple_dataset() != nullptr) run(k4gclose_);
  }
  // Both a recorded dataset and a file in the directory count as something created.
  bool nothing_created() const {
    return simple_dataset() == nullptr && std::filesystem::is_empty(dir.path());
  }

  k4g_test::scratch_dir dir;
  std::string path = dir.file("binding.k4g");
  fortran_description d;
};

// A broken description, the argument it breaks, and the one line the binding must print for it.
struct rejection {
  const char *what;
  void (*spoil)(fortran_description &);
  const char *line;
};
// Cases that break two arguments pin the order of the checks: only the argument checked first is
// reported.
const rejection rejections[] = {
    {"no steps", [](fortran_description &d) { d.numtimes = 0; }, "Error: numtimes invalid\n"},
    {"negative steps", [](fortran_description &d) { d.numtimes = -1; },
     "Error: numtimes invalid\n"},
    {"no variables", [](fortran_description &d) { d.numvars = 0; }, "Error: numvars invalid\n"},
    {"variables before rows",
     [](fortran_description &d) {
       // numvars is checked before nr, so a bad row count behind a bad variable count goes
       // unreported.
       d.numvars = 0;
       d.nr = 1;
     },
     "Error: numvars invalid\n"},
    {"one row", [](fortran_description &d) { d.nr = 1; }, "Error: nr invalid\n"},
    {"rows before columns",
     [](fortran_description &d) {
       d.nr = 0;
       d.nc = 0;
     },
     "Error: nr invalid\n"},
    {"one column", [](fortran_description &d) { d.nc = 1; }, "Error: nc invalid\n"},
    {"second level count", [](fortran_description &d) { d.nl[1] = 0; }, "Error: nl(2) invalid\n"},
    {"levels before names",
     [](fortran_description &d) {
       // A bad level count of the first variable comes before any name check, even a blank first
       // name.
       d.nl[0] = -3;
       d.varname = name_rows({"", "wind"}, 10);
     },
     "Error: nl(1) invalid\n"},
    {"blank second name",
     [](fortran_description &d) {
       // A name of only blanks counts as unset, and the element is numbered from 1.
       d.varname = name_rows({"temp", ""}, 10);
     },
     "Error: unitialized varname(2)\n"},
    {"name starting with zero", [](fortran_description &d) { d.varname[0] = '\0'; },
     "Error: unitialized varname(1)\n"},
    {"names before steps",
     [](fortran_description &d) {
       // All names are checked before any time, so times(1) is never reached.
       d.varname = name_rows({"temp", ""}, 10);
       d.times[0] = -1;
     },
     "Error: unitialized varname(2)\n"},
    {"second time", [](fortran_description &d) { d.times[1] = -1; }, "Error: times(2) invalid\n"},
    {"first date before second time",
     [](fortran_description &d) {
       // Checks go one step at a time, so a bad date of step 1 is reported ahead of a bad time of
       // step 2.
       d.times[1] = -1;
       d.dates[0] = -1;
     },
     "Error: dates(1) invalid\n"},
    {"time before date of a step",
     [](fortran_description &d) {
       // Within one step, the time is checked before the date.
       d.times[0] = -1;
       d.dates[0] = -1;
     },
     "Error: times(1) invalid\n"},
    {"compression 3", [](fortran_description &d) { d.compressmode = 3; },
     "Error: compressmode invalid\n"},
    {"compression before projection",
     [](fortran_description &d) {
       // Compression is checked before the projection number.
       d.compressmode = 0;
       d.projection = 9;
     },
     "Error: compressmode invalid\n"},
    {"generic projection",
     [](fortran_description &d) {
       // For the generic projection the third argument is named only by its position.
       d.projection = K4G_PROJ_GENERIC_LINEAR;
       d.proj_args[2] = unset;
     },
     "Error: proj_args(3) invalid\n"},
    {"northlat", [](fortran_description &d) { d.proj_args[0] = unset; },
     "Error: northlat (proj_args(1)) invalid\n"},
    {"westlon", [](fortran_description &d) { d.proj_args[1] = 2.0e30f; },
     "Error: westlon (proj_args(2)) invalid\n"},
    {"latinc", [](fortran_description &d) { d.proj_args[2] = unset; },
     "Error: latinc (proj_args(3)) invalid\n"},
    {"loninc",
     [](fortran_description &d) { d.proj_args[3] = std::numeric_limits<float>::infinity(); },
     "Error: loninc (proj_args(4)) invalid\n"},
    {"lambert sixth",
     [](fortran_description &d) {
       // A Lambert projection uses at least six arguments, so the sixth is checked.
       d.projection = K4G_PROJ_LAMBERT_CONFORMAL;
       d.proj_args[5] = unset;
     },
     "Error: proj_args(6) invalid\n"},
    {"stereographic fifth",
     [](fortran_description &d) {
       // The stereographic projection checks up to its fifth argument.
       d.projection = K4G_PROJ_STEREOGRAPHIC;
       d.proj_args[4] = unset;
     },
     "Error: proj_args(5) invalid\n"},
    {"rotated seventh",
     [](fortran_description &d) {
       // The rotated projection checks the seventh argument; the acceptances below show its eighth
       // is ignored.
       d.projection = K4G_PROJ_ROTATED_EQUIDISTANT;
       d.proj_args[6] = unset;
     },
     "Error: proj_args(7) invalid\n"},
    {"mercator first of two unset",
     [](fortran_description &d) {
       // With several unset arguments, only the lowest-numbered one is reported.
       d.projection = K4G_PROJ_MERCATOR;
       d.proj_args[0] = unset;
       d.proj_args[3] = unset;
     },
     "Error: proj_args(1) invalid\n"},
    {"projection 6", [](fortran_description &d) { d.projection = 6; },
     "Error: projection invalid\n"},
    {"projection -1", [](fortran_description &d) { d.projection = -1; },
     "Error: projection invalid\n"},
    {"projection before vertical",
     [](fortran_description &d) {
       // Projection arguments are checked before the vertical system number.
       d.proj_args[0] = unset;
       d.vertical = 7;
     },
     "Error: northlat (proj_args(1)) invalid\n"},
    {"bottomhgt",
     [](fortran_description &d) {
       // Only for the generic linear vertical system does the first argument carry the name
       // bottomhgt.
       d.vertical = K4G_VERT_GENERIC_LINEAR;
       d.vert_args[0] = unset;
     },
     "Error: bottomhgt (vert_args(1)) invalid\n"},
    {"hgtinc", [](fortran_description &d) { d.vert_args[1] = unset; },
     "Error: hgtinc (vert_args(2)) invalid\n"},
    {"heights up to the most levels",
     [](fortran_description &d) {
       // Unequal heights are checked up to the largest level count of any variable: for nl 5 and 8
       // that is vert_args(1) to (8).
       d.vertical = K4G_VERT_UNEQUAL_KM;
       d.nl = {5, 8};
       d.vert_args[7] = unset;
     },
     "Error: vert_args(8) invalid\n"},
    {"pressures",
     [](fortran_description &d) {
       // Unequal pressures have their arguments checked in the same way.
       d.vertical = K4G_VERT_UNEQUAL_MB;
       d.vert_args[0] = unset;
     },
     "Error: vert_args(1) invalid\n"},
    {"vertical 4", [](fortran_description &d) { d.vertical = 4; }, "Error: vertical invalid\n"},
    {"vertical -1", [](fortran_description &d) { d.vertical = -1; }, "Error: vertical invalid\n"},
};

TEST_F(FortranBinding, CreateReportsFirstProblemAndCreatesNothing) {
  for (const auto &c : rejections) {
    SCOPED_TRACE(c.what);
    // Each case spoils a fresh copy, so spoils from one case never carry into the next.
    fortran_description bad = d;
    c.spoil(bad);
    // The call must return 0 and print exactly one line: no second message and no message from
    // k4gCreate.
    EXPECT_EQ(run([&] { return bad.create(); }), (call_outcome{0, c.line}));
    EXPECT_TRUE(nothing_created());
  }
}

// A change that must still pass the binding's checks.
struct acceptance {
  const char *what;
  void (*change)(fortran_description &);
};
// Only large positive values count as missing: a large negative value, NaN and a value just under
// 1.0e30 are set, and arguments past those a projection or vertical system uses can hold anything.
const acceptance acceptances[] = {
    {"large negative", [](fortran_description &d) { d.proj_args[0] = -1.0e30f; }},
    {"not a number",
     [](fortran_description &d) { d.proj_args[1] = std::numeric_limits<float>::quiet_NaN(); }},
    {"just below missing", [](fortran_description &d) { d.proj_args[2] = 9.99e29f; }},
    {"fifth of projection 1", [](fortran_description &d) { d.proj_args[4] = unset; }},
    {"eighth of projection 4",
     [](fortran_description &d) {
       d.projection = K4G_PROJ_ROTATED_EQUIDISTANT;
       d.proj_args[7] = unset;
     }},
    {"third of vertical 1", [](fortran_description &d) { d.vert_args[2] = unset; }},
    {"past the most levels",
     [](fortran_description &d) {
       d.vertical = K4G_VERT_UNEQUAL_KM;
       d.nl = {5, 8};
       d.vert_args[8] = unset;
     }},
};

TEST_F(FortranBinding, RefusedCreateLeavesOpenDatasetAlone) {
  // This leaves a dataset open for writing before the refused call.
  ASSERT_EQ(run([&] { return d.create(); }).result, 1);
  k4gstruct *open = simple_dataset();
  fortran_description bad = d;
  // A second name, so that the existence check at the end cannot be satisfied by the open file.
  bad.name = field(dir.file("refused.k4g"), 80);
  bad.nc = 1;
  EXPECT_EQ(run([&] { return bad.create(); }), (call_outcome{0, "Error: nc invalid\n"}));
  EXPECT_EQ(simple_dataset(), open);
  // The open dataset is still in writing mode, so the refused call did not close it.
  EXPECT_EQ(open->Mode, 'w');
  EXPECT_FALSE(std::filesystem::exists(dir.file("refused.k4g")));
}

// Arguments that hold something other than a missing value count as set, and arguments past
// those a projection or vertical system uses are not looked at.
TEST_F(FortranBinding, CreateForwardsArgumentsThatAreSet) {
  for (const auto &c : acceptances) {
    SCOPED_TRACE(c.what);
    fortran_description ok = d;
    c.change(ok);
    // Only whether a dataset exists is checked, so the printed text and the result are ignored.
    run([&] { return ok.create(); });
    // The dataset exists once the checks let the description through to k4gCreate.
    EXPECT_NE(simple_dataset(), nullptr);
    // Closes each accepted dataset before the next case creates another.
    run(k4gclose_);
  }
}

// Besides a blank or the end of the field, a zero byte ends the name too, and a name longer than
// 99 characters keeps its first 99.
TEST_F(FortranBinding, FileNameEndsAtFirstBlankOrFieldEnd) {
  struct name_case {
    const char *what;
    std::vector<char> text;
    std::string file;
  };
  const std::string dir_prefix = dir.path().string() + "/";
  // The full path is 120 characters long, so with a 30-character prefix the file name keeps 99 -
  // 30 = 69 of its 90 x's.
  const std::string long_name = dir_prefix + std::string(120 - dir_prefix.size(), 'x');
  const name_case cases[] = {
      {"trailing blanks", field(dir_prefix + "short.k4g", 80), "short.k4g"},
      {"blank inside", field(dir_prefix + "cut here.k4g", 80), "cut"},
      {"fills its field", field(dir_prefix + "full.k4g"), "full.k4g"},
      {"zero inside", field(dir_prefix + "zero\0tail.k4g"s, 80), "zero"},
      {"longer than 99", field(long_name),
       long_name.substr(dir_prefix.size(), 99 - dir_prefix.size())},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fortran_description named = d;
    // A fresh block: assigning into the old one would keep its larger capacity.
    std::vector<char> text = c.text;
    named.name = std::move(text);
    EXPECT_EQ(run([&] { return named.create(); }), (call_outcome{1, ""}));
    EXPECT_EQ(run(k4gclose_), (call_outcome{1, ""}));
    // The directory must hold exactly the one expected file, with no file under the full name next
    // to the cut one.
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
      files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{c.file});
    // Removed so the next case starts in an empty directory.
    std::filesystem::remove(dir.path() / c.file);
  }
}

// The stored name keeps at most the first 9 characters of its row, then drops trailing blanks:
// "abcdefgh j" keeps "abcdefgh " and then ends as "abcdefgh"; leading and inner blanks stay.
TEST_F(FortranBinding, NamesLoseTrailingBlanksAndKeepNineCharacters) {
  struct names_case {
    const char *what;
    std::size_t width;
    std::vector<std::string> rows;
    std::vector<std::string> stored;
  };
  const names_case cases[] = {
      {"padded", 10, {"temp", "ab"}, {"temp", "ab"}},
      {"ten characters", 10, {"abcdefghij", "x"}, {"abcdefghi", "x"}},
      {"blank inside", 10, {"a b", " lead"}, {"a b", " lead"}},
      {"ninth blank", 10, {"abcdefgh j", "x"}, {"abcdefgh", "x"}},
      {"zero inside", 10, {"ab\0cd"s, "x"}, {"ab", "x"}},
      {"narrow rows", 4, {"uv", "wxyz"}, {"uv", "wxyz"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fortran_description named = d;
    named.varname = name_rows(c.rows, c.width);
    // The hidden length follows the row width, so narrow 4-character rows are read 4 apart.
    named.varname_len = c.width;
    run([&] { return named.create(); });
    const k4gstruct *v = simple_dataset();
    ASSERT_NE(v, nullptr);
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      EXPECT_EQ(std::string(v->VarName[i]), c.stored[i]);
      // The tenth byte is zero even for a full ten-character row, so every stored name is
      // terminated.
      EXPECT_EQ(v->VarName[i][9], '\0');
    }
    run(k4gclose_);
  }
}

// A caller may hand over one long text holding every name: its length is that of the whole text,
// and the names still lie 10 characters apart.
TEST_F(FortranBinding, NamesOfOneLongTextLieTenApart) {
  fortran_description packed = d;
  // The rows hold 20 characters and the hidden length says 20, yet the second name is still read
  // from byte 10 and the first keeps 9 characters.
  packed.varname = name_rows({"longername", "q"}, 10);
  packed.varname_len = packed.varname.size();
  run([&] { return packed.create(); });
  const k4gstruct *v = simple_dataset();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v->VarName[0]), "longernam");
  EXPECT_EQ(std::string(v->VarName[1]), "q");
  run(k4gclose_);
}

TEST_F(FortranBinding, RowsOfNoWidthAreBlankNames) {
  // A zero hidden length with an empty buffer: no character is read, so every name is blank and
  // the first is reported.
  d.varname_len = 0;
  d.varname.clear();
  EXPECT_EQ(run([&] { return d.create(); }), (call_outcome{0, "Error: unitialized varname(1)\n"}));
  EXPECT_TRUE(nothing_created());
}

// More variables than the record holds: every name and level count is still checked, the names
// buffer is not overrun, and validation reports the count.
TEST_F(FortranBinding, ManyVariablesStayWithinNameBuffer) {
  // 150 exceeds the 100 variables the record holds, yet all 150 names and level counts are passed.
  d.numvars = 150;
  d.nl.assign(150, 1);
  std::vector<std::string> names;
  for (int i = 1; i <= 150; ++i) names.push_back("v" + std::to_string(i));
  d.varname = name_rows(names, 10);
  const call_outcome created = run([&] { return d.create(); });
  // The dataset is still recorded, with NumVars 150, but the create returns 0 and validation
  // prints the count error.
  EXPECT_EQ(created.result, 0);
  EXPECT_NE(created.printed.find("Too many variables: 150  (Maximum is 100)\n"), std::string::npos)
      << created.printed;
  const k4gstruct *v = simple_dataset();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->NumVars, 150);
  // The record keeps names up to its last slot, index 99, which holds the 100th name.
  EXPECT_STREQ(v->VarName[99], "v100");

  run(k4gclose_);
  // A fresh block of all 150 names, whose 141st row is then blanked: names past the record's
  // capacity are still checked.
  d.varname = name_rows(names, 10);
  std::memset(&d.varname[140 * 10], ' ', 10);
  EXPECT_EQ(run([&] { return d.create(); }),
            (call_outcome{0, "Error: unitialized varname(141)\n"}));
}

// Level counts above the 101 vertical arguments: the heights are checked up to the last one.
TEST_F(FortranBinding, ManyLevelsStayWithinVerticalArguments) {
  // 150 levels exceed the vertical arguments; with increasing heights in all of them, the create
  // succeeds, since the check stops at the last argument.
  d.vertical = K4G_VERT_UNEQUAL_KM;
  d.nl = {150, 1};
  for (std::size_t i = 0; i < d.vert_args.size(); ++i) d.vert_args[i] = static_cast<float>(i);
  run([&] { return d.create(); });
  EXPECT_NE(simple_dataset(), nullptr);
}

TEST_F(FortranBinding, CreateSimpleBuildsCylindricalDescription) {
  // The simple call fixes compression 1, the equidistant cylindrical projection and equal heights
  // in km, and reorders its scalars into the argument arrays.
  const simple_arguments s;
  d.numvars = 3;
  d.varname = name_rows({"a", "b", "c"}, 10);
  EXPECT_EQ(run([&] { return s.create(d); }), (call_outcome{1, ""}));
  const k4gstruct *v = simple_dataset();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->CompressMode, 1);
  EXPECT_EQ(v->Projection, K4G_PROJ_CYLINDRICAL_EQUIDISTANT);
  EXPECT_EQ(v->VerticalSystem, K4G_VERT_EQUAL_KM);
  // northlat 50 and westlon 100 come first although the call passes latinc before westlon, and
  // every unused argument must be zero, as the whole arrays are compared.
  const float proj[K4G_MAX_PROJ_ARGS] = {50.0f, 100.0f, 0.5f, 0.25f};
  const float vert[K4G_MAX_VERT_ARGS] = {1.5f, 0.5f};
  EXPECT_EQ(std::memcmp(v->ProjArgs, proj, sizeof proj), 0);
  EXPECT_EQ(std::memcmp(v->VertArgs, vert, sizeof vert), 0);
  // The single nl passed in becomes each variable's count.
  for (int var = 0; var < 3; ++var) EXPECT_EQ(v->Nl[var], 2);
  EXPECT_STREQ(v->VarName[2], "c");
}

TEST_F(FortranBinding, CreateSimpleReportsArgumentsByName) {
  struct simple_rejection {
    const char *what;
    void (*spoil)(simple_arguments &);
    const char *line;
  };
  const simple_rejection cases[] = {
      {"levels", [](simple_arguments &s) { s.nl = 0; }, "Error: nl(1) invalid\n"},
      {"northlat", [](simple_arguments &s) { s.northlat = unset; },
       "Error: northlat (proj_args(1)) invalid\n"},
      {"westlon", [](simple_arguments &s) { s.westlon = unset; },
       "Error: westlon (proj_args(2)) invalid\n"},
      {"latinc", [](simple_arguments &s) { s.latinc = unset; },
       "Error: latinc (proj_args(3)) invalid\n"},
      {"loninc", [](simple_arguments &s) { s.loninc = unset; },
       "Error: loninc (proj_args(4)) invalid\n"},
      {"bottomhgt", [](simple_arguments &s) { s.bottomhgt = unset; },
       "Error: bottomhgt (vert_args(1)) invalid\n"},
      {"hgtinc", [](simple_arguments &s) { s.hgtinc = unset; },
       "Error: hgtinc (vert_args(2)) invalid\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per case, so each call carries exactly one bad argument.
    simple_arguments s;
    c.spoil(s);
    EXPECT_EQ(run([&] { return s.create(d); }), (call_outcome{0, c.line}));
    EXPECT_TRUE(nothing_created());
  }
}

// The shared level count is one int: many variables must not read past it.
TEST_F(FortranBinding, CreateSimpleSharesOneLevelCount) {
  // With 150 variables over one shared int, the binding must give every variable its value instead
  // of reading 150 ints from it.
  d.numvars = 150;
  std::vector<std::string> names(150, "v");
  d.varname = name_rows(names, 10);
  const simple_arguments s;
  // The create is refused over the variable count, yet the record's last slot holds the shared
  // level count.
  EXPECT_EQ(run([&] { return s.create(d); }).result, 0);
  const k4gstruct *v = simple_dataset();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Nl[99], 2);
}

// Units are bounded only by their hidden length and keep trailing blanks, unlike names; at most 19
// characters are kept, so "K" in a 20-character field becomes "K" and 18 blanks.
TEST_F(FortranBinding, UnitsAreBoundedByTheirLength) {
  struct units_case {
    const char *what;
    int var;
    std::vector<char> text;
    std::string stored;
  };
  const units_case cases[] = {
      {"no terminator", 1, field("m/s"), "m/s"},
      {"trailing blanks kept", 2, field("K", 20), "K" + std::string(18, ' ')},
      {"longer than 19", 1, field("abcdefghijklmnopqrstuvwxy"), "abcdefghijklmnopqrs"},
      {"zero inside", 2, field("ab\0cd"s), "ab"},
      {"empty", 1, field(""), ""},
  };
  ASSERT_EQ(run([&] { return d.create(); }).result, 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run([&] { return k4gsetunits_(&c.var, c.text.data(), c.text.size()); }),
              (call_outcome{1, ""}));
    // Variables count from 1, so variable 2 lands in Units[1].
    EXPECT_EQ(std::string(simple_dataset()->Units[c.var - 1]), c.stored);
  }
  // Only 2 variables exist, so 3 is out of range.
  const int bad = 3;
  EXPECT_EQ(run([&] { return k4gsetunits_(&bad, "K", 1); }),
            (call_outcome{0, "Error: bad variable number in k4gSetUnits\n"}));
}

// Time and variable count from 1, and the time is checked first, so {0, 0} reports the time; an
// accepted call stores into TarselFile and TarselGrid at [time - 1][var - 1].
TEST_F(FortranBinding, TarselFileCountsFromOneAndChecksBounds) {
  struct tarsel_case {
    int time, var, file, grid;
    call_outcome outcome;
  };
  const tarsel_case cases[] = {
      {0, 1, 5, 6, {0, "Bad time argument to k4gSetTarselgrid: 0\n"}},
      {3, 1, 5, 6, {0, "Bad time argument to k4gSetTarselgrid: 3\n"}},
      {0, 0, 5, 6, {0, "Bad time argument to k4gSetTarselgrid: 0\n"}},
      {1, 0, 5, 6, {0, "Bad var argument to k4gSetTarselgrid: 0\n"}},
      {2, 3, 5, 6, {0, "Bad var argument to k4gSetTarselgrid: 3\n"}},
      {2, 1, 7, 8, {1, ""}},
      {1, 2, 70000, -1, {1, ""}},
  };
  run([&] { return d.create(); });
  k4gstruct *v = simple_dataset();
  ASSERT_NE(v, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.time << "," << c.var);
    // A heap copy of the whole record, so a refusal can be shown to leave every byte as it was.
    const auto before = std::make_unique<k4gstruct>(*v);
    EXPECT_EQ(run([&] { return k4gtarselfile_(&c.time, &c.var, &c.file, &c.grid); }), c.outcome);
    if (c.outcome.result == 0) {
      EXPECT_EQ(std::memcmp(before.get(), v, sizeof *v), 0);
    }
  }
  EXPECT_EQ(v->TarselFile[1][0], 7);
  EXPECT_EQ(v->TarselGrid[1][0], 8);
  // The file number is stored in a short, so 70000 keeps its low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(v->TarselFile[0][1], static_cast<short>(70000 - 65536));
  EXPECT_EQ(v->TarselGrid[0][1], -1);
  // The entry of time 1, variable 1 was never set and stays zero.
  EXPECT_EQ(v->TarselFile[0][0], 0);
}

TEST_F(FortranBinding, OperationsWithoutDatasetAreRefused) {
  struct refusal {
    const char *what;
    int (*call)();
    const char *line;
  };
  // Static storage lets the capture-free lambdas below use these values while staying convertible
  // to plain function pointers.
  static const int one = 1;
  static const float grid[24] = {};
  static const int levels[2] = {};
  const refusal cases[] = {
      {"tarsel", [] { return k4gtarselfile_(&one, &one, &one, &one); },
       "Error: must call k4gCreate before k4gSetTarselgrid\n"},
      {"write", [] { return k4gwrite_(&one, &one, grid); },
       "Error: must call k4gCreate before k4gWrite\n"},
      {"lowlev", [] { return k4gsetlowlev_(levels); },
       "Error: must call k4gCreate before k4gSetLowLev\n"},
      {"units", [] { return k4gsetunits_(&one, "K", 1); },
       "Error: must call k4gCreate before k4gSetUnits\n"},
      {"close", [] { return k4gclose_(); }, "Error: k4gClose: no file to close\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.call), (call_outcome{0, c.line}));
    // No refused call opens or records a dataset.
    EXPECT_EQ(simple_dataset(), nullptr);
  }
}

TEST_F(FortranBinding, WriteAndLowLevelsForwardCountingFromOne) {
  ASSERT_EQ(run([&] { return d.create(); }).result, 1);
  // Low levels go through unchanged, one per variable, not shifted down by one.
  const int lowlev[] = {1, 4};
  EXPECT_EQ(k4gsetlowlev_(lowlev), 1);
  // 3 rows by 4 columns by the 2 levels of variable 1 makes 24 values, from -3 up to 20.
  std::vector<float> grid(3 * 4 * 2);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<float>(i) - 3.0f;
  const int time = 2, var = 1;
  // Fortran time 2 and variable 1 become time 1 and variable 0 in the C layer, where the grid is
  // read back below.
  EXPECT_EQ(run([&] { return k4gwrite_(&time, &var, grid.data()); }), (call_outcome{1, ""}));
  const int bad_time = 3;
  EXPECT_EQ(run([&] { return k4gwrite_(&bad_time, &var, grid.data()); }),
            (call_outcome{0, "Error in k4gWrite: bad timestep number: 3\n"}));
  EXPECT_EQ(run(k4gclose_), (call_outcome{1, ""}));

  // Reopened through the C interface, bypassing the binding, to see what reached the file.
  k4gstruct *v = k4gOpenFile(path.c_str(), nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->LowLev[0], 1);
  EXPECT_EQ(v->LowLev[1], 4);
  std::vector<float> back(grid.size());
  EXPECT_EQ(k4gReadGrid(v, 1, 0, back.data()), 1);
  // Compression mode 4 keeps floats, so the grid comes back equal, and its range -3 to 20 reaches
  // the header.
  EXPECT_EQ(back, grid);
  EXPECT_EQ(v->MinVal[0], -3.0f);
  EXPECT_EQ(v->MaxVal[0], 20.0f);
  k4gCloseFile(v);
  k4gFreeStruct(v);
}

}  // namespace

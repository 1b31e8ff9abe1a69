// The printed listing of a record, compared character for character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "k4g/k4g.h"
#include "tests/k4g/legacy_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

// Returns everything k4gPrintStruct writes to standard output for the record, as one string; the
// lambda captures the record by reference, so the listing is of the caller's object itself.
std::string listing(const k4gstruct &v) {
  return k4g_test::capture_stdout([&] { k4gPrintStruct(&v); });
}

// The lines of text from the one that starts with first up to (not including) the next empty
// line or the end.
std::string section(const std::string &text, const std::string &first) {
  // When the heading is absent, a marker naming it is returned instead of calling substr with
  // npos, which would throw, and the marker then shows in the failed comparison. Example: in
  // "A\nB\n\nC" with first "B", begin is 2 and end is 3, so the length 3 + 1 - 2 = 2 gives "B\n",
  // keeping the newline before the blank line.
  const size_t begin = text.find(first);
  if (begin == std::string::npos) return "(no " + first + ")";
  const size_t end = text.find("\n\n", begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

// The listing reports the record's size in bytes, which depends on the build, so each expected
// text takes this line from sizeof instead of a fixed number.
const std::string sizeof_line = "sizeof(k4gstruct)=" + std::to_string(sizeof(k4gstruct)) + "\n";

// The first variable has a gathered range of -1.5 to 2.25. The second keeps the range
// k4gInitStruct left (minimum 1e35 above maximum -1e35) and so lists as MISSING, and its LowLev of
// 2 shows in its row. Date 1 prints zero-padded as 00001, time 93005 as 9:30:05, and FirstGridPos
// appears as the header size.
k4gstruct two_variables() {
  k4gstruct v;
  k4gInitStruct(&v);
  v.NumVars = 2;
  v.Nr = 3;
  v.Nc = 40;
  std::strcpy(v.VarName[0], "T");
  std::strcpy(v.Units[0], "K");
  v.Nl[0] = 5;
  v.MinVal[0] = -1.5f;
  v.MaxVal[0] = 2.25f;
  std::strcpy(v.VarName[1], "QV");
  std::strcpy(v.Units[1], "g/kg");
  v.Nl[1] = 1;
  v.LowLev[1] = 2;
  v.NumTimes = 2;
  v.DateStamp[0] = 1;
  v.TimeStamp[0] = 93005;
  v.DateStamp[1] = 99365;
  v.TimeStamp[1] = 120000;
  v.VerticalSystem = K4G_VERT_EQUAL_KM;
  v.VertArgs[0] = 0.5f;
  v.VertArgs[1] = 0.25f;
  v.Projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  v.ProjArgs[0] = 40;
  v.ProjArgs[1] = -100;
  v.ProjArgs[2] = 0.5f;
  v.ProjArgs[3] = 0.25f;
  v.FirstGridPos = 11234;
  return v;
}

// The complete listing in order: header lines, then the variable table, the step table, the
// vertical block and the projection block, separated by blank lines. Day number 36525 (YYDDD 1)
// leaves 6 when divided by 7, hence Saturday; 99365 is day 36524, remainder 5, Friday.
TEST(Listing, WholeListingOfADataset) {
  const std::string expected =
      "File format: k4g  version: 4.3\n"
      "Compression:  1 byte per gridpoint.\n"
      "header size=11234\n" +
      sizeof_line +
      "\n"
      "NumVars = 2\n"
      "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n"
      "  1  T          K            3    40     5      0     -1.5         2.25        \n"
      "  2  QV         g/kg         3    40     1      2     MISSING      MISSING\n"
      "\n"
      "NumTimes = 2\n"
      "Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n"
      "  1        00001           9:30:05     Saturday\n"
      "  2        99365          12:00:00     Friday\n"
      "\n"
      "Equally spaced levels in km:\n"
      "\tBottom Bound: 0.500000\n"
      "\tIncrement: 0.250000\n"
      "\n"
      "Cylindrical Equidistant projection:\n"
      "\tNorth Boundary: 40.000000 degrees\n"
      "\tWest Boundary: -100.000000 degrees\n"
      "\tRow Increment: 0.500000 degrees\n"
      "\tColumn Increment: 0.250000 degrees\n";
  EXPECT_EQ(listing(two_variables()), expected);
}

// Records as the nimpak reader fills them, listed whole: the header pass's value range, the
// derived vertical system and the projection of every nimpak file.
TEST(Listing, WholeListingsOfNimpakFiles) {
  // Three levels counted down from a top of 10 in steps of 2 give the listed bottom bound 10 - 2 *
  // 2 = 6 and increment 2. Day 36525 lists as 00001 and 3600 seconds as 1:00:00.
  k4g_test::legacy_file id1;
  id1.nl = 3;
  id1.north = 50, id1.west = -110, id1.latinc = 0.5f, id1.loninc = 0.25f;
  id1.top = 10, id1.hgtinc = 2;
  // Trailing blanks in stored names do not reach the listing: "W   " lists as W.
  id1.names = {"W   "};
  id1.days = {36525};
  id1.seconds = {3600};
  k4g_test::legacy_grid g;
  g.a = {2}, g.b = {10};
  id1.grids = {g};

  // Explicit heights 0, 1 and 3 km make the reader choose the unequally spaced km system, and the
  // stored minima and maxima appear unchanged in the table. 45296 seconds list as 12:34:56.
  k4g_test::legacy_file id3;
  id3.id = K4G_NIMPAK_ID3;
  id3.slots = 2, id3.numvars = 2, id3.numtimes = 2, id3.nl = 3;
  id3.north = 45, id3.west = -120, id3.latinc = 0.5f, id3.loninc = 0.75f;
  id3.heights = {0, 1, 3};
  id3.names = {"TEMP    ", "QV"};
  id3.minval = {-40, 0};
  id3.maxval = {30, 20};
  id3.seconds = {45296, 3600};
  id3.days = {36525, 36526};

  struct nimpak_case {
    const char *what;
    k4g_test::legacy_file d;
    std::string text;
  };
  const nimpak_case cases[] = {
      {"ID1", id1,
       "File format: nimpak  (NIMBRIX 3.3 or older)\n"
       "Compression:  1 byte per gridpoint.\n"
       "header size=2528\n" +
           sizeof_line +
           "\n"
           "NumVars = 1\n"
           "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n"
           "  1  W                       2     2     3      0     -67.5        57.5        \n"
           "\n"
           "NumTimes = 1\n"
           "Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n"
           "  1        00001           1:00:00     Saturday\n"
           "\n"
           "Equally spaced levels in km:\n"
           "\tBottom Bound: 6.000000\n"
           "\tIncrement: 2.000000\n"
           "\n"
           "Cylindrical Equidistant projection:\n"
           "\tNorth Boundary: 50.000000 degrees\n"
           "\tWest Boundary: -110.000000 degrees\n"
           "\tRow Increment: 0.500000 degrees\n"
           "\tColumn Increment: 0.250000 degrees\n"},
      {"ID3", id3,
       "File format: nimpak  (NIMBRIX 3.3 or older)\n"
       "Compression:  1 byte per gridpoint.\n"
       "header size=112\n" +
           sizeof_line +
           "\n"
           "NumVars = 2\n"
           "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n"
           "  1  TEMP                    2     2     3      0     -40          30          \n"
           "  2  QV                      2     2     3      0     0            20          \n"
           "\n"
           "NumTimes = 2\n"
           "Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n"
           "  1        00001          12:34:56     Saturday\n"
           "  2        00002           1:00:00     Sunday\n"
           "\n"
           "Unequally spaced levels in km:\n"
           "Level\tHeight(km)\n"
           "  1          0.000\n"
           "  2          1.000\n"
           "  3          3.000\n"
           "\n"
           "Cylindrical Equidistant projection:\n"
           "\tNorth Boundary: 45.000000 degrees\n"
           "\tWest Boundary: -120.000000 degrees\n"
           "\tRow Increment: 0.500000 degrees\n"
           "\tColumn Increment: 0.750000 degrees\n"},
  };
  // All cases reuse one file name in the scratch directory, so each write replaces the previous
  // case's file.
  k4g_test::scratch_dir dir;
  for (const nimpak_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("old.nimpak");
    k4g_test::write_bytes_to(path, k4g_test::make_legacy(c.d));
    k4gstruct *v = nullptr;
    // Opening must succeed without printing anything; any output here would be the reader
    // complaining about the file.
    ASSERT_EQ(k4g_test::capture_stdout([&] { v = k4gOpenFile(path.c_str(), nullptr); }), "");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(listing(*v), c.text);
    k4gCloseFile(v);
    k4gFreeStruct(v);
  }
}

// k4gInitStruct leaves both the vertical system and the projection at -1, which the listing
// reports as bad values. With no variables or steps each table is just its heading, and the header
// size is the zero FirstGridPos.
TEST(Listing, FreshRecord) {
  k4gstruct v;
  k4gInitStruct(&v);
  const std::string expected =
      "File format: k4g  version: 4.3\n"
      "Compression:  1 byte per gridpoint.\n"
      "header size=0\n" +
      sizeof_line +
      "\n"
      "NumVars = 0\n"
      "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n"
      "\n"
      "NumTimes = 0\n"
      "Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n"
      "\n"
      "Bad VerticalSystem value: -1\n"
      "\n"
      "Bad projection number: -1\n";
  EXPECT_EQ(listing(v), expected);
}

// Only the first two lines are compared: each expected text is matched against a prefix of the
// listing of the same length. An empty FileVersion lists as (4.0 or 4.1), and CompressMode prints
// as its number whatever its value, singular for 1 and plural for 2 and 7.
TEST(Listing, FormatAndCompressionLines) {
  struct head_case {
    const char *what;
    void (*set)(k4gstruct &);
    const char *lines;
  };
  const head_case cases[] = {
      {"nimpak", [](k4gstruct &v) { v.FileFormat = K4G_NIMPAK_ID3; },
       "File format: nimpak  (NIMBRIX 3.3 or older)\nCompression:  1 byte per gridpoint.\n"},
      {"no version", [](k4gstruct &v) { v.FileVersion[0] = '\0'; },
       "File format: k4g  version: (4.0 or 4.1)\nCompression:  1 byte per gridpoint.\n"},
      {"other version", [](k4gstruct &v) { std::strcpy(v.FileVersion, "4.2"); },
       "File format: k4g  version: 4.2\nCompression:  1 byte per gridpoint.\n"},
      {"two bytes", [](k4gstruct &v) { v.CompressMode = 2; },
       "File format: k4g  version: 4.3\nCompression:  2 bytes per gridpoint.\n"},
      {"any mode", [](k4gstruct &v) { v.CompressMode = 7; },
       "File format: k4g  version: 4.3\nCompression:  7 bytes per gridpoint.\n"},
  };
  for (const head_case &c : cases) {
    SCOPED_TRACE(c.what);
    k4gstruct v = two_variables();
    c.set(v);
    EXPECT_EQ(listing(v).substr(0, std::strlen(c.lines)), c.lines);
  }
}

// Each case changes variable 1 and compares its row alone. Equal minimum and maximum list as
// numbers, so an empty range does not make MISSING. A units text longer than its column pushes the
// rest of the row to the right.
TEST(Listing, VariableRows) {
  struct row_case {
    const char *what;
    void (*set)(k4gstruct &);
    const char *row;
  };
  const row_case cases[] = {
      {"equal range is not missing", [](k4gstruct &v) { v.MinVal[0] = v.MaxVal[0] = 7; },
       "  1  T          K            3    40     5      0     7            7           \n"},
      {"long units widen the column",
       [](k4gstruct &v) { std::strcpy(v.Units[0], "meters/second^2"); },
       "  1  T          meters/second^2   3    40     5      0     -1.5         2.25        \n"},
      {"names without NUL stop at the field",
       [](k4gstruct &v) {
         // Both fields are filled to their full size with no terminating NUL; the expected row
         // shows the listing stops at each field's end, 10 name characters and 20 units
         // characters.
         std::memset(v.VarName[0], 'N', sizeof v.VarName[0]);
         std::memset(v.Units[0], 'u', sizeof v.Units[0]);
       },
       "  1  NNNNNNNNNN uuuuuuuuuuuuuuuuuuuu   3    40     5      0     -1.5         2.25        "
       "\n"},
      {"large numbers", [](k4gstruct &v) { v.MinVal[0] = -1.0e35f, v.MaxVal[0] = 123456789.0f; },
       "  1  T          K            3    40     5      0     -1e+35       1.23457e+08 \n"},
  };
  for (const row_case &c : cases) {
    SCOPED_TRACE(c.what);
    k4gstruct v = two_variables();
    c.set(v);
    const std::string text = listing(v);
    // The search starts at a newline so it cannot match inside the heading line. The substring
    // runs from the row's first character through its newline, a length of the newline's position
    // minus begin.
    const size_t begin = text.find("\n  1  ");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_EQ(text.substr(begin + 1, text.find('\n', begin + 1) - begin), c.row);
  }
}

// Each case lists one step. Weekdays follow day numbers modulo 7 counted from Sunday: YYDDD 5 is
// day 36529, remainder 3, Wednesday; 50001 is day 18263, remainder 0, Sunday. Negative dates print
// without zero padding and widen the row.
TEST(Listing, StepRowsAndWeekdays) {
  struct step_case {
    int date, time;
    const char *row;
  };
  const step_case cases[] = {
      {1, 93005, "  1        00001           9:30:05     Saturday\n"},
      {5, 0, "  1        00005           0:00:00     Wednesday\n"},
      {99365, 235959, "  1        99365          23:59:59     Friday\n"},
      {50001, 120000, "  1        50001          12:00:00     Sunday\n"},
      // Day numbers before day 0 go on backwards through the week: day -18262 is a Monday.
      {-150000, 0, "  1        -150000           0:00:00     Monday\n"},
      {-100001, 0, "  1        -100001           0:00:00     Saturday\n"},
  };
  for (const step_case &c : cases) {
    SCOPED_TRACE(c.date);
    k4gstruct v = two_variables();
    v.NumTimes = 1;
    v.DateStamp[0] = c.date;
    v.TimeStamp[0] = c.time;
    EXPECT_EQ(section(listing(v), "NumTimes"),
              std::string("NumTimes = 1\nStep    Date(YYDDD)    Time(HH:MM:SS)   Day\n") + c.row);
  }
}

// Extreme day numbers, INT_MIN and INT_MAX among them, must still name one of the seven days. The
// text after the row's last run of five spaces is the day name with its newline.
TEST(Listing, WeekdayOfAnyDateStaysInTheWeek) {
  const char *names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                         "Thursday", "Friday", "Saturday"};
  for (int date : {-2147483647 - 1, -2000000000, -987654321, -1, 2147483647}) {
    SCOPED_TRACE(date);
    k4gstruct v = two_variables();
    v.NumTimes = 1;
    v.DateStamp[0] = date;
    const std::string rows = section(listing(v), "NumTimes");
    const std::string day = rows.substr(rows.rfind("     ") + 5);
    EXPECT_NE(std::find_if(std::begin(names), std::end(names),
                           [&](const char *n) { return day == std::string(n) + "\n"; }),
              std::end(names))
        << day;
  }
}

// VertArgs hold 1, 2, 3, ... so each printed value shows which argument it came from. The mb
// system lists those heights as pressures: level 5's 505.594 matches height_to_pressure(5) in the
// record tests.
TEST(Listing, VerticalSystems) {
  struct vertical_case {
    int system;
    const char *block;
  };
  const vertical_case cases[] = {
      {0,
       "Generic linear vertical coordinate system:\n\tBottom Bound: 1.000000\n"
       "\tIncrement between levels:  2.000000\n"},
      {1, "Equally spaced levels in km:\n\tBottom Bound: 1.000000\n\tIncrement: 2.000000\n"},
      // One variable of 5 levels above LowLev 3: eight levels are listed.
      {2,
       "Unequally spaced levels in km:\nLevel\tHeight(km)\n"
       "  1          1.000\n  2          2.000\n  3          3.000\n  4          4.000\n"
       "  5          5.000\n  6          6.000\n  7          7.000\n  8          8.000\n"},
      {3,
       "Unequally spaced levels in mb:\nLevel\tPressure(mb)\n"
       "  1        881.204\n  2        766.933\n  3        667.481\n  4        580.925\n"
       "  5        505.594\n  6        440.031\n  7        382.970\n  8        333.308\n"},
      {4, "Bad VerticalSystem value: 4\n"},
  };
  for (const vertical_case &c : cases) {
    SCOPED_TRACE(c.system);
    k4gstruct v = two_variables();
    v.NumVars = 1;
    v.Nl[0] = 5;
    v.LowLev[0] = 3;
    for (int i = 0; i < K4G_MAX_VERT_ARGS; ++i) v.VertArgs[i] = static_cast<float>(i + 1);
    v.VerticalSystem = c.system;
    const std::string text = listing(v);
    // The vertical block starts just past the blank line that ends the step table and runs to the
    // next blank line, keeping that line's first newline.
    const size_t after_steps = text.find("\n\n", text.find("NumTimes")) + 2;
    EXPECT_EQ(text.substr(after_steps, text.find("\n\n", after_steps) + 1 - after_steps), c.block);
  }
}

// The projection block is the listing's last section, so it is everything after the final blank
// line. ProjArgs hold 1, 2, 3, ... so the expected text shows which argument feeds each printed
// field; numbers outside 0 to 5, negative ones included, are reported as bad.
TEST(Listing, Projections) {
  struct projection_case {
    int projection;
    const char *block;
  };
  const projection_case cases[] = {
      {0,
       "Generic linear projection:\n\tNorth Boundary: 1.000000\n\tWest Boundary: 2.000000\n"
       "\tRow Increment: 3.000000\n\tColumn Increment: 4.000000\n"},
      {1,
       "Cylindrical Equidistant projection:\n\tNorth Boundary: 1.000000 degrees\n"
       "\tWest Boundary: 2.000000 degrees\n\tRow Increment: 3.000000 degrees\n"
       "\tColumn Increment: 4.000000 degrees\n"},
      {2,
       "Lambert Conformal projection:\n\tStandard Latitude 1: 1.000000\n"
       "\tStandard Latitude 2: 2.000000\n\tNorth/South Pole Row: 3.000000\n"
       "\tNorth/South Pole Column: 4.000000\n\tCentral Longitude: 5.000000\n"
       "\tColumn Increment: 6.000000 km\n"},
      {3,
       "Stereographic:\n\tCenter Latitude: 1.000000\n\tCenter Longitude: 2.000000\n"
       "\tCenter Row: 3.000000\n\tCenter Column: 4.000000\n\tColumn Spacing: 5.000000\n"},
      {4,
       "Rotated equidistant projection:\n\tLatitude of grid(0,0): 1.000000\n"
       "\tLongitude of grid(0,0): 2.000000\n\tRow Increment: 3.000000 degress\n"
       "\tColumn Increment: 4.000000 degrees\n\tCenter Latitude: 5.000000\n"
       "\tCenter Longitude: 6.000000\n\tRotation: 7.000000 degrees\n"},
      {5,
       "Mercator:\n\tCenter Latitude: 1.000000\n\tCenter Longitude: 2.000000\n"
       "\tRow Increment: 3.000000 Kilometers\n\tCol Increment: 4.000000 Kilometers\n"},
      {6, "Bad projection number: 6\n"},
      {-7, "Bad projection number: -7\n"},
  };
  for (const projection_case &c : cases) {
    SCOPED_TRACE(c.projection);
    k4gstruct v = two_variables();
    for (int i = 0; i < K4G_MAX_PROJ_ARGS; ++i) v.ProjArgs[i] = static_cast<float>(i + 1);
    v.Projection = c.projection;
    const std::string text = listing(v);
    const size_t last_blank = text.rfind("\n\n");
    ASSERT_NE(last_blank, std::string::npos);
    EXPECT_EQ(text.substr(last_blank + 2), c.block);
  }
}

// Counts newline characters, which for section() output is its number of lines.
size_t count_lines(const std::string &text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Counts beyond the record's arrays list only what the arrays hold.
TEST(Listing, LoopsStopAtTheRecordCapacity) {
  k4gstruct v = two_variables();
  v.NumVars = 150;
  v.NumTimes = 500;
  // Every slot gets a name and one level, so each listed row is well formed.
  for (int var = 0; var < K4G_MAX_VARIABLES; ++var) {
    std::strcpy(v.VarName[var], "X");
    v.Nl[var] = 1;
  }
  v.Nl[7] = 2147483647;
  v.LowLev[7] = 5;  // the sum overflows 32 bits
  v.VerticalSystem = K4G_VERT_UNEQUAL_KM;
  const std::string text = listing(v);
  EXPECT_EQ(count_lines(section(text, "NumVars = 150")), 2u + K4G_MAX_VARIABLES);
  EXPECT_EQ(count_lines(section(text, "NumTimes = 500")), 2u + K4G_MAX_TIMES);
  EXPECT_EQ(count_lines(section(text, "Unequally spaced")), 2u + K4G_MAX_VERT_ARGS);

  // Negative counts list no rows, and with no variables there are no levels to list either.
  v.NumVars = -3;
  v.NumTimes = -1;
  const std::string none = listing(v);
  EXPECT_EQ(count_lines(section(none, "NumVars = -3")), 2u);
  EXPECT_EQ(count_lines(section(none, "NumTimes = -1")), 2u);
  EXPECT_EQ(count_lines(section(none, "Unequally spaced")), 2u);
}

// The listing goes to the stream it is given, every byte as k4gPrintStruct prints it, and
// nothing reaches standard output; a null stream or record prints nothing.
TEST(Listing, PrintedOnAGivenStream) {
  const k4gstruct v = two_variables();
  char *text = nullptr;
  size_t size = 0;
  // open_memstream writes into a buffer it allocates. text and size are valid only after fclose,
  // and the buffer must then be released with free.
  FILE *out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  const std::string printed = k4g_test::capture_stdout([&] {
    k4gPrintStructTo(out, &v);
    // A null record and then a null stream: the test requires that neither call prints anywhere.
    k4gPrintStructTo(out, nullptr);
    k4gPrintStructTo(nullptr, &v);
  });
  std::fclose(out);
  const std::string streamed(text, size);
  std::free(text);
  EXPECT_EQ(printed, "");
  // Matching a single listing exactly also shows that the null-record call added nothing to the
  // stream.
  EXPECT_EQ(streamed, listing(v));
  // Rules out both sides being empty, which would pass the comparison above.
  EXPECT_NE(streamed.find("NumVars = 2\n"), std::string::npos);
}

}  // namespace

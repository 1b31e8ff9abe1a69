/*
 * Tests for k4gVerifyStruct, which returns 1 or 0 and prints one line to stdout for each problem
 * it finds in a k4gstruct record. Each test builds valid_record, breaks or bends one group of
 * fields, and runs verify to collect the result and the printed text. The test then compares that
 * text exactly, line order included. The bad_cases table must fail with the listed lines and leave
 * the record byte-for-byte unchanged. The good_cases table holds boundary values and NaNs that
 * must pass without printing anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "k4g/k4g.h"
#include "tests/support/capture.hpp"

namespace {

// Two variables, three steps, a latitude-longitude grid with equally spaced heights.
k4gstruct valid_record() {
  k4gstruct v;
  // A record straight from k4gInitStruct fails four checks (see FreshRecordFails), so every field
  // those checks read is set below.
  k4gInitStruct(&v);
  v.NumVars = 2;
  v.NumTimes = 3;
  v.Nr = 10;
  v.Nc = 12;
  std::strcpy(v.VarName[0], "U");
  std::strcpy(v.VarName[1], "TEMP");
  v.Nl[0] = 5;
  v.Nl[1] = 1;
  // The level check compares LowLev + Nl with 100: TEMP reaches 4 + 1 = 5 here, and "levels over"
  // raises Nl[1] to 97 to reach 101.
  v.LowLev[1] = 4;
  // All three steps share one date, so the times alone must rise: 120000, 120100, 120200.
  for (int t = 0; t < 3; ++t) {
    v.DateStamp[t] = 99365;
    v.TimeStamp[t] = 120000 + 100 * t;
  }
  v.VerticalSystem = K4G_VERT_EQUAL_KM;
  v.VertArgs[0] = 0.5f;
  // VertArgs[1] is the increment that "zero increment" sets to 0 to get the non-zero error.
  v.VertArgs[1] = 0.25f;
  v.Projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  v.ProjArgs[0] = 45.0f;
  v.ProjArgs[1] = 100.0f;
  v.ProjArgs[2] = 0.5f;
  // ProjArgs[2] and [3] are the row and column increments; both are positive here, so every
  // projection check passes.
  v.ProjArgs[3] = 0.5f;
  return v;
}

struct verdict {
  int result;
  std::string out;
};

verdict verify(const k4gstruct &v) {
  verdict r{};
  // The result is assigned through the reference capture while capture_stdout collects whatever
  // the call prints.
  r.out = k4g_test::capture_stdout([&] { r.result = k4gVerifyStruct(&v); });
  return r;
}

void set_unequal_levels(k4gstruct &v, int vertical, std::initializer_list<float> levels) {
  v.VerticalSystem = vertical;
  // With one variable, only U's levels are checked, so TEMP's Nl[1] and LowLev[1] no longer
  // matter.
  v.NumVars = 1;
  v.Nl[0] = static_cast<int>(levels.size());
  v.LowLev[0] = 0;
  int i = 0;
  // With system 3 these heights become the pressures in the message, so two equal heights give two
  // equal pressures.
  for (float h : levels) v.VertArgs[i++] = h;
}

void set_projection(k4gstruct &v, int projection, std::initializer_list<float> args) {
  v.Projection = projection;
  int i = 0;
  // Only the listed arguments are overwritten; later slots keep valid_record's values.
  for (float a : args) v.ProjArgs[i++] = a;
}

TEST(Validate, AcceptsValidRecordSilently) {
  const verdict r = verify(valid_record());
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.out, "");
}

TEST(Validate, NullRecordFailsSilently) {
  // A null record is rejected before any field is read, and nothing is printed.
  std::string out = k4g_test::capture_stdout([] { EXPECT_EQ(k4gVerifyStruct(nullptr), 0); });
  EXPECT_EQ(out, "");
}

TEST(Validate, FreshRecordFails) {
  k4gstruct v;
  k4gInitStruct(&v);
  const verdict r = verify(v);
  EXPECT_EQ(r.result, 0);
  // The other defaults pass, and the four failures appear in check order: rows, columns, vertical
  // system, projection.
  EXPECT_EQ(r.out,
            "Too few rows: 0 (2 is minimum)\n"
            "Too few columns: 0 (2 is minimum)\n"
            "VerticalSystem = -1, must be in 0..3\n"
            "Projection = -1, must be in 0..4\n");
}

struct bad_case {
  const char *what;
  // Applied to a fresh copy of valid_record, so each case isolates its own fault.
  void (*spoil)(k4gstruct &);
  const char *lines;
};

const bad_case bad_cases[] = {
    {"negative variables", [](k4gstruct &v) { v.NumVars = -1; },
     "Invalid number of variables: -1\n"},
    {"missing name", [](k4gstruct &v) { v.VarName[1][0] = '\0'; },
     "Missing variable name: VarName[1]=\"\"\n"},
    {"negative steps", [](k4gstruct &v) { v.NumTimes = -2; }, "Invalid number of timesteps: -2\n"},
    {"too many steps",
     [](k4gstruct &v) {
       // The message gives 400 as the maximum.
       v.NumTimes = 401;
       // Dates that rise through every slot keep the step-order check quiet, so only the count
       // line is expected.
       for (int t = 0; t < K4G_MAX_TIMES; ++t) v.DateStamp[t] = t + 1;
     },
     "Too many timesteps: 401  (Maximum is 400)\n"},
    {"equal steps", [](k4gstruct &v) { v.TimeStamp[1] = v.TimeStamp[0]; },
     "Timestamp for step 1 must be later than step 0\n"},
    {"earlier day", [](k4gstruct &v) { v.DateStamp[2] = 99364, v.TimeStamp[2] = 235959; },
     "Timestamp for step 2 must be later than step 1\n"},
    {"three bad steps",
     [](k4gstruct &v) {
       v.NumTimes = 4;
       // With the date fixed at 1, the times 100000, 90000, 80000, 70000 fall at each step, and
       // every adjacent pair gets its own line.
       for (int t = 0; t < 4; ++t) v.TimeStamp[t] = 10000 * (10 - t), v.DateStamp[t] = 1;
     },
     "Timestamp for step 1 must be later than step 0\n"
     "Timestamp for step 2 must be later than step 1\n"
     "Timestamp for step 3 must be later than step 2\n"},
    {"rows low", [](k4gstruct &v) { v.Nr = 1; }, "Too few rows: 1 (2 is minimum)\n"},
    {"rows high", [](k4gstruct &v) { v.Nr = 401; }, "Too many rows: 401 (400 is maximum)\n"},
    {"columns low", [](k4gstruct &v) { v.Nc = -7; }, "Too few columns: -7 (2 is minimum)\n"},
    {"columns high", [](k4gstruct &v) { v.Nc = 401; }, "Too many columns: 401 (400 is maximum)\n"},
    {"two level tests", [](k4gstruct &v) { v.Nl[0] = 0, v.LowLev[0] = -1; },
     "Low level cannot be negative for var U: -1\n"
     "Too few levels for var U: 0 (1 is minimum)\n"},
    {"levels over", [](k4gstruct &v) { v.Nl[1] = 97; },
     "Too many levels for var TEMP: 101 (100 is maximum)\n"},
    {"bad mode", [](k4gstruct &v) { v.CompressMode = 3; },
     "Bad CompressMode: 3 (must be 1, 2 or 4)\n"},
    {"zero increment", [](k4gstruct &v) { v.VertArgs[1] = 0.0f; },
     "Vertical level increment is zero, must be non-zero\n"},
    {"generic zero increment", [](k4gstruct &v) { v.VerticalSystem = 0, v.VertArgs[1] = 0.0f; },
     "Vertical level increment is zero, must be non-zero\n"},
    {"heights not rising",
     [](k4gstruct &v) {
       // Only the first non-rising pair is reported: Height[3]=1 also falls below Height[2], yet
       // no second line is expected.
       set_unequal_levels(v, 2, {1, 2, 2, 1});
     },
     "Height[2]=2.000000 <= Height[1]=2.000000, level heights must increase\n"},
    {"pressures not falling",
     [](k4gstruct &v) {
       set_unequal_levels(v, 3, {0, 5, 5});
     },
     "Pressure[2]=505.593689 >= Pressure[1]=505.593689, level pressures must decrease\n"},
    {"vertical unknown", [](k4gstruct &v) { v.VerticalSystem = 4; },
     "VerticalSystem = 4, must be in 0..3\n"},
    {"generic projection",
     [](k4gstruct &v) {
       set_projection(v, 0, {0, 0, 0, 0});
     },
     "Row Increment (ProjArgs[2]) can't be zero\n"
     "Column increment (ProjArgs[3]) can't be zero\n"},
    {"cylindrical",
     [](k4gstruct &v) {
       set_projection(v, 1, {0, 0, -1, 0});
     },
     "Row Increment (ProjArgs[2]) = -1  (must be >=0.0)\n"
     "Column Increment (ProjArgs[3]) = 0  (must be >=0.0)\n"},
    {"lambert",
     [](k4gstruct &v) {
       // Lambert reads the latitudes at [0] and [1] and the column increment at [5]; zeros at [2]
       // to [4] draw no line.
       set_projection(v, 2, {91, -90.5f, 0, 0, 0, 0});
     },
     "Lat1 (ProjArgs[0]) out of range: 91\n"
     "Lat2 (ProjArgs[1] out of range: -90.5\n"
     "ColInc (ProjArgs[5]) = 0  (must be >=0.0)\n"},
    {"stereographic",
     [](k4gstruct &v) {
       // Stereographic checks latitude at [0], longitude at [1] and spacing at [4].
       set_projection(v, 3, {-91, 180.5f, 0, 0, -2});
     },
     "Central Latitude (ProjArgs[0]) out of range: -91  (must be in +/-90)\n"
     "Central Longitude (ProjArgs[1]) out of range: 180.5  (must be in +/-180)\n"
     "Column spacing (ProjArgs[4]) = -2  (must be positive)\n"},
    {"rotated",
     [](k4gstruct &v) {
       // Rotated checks increments at [2] and [3], one latitude at [4] and two longitudes at [5]
       // and [6], each reported separately.
       set_projection(v, 4, {0, 0, 0, -1, 95, 200, -181});
     },
     "Row Increment (ProjArgs[2]) = 0  (must be >=0.0)\n"
     "Column Increment = (ProjArgs[3]) -1  (must be >=0.0)\n"
     "Central Latitude (ProjArgs[4]) out of range: 95  (must be in +/-90)\n"
     "Central Longitude (ProjArgs[5]) out of range: 200  (must be in +/-180)\n"
     "Central Longitude (ProjArgs[6]) out of range: -181  (must be in +/-180)\n"},
    {"mercator",
     [](k4gstruct &v) {
       // Only zero increments are rejected here; the good case with 1 and -1 shows the sign is not
       // checked.
       set_projection(v, 5, {0, 0, 0, 0});
     },
     "Row Increment(Km) can not be 0.0\n"
     "Column Increment(Km) can not be 0.0\n"},
    {"projection 6", [](k4gstruct &v) { v.Projection = 6; }, "Projection = 6, must be in 0..4\n"},
    {"three checks in order", [](k4gstruct &v) { v.Nr = 0, v.CompressMode = 0, v.Projection = -1; },
     "Too few rows: 0 (2 is minimum)\n"
     "Bad CompressMode: 0 (must be 1, 2 or 4)\n"
     "Projection = -1, must be in 0..4\n"},
};

TEST(Validate, ReportsEveryProblemWithItsLine) {
  for (const bad_case &c : bad_cases) {
    SCOPED_TRACE(c.what);
    k4gstruct v = valid_record();
    c.spoil(v);
    // This snapshot lets memcmp below prove that validation never writes to the record.
    const k4gstruct before = v;
    const verdict r = verify(v);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, c.lines);
    // memcmp compares every byte of the record, padding included.
    EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0) << "validation changed the record";
  }
}

struct good_case {
  const char *what;
  void (*change)(k4gstruct &);
};

const good_case good_cases[] = {
    {"no variables, no steps", [](k4gstruct &v) { v.NumVars = 0, v.NumTimes = 0; }},
    {"smallest grid", [](k4gstruct &v) { v.Nr = 2, v.Nc = 2; }},
    {"largest grid", [](k4gstruct &v) { v.Nr = 400, v.Nc = 400; }},
    {"levels up to 100", [](k4gstruct &v) { v.Nl[1] = 96; }},
    {"later day, earlier time", [](k4gstruct &v) { v.DateStamp[2] = 1, v.TimeStamp[2] = 0; }},
    {"negative increment", [](k4gstruct &v) { v.VertArgs[1] = -1.0f; }},
    {"rising heights",
     [](k4gstruct &v) {
       set_unequal_levels(v, 2, {0, 1, 2.5f});
     }},
    {"rising pressure heights",
     [](k4gstruct &v) {
       set_unequal_levels(v, 3, {0, 1, 2});
     }},
    {"cylindrical row increment 0", [](k4gstruct &v) { v.ProjArgs[2] = 0.0f; }},
    {"stereographic at the limits",
     [](k4gstruct &v) {
       // Latitude ±90 and longitude ±180 are accepted, so the range checks are inclusive.
       set_projection(v, 3, {90, -180, 0, 0, 0});
     }},
    {"rotated at the limits",
     [](k4gstruct &v) {
       set_projection(v, 4, {0, 0, 1, 1, -90, 180, -180});
     }},
    {"lambert at the limits",
     [](k4gstruct &v) {
       set_projection(v, 2, {-90, 90, 0, 0, 0, 1});
     }},
    {"mercator",
     [](k4gstruct &v) {
       set_projection(v, 5, {0, 0, 1, -1});
     }},
    {"not a number passes", [](k4gstruct &v) { v.ProjArgs[3] = std::nanf(""); }},
    {"increment not a number", [](k4gstruct &v) { v.VertArgs[1] = std::nanf(""); }},
    {"heights not a number",
     [](k4gstruct &v) {
       // NaN passes because every ordered comparison with NaN is false: neither NaN <= 1 nor 0 <=
       // NaN triggers the rising check.
       set_unequal_levels(v, 2, {1, std::nanf(""), 0});
     }},
    {"pressure heights not a number",
     [](k4gstruct &v) {
       set_unequal_levels(v, 3, {std::nanf(""), 0});
     }},
    {"generic increments not a number",
     [](k4gstruct &v) {
       set_projection(v, 0, {0, 0, std::nanf(""), std::nanf("")});
     }},
    {"cylindrical increments not a number",
     [](k4gstruct &v) {
       set_projection(v, 1, {0, 0, std::nanf(""), std::nanf("")});
     }},
    {"lambert not a number",
     [](k4gstruct &v) {
       const float n = std::nanf("");
       set_projection(v, 2, {n, n, 0, 0, 0, n});
     }},
    {"stereographic not a number",
     [](k4gstruct &v) {
       const float n = std::nanf("");
       set_projection(v, 3, {n, n, 0, 0, n});
     }},
    {"rotated not a number",
     [](k4gstruct &v) {
       const float n = std::nanf("");
       set_projection(v, 4, {0, 0, n, n, n, n, n});
     }},
    {"mercator not a number",
     [](k4gstruct &v) {
       set_projection(v, 5, {0, 0, std::nanf(""), std::nanf("")});
     }},
};

TEST(Validate, AcceptsTheLimitsThemselves) {
  for (const good_case &c : good_cases) {
    SCOPED_TRACE(c.what);
    k4gstruct v = valid_record();
    c.change(v);
    const verdict r = verify(v);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "");
  }
}

// Counts beyond the record's capacity are reported, and the loops stop at the capacity.
TEST(Validate, LoopsStopAtTheRecordsCapacity) {
  k4gstruct v = valid_record();
  // 101 exceeds the 100 variables the record holds.
  v.NumVars = 101;
  for (auto &name : v.VarName) name[0] = '\0';
  // One level for each slot keeps the level checks quiet, so only the name lines follow the count
  // line.
  for (int var = 0; var < K4G_MAX_VARIABLES; ++var) v.Nl[var] = 1;
  std::string expected = "Too many variables: 101  (Maximum is 100)\n";
  // One line for each slot up to K4G_MAX_VARIABLES, not up to NumVars, shows the loop stops at the
  // record's capacity.
  for (int var = 0; var < K4G_MAX_VARIABLES; ++var) {
    expected += "Missing variable name: VarName[" + std::to_string(var) + "]=\"\"\n";
  }
  const verdict r = verify(v);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, expected);
}

TEST(Validate, NameFillingItsFieldIsPrintedWithinTheField) {
  k4gstruct v = valid_record();
  // The name fills all ten bytes of its field; the expected text shows printing stops at the
  // field's end.
  std::memcpy(v.VarName[0], "ABCDEFGHIJ", 10);  // no terminating NUL
  // Zero levels triggers the message that prints the name.
  v.Nl[0] = 0;
  const verdict r = verify(v);
  EXPECT_EQ(r.out, "Too few levels for var ABCDEFGHIJ: 0 (1 is minimum)\n");
}

TEST(Validate, LevelLoopStopsAtTheVerticalArguments) {
  k4gstruct v = valid_record();
  // The empty list just switches to unequal heights with one variable and LowLev 0.
  set_unequal_levels(v, 2, {});
  v.Nl[0] = 1;
  v.LowLev[0] = 1000;  // maxnl far beyond the 101 vertical arguments
  // Every slot rises, so a height line could only appear if the loop read past the array.
  for (int i = 0; i < K4G_MAX_VERT_ARGS; ++i) v.VertArgs[i] = static_cast<float>(i);
  const verdict r = verify(v);
  EXPECT_EQ(r.out, "Too many levels for var U: 1001 (100 is maximum)\n");
}

}  // namespace

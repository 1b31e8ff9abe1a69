// The simple writing interface: one dataset in Simple, numbers from 1, messages in order.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "k4g/simple_internal.hpp"
#include "tests/k4g/call_outcome.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

using k4g::detail::simple_dataset;
using k4g_test::call_outcome;
using k4g_test::capture_stdout;
using k4g_test::run;

// A valid dataset: 2 steps, 2 variables of 2 and 1 levels on 3 x 4 points, 4-byte values.
struct simple_description {
  // Each member is one k4gCreate argument; tests copy the description and change single members to
  // build variants.
  std::string path;
  int numtimes = 2, numvars = 2, nr = 3, nc = 4;
  std::vector<int> nl{2, 1};
  // Names are rows of 10 characters, the layout k4gCreate's name argument takes.
  std::vector<char> names = rows({"temp", "wind"});
  std::vector<int> times{0, 10000}, dates{99001, 99001};
  int compressmode = 4, projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  // Argument arrays have full length with unused entries zero, so a whole array can be compared
  // with the record's after create.
  std::vector<float> proj_args = args(K4G_MAX_PROJ_ARGS, {50.0f, 100.0f, 0.5f, 0.25f});
  int vertical = K4G_VERT_EQUAL_KM;
  std::vector<float> vert_args = args(K4G_MAX_VERT_ARGS, {0.0f, 1.0f});

  // Packs names into 10-character rows, zero-padded.
  static std::vector<char> rows(const std::vector<std::string> &list) {
    // A name of 10 or more characters fills its row with no terminating NUL; the record then keeps
    // only the first 9 characters.
    std::vector<char> out(list.size() * 10, '\0');
    for (std::size_t i = 0; i < list.size(); ++i)
      std::memcpy(&out[i * 10], list[i].data(), std::min<std::size_t>(list[i].size(), 10));
    return out;
  }
  static std::vector<float> args(std::size_t n, std::initializer_list<float> leading) {
    std::vector<float> out(n, 0.0f);
    std::copy(leading.begin(), leading.end(), out.begin());
    return out;
  }
  // Views the packed bytes as rows of 10 characters for k4gCreate's name parameter.
  const char (*name_rows() const)[10] { return reinterpret_cast<const char(*)[10]>(names.data()); }

  // Returns k4gCreate's result, which these tests expect to be 1 on success and 0 on failure.
  int create() const {
    return k4gCreate(path.c_str(), numtimes, numvars, nr, nc, nl.data(), name_rows(), times.data(),
                     dates.data(), compressmode, projection, proj_args.data(), vertical,
                     vert_args.data());
  }
};

// Grid of one variable at one step whose every value tells where it came from.
std::vector<float> grid_for(const simple_description &d, int time, int var) {
  // Sized rows times columns times the variable's levels, with var counted from 1. Example: step
  // 2, variable 1, index 3 gives 2000 + 100 + 1.5 = 2101.5, so a grid written to the wrong step or
  // variable fails any comparison.
  std::vector<float> g(
      static_cast<std::size_t>(d.nr * d.nc * d.nl[static_cast<std::size_t>(var - 1)]));
  for (std::size_t i = 0; i < g.size(); ++i)
    g[i] = static_cast<float>(1000 * time + 100 * var) + static_cast<float>(i) * 0.5f;
  return g;
}

struct record_closer {
  void operator()(k4gstruct *v) const {
    // A Mode of 0 means no file is open, so only open records are closed. std::unique_ptr never
    // calls this with null.
    if (v->Mode != '\0') k4gCloseFile(v);
    k4gFreeStruct(v);
  }
};
using opened_record = std::unique_ptr<k4gstruct, record_closer>;

opened_record open_dataset(const std::string &path) {
  return opened_record(k4gOpenFile(path.c_str(), nullptr));
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class SimpleInterface : public ::testing::Test {
 protected:
  void SetUp() override { d.path = dir.file("simple.k4g"); }
  // No test leaves a dataset behind for the next.
  void TearDown() override {
    // Closes any simple dataset a test left open, capturing its messages so they do not reach the
    // test output.
    if (simple_dataset() != nullptr) capture_stdout([] { k4gClose(); });
  }
  int create_quietly(const simple_description &desc) {
    return run([&] { return desc.create(); }).result;
  }

  k4g_test::scratch_dir dir;
  simple_description d;
};

struct no_dataset_case {
  const char *what;
  int (*call)();
  const char *line;
};
// 24 values cover the largest variable of the default description, 3 x 4 points by 2 levels.
const float some_grid[24] = {};
const int some_levels[2] = {1, 1};
const no_dataset_case no_dataset[] = {
    {"write", [] { return k4gWrite(1, 1, some_grid); },
     "Error: must call k4gCreate before k4gWrite\n"},
    {"units", [] { return k4gSetUnits(1, "K"); },
     "Error: must call k4gCreate before k4gSetUnits\n"},
    {"lowlev", [] { return k4gSetLowLev(some_levels); },
     "Error: must call k4gCreate before k4gSetLowLev\n"},
    {"close", [] { return k4gClose(); }, "Error: k4gClose: no file to close\n"},
};

void expect_no_dataset_refusals() {
  for (const auto &c : no_dataset) {
    SCOPED_TRACE(c.what);
    // Each call must return 0, print exactly its line and leave no dataset behind.
    EXPECT_EQ(run(c.call), (call_outcome{0, c.line}));
    EXPECT_EQ(simple_dataset(), nullptr);
  }
}

TEST_F(SimpleInterface, OperationsBeforeCreateAreRefused) { expect_no_dataset_refusals(); }

TEST_F(SimpleInterface, OperationsAfterCloseAreRefused) {
  ASSERT_EQ(create_quietly(d), 1);
  // A successful close prints nothing and returns 1; afterwards every call is refused as if no
  // create had happened.
  EXPECT_EQ(run(k4gClose), (call_outcome{1, ""}));
  expect_no_dataset_refusals();
}

TEST_F(SimpleInterface, WriteChecksStepBeforeVariableAndChangesNothing) {
  struct bad_write {
    int time, var;
    const char *line;
  };
  // Steps are checked before variables, so (0, 0) and (3, 9) report the step. Valid numbers run
  // from 1 to 2 for both.
  const bad_write cases[] = {
      {0, 1, "Error in k4gWrite: bad timestep number: 0\n"},
      {3, 1, "Error in k4gWrite: bad timestep number: 3\n"},
      {-1, 1, "Error in k4gWrite: bad timestep number: -1\n"},
      {0, 0, "Error in k4gWrite: bad timestep number: 0\n"},
      {3, 9, "Error in k4gWrite: bad timestep number: 3\n"},
      {1, 0, "Error in k4gWrite: bad variable number: 0\n"},
      {2, 3, "Error in k4gWrite: bad variable number: 3\n"},
  };
  create_quietly(d);
  ASSERT_NE(simple_dataset(), nullptr);
  const std::vector<float> grid(24, 5.0f);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.time << "," << c.var);
    EXPECT_EQ(run([&] { return k4gWrite(c.time, c.var, grid.data()); }), (call_outcome{0, c.line}));
    for (int var = 0; var < 2; ++var) {
      // A refused write must leave the gathered range at its initial values.
      EXPECT_EQ(simple_dataset()->MinVal[var], K4G_MISSING_VALUE);
      EXPECT_EQ(simple_dataset()->MaxVal[var], -K4G_MISSING_VALUE);
    }
  }
}

TEST_F(SimpleInterface, SetUnitsChecksVariableNumber) {
  create_quietly(d);
  ASSERT_NE(simple_dataset(), nullptr);
  for (int var : {0, 3, -2}) {
    SCOPED_TRACE(var);
    EXPECT_EQ(run([&] { return k4gSetUnits(var, "m/s"); }),
              (call_outcome{0, "Error: bad variable number in k4gSetUnits\n"}));
  }
  EXPECT_STREQ(simple_dataset()->Units[0], "");
  EXPECT_STREQ(simple_dataset()->Units[1], "");
}

TEST_F(SimpleInterface, SetUnitsKeepsNineteenCharactersOfVariableCountedFromOne) {
  create_quietly(d);
  ASSERT_NE(simple_dataset(), nullptr);
  // Of the 25 characters only 19 are kept, leaving room for the terminating NUL in a 20-byte
  // field.
  EXPECT_EQ(k4gSetUnits(2, "abcdefghijklmnopqrstuvwxy"), 1);
  EXPECT_EQ(k4gSetUnits(1, "m/s"), 1);
  EXPECT_STREQ(simple_dataset()->Units[1], "abcdefghijklmnopqrs");
  EXPECT_STREQ(simple_dataset()->Units[0], "m/s");
  // A shorter text replaces a longer one entirely.
  EXPECT_EQ(k4gSetUnits(2, "K"), 1);
  const char expected[20] = "K";
  // All 20 bytes are compared, so no character of the longer text may remain after the terminator.
  EXPECT_EQ(std::memcmp(simple_dataset()->Units[1], expected, 20), 0);
}

TEST_F(SimpleInterface, CreateCopiesDescriptionIntoRecord) {
  // abcdefghij fills its row with no NUL, and only 9 of its characters reach the record.
  d.names = simple_description::rows({"temp", "abcdefghij"});
  // Entries far along both arrays show create copies the whole argument arrays, not just their
  // leading values.
  d.proj_args[99] = 7.5f;
  d.vert_args[100] = -3.0f;
  create_quietly(d);
  const k4gstruct *v = simple_dataset();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->NumTimes, 2);
  EXPECT_EQ(v->NumVars, 2);
  EXPECT_EQ(v->Nr, 3);
  EXPECT_EQ(v->Nc, 4);
  EXPECT_EQ(v->Nl[0], 2);
  EXPECT_EQ(v->Nl[1], 1);
  EXPECT_EQ(v->LowLev[0], 0);
  EXPECT_STREQ(v->VarName[0], "temp");
  EXPECT_STREQ(v->VarName[1], "abcdefghi");
  EXPECT_EQ(v->TimeStamp[1], 10000);
  EXPECT_EQ(v->DateStamp[1], 99001);
  EXPECT_EQ(v->CompressMode, 4);
  EXPECT_EQ(v->Projection, K4G_PROJ_CYLINDRICAL_EQUIDISTANT);
  EXPECT_EQ(std::memcmp(v->ProjArgs, d.proj_args.data(), sizeof v->ProjArgs), 0);
  EXPECT_EQ(v->VerticalSystem, K4G_VERT_EQUAL_KM);
  EXPECT_EQ(std::memcmp(v->VertArgs, d.vert_args.data(), sizeof v->VertArgs), 0);
}

// For the unequal-km system the given values are stored bit for bit; only for the unequal-mb
// system does create turn each pressure into a height.
TEST_F(SimpleInterface, PressureLevelsBecomeHeightsOnlyForPressureSystem) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The last entry too is converted; pressures of 1e-6 mb or less (and NaN) become height 0.
  const std::vector<std::pair<std::size_t, float>> given = {
      {0, 1000.0f},   {1, 850.0f},    {2, 0.0f}, {3, -5.0f},
      {4, 0.000001f}, {5, 0.000002f}, {6, nan},  {100, 500.0f}};
  const std::vector<float> heights = {pressure_to_height(1000.0f),
                                      pressure_to_height(850.0f),
                                      0.0f,
                                      0.0f,
                                      0.0f,
                                      pressure_to_height(0.000002f),
                                      0.0f,
                                      pressure_to_height(500.0f)};
  for (int vertical : {K4G_VERT_UNEQUAL_KM, K4G_VERT_UNEQUAL_MB}) {
    SCOPED_TRACE(vertical);
    d.vertical = vertical;
    for (const auto &[i, value] : given) d.vert_args[i] = value;
    create_quietly(d);
    const k4gstruct *v = simple_dataset();
    ASSERT_NE(v, nullptr);
    for (std::size_t k = 0; k < given.size(); ++k) {
      SCOPED_TRACE(given[k].first);
      const float want = vertical == K4G_VERT_UNEQUAL_MB ? heights[k] : given[k].second;
      EXPECT_TRUE(same_bits(v->VertArgs[given[k].first], want))
          << v->VertArgs[given[k].first] << " != " << want;
    }
    // An entry that was never set stays 0.
    EXPECT_EQ(v->VertArgs[50], 0.0f);
    // Closing before the next round lets the second create start with no dataset.
    capture_stdout([] { k4gClose(); });
  }
}

TEST_F(SimpleInterface, CreateSimpleStoresArgumentsInRecordOrder) {
  d.names = simple_description::rows({"a", "b", "c"});
  EXPECT_EQ(run([&] {
              // The four projection numbers are given as 50, 0.5, 100, 0.25 and stored as 50, 100,
              // 0.5, 0.25, the middle two trading places. The last two floats become the vertical
              // bottom and increment, and the single level count 5 goes to each of the three
              // variables.
              return k4gCreateSimple(d.path.c_str(), 2, 3, 3, 4, 5, d.name_rows(), d.times.data(),
                                     d.dates.data(), 50.0f, 0.5f, 100.0f, 0.25f, 1.5f, 0.5f);
            }),
            (call_outcome{1, ""}));
  const k4gstruct *v = simple_dataset();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Projection, K4G_PROJ_CYLINDRICAL_EQUIDISTANT);
  EXPECT_EQ(v->VerticalSystem, K4G_VERT_EQUAL_KM);
  EXPECT_EQ(v->CompressMode, 1);
  const float proj[K4G_MAX_PROJ_ARGS] = {50.0f, 100.0f, 0.5f, 0.25f};
  const float vert[K4G_MAX_VERT_ARGS] = {1.5f, 0.5f};
  EXPECT_EQ(std::memcmp(v->ProjArgs, proj, sizeof proj), 0);
  EXPECT_EQ(std::memcmp(v->VertArgs, vert, sizeof vert), 0);
  for (int var = 0; var < 3; ++var) EXPECT_EQ(v->Nl[var], 5);
  // Only numvars entries are set; the next one stays 0.
  EXPECT_EQ(v->Nl[3], 0);
}

TEST_F(SimpleInterface, CreateReportsValidationThenFileName) {
  // A row count of 0 fails validation: the validation message comes first, then the failure naming
  // the file.
  d.nr = 0;
  EXPECT_EQ(run([&] { return d.create(); }),
            (call_outcome{0,
                          "Too few rows: 0 (2 is minimum)\n"
                          "Error in k4gCreateSimpleFile: unable to create " +
                              d.path + "\n"}));
  // The failed dataset stays until it is closed.
  ASSERT_NE(simple_dataset(), nullptr);
  EXPECT_EQ(simple_dataset()->Nr, 0);
}

// Counts beyond the record's capacity: the copies stop there, validation reports the counts,
// and nothing next to the arrays is overwritten.
TEST_F(SimpleInterface, CopiesStopAtRecordCapacity) {
  // 150 variables and 500 steps exceed the limits the messages name, 100 and 400.
  d.numvars = 150;
  d.nl.assign(150, 7);
  std::vector<std::string> list;
  for (int i = 1; i <= 150; ++i) list.push_back("v" + std::to_string(i));
  d.names = simple_description::rows(list);
  d.numtimes = 500;
  d.times.clear();
  d.dates.clear();
  for (int i = 0; i < 500; ++i) {
    d.times.push_back(i);
    d.dates.push_back(99001);
  }
  const call_outcome created = run([&] { return d.create(); });
  const std::string &out = created.printed;
  EXPECT_EQ(created.result, 0);
  EXPECT_NE(out.find("Too many variables: 150  (Maximum is 100)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Too many timesteps: 500  (Maximum is 400)\n"), std::string::npos) << out;
  const std::string last = "Error in k4gCreateSimpleFile: unable to create " + d.path + "\n";
  EXPECT_TRUE(out.ends_with(last)) << out;

  k4gstruct *v = simple_dataset();
  ASSERT_NE(v, nullptr);
  // The record keeps the given counts while its arrays hold only the first 100 names and levels
  // and the first 400 times.
  EXPECT_EQ(v->NumVars, 150);
  EXPECT_EQ(v->NumTimes, 500);
  EXPECT_STREQ(v->VarName[0], "v1");
  EXPECT_STREQ(v->VarName[99], "v100");
  EXPECT_EQ(v->LowLev[0], 0);
  EXPECT_EQ(v->Nl[99], 7);
  EXPECT_EQ(v->TimeStamp[399], 399);
  EXPECT_EQ(v->DateStamp[0], 99001);
  EXPECT_EQ(v->MinVal[0], K4G_MISSING_VALUE);

  const std::vector<int> lowlev(150, 3);
  // k4gSetLowLev accepts the longer list but fills only what the array holds; the name stored next
  // to it is unchanged.
  EXPECT_EQ(k4gSetLowLev(lowlev.data()), 1);
  EXPECT_EQ(v->LowLev[99], 3);
  EXPECT_STREQ(v->VarName[0], "v1");
  // Variable 101 and step 401 are refused even though NumVars and NumTimes are larger: the bounds
  // are the record's array sizes.
  EXPECT_EQ(run([] { return k4gSetUnits(101, "K"); }),
            (call_outcome{0, "Error: bad variable number in k4gSetUnits\n"}));
  const std::vector<float> grid(3 * 4 * 7, 1.0f);
  EXPECT_EQ(run([&] { return k4gWrite(1, 101, grid.data()); }),
            (call_outcome{0, "Error in k4gWrite: bad variable number: 101\n"}));
  EXPECT_EQ(run([&] { return k4gWrite(401, 1, grid.data()); }),
            (call_outcome{0, "Error in k4gWrite: bad timestep number: 401\n"}));
}

// Swaps in an allocator that fails, for the life of the object.
class failing_allocation {
 public:
  // Saves the current record factory and installs one that always returns null; the destructor
  // puts the saved one back.
  failing_allocation() : saved_(k4g::detail::simple_new_record()) {
    k4g::detail::simple_new_record() = [] { return static_cast<k4gstruct *>(nullptr); };
  }
  ~failing_allocation() { k4g::detail::simple_new_record() = saved_; }
  // Copies are deleted so that the saved factory is restored exactly once.
  failing_allocation(const failing_allocation &) = delete;
  failing_allocation &operator=(const failing_allocation &) = delete;

 private:
  k4g::detail::new_record_fn saved_;
};

TEST_F(SimpleInterface, CreateWithoutMemoryLeavesEarlierDatasetAlone) {
  {
    failing_allocation no_memory;
    // With no record to fill, create reports running out of memory and leaves no dataset.
    EXPECT_EQ(run([&] { return d.create(); }),
              (call_outcome{0, "Error in k4gCreate: out of memory\n"}));
    EXPECT_EQ(simple_dataset(), nullptr);
  }
  ASSERT_EQ(create_quietly(d), 1);
  k4gstruct *earlier = simple_dataset();
  simple_description other = d;
  other.path = dir.file("other.k4g");
  other.numtimes = 1;
  {
    failing_allocation no_memory;
    EXPECT_EQ(run([&] { return other.create(); }),
              (call_outcome{0, "Error in k4gCreate: out of memory\n"}));
  }
  // The earlier dataset stays current and still open for writing, and no file was made at the
  // failed create's path.
  EXPECT_EQ(simple_dataset(), earlier);
  EXPECT_EQ(earlier->NumTimes, 2);
  EXPECT_EQ(earlier->Mode, 'w');
  EXPECT_FALSE(std::filesystem::exists(other.path));
}

TEST_F(SimpleInterface, DatasetReadsBackThroughFullInterface) {
  ASSERT_EQ(create_quietly(d), 1);
  // LowLev 3 for variable 2 must survive into the written file.
  const int lowlev[] = {0, 3};
  EXPECT_EQ(k4gSetLowLev(lowlev), 1);
  EXPECT_EQ(k4gSetUnits(1, "m/s"), 1);
  EXPECT_EQ(k4gSetUnits(2, "abcdefghijklmnopqrstuvwxy"), 1);
  // Step 1, variable 1 first: it must land on the record's step 0, variable 0.
  for (int time : {1, 2})
    for (int var : {1, 2}) {
      const auto g = grid_for(d, time, var);
      EXPECT_EQ(k4gWrite(time, var, g.data()), 1);
    }
  EXPECT_EQ(run(k4gClose), (call_outcome{1, ""}));
  EXPECT_EQ(simple_dataset(), nullptr);

  const opened_record v = open_dataset(d.path);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->NumTimes, 2);
  EXPECT_EQ(v->NumVars, 2);
  EXPECT_EQ(v->LowLev[1], 3);
  EXPECT_STREQ(v->Units[0], "m/s");
  EXPECT_STREQ(v->Units[1], "abcdefghijklmnopqrs");
  EXPECT_STREQ(v->VarName[1], "wind");
  for (int time : {1, 2})
    for (int var : {1, 2}) {
      SCOPED_TRACE(testing::Message() << time << "," << var);
      const auto want = grid_for(d, time, var);
      std::vector<float> got(want.size());
      // k4gReadGrid counts steps and variables from 0, the simple interface from 1.
      ASSERT_EQ(k4gReadGrid(v.get(), time - 1, var - 1, got.data()), 1);
      EXPECT_EQ(got, want);
    }
  // The gathered range spans all steps: variable 1's minimum is its first value at step 1, 1100,
  // and variable 2's maximum is its last at step 2, 2200 + 11 * 0.5 = 2205.5.
  EXPECT_EQ(v->MinVal[0], grid_for(d, 1, 1).front());
  EXPECT_EQ(v->MaxVal[1], grid_for(d, 2, 2).back());
}

// The size a record's file will have, against the files the library writes: every shape of
// grid, units or none, and the record read back from the file.
TEST_F(SimpleInterface, SizeofFileIsTheSizeOfTheWrittenFile) {
  const struct {
    const char *what;
    int compressmode, numtimes, nr, nc;
    std::vector<int> nl;
    bool units;
  } cases[] = {
      {"4-byte values", 4, 2, 3, 4, {2, 1}, false},
      {"1-byte codes", 1, 2, 3, 4, {2, 1}, false},
      {"2-byte codes, one time, units", 2, 1, 5, 2, {3, 3}, true},
      {"one variable of many levels", 1, 3, 2, 2, {40}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    simple_description w = d;
    w.compressmode = c.compressmode;
    w.numtimes = c.numtimes;
    w.numvars = static_cast<int>(c.nl.size());
    w.nr = c.nr;
    w.nc = c.nc;
    w.nl = c.nl;
    w.names = simple_description::rows(std::vector<std::string>(c.nl.size(), "v"));
    w.times.resize(std::size_t(c.numtimes));
    w.dates.assign(std::size_t(c.numtimes), 99001);
    for (int t = 0; t < c.numtimes; ++t) w.times[std::size_t(t)] = 100 * t;
    ASSERT_EQ(create_quietly(w), 1);
    if (c.units) {
      EXPECT_EQ(k4gSetUnits(1, "kg/kg"), 1);
    }
    for (int time = 1; time <= w.numtimes; ++time)
      for (int var = 1; var <= w.numvars; ++var)
        ASSERT_EQ(k4gWrite(time, var, grid_for(w, time, var).data()), 1);
    ASSERT_EQ(run(k4gClose).result, 1);
    const auto written = static_cast<long long>(std::filesystem::file_size(w.path));

    // A record built by hand from the counts, shape and mode alone, with no file, must give the
    // written size, and so must the record read back. The units case shows that setting units does
    // not change the size.
    k4gstruct shape;
    k4gInitStruct(&shape);
    shape.NumTimes = w.numtimes;
    shape.NumVars = w.numvars;
    shape.Nr = w.nr;
    shape.Nc = w.nc;
    std::copy(w.nl.begin(), w.nl.end(), shape.Nl);
    shape.CompressMode = w.compressmode;
    EXPECT_EQ(k4gSizeofFile(&shape), written);
    const opened_record v = open_dataset(w.path);
    ASSERT_TRUE(v);
    EXPECT_EQ(k4gSizeofFile(v.get()), written);
  }
}

// Each case starts from a record with a positive size and spoils one field, so the -1 comes from
// that field alone. INT_MAX rows, columns and levels multiply to about 2 to the 93rd, beyond 64
// bits.
TEST(SizeofFile, RefusesRecordsOutOfRange) {
  const struct {
    const char *what;
    void (*spoil)(k4gstruct &);
  } cases[] = {
      {"compressmode 3", [](k4gstruct &v) { v.CompressMode = 3; }},
      {"negative times", [](k4gstruct &v) { v.NumTimes = -1; }},
      {"too many times", [](k4gstruct &v) { v.NumTimes = K4G_MAX_TIMES + 1; }},
      {"too many variables", [](k4gstruct &v) { v.NumVars = K4G_MAX_VARIABLES + 1; }},
      {"negative rows", [](k4gstruct &v) { v.Nr = -2; }},
      {"negative levels", [](k4gstruct &v) { v.Nl[1] = -1; }},
      {"a grid beyond 64 bits", [](k4gstruct &v) { v.Nr = v.Nc = v.Nl[0] = INT_MAX; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    k4gstruct v;
    k4gInitStruct(&v);
    v.NumTimes = 2;
    v.NumVars = 2;
    v.Nr = v.Nc = 3;
    v.Nl[0] = v.Nl[1] = 1;
    v.CompressMode = 1;
    EXPECT_GT(k4gSizeofFile(&v), 0);
    c.spoil(v);
    EXPECT_EQ(k4gSizeofFile(&v), -1);
  }
  EXPECT_EQ(k4gSizeofFile(nullptr), -1);
}

// Counts this process's open descriptors through /proc/self/fd. The iterator's own descriptor is
// counted each time, so only the difference between two counts means anything.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST_F(SimpleInterface, SecondCreateFinishesEarlierDataset) {
  const std::size_t descriptors = open_descriptors();
  ASSERT_EQ(create_quietly(d), 1);
  EXPECT_EQ(k4gSetUnits(2, "K"), 1);
  const auto g = grid_for(d, 2, 2);
  EXPECT_EQ(k4gWrite(2, 2, g.data()), 1);

  simple_description next = d;
  next.path = dir.file("next.k4g");
  // A second create finishes the first dataset and returns 1 without printing.
  EXPECT_EQ(run([&] { return next.create(); }), (call_outcome{1, ""}));
  // Only the new dataset's file is open: the earlier one's descriptor was closed.
  EXPECT_EQ(open_descriptors(), descriptors + 1);

  const opened_record earlier = open_dataset(d.path);
  ASSERT_TRUE(earlier);
  // The earlier file opens as a complete dataset holding the units, range and grid written before
  // the second create.
  EXPECT_EQ(earlier->Mode, 'r');
  EXPECT_STREQ(earlier->Units[1], "K");
  EXPECT_EQ(earlier->MinVal[1], g.front());
  EXPECT_EQ(earlier->MaxVal[1], g.back());
  std::vector<float> got(g.size());
  // Indices 1, 1 are the simple interface's step 2, variable 2.
  ASSERT_EQ(k4gReadGrid(earlier.get(), 1, 1, got.data()), 1);
  EXPECT_EQ(got, g);
}

TEST_F(SimpleInterface, FailedOpenReportsAndCloseDropsDataset) {
  d.path = dir.file("missing/simple.k4g");
  // The parent directory does not exist, so opening the file fails; both messages are printed and
  // the dataset stays.
  EXPECT_EQ(run([&] { return d.create(); }),
            (call_outcome{0,
                          "Error in k4gCreateFile: open failed\n"
                          "Error in k4gCreateSimpleFile: unable to create " +
                              d.path + "\n"}));
  ASSERT_NE(simple_dataset(), nullptr);
  // Closing a dataset that never opened a file reports a bad record and returns 0, yet still drops
  // the dataset.
  EXPECT_EQ(run(k4gClose), (call_outcome{0, "Error in k4gCloseFile: bad k4gstruct argument\n"}));
  EXPECT_EQ(simple_dataset(), nullptr);
}

TEST_F(SimpleInterface, CreateAfterFailedOpenDropsItQuietly) {
  simple_description lost = d;
  lost.path = dir.file("missing/simple.k4g");
  create_quietly(lost);
  ASSERT_NE(simple_dataset(), nullptr);
  // A new create replaces the failed dataset without any message and opens its own file for
  // writing.
  EXPECT_EQ(run([&] { return d.create(); }), (call_outcome{1, ""}));
  ASSERT_NE(simple_dataset(), nullptr);
  EXPECT_EQ(simple_dataset()->Mode, 'w');
}

TEST_F(SimpleInterface, LowLevelsBreakingLimitFailAtClose) {
  ASSERT_EQ(create_quietly(d), 1);
  const int lowlev[] = {99, 0};
  // k4gSetLowLev takes 99 without complaint, and the check comes at close: LowLev 99 plus 2 levels
  // is 101 for variable temp, above the maximum of 100.
  EXPECT_EQ(k4gSetLowLev(lowlev), 1);
  EXPECT_EQ(simple_dataset()->LowLev[0], 99);
  EXPECT_EQ(run(k4gClose),
            (call_outcome{0, "Too many levels for var temp: 101 (100 is maximum)\n"}));
  // Even a failed close drops the dataset.
  EXPECT_EQ(simple_dataset(), nullptr);
}

}  // namespace

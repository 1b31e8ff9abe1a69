// zel2k4g run as a program: standard output, exit status and the dataset files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/cli/run_program.hpp"
#include "tests/converter/zel_run.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using cli_test::program_run;

// Exit statuses as the shell sees them: stop codes 99999 and 889 modulo 256.
constexpr int normal_end = 99999 % 256;
// The shell keeps only the low eight bits of a status, so the stop code 99999 is seen as 159 and
// 889 as 121.
constexpr int read_error_stop = 889 % 256;
constexpr int converter_error = 2;
constexpr int library_error = 1;

// The run every case starts from: a 4 x 3 x 3 grid, three time blocks, the sub-domain
// x 2..4, y 1..3, z 2..3 of qv and th. Cases append assignments (the last one wins).
const std::string settings =
    " dsetpath='./', dsetname='run1', dsettype=1, zeldt=60.0, nfirst=1, zelt0=0.0,\n"
    " zelti=1, zeltf=3, xmin=2, xmax=4, ymin=1, ymax=3, zmin=2, zmax=3, varstring='qv,th'\n";

std::string namelist(const std::string &extra = "") {
  return "&input\n" + settings + extra + "/\n";
}

// Each test works in its own scratch directory, which holds the run's descriptor and data files
// and receives the datasets the program writes there.
class Zel2k4g : public testing::Test {
 protected:
  // The report text and expect_dataset assume this grid. RefusesBeforeReadingAnyData calls SetUp
  // again after resetting run_, so each of its cases starts from the same run.
  void SetUp() override {
    run_.nx = 4;
    run_.ny = 3;
    run_.nz = 3;
    run_.heights = {0.1f, 0.2f, 0.4f};
  }

  // The run's files are written anew from run_ before each launch, so a test's changes to run_
  // take effect and any earlier edits to the files on disk are undone. The program reads input on
  // standard input inside the scratch directory.
  program_run convert(const std::string &input, const std::vector<std::string> &args = {}) {
    zel_test::write_run(dir_.path(), "run1", run_);
    return cli_test::run_program(ZEL2K4G_PROGRAM, dir_.path(), input, args);
  }

  // Only .k4g files count, and names sort as text, so '1000000.k4g' comes before '999940.k4g'.
  std::vector<std::string> datasets() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_.path())) {
      if (e.path().extension() == ".k4g") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Checks one dataset file: its description and every value of qv and th, which must be the
  // model's block `block` turned so that row 1 is the northern edge of the sub-domain.
  void expect_dataset(const std::string &name, int block, int hhmmss) {
    SCOPED_TRACE(name);
    // Reading through the library checks what a reader of the dataset gets, not the raw bytes.
    k4gstruct *v = k4gOpenFile(dir_.file(name).c_str(), nullptr);
    ASSERT_NE(v, nullptr);
    // The sub-domain of settings is x 2 to 4, y 1 to 3 and z 2 to 3, which makes 3 columns, 3 rows
    // and 2 levels.
    const int snx = 3, sny = 3, snz = 2, xmin = 2, ymin = 1, zmin = 2;
    EXPECT_EQ(v->NumTimes, 1);
    EXPECT_EQ(v->NumVars, 2);
    EXPECT_EQ(v->Nr, sny);
    EXPECT_EQ(v->Nc, snx);
    EXPECT_EQ(v->CompressMode, 4);
    EXPECT_EQ(v->TimeStamp[0], hhmmss);
    // Only the run's levels 2 and 3 are kept, and SetUp gives them the heights 0.2 and 0.4.
    EXPECT_EQ(v->VertArgs[0], 0.2f);
    EXPECT_EQ(v->VertArgs[1], 0.4f);
    const int var_in_run[] = {3, 2};  // qv is the run's 4th variable, th its 3rd
    const char *var_names[] = {"qv", "th"};
    for (int var = 0; var < 2; ++var) {
      EXPECT_STREQ(v->VarName[var], var_names[var]);
      EXPECT_EQ(v->Nl[var], snz);
      // The grid holds 3 x 3 x 2 = 18 values, with rows varying fastest, then columns, then
      // levels.
      std::vector<float> grid(std::size_t(sny * snx * snz));
      ASSERT_EQ(k4gReadGrid(v, 0, var, grid.data()), 1);
      for (int l = 1; l <= snz; ++l) {
        for (int c = 1; c <= snx; ++c) {
          for (int r = 1; r <= sny; ++r) {
            // Rows count from the north: row 1 takes y = 1 + 3 - 1 = 3 and row 3 takes y = 1,
            // while column 1 is x 2 and level 1 is z 2.
            const float expected = zel_test::zel_value(block, var_in_run[var], xmin + c - 1,
                                                       ymin + sny - r, zmin + l - 1);
            // For row 2, column 3, level 2 the index is 1 + 3 * (2 + 3 * 1) = 16.
            ASSERT_EQ(grid[std::size_t((r - 1) + sny * ((c - 1) + snx * (l - 1)))], expected)
                << "row " << r << " column " << c << " level " << l;
          }
        }
      }
    }
    k4gCloseFile(v);
    k4gFreeStruct(v);
  }

  k4g_test::scratch_dir dir_;
  zel_test::zel_run run_;
};

// This is the output up to the first time, with DSETTYPE filled in per layout. It gives the grid's
// x centres from 0.5 by 1.0, y from 0.0 by 2.0, the heights, the sub-domain with snx, sny and snz,
// and each asked variable with its number in the descriptor: qv 4 and th 3.
const std::string report =
    " ctlfile..... ./run1_s.ctl\n dsettype.... DSETTYPE\n first time.. 0.0\n last time... 3\n"
    " nt.......... 4\n"
    "\n   nx = 4\n   start,incr = 0.5 1.0\n   x:\n 1 0.5\n 2 1.5\n 3 2.5\n 4 3.5\n"
    "\n   ny = 3\n   start,incr = 0.0 2.0\n   y:\n 1 0.0\n 2 2.0\n 3 4.0\n"
    "\n   nz = 3\n   z:\n 1 0.1\n 2 0.2\n 3 0.4\n"
    " ... X: min:    2, max:    4\n ... Y: min:    1, max:    3\n ... Z: min:    2, max:    3\n"
    " ... snx:    3\n ... sny:    3\n ... snz:    2\n"
    "  \n         Variables found:\n  \n           no.   field              varid \n"
    " 1: qv        4\n 2: th        3\n  \n";

// Binary mode keeps the bytes as written, so comparisons are exact.
std::string slurp(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each search resumes after the text just put in, so a replacement that contains from is not
// replaced again.
std::string replaced(std::string s, const std::string &from, const std::string &to) {
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

TEST_F(Zel2k4g, ConvertsEveryTimeOfBothLayouts) {
  // Layout 1 keeps every time in one data file, layout 2 one data file per time. The datasets of
  // the previous layout are removed first, so datasets() lists only this pass's.
  for (int dsettype : {1, 2}) {
    SCOPED_TRACE(dsettype);
    for (const auto &f : datasets()) fs::remove(dir_.file(f));
    run_.dsettype = dsettype;
    const program_run r = convert(namelist(" dsettype=" + std::to_string(dsettype)));
    std::string expected = replaced(report, "DSETTYPE", std::to_string(dsettype));
    const char *times[] = {"0", "60", "120"};
    const char *files[] = {"000000.k4g", "000060.k4g", "000120.k4g"};
    for (int t = 1; t <= 3; ++t) {
      // Layout 2 names each file by its time index in six digits, for example ./run1_000002_s.dat
      // for t = 2.
      const std::string data =
          dsettype == 1 ? "./run1_s.dat" : "./run1_00000" + std::to_string(t) + "_s.dat";
      // In one shared file, time t is the t-th block; a file of its own holds one block, so zelt
      // is 1 there.
      const std::string zelt = dsettype == 1 ? std::to_string(t) : "1";
      expected += std::string(" Working on ") + times[t - 1] +
                  " seconds.\n t= " + std::to_string(t) + ",zelt= " + zelt + ". " + data +
                  "\n output =" + files[t - 1] + "\n Reading qv        \n Reading th        \n";
    }
    // After the last time the program prints its stop code.
    EXPECT_EQ(r.out, expected + "99999\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, normal_end);
    ASSERT_EQ(datasets(), (std::vector<std::string>{"000000.k4g", "000060.k4g", "000120.k4g"}));
    // Model seconds 0, 60 and 120 give the file names and the stamps 0, 100 and 200, that is
    // 00:00:00, 00:01:00 and 00:02:00 as HHMMSS; their data are blocks 0 to 2.
    expect_dataset("000000.k4g", 0, 0);
    expect_dataset("000060.k4g", 1, 100);
    expect_dataset("000120.k4g", 2, 200);
  }
}

std::string file_bytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files the converter wrote for this run before it had any optional variable: a namelist of
// the fifteen (or one that gives the optional ones their defaults) still writes them byte for
// byte.
TEST_F(Zel2k4g, WritesTheSameFilesAsBeforeTheOptionalVariables) {
  // These datasets are stored with the tests for this 4 x 3 x 3 run.
  const fs::path golden = fs::path(TEST_DATA_DIR) / "zel2k4g_4x3x3";
  const std::string defaults =
      " compressmode=4, onefile=.false., units=.false., tstart=.false., north=36.0, west=-100\n";
  for (const std::string &extra : {std::string(), defaults}) {
    SCOPED_TRACE(extra);
    for (const auto &f : datasets()) fs::remove(dir_.file(f));
    const program_run r = convert(namelist(extra));
    EXPECT_EQ(r.status, normal_end) << r.out;
    ASSERT_EQ(datasets(), (std::vector<std::string>{"000000.k4g", "000060.k4g", "000120.k4g"}));
    // Only the first two times are compared with stored files.
    for (const char *name : {"000000.k4g", "000060.k4g"}) {
      const std::string want = file_bytes(golden / name);
      // An empty stored file would match an empty output, so it must not pass as the reference.
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(file_bytes(dir_.file(name)) == want) << name;
    }
  }
}

TEST_F(Zel2k4g, RefusesArgumentsOnlyAfterReadingTheGroup) {
  program_run r = convert(namelist(), {"namelist.input"});
  EXPECT_EQ(r.out, " Usage: zel2k4g < namelist.input\n");
  EXPECT_EQ(r.status, 1);
  r = convert(namelist(" xmn=1\n"), {"namelist.input"});
  EXPECT_EQ(r.out, "zel2k4g: namelist input, line 4: unknown variable 'xmn' in the group &input\n");
  EXPECT_EQ(r.status, converter_error);
  EXPECT_TRUE(datasets().empty());
}

// --help answers at once: no namelist is read (a broken one on standard input makes no error) and
// nothing is converted.
TEST_F(Zel2k4g, AnswersHelpWithoutReadingTheNamelist) {
  // The namelist given holds the unknown 'xmn', which would end the run with status 2 if it were
  // read.
  for (const char *arg : {"--help", "-h"}) {
    SCOPED_TRACE(arg);
    const program_run r = convert(namelist(" xmn=1\n"), {arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: zel2k4g < namelist.input\n")) << r.out;
    EXPECT_NE(r.out.find("converter/README.md"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("varstring"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(datasets().empty());
  }
}

TEST_F(Zel2k4g, EndsWithStatus2AndNoDatasetOnItsOwnErrors) {
  // The 'unset variable' case sets only xmin, so its message lists every other required variable
  // in order. In 'times sharing a file', zeldt 0.4 puts times 1 and 2 at 0 and 0.4 s, both on
  // second 0.
  const struct {
    const char *what;
    std::string input;
    std::string last_line;
  } cases[] = {
      {"input error", "&input\n" + settings + " zeldt='60'\n",
       "zel2k4g: namelist input, line 4: 'zeldt' needs a real number, found a quoted text"},
      {"unset variable", "&input xmin=1 /\n",
       "zel2k4g: namelist input, line 1: the group &input does not set dsetpath, dsetname, "
       "dsettype, zeldt, nfirst, zelt0, zelti, zeltf, xmax, ymin, ymax, zmin, zmax, varstring"},
      {"21 names", namelist(" varstring='a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u'\n"),
       " Maximum number of variables that can be written to the nimbrix file is 20."},
      {"not found", namelist(" varstring='qv,x'\n"),
       " x          could not be found or is not in the descriptor's variable list (names match "
       "exactly, case included).\nzel2k4g: the variables of './run1_s.ctl' are, with levels: th, "
       "qv; 2-D: a, b"},
      {"sub-domain", namelist(" ymax=4\n"),
       "zel2k4g: the sub-domain y 1 to 4 lies outside the grid of './run1_s.ctl' (y 1 to 3)"},
      {"no descriptor", namelist(" dsetname='run2'\n"),
       "zel2k4g: cannot open descriptor file './run2_s.ctl': No such file or directory"},
      {"times sharing a file", namelist(" zeldt=0.4\n"),
       "zel2k4g: output times 1 and 2 both fall on second 0 and would write the same file "
       "'000000.k4g'; nothing was converted"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const program_run r = convert(c.input);
    // An error that comes before any other output is the whole output, while a later one follows
    // the report, so either form passes.
    EXPECT_TRUE(r.out.ends_with("\n" + c.last_line + "\n") || r.out == c.last_line + "\n") << r.out;
    EXPECT_EQ(r.status, converter_error);
    EXPECT_TRUE(datasets().empty());
  }
}

// The descriptor is replaced by a directory of the same name, so reading it fails while looking
// for 'xdef'. The program prints the report up to nt and then ends with stop code 889.
TEST_F(Zel2k4g, StopsWith889OnAReadErrorInTheDescriptor) {
  zel_test::write_run(dir_.path(), "run1", run_);
  fs::remove(dir_.file("run1_s.ctl"));
  fs::create_directory(dir_.file("run1_s.ctl"));
  // run_program is called directly, because convert would write the descriptor again over the
  // directory.
  const program_run r = cli_test::run_program(ZEL2K4G_PROGRAM, dir_.path(), namelist());
  EXPECT_TRUE(r.out.ends_with(
      " nt.......... 4\nzel2k4g: descriptor file './run1_s.ctl': read error after line 0 "
      "while looking for 'xdef'\n   there has been a read error \n  889\n"))
      << r.out;
  EXPECT_EQ(r.status, read_error_stop);
}

// Every mistake that can be seen before the first data byte is read is refused there: with the
// exit status the late failure had, a message naming the value, nothing read and no file left.
TEST_F(Zel2k4g, RefusesBeforeReadingAnyData) {
  // Each case may edit the run before its files are written (change_run) and the written files
  // afterwards (change_files); an empty function leaves that step out.
  const struct {
    const char *what;
    std::function<void(zel_test::zel_run &)> change_run;
    std::string extra;
    std::function<void(const fs::path &)> change_files;
    // Records in the data messages are 48 bytes, the 4 x 3 grid's plane, and one time takes 8 of
    // them, so three times make 24 records. A file cut to 2 * 8 * 48 + 48 = 816 bytes holds 17
    // records and ends inside time 3, and 3 * 8 * 48 + 4 = 1156 bytes is no whole number of
    // records.
    std::string last_line;
    int status;
  } cases[] = {
      {"unsupported layout", nullptr, " dsettype=3\n", nullptr,
       " Unsupported dsettpe 3: dsettype must be 1 (one data file for all output times) or 2 (one "
       "data file per output time); nothing was converted",
       converter_error},
      {"one column", nullptr, " xmin=3, xmax=3\n", nullptr,
       "zel2k4g: the sub-domain has 1 columns (xmin 3 to xmax 3); a dataset holds 2 to 400 "
       "columns; nothing was converted",
       library_error},
      {"401 columns", [](auto &r) { r.nx = 401; }, " xmin=1, xmax=401\n", nullptr,
       "zel2k4g: the sub-domain has 401 columns (xmin 1 to xmax 401); a dataset holds 2 to 400 "
       "columns; nothing was converted",
       library_error},
      {"one row", nullptr, " ymin=2, ymax=2\n", nullptr,
       "zel2k4g: the sub-domain has 1 rows (ymin 2 to ymax 2); a dataset holds 2 to 400 rows; "
       "nothing was converted",
       library_error},
      {"101 levels",
       [](auto &r) {
         // 101 levels is one more than a dataset holds. Each level gets its own increasing height,
         // so only the count is at fault.
         r.nz = 101;
         r.heights.resize(101);
         for (int l = 0; l < 101; ++l) r.heights[std::size_t(l)] = 0.1f * float(l + 1);
       },
       " zmin=1, zmax=101\n", nullptr,
       "zel2k4g: the sub-domain has 101 levels (zmin 1 to zmax 101); a dataset holds 1 to 100 "
       "levels; nothing was converted",
       library_error},
      {"heights that do not increase",
       [](auto &r) {
         // The sub-domain keeps the run's levels 2 and 3, and both sit at 0.4 km.
         r.heights = {0.1f, 0.4f, 0.4f};
       },
       "", nullptr,
       "zel2k4g: the heights of the sub-domain's levels 1 and 2 are 0.4 and 0.4 km; a dataset's "
       "level heights must increase",
       library_error},
      {"x running west", [](auto &r) { r.dx = -1.0f; }, "", nullptr,
       "zel2k4g: the x spacing in the middle of the sub-domain is -1.0 km; the columns of a "
       "dataset must run eastward (a positive spacing)",
       library_error},
      {"negative model time", nullptr, " zelt0=-60.0\n", nullptr,
       "zel2k4g: output time 1 has the model time -60 seconds, which a dataset cannot hold as a "
       "time of day (HHMMSS from 0); tstart gives the times a date",
       library_error},
      // The data decide which times exist, not the descriptor's tdef count.
      {"beyond the data file's times", nullptr, " zeltf=5\n", nullptr,
       "zel2k4g: data file './run1_s.dat' ends before record 30 of variable qv at output time 4 "
       "(it holds 24 records of 48 bytes)",
       converter_error},
      {"short data file", nullptr, "",
       [](const fs::path &dir) { fs::resize_file(dir / "run1_s.dat", 2 * 8 * 48 + 48); },
       "zel2k4g: data file './run1_s.dat' ends before record 22 of variable qv at output time 3 "
       "(it holds 17 records of 48 bytes)",
       converter_error},
      // A data file that is not a whole number of the descriptor's records was written for
      // another grid; its values would convert scrambled.
      {"part of a record more", nullptr, "",
       [](const fs::path &dir) { fs::resize_file(dir / "run1_s.dat", 3 * 8 * 48 + 4); },
       "zel2k4g: data file './run1_s.dat' holds 1156 bytes, not a whole number of records of 48 "
       "bytes (the descriptor's 4 x 3 grid); nothing was converted",
       converter_error},
      {"descriptor of a wider grid", nullptr, "",
       [](const fs::path &dir) {
         // This writes a descriptor for a 5 x 3 grid beside data written for 4 x 3. Records of 5 *
         // 3 * 4 = 60 bytes do not divide the 1152-byte file.
         zel_test::zel_run wider;
         wider.nx = 5;
         wider.ny = wider.nz = 3;
         wider.heights = {0.1f, 0.2f, 0.4f};
         std::ofstream(dir / "run1_s.ctl") << zel_test::ctl_text(wider, "run1");
       },
       "zel2k4g: data file './run1_s.dat' holds 1152 bytes, not a whole number of records of 60 "
       "bytes (the descriptor's 5 x 3 grid); nothing was converted",
       converter_error},
      {"time index 0", nullptr, " zelti=0, nfirst=0\n", nullptr,
       "zel2k4g: data file './run1_s.dat': record -2 of variable qv at output time 0 is below 1",
       converter_error},
      {"a missing file of one time", [](auto &r) { r.dsettype = 2; }, " dsettype=2\n",
       [](const fs::path &dir) { fs::remove(dir / "run1_000002_s.dat"); },
       "zel2k4g: cannot open data file './run1_000002_s.dat': No such file or directory",
       converter_error},
      {"a short file of one time", [](auto &r) { r.dsettype = 2; }, " dsettype=2\n",
       [](const fs::path &dir) {
         // The second time's file is cut to 5 of the 8 records one time needs.
         fs::remove(dir / "run1_000003_s.dat");
         fs::resize_file(dir / "run1_000002_s.dat", 5 * 48);
       },
       "zel2k4g: data file './run1_000002_s.dat' holds 5 records (240 bytes), but one output "
       "time in the descriptor is 8 records of 48 bytes (2 2-D variables and 2 variables of 3 "
       "levels); the descriptor does not describe this file (an edited level count or variable "
       "list?); nothing was converted",
       converter_error},
      {"more than 400 times in one file", [](auto &r) { r.blocks = 401; },
       " zeltf=401, onefile=.true.\n", nullptr,
       "zel2k4g: onefile puts 401 output times into one dataset; a dataset holds at most 400 "
       "times; nothing was converted",
       library_error},
      {"one file, times not increasing", nullptr, " zeldt=-60.0, zelt0=600.0, onefile=.true.\n",
       nullptr,
       "zel2k4g: onefile: output time 2 (model time 540 s) is not later than output time 1 (600 "
       "s); the times of one dataset must increase",
       library_error},
      {"a date beyond 2049", nullptr, " tstart='2049-12-31 23:59'\n", nullptr,
       "zel2k4g: output time 2 falls on 2050-01-01 00:00:00, outside 1950 to 2049, the years a "
       "dataset's dates can hold",
       converter_error},
      {"tstart from an unreadable tdef", nullptr, " tstart=.true.\n",
       [](const fs::path &dir) {
         // Reads the whole descriptor and puts a word that is no time in place of the 15
         // characters of its tdef start.
         std::string ctl;
         std::getline(std::ifstream(dir / "run1_s.ctl"), ctl, '\0');
         ctl.replace(ctl.find("00:00Z01jan2000"), 15, "yesterday");
         std::ofstream(dir / "run1_s.ctl") << ctl;
       },
       "zel2k4g: tstart = .true.: the start of the descriptor's line 'tdef 3 linear yesterday "
       "1mn' is not a time such as 00:00Z01jan2000; give it as tstart = '2000-01-01 00:00'",
       converter_error},
      {"outname into a folder that is not there", nullptr,
       " onefile=.true., outname='out/run1.k4g'\n", nullptr,
       "zel2k4g: outname 'out/run1.k4g': there is no folder 'out'; nothing was converted",
       library_error},
      {"outname under a file", nullptr, " onefile=.true., outname='run1_s.ctl/run1.k4g'\n", nullptr,
       "zel2k4g: outname 'run1_s.ctl/run1.k4g': 'run1_s.ctl' is not a folder; nothing was "
       "converted",
       library_error},
      {"tstart from a tdef without a readable increment",
       [](auto &r) { r.tdef = "tdef 3 linear 00:00Z01jan2000 1wk"; }, " tstart=.true.\n", nullptr,
       "zel2k4g: tstart = .true.: the increment of the descriptor's line 'tdef 3 linear "
       "00:00Z01jan2000 1wk' is not a step such as 1mn, 6hr, 1dy, 1mo or 1yr; give the start as "
       "tstart = '2000-01-01 00:00'",
       converter_error},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty directory and a fresh run, so no file or dataset of an
    // earlier case can count.
    for (const auto &f : fs::directory_iterator(dir_.path())) fs::remove_all(f.path());
    run_ = {};
    SetUp();
    if (c.change_run) c.change_run(run_);
    zel_test::write_run(dir_.path(), "run1", run_);
    if (c.change_files) c.change_files(dir_.path());
    // run_program is called directly, since convert would write the run's files again and undo
    // change_files.
    const program_run r = cli_test::run_program(ZEL2K4G_PROGRAM, dir_.path(), namelist(c.extra));
    EXPECT_TRUE(r.out.ends_with("\n" + c.last_line + "\n")) << r.out;
    // No ' Working on' line means no time was begun, so no data were read.
    EXPECT_EQ(r.out.find(" Working on"), std::string::npos);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(datasets().empty());
  }
}

// A descriptor may count fewer times than the data hold: written early in a run or by hand, or
// for files of one time each, whose names alone say which times exist. The data are converted,
// with a warning on standard error.
TEST_F(Zel2k4g, ConvertsTimesBeyondTheTdefCountWhenTheDataAreThere) {
  // In each case the descriptor counts 1 time while the namelist asks for 2 or 3.
  const struct {
    const char *what;
    int dsettype, first_index;
    std::string extra;
    std::vector<std::string> files;
    // The k-th file's data are block first_block + k. With one file, nfirst=2 and zelti=2 start at
    // the second block, block 1.
    int first_block;  // block of the first file's data (from 0)
  } cases[] = {
      {"one data file",
       1,
       1,
       " nfirst=2, zelt0=60.0, zelti=2, zeltf=3\n",
       {"000060.k4g", "000120.k4g"},
       1},
      {"a file per time",
       2,
       5,
       " dsettype=2, nfirst=5, zelt0=300.0, zelti=5, zeltf=7\n",
       {"000300.k4g", "000360.k4g", "000420.k4g"},
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &f : fs::directory_iterator(dir_.path())) fs::remove_all(f.path());
    run_.dsettype = c.dsettype;
    run_.first_index = c.first_index;
    run_.tdef = "tdef 1 linear 00:00Z01jan2000 1mn";
    const program_run r = convert(namelist(c.extra));
    EXPECT_EQ(r.status, normal_end) << r.out;
    // The zeltf digit is taken from extra's second-to-last character, just before its newline: '3'
    // or '7'.
    EXPECT_EQ(r.err, "zel2k4g: warning: zeltf " + c.extra.substr(c.extra.size() - 2, 1) +
                         " lies beyond the 1 output times of the descriptor's line 'tdef 1 linear "
                         "00:00Z01jan2000 1mn'; the data files hold the times asked for, and they "
                         "are converted\n");
    ASSERT_EQ(datasets(), c.files);
    for (std::size_t k = 0; k < c.files.size(); ++k) {
      const int block = c.first_block + int(k);
      // tsec / 60 * 100 turns whole minutes below an hour into HHMMSS, so 420 s gives 7 min and
      // the stamp 700.
      const int tsec = std::stoi(c.files[k].substr(0, 6));
      expect_dataset(c.files[k], block, tsec / 60 * 100);
    }
  }
}

TEST_F(Zel2k4g, RefusesTheLayoutBeforeReadingTheDescriptor) {
  // This passes dsettype 0 with a dsetname that has no descriptor. The refusal must come before
  // the descriptor is opened, so no 'nx =' line is printed.
  const program_run r = convert(namelist(" dsettype=0, dsetname='none'\n"));
  EXPECT_EQ(r.out.find("nx ="), std::string::npos) << r.out;
  EXPECT_TRUE(
      r.out.ends_with("\n Unsupported dsettpe 0: dsettype must be 1 (one data file for "
                      "all output times) or 2 (one data file per output time); nothing "
                      "was converted\n"))
      << r.out;
  EXPECT_EQ(r.status, converter_error);
}

TEST_F(Zel2k4g, NamesTimesBeyondSixDigitsWithoutLosingAFile) {
  // zelt0 999940 puts the times at 999940, 1000000 and 1000060 s, and the last two need seven
  // digits in their names.
  const program_run r = convert(namelist(" zelt0=999940.0\n"));
  EXPECT_EQ(r.status, normal_end) << r.out;
  EXPECT_EQ(datasets(), (std::vector<std::string>{"1000000.k4g", "1000060.k4g", "999940.k4g"}));
  expect_dataset("1000060.k4g", 2, 2774740);  // 277 h 47 min 40 s
}

// A rerun that is refused leaves the datasets of an earlier run byte for byte, and nothing else.
TEST_F(Zel2k4g, RefusedRerunKeepsTheEarlierDatasets) {
  // The first run's three datasets are kept as bytes to compare after each refused rerun.
  ASSERT_EQ(convert(namelist()).status, normal_end);
  std::vector<std::string> before;
  for (const auto &f : datasets()) before.push_back(slurp(dir_.file(f)));
  const struct {
    const char *what;
    std::string extra;
  } cases[] = {
      {"heights going down", ""},
      {"one column", " xmin=3, xmax=3\n"},
      {"negative time", " zelt0=-60.0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The first case reverses the heights in the run instead of adding an assignment. Restoring
    // them after the run leaves each later case with only its own change.
    if (c.extra.empty()) run_.heights = {0.4f, 0.2f, 0.1f};
    const program_run r = convert(namelist(c.extra));
    run_.heights = {0.1f, 0.2f, 0.4f};
    EXPECT_EQ(r.status, library_error) << r.out;
    ASSERT_EQ(datasets(), (std::vector<std::string>{"000000.k4g", "000060.k4g", "000120.k4g"}));
    for (std::size_t k = 0; k < before.size(); ++k) {
      EXPECT_TRUE(slurp(dir_.file(datasets()[k])) == before[k]) << datasets()[k];
    }
    // Counting every entry catches any other file a refused run leaves, such as a partial dataset.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 5)
        << "the run's descriptor, data file and three datasets";
  }
}

TEST_F(Zel2k4g, SaysWhyADatasetCannotBeCreated) {
  // A directory where the second dataset goes makes its creation fail, and the system's reason,
  // 'Is a directory', follows the library's message.
  fs::create_directory(dir_.file("000060.k4g"));
  // One time after another, so that no later time is converted beside the failing one.
  const program_run r = convert(namelist(" workers=1\n"));
  EXPECT_TRUE(r.out.ends_with(
      " Reading th        \nError in k4gdump: unable to create 000060.k4g\nIs a directory\n"))
      << r.out;
  EXPECT_EQ(r.status, library_error);
  // The first time was done before the failure and stays whole, while the third is never written.
  expect_dataset("000000.k4g", 0, 0);
  EXPECT_FALSE(fs::exists(dir_.file("000120.k4g")));
}

// A disk that fills up while a time is written (here a limit on the file size): the library's
// message after every variable's line, exit status 1, and neither a dataset nor its temporary
// file left, whether the time was converted in this process or by a worker.
TEST_F(Zel2k4g, AFullDiskEndsTheRunLeavingNoPartOfADataset) {
  // The time is converted once in this process and once with two workers.
  for (const char *workers : {" workers=1\n", " workers=2\n"}) {
    SCOPED_TRACE(workers);
    zel_test::write_run(dir_.path(), "run1", run_);
    // Room for the header of a dataset, not for its grids; a write beyond it fails with EFBIG
    // instead of ending the process.
    const std::string limited = std::string("trap '' XFSZ; ulimit -f 11; exec ") + ZEL2K4G_PROGRAM;
    const program_run r =
        cli_test::run_program("/bin/bash", dir_.path(), namelist(workers), {"-c", limited});
    EXPECT_TRUE(
        r.out.ends_with(" output =000000.k4g\n Reading qv        \n Reading th        \n"
                        "Error in k4gWriteGrid: write failed, disk full?\n"))
        << r.out;
    EXPECT_EQ(r.status, library_error);
    // Every entry of the directory is listed, so a temporary file under any name would show.
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir_.path())) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"run1_s.ctl", "run1_s.dat"}));
  }
}

}  // namespace

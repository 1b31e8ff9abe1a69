// zel2k4g converting several output times at once: the same log, exit status and files, byte for
// byte, as one time after another, also when a time fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/run_program.hpp"
#include "tests/converter/zel_run.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using cli_test::program_run;

struct run_case {
  const char *what;
  zel_test::zel_run run;
  std::string settings;  // the namelist's assignments, without workers
};

// The data lie in run/; each conversion writes into a directory of its own.
class Workers : public testing::Test {
 protected:
  void write(const zel_test::zel_run &run) {
    fs::create_directory(dir_.path() / "run");
    zel_test::write_run(dir_.path() / "run", "run1", run);
  }

  program_run convert(const std::string &out, const std::string &settings,
                      const std::string &workers) {
    const fs::path d = dir_.path() / out;
    fs::create_directories(d);
    return cli_test::run_program(ZEL2K4G_PROGRAM, d,
                                 "&input dsetpath='../run/', dsetname='run1',\n" + settings +
                                     (workers.empty() ? "" : " workers=" + workers) + "\n/\n");
  }

  k4g_test::scratch_dir dir_;
};

const std::string times = " dsettype=1, zeldt=60.0, nfirst=1, zelt0=0.0,";

TEST_F(Workers, WriteTheSameLogAndFilesAsOneTimeAfterAnother) {
  const run_case cases[] = {
      {"whole grid, one data file", zel_test::sized_run(5, 4, 3, 5, 1),
       times + " zelti=1, zeltf=5, xmin=1, xmax=5, ymin=1, ymax=4, zmin=1, zmax=3,"
               " varstring='qv,th'"},
      {"sub-domain, a data file per time", zel_test::sized_run(6, 5, 4, 4, 2),
       times + " dsettype=2, zelti=1, zeltf=4, xmin=2, xmax=5, ymin=2, ymax=4, zmin=2, zmax=4,"
               " varstring='th,qv,th'"},
      {"times beyond six digits", zel_test::sized_run(4, 3, 2, 3, 1),
       " dsettype=1, zeldt=600000.0, nfirst=1, zelt0=0.0, zelti=1, zeltf=3, xmin=1, xmax=4,"
       " ymin=1, ymax=3, zmin=1, zmax=2, varstring='th'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    write(c.run);
    const program_run serial = convert("serial", c.settings, "1");
    ASSERT_EQ(serial.status, 99999 % 256) << serial.out;
    const auto expected = cli_test::dataset_files(dir_.path() / "serial");
    ASSERT_EQ(expected.size(), std::size_t(c.run.blocks));
    for (const char *workers : {"2", "3", "8", ""}) {
      SCOPED_TRACE(std::string("workers ") + workers);
      const std::string out = std::string("workers") + workers;
      const program_run r = convert(out, c.settings, workers);
      EXPECT_EQ(r.out, serial.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, serial.status);
      EXPECT_TRUE(cli_test::dataset_files(dir_.path() / out) == expected);
    }
  }
}

TEST_F(Workers, ReportTheFirstFailingTimeAsOneTimeAfterAnother) {
  // Five times, each in a data file of its own; cases take files away or put a directory where a
  // dataset goes.
  const std::string settings =
      times +
      " dsettype=2, zelti=1, zeltf=5, xmin=1, xmax=4, ymin=1, ymax=3, zmin=1, zmax=2,"
      " varstring='qv,th'";
  const struct {
    const char *what;
    std::vector<int> missing;             // blocks whose data file is removed (from 0)
    std::vector<std::string> in_the_way;  // directories named as a dataset
    int status;
  } cases[] = {
      // Refused before the first time, whatever the number of workers.
      {"a missing data file", {2}, {}, 2},
      {"the library refuses a dataset", {}, {"000120.k4g"}, 1},
      {"two refused, the first reported", {}, {"000180.k4g", "000060.k4g"}, 1},
      {"the first time refused", {}, {"000000.k4g"}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    write(zel_test::sized_run(4, 3, 2, 5, 2));
    const program_run whole = convert("whole", settings, "1");
    ASSERT_EQ(whole.status, 99999 % 256) << whole.out;
    const auto complete = cli_test::dataset_files(dir_.path() / "whole");
    for (int block : c.missing) {
      fs::remove(dir_.path() / "run" /
                 zel_test::data_name(zel_test::sized_run(4, 3, 2, 5, 2), "run1", block));
    }
    for (const std::string out : {"serial", "workers2", "workers3"}) {
      for (const auto &name : c.in_the_way) fs::create_directories(dir_.path() / out / name);
    }
    const program_run serial = convert("serial", settings, "1");
    EXPECT_EQ(serial.status, c.status) << serial.out;
    const auto before = cli_test::dataset_files(dir_.path() / "serial");
    for (const char *workers : {"2", "3"}) {
      SCOPED_TRACE(std::string("workers ") + workers);
      const std::string out = std::string("workers") + workers;
      const program_run r = convert(out, settings, workers);
      EXPECT_EQ(r.out, serial.out);
      EXPECT_EQ(r.status, serial.status);
      // The times before the failing one as the serial run wrote them; a later time that was
      // under way when it failed may have been finished, but only complete.
      const auto files = cli_test::dataset_files(dir_.path() / out);
      for (const auto &[name, bytes] : before) EXPECT_TRUE(files.contains(name)) << name;
      for (const auto &[name, bytes] : files) {
        ASSERT_TRUE(complete.contains(name)) << name;
        EXPECT_TRUE(bytes == complete.at(name)) << name;
      }
    }
  }
}

}  // namespace

// zel2k4g-mpi under mpiexec: the serial converter's log, exit status and files, byte for byte,
// whatever the number of ranks, also when a time on a rank other than 0 fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/run_program.hpp"
#include "tests/converter/zel_run.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using cli_test::program_run;

// Five times, each in a data file of its own; the sub-domain leaves a column, a row and a level.
const std::string settings =
    " dsettype=2, zeldt=60.0, nfirst=1, zelt0=0.0, zelti=1, zeltf=5, xmin=2, xmax=5, ymin=1,"
    " ymax=3, zmin=2, zmax=3, varstring='qv,th'\n";

std::string namelist(const std::string &extra = "") {
  return "&input dsetpath='../run/', dsetname='run1',\n" + settings + extra + "/\n";
}

// The data lie in run/; each conversion writes into a directory of its own.
class Zel2k4gMpi : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_.path() / "run");
    zel_test::write_run(dir_.path() / "run", "run1", run_);
  }

  fs::path out(const std::string &name) {
    fs::create_directories(dir_.path() / name);
    return dir_.path() / name;
  }

  program_run serial(const std::string &name, const std::string &input) {
    return cli_test::run_program(ZEL2K4G_PROGRAM, out(name), input);
  }

  // -q: mpiexec itself says nothing of a failed run's non-zero exit status (the converter's
  // message says it); quiet = false shows what a user sees without it.
  program_run mpi(int ranks, const std::string &name, const std::string &input,
                  const std::vector<std::string> &args = {}, bool quiet = true) {
    // The MPI library's plugins, loaded and unloaded at run time, leave blocks that the leak
    // check of the sanitizer build cannot tell from the program's; the converter's own code is
    // checked for leaks in zel2k4g.
    std::vector<std::string> words = {
        "--allow-run-as-root", "--oversubscribe",  "-x", "LSAN_OPTIONS=detect_leaks=0", "-n",
        std::to_string(ranks), ZEL2K4G_MPI_PROGRAM};
    if (quiet) words.insert(words.begin(), "-q");
    words.insert(words.end(), args.begin(), args.end());
    return cli_test::run_program(MPIEXEC_PROGRAM, out(name), input, words);
  }

  // The same standard output and dataset files as the serial run, status 0 where the serial run
  // ends with its normal stop code, and no abort.
  void expect_as_serial(const program_run &r, const program_run &expected, const fs::path &dir,
                        const fs::path &expected_dir) {
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.status, expected.status == 99999 % 256 ? 0 : expected.status);
    EXPECT_EQ(r.err.find("MPI_ABORT"), std::string::npos) << r.err;
    EXPECT_TRUE(cli_test::dataset_files(dir) == cli_test::dataset_files(expected_dir));
  }

  zel_test::zel_run run_ = zel_test::sized_run(6, 3, 3, 5, 2);
  k4g_test::scratch_dir dir_;
};

TEST_F(Zel2k4gMpi, WritesTheSerialLogAndFilesOnOneTwoAndThreeRanks) {
  const program_run expected = serial("serial", namelist(" workers=1\n"));
  ASSERT_EQ(expected.status, 99999 % 256) << expected.out;
  ASSERT_EQ(cli_test::dataset_files(dir_.path() / "serial").size(), 5u);
  const struct {
    int ranks;
    const char *workers;
  } cases[] = {{1, ""}, {2, ""}, {3, ""}, {2, " workers=2\n"}, {3, " workers=1\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.ranks) + " ranks" + c.workers);
    const std::string name = "mpi" + std::to_string(c.ranks) + (c.workers[0] ? "w" : "");
    const program_run r = mpi(c.ranks, name, namelist(c.workers));
    expect_as_serial(r, expected, dir_.path() / name, dir_.path() / "serial");
  }
}

TEST_F(Zel2k4gMpi, EndsEveryRankWithTheSerialMessageAndStatus) {
  const struct {
    const char *what;
    std::string input;
    std::vector<int> missing;             // blocks whose data file is removed (from 0)
    std::vector<std::string> in_the_way;  // directories named as a dataset
    std::vector<std::string> args;
  } cases[] = {
      // The second time is rank 1's on two and three ranks.
      {"a dataset refused on rank 1", namelist(), {}, {"000060.k4g"}, {}},
      // The third time: rank 2's on three ranks, rank 0's on two.
      {"a dataset refused on rank 2 or 0", namelist(), {}, {"000120.k4g"}, {}},
      {"a missing data file", namelist(), {3}, {}, {}},
      {"namelist", namelist(" zmin=1.5\n"), {}, {}, {}},
      {"descriptor", "&input dsetpath='./', dsetname='run1',\n" + settings + "/\n", {}, {}, {}},
      {"sub-domain", namelist(" xmax=7\n"), {}, {}, {}},
      {"arguments", namelist(), {}, {}, {"namelist.input"}},
  };
  ASSERT_EQ(serial("whole", namelist(" workers=1\n")).status, 99999 % 256);
  const auto complete = cli_test::dataset_files(out("whole"));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (int block : c.missing)
      fs::remove(dir_.path() / "run" / zel_test::data_name(run_, "run1", block));
    const std::string serial_dir = std::string("serial-") + c.what;
    for (const auto &name : c.in_the_way) fs::create_directories(out(serial_dir) / name);
    // One time after another: the input with workers = 1 put before its closing slash.
    const std::string one_by_one = c.input.substr(0, c.input.size() - 2) + " workers=1\n/\n";
    const program_run expected =
        cli_test::run_program(ZEL2K4G_PROGRAM, out(serial_dir), one_by_one, c.args);
    EXPECT_NE(expected.status, 99999 % 256) << expected.out;
    for (int ranks : {2, 3}) {
      SCOPED_TRACE(std::to_string(ranks) + " ranks");
      const std::string name = std::string("mpi-") + c.what + std::to_string(ranks);
      for (const auto &d : c.in_the_way) fs::create_directories(out(name) / d);
      const program_run r = mpi(ranks, name, c.input, c.args);
      EXPECT_EQ(r.out, expected.out);
      EXPECT_EQ(r.status, expected.status);
      EXPECT_EQ(r.err.find("MPI_ABORT"), std::string::npos) << r.err;
      // Every dataset of a time before the failing one; a later one under way elsewhere when
      // it failed may have been finished, but only complete.
      const auto files = cli_test::dataset_files(out(name));
      for (const auto &[file, bytes] : cli_test::dataset_files(out(serial_dir))) {
        EXPECT_TRUE(files.contains(file)) << file;
      }
      for (const auto &[file, bytes] : files) {
        EXPECT_TRUE(complete.contains(file) && complete.at(file) == bytes) << file;
      }
    }
    zel_test::write_run(dir_.path() / "run", "run1", run_);
  }
}

TEST_F(Zel2k4gMpi, ANormalEndIsStatusZeroWithoutAWordFromMpiexec) {
  const program_run r = mpi(2, "plain", namelist(), {}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\n99999\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(cli_test::dataset_files(dir_.path() / "plain").size(), 5u);
}

// The Slurm example under a stand-in srun that starts the ranks with mpiexec: a good run is a
// good job, a failed one ends the job with the converter's status and says so.
TEST_F(Zel2k4gMpi, TheSlurmExampleEndsAsTheRunDid) {
  const fs::path bin = out("bin");
  {
    std::ofstream srun(bin / "srun");
    srun << "#!/bin/sh\n"
         << "while [ \"${1#--}\" != \"$1\" ]; do shift; done\n"
         << "exec '" << MPIEXEC_PROGRAM
         << "' --allow-run-as-root --oversubscribe -q -x LSAN_OPTIONS=detect_leaks=0 -n 2 \"$@\"\n";
  }
  fs::permissions(bin / "srun", fs::perms::owner_all);
  const std::string path = "PATH=" + bin.string() + ":" +
                           fs::path(ZEL2K4G_MPI_PROGRAM).parent_path().string() + ":" +
                           std::getenv("PATH");
  const auto job = [&](const std::string &name, const std::string &input) {
    std::ofstream(out(name) / "namelist.input") << input;
    return cli_test::run_program("/usr/bin/env", out(name), "", {path, "bash", SLURM_EXAMPLE});
  };
  const program_run good = job("good", namelist());
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(good.out.ends_with("\n99999\n")) << good.out;
  EXPECT_EQ(cli_test::dataset_files(dir_.path() / "good").size(), 5u);
  EXPECT_EQ(good.err, "");
  fs::remove(dir_.path() / "run" / zel_test::data_name(run_, "run1", 2));
  const program_run bad = job("bad", namelist());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("cannot open data file '../run/run1_000003_s.dat'"), std::string::npos)
      << bad.out;
  EXPECT_EQ(bad.err, "zel2k4g-mpi ended with status 2\n");
  EXPECT_TRUE(cli_test::dataset_files(dir_.path() / "bad").empty());
}

TEST_F(Zel2k4gMpi, RankZeroAloneAnswersVersionAndHelp) {
  const program_run r = mpi(2, "version", "&input /\n", {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("zel2k4g-mpi ") + K4G_VERSION + "\n");
  // No namelist is read: a broken one makes no error.
  const program_run help = mpi(2, "help", "&input xmn=1 /\n", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: mpirun -n N zel2k4g-mpi < namelist.input\n"))
      << help.out;
  EXPECT_EQ(help.out.find("Usage:", 1), std::string::npos) << "printed by one rank only";
  EXPECT_NE(help.out.find("converter/README.md"), std::string::npos) << help.out;
}

}  // namespace

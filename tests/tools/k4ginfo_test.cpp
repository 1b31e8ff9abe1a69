// k4ginfo run as a process: standard output, standard error and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/k4g/legacy_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

extern char **environ;

namespace {

struct run_result {
  std::string out, err;
  int status = -1;
};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class K4ginfo : public ::testing::Test {
 protected:
  run_result run(const std::vector<std::string> &args) {
    const std::string out = dir_.file("stdout"), err = dir_.file("stderr");
    std::vector<std::string> argv_s{K4GINFO_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    run_result r;
    if (posix_spawn(&pid, K4GINFO_PATH, &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // The listing that the library itself prints for the file, as the tool must show it.
  static std::string library_listing(const std::string &path) {
    return k4g_test::capture_stdout([&] {
      k4gstruct *v = k4gOpenFile(path.c_str(), nullptr);
      ASSERT_NE(v, nullptr);
      k4gPrintStruct(v);
      k4gCloseFile(v);
      k4gFreeStruct(v);
    });
  }

  std::string legacy_file(const std::string &name, std::vector<unsigned char> bytes) {
    const std::string path = dir_.file(name);
    k4g_test::write_bytes_to(path, bytes);
    return path;
  }

  // One ID1 grid of 2 x 2 points, a = 2 and b = 10: 1, -10, missing and 0 (read back as 5e-7).
  std::string small_legacy(const std::string &name) {
    k4g_test::legacy_file d;
    d.names = {"W   "};
    d.days = {36525};
    d.seconds = {3600};
    k4g_test::legacy_grid g;
    g.a = {2}, g.b = {10};
    g.data = {12, -10, 127, 10};
    d.grids = {g};
    return legacy_file(name, k4g_test::make_legacy(d));
  }

  // A dataset of the current format with grids stored as floats, so the summary is exact.
  std::string native_file(const std::string &name) {
    const std::string path = dir_.file(name);
    k4gstruct v = k4g_fixture::record(2, 2, 2, 3, 1, 4);
    v.Nl[1] = 2;
    k4g_fixture::set_text(v.VarName[0], sizeof v.VarName[0], "T");
    k4g_fixture::set_text(v.VarName[1], sizeof v.VarName[1], "QV");
    const float m = K4G_MISSING_VALUE;
    const std::vector<float> grids[4] = {
        {1, 2, 3, 4, 5, 6},
        {0.5f, m, 1.5f, 2.5f, m, -3, 4, 4, 4, 4, 4, 4},
        {m, m, m, m, m, m},
        {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12},
    };
    const std::string printed = k4g_test::capture_stdout([&] {
      EXPECT_EQ(k4gCreateFile(path.c_str(), &v), 1);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(k4gWriteGrid(&v, i / 2, i % 2, grids[i].data()), 1);
      EXPECT_EQ(k4gCloseFile(&v), 1);
    });
    EXPECT_EQ(printed, "");
    return path;
  }

  k4g_test::scratch_dir dir_;
};

const char usage[] = "usage: k4ginfo [--grids] FILE...\n";
const std::string grid_heading =
    "\n"
    "Grids (values after decompression, missing values left out):\n"
    "Step  Var  Name             Minimum       Maximum          Mean   Missing\n";

TEST_F(K4ginfo, HelpGoesToStandardOutput) {
  const run_result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, std::strlen(usage)), usage);
  EXPECT_NE(r.out.find("--grids"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST_F(K4ginfo, BadArgumentsExitWithTwo) {
  struct args_case {
    std::vector<std::string> args;
    std::string err;
  };
  const args_case cases[] = {
      {{}, std::string("k4ginfo: no file given\n") + usage},
      {{"--grids"}, std::string("k4ginfo: no file given\n") + usage},
      {{"--bogus", "x.k4g"}, std::string("k4ginfo: unknown option '--bogus'\n") + usage},
      {{"x.k4g", "-g"}, std::string("k4ginfo: unknown option '-g'\n") + usage},
      {{"--"}, std::string("k4ginfo: no file given\n") + usage},
  };
  for (const args_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const run_result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(K4ginfo, ListsALegacyFile) {
  const std::string path = small_legacy("old.nimpak");
  const run_result r = run({path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, library_listing(path));
  EXPECT_EQ(r.out.substr(0, 44), "File format: nimpak  (NIMBRIX 3.3 or older)\n");
  EXPECT_NE(r.out.find("  1        00001           1:00:00     Saturday\n"), std::string::npos);
}

TEST_F(K4ginfo, SummarizesLegacyGrids) {
  const std::string path = small_legacy("old.nimpak");
  const run_result r = run({"--grids", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            library_listing(path) + grid_heading +
                "   1    1  W                    -10             1            -3         1\n");
}

TEST_F(K4ginfo, SummarizesGridsOfAWrittenDataset) {
  const std::string path = native_file("000060.k4g");
  const run_result r = run({path, "--grids"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            library_listing(path) + grid_heading +
                "   1    1  T                      1             6           3.5         0\n"
                "   1    2  QV                    -3             4          2.55         2\n"
                "   2    1  T                      -             -             -         6\n"
                "   2    2  QV                   -12            -1          -6.5         0\n");
}

TEST_F(K4ginfo, GoesOnAfterAFileThatCannotBeRead) {
  const std::string good = small_legacy("old.nimpak");
  const std::string missing = dir_.file("missing.k4g");
  const std::string junk = dir_.file("junk.k4g");
  std::ofstream(junk) << "this is no dataset\n";
  const run_result r = run({missing, good, junk});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "k4ginfo: " + missing + ": No such file or directory\n" + "k4ginfo: " + junk +
                       ": not a readable dataset file\n");
  EXPECT_EQ(r.out, "==> " + missing + " <==\n\n==> " + good + " <==\n" + library_listing(good) +
                       "\n==> " + junk + " <==\nError: not a k4g file\n");
}

TEST_F(K4ginfo, ReportsAGridThatCannotBeRead) {
  k4g_test::legacy_file d;
  d.id = K4G_NIMPAK_ID3;
  d.numtimes = 2;
  d.nl = 1;
  d.heights = {0};
  d.names = {"T"};
  k4g_test::legacy_grid g;
  g.data = {5, 5, 5, 5};
  d.grids = {g, g};
  std::vector<unsigned char> bytes = k4g_test::make_legacy(d);
  bytes.pop_back();  // the second grid's last value is gone
  const std::string path = legacy_file("cut.nimpak", bytes);
  const run_result r = run({"--grids", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "k4ginfo: " + path + ": cannot read the grid of step 2, variable 1\n");
  const std::string tail =
      "   1    1  T                      5             5             5         0\n"
      "Error in k4gReadCompressedGrid: read failed, bad file?\n"
      "   2    1  T          (not read)\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

}  // namespace

// zel2k4g killed at several moments of a run: every file left under a dataset name is complete
// (the very bytes of an uninterrupted run), and a rerun finishes cleanly, leaving no temporary
// file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "k4g/k4g.h"
#include "tests/cli/run_program.hpp"
#include "tests/converter/zel_run.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using cli_test::program_run;

constexpr int normal_end = 99999 % 256;
constexpr int times = 8;

std::string bytes_of(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_temporary(const std::string &name) {
  return name.starts_with(".") && name.ends_with(".tmp");
}

// The dataset files in dir by name, with their bytes, and the number of temporary files beside.
struct directory_state {
  std::map<std::string, std::string> datasets;
  int temporaries = 0;
};

directory_state state_of(const fs::path &dir) {
  directory_state s;
  for (const auto &e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (is_temporary(name)) ++s.temporaries;
    if (e.path().extension() == ".k4g") s.datasets[name] = bytes_of(e.path());
  }
  return s;
}

// Whether a dataset file opens and every grid of it reads back whole.
bool reads_back_whole(const fs::path &file) {
  k4gstruct *v = k4gOpenFile(file.c_str(), nullptr);
  if (v == nullptr) return false;
  bool whole = v->NumTimes == 1 && v->NumVars == 2;
  for (int var = 0; whole && var < v->NumVars; ++var) {
    std::vector<float> grid(std::size_t(v->Nr) * std::size_t(v->Nc) * std::size_t(v->Nl[var]));
    whole = k4gReadGrid(v, 0, var, grid.data()) == 1;
  }
  k4gCloseFile(v);
  k4gFreeStruct(v);
  return whole;
}

// A moment of the run, seen from outside: true once it has come.
struct moment {
  const char *what;
  std::function<bool(const fs::path &dir)> came;
};

bool any_entry(const fs::path &dir, const std::function<bool(const fs::directory_entry &)> &pred) {
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) {
    if (pred(e)) return true;
  }
  return false;
}

bool temporary_larger_than(const fs::path &dir, std::uintmax_t bytes) {
  return any_entry(dir, [&](const fs::directory_entry &e) {
    std::error_code ec;
    return is_temporary(e.path().filename().string()) && e.file_size(ec) > bytes && !ec;
  });
}

bool has_dataset(const fs::path &dir, const std::string &name) { return fs::exists(dir / name); }

// Kills a run of program at each moment: what it leaves must be complete, and a rerun must give
// the reference's log and files and end with normal_status.
void killed_runs(const std::string &program, const std::vector<std::string> &args,
                 const std::string &input, const std::vector<moment> &moments,
                 const directory_state &expected, const program_run &reference, int normal_status);

TEST(KilledRun, LeavesOnlyCompleteDatasetsAndARerunFinishes) {
  k4g_test::scratch_dir model;
  zel_test::zel_run run;
  run.nx = 150;
  run.ny = 120;
  run.nz = 16;
  run.heights.clear();
  for (int l = 1; l <= run.nz; ++l) run.heights.push_back(0.1f * float(l));
  run.blocks = times;
  zel_test::write_run(model.path(), "run1", run);
  const std::string settings = "&input dsetpath='" + model.path().string() +
                               "/', dsetname='run1', dsettype=1, zeldt=60.0, nfirst=1,"
                               " zelt0=0.0, zelti=1, zeltf=" +
                               std::to_string(times) +
                               ", xmin=1, xmax=150, ymin=1, ymax=120, zmin=1, zmax=16,"
                               " varstring='th,qv'";
  const std::string input = settings + " workers=1 /\n";

  // What an uninterrupted run writes.
  k4g_test::scratch_dir reference_dir;
  const program_run reference = cli_test::run_program(ZEL2K4G_PROGRAM, reference_dir.path(), input);
  ASSERT_EQ(reference.status, normal_end) << reference.out;
  const directory_state expected = state_of(reference_dir.path());
  ASSERT_EQ(expected.datasets.size(), std::size_t(times));
  const std::uintmax_t dataset_size = expected.datasets.begin()->second.size();

  const std::vector<moment> moments = {
      {"at once", [](const fs::path &) { return true; }},
      {"when the first temporary file appears",
       [](const fs::path &d) { return temporary_larger_than(d, 0); }},
      {"in the middle of the first grids",
       [&](const fs::path &d) { return temporary_larger_than(d, dataset_size / 3); }},
      {"with the second grid written",
       [&](const fs::path &d) { return temporary_larger_than(d, dataset_size * 9 / 10); }},
      {"right after the first dataset",
       [](const fs::path &d) { return has_dataset(d, "000000.k4g"); }},
      {"in the middle of the run", [](const fs::path &d) { return has_dataset(d, "000180.k4g"); }},
      {"near the end", [](const fs::path &d) { return has_dataset(d, "000360.k4g"); }},
  };
  // One time after another, two worker processes (killed with the converter: only the converter
  // is sent the signal), and two MPI ranks (mpiexec is sent the signal, as a batch system ends a
  // job's launcher).
  struct mode {
    const char *what;
    std::string program;
    std::vector<std::string> args;
    std::string input;
    int normal = normal_end;  // the status of a normal end: 0 for the MPI program
  };
  std::vector<mode> modes = {{"one time after another", ZEL2K4G_PROGRAM, {}, input},
                             {"two workers", ZEL2K4G_PROGRAM, {}, settings + " workers=2 /\n"}};
#ifdef ZEL2K4G_MPI_PROGRAM
  modes.push_back({"two MPI ranks",
                   MPIEXEC_PROGRAM,
                   {"--allow-run-as-root", "--oversubscribe", "-q", "-x",
                    "LSAN_OPTIONS=detect_leaks=0", "-n", "2", ZEL2K4G_MPI_PROGRAM},
                   settings + " /\n",
                   0});
#endif
  for (const mode &how : modes) {
    SCOPED_TRACE(how.what);
    killed_runs(how.program, how.args, how.input, moments, expected, reference, how.normal);
  }
}

void killed_runs(const std::string &program, const std::vector<std::string> &args,
                 const std::string &input, const std::vector<moment> &moments,
                 const directory_state &expected, const program_run &reference, int normal_status) {
  int killed_while_writing = 0;
  for (const moment &m : moments) {
    SCOPED_TRACE(m.what);
    k4g_test::scratch_dir dir;
    const pid_t pid = cli_test::start_program(program, dir.path(), input, args);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m.came(dir.path()) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(pid, SIGKILL);
    cli_test::finish_program(pid, dir.path());
    const directory_state left = state_of(dir.path());
    if (left.temporaries > 0) ++killed_while_writing;
    for (const auto &[name, bytes] : left.datasets) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(reads_back_whole(dir.path() / name));
      ASSERT_TRUE(expected.datasets.contains(name));
      EXPECT_TRUE(bytes == expected.datasets.at(name));
    }

    const program_run rerun = cli_test::run_program(program, dir.path(), input, args);
    EXPECT_EQ(rerun.status, normal_status) << rerun.out;
    EXPECT_EQ(rerun.out, reference.out);
    const directory_state after = state_of(dir.path());
    EXPECT_TRUE(after.datasets == expected.datasets);
    EXPECT_EQ(after.temporaries, 0);
  }
  // The moments are seen from outside, but at least one of them must have caught a dataset
  // being written for the test to prove anything.
  EXPECT_GT(killed_while_writing, 0);
}

}  // namespace

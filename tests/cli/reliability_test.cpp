// zel2k4g never destroys what it did not make: no dataset may be one of the run's own inputs, a
// data file the descriptor does not describe is noticed before it is read, a signal or a file
// system without locks leaves no temporary file, and whatever ends a run leaves only complete
// datasets.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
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

std::string bytes_of(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_temporary(const std::string &name) {
  return name.starts_with(".") && name.ends_with(".tmp");
}

// Every entry of a folder: its bytes, or where it links to.
std::map<std::string, std::string> folder_state(const fs::path &dir) {
  std::map<std::string, std::string> s;
  for (const auto &e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    s[name] =
        e.is_symlink() ? "link to " + fs::read_symlink(e.path()).string() : bytes_of(e.path());
  }
  return s;
}

std::vector<std::string> temporaries(const fs::path &dir) {
  std::vector<std::string> t;
  for (const auto &e : fs::directory_iterator(dir)) {
    if (is_temporary(e.path().filename().string())) t.push_back(e.path().filename().string());
  }
  return t;
}

// The fifteen settings of the small run (3 x 2 x 2 points, the variables a, b, th and qv), with
// the extra assignments.
std::string namelist(int dsettype, const std::string &extra) {
  return "&input dsetpath='./', dsetname='run1', dsettype=" + std::to_string(dsettype) +
         ", zeldt=60.0, nfirst=1, zelt0=0.0, zelti=1, zeltf=3, xmin=1, xmax=3, ymin=1, ymax=2,"
         " zmin=1, zmax=2, varstring='th,qv' " +
         extra + " /\n";
}

// The small run written into dir as run1, its data in one file (dsettype 1) or one per time (2).
zel_test::zel_run small_run(const fs::path &dir, int dsettype) {
  zel_test::zel_run run;
  run.dsettype = dsettype;
  zel_test::write_run(dir, "run1", run);
  return run;
}

TEST(OwnInput, ADatasetThatWouldReplaceAnInputFileIsRefusedBeforeAnythingIsWritten) {
  const struct {
    const char *what;
    int dsettype;
    std::string extra;
    const char *link_from = nullptr;  // made before the run
    const char *link_to = nullptr;
    bool hard = false;
  } cases[] = {
      {"outname is the data file", 1, "onefile=.true., outname='run1_s.dat'"},
      {"outname is the descriptor by another path", 1, "onefile=.true., outname='./run1_s.ctl'"},
      {"outname is a link to the data file", 1, "onefile=.true., outname='link.k4g'", "link.k4g",
       "run1_s.dat"},
      {"outname is a hard link to the descriptor", 1, "onefile=.true., outname='hard.k4g'",
       "hard.k4g", "run1_s.ctl", true},
      {"a time's dataset name links to a data file of one time", 2, "", "000060.k4g",
       "run1_000002_s.dat"},
      {"a time's dataset name links to the data file of every time", 1, "", "000120.k4g",
       "run1_s.dat"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    k4g_test::scratch_dir dir;
    const zel_test::zel_run run = small_run(dir.path(), c.dsettype);
    if (c.link_from != nullptr) {
      if (c.hard) {
        fs::create_hard_link(dir.path() / c.link_to, dir.path() / c.link_from);
      } else {
        fs::create_symlink(c.link_to, dir.path() / c.link_from);
      }
    }
    const auto before = folder_state(dir.path());
    const program_run r =
        cli_test::run_program(ZEL2K4G_PROGRAM, dir.path(), namelist(c.dsettype, c.extra));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("would replace the run's own input"), std::string::npos) << r.out;
    // Nothing was read: no "Working on" line; nothing was written.
    EXPECT_EQ(r.out.find("Working on"), std::string::npos) << r.out;
    EXPECT_TRUE(folder_state(dir.path()) == before);
  }
}

TEST(OwnInput, ALinkAtADatasetsNameIsReplacedAndItsTargetKept) {
  for (const std::string extra : {"", "onefile=.true., outname='run.k4g'"}) {
    SCOPED_TRACE(extra);
    k4g_test::scratch_dir dir;
    zel_test::write_run(dir.path(), "run1", zel_test::zel_run());
    std::ofstream(dir.path() / "victim") << "precious";
    const std::string name = extra.empty() ? "000060.k4g" : "run.k4g";
    fs::create_symlink("victim", dir.path() / name);
    const program_run r =
        cli_test::run_program(ZEL2K4G_PROGRAM, dir.path(), namelist(1, extra + " workers=1"));
    EXPECT_EQ(r.status, normal_end) << r.out;
    EXPECT_EQ(bytes_of(dir.path() / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir.path() / name));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / name));
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  }
}

// A descriptor edited after the model wrote its data: qv's level count 2 became 0, so a time
// block is taken as 5 records where the data hold 6, and th is read from the wrong records.
std::string edited_descriptor(const zel_test::zel_run &run) {
  zel_test::zel_run edited = run;
  edited.vars[3].levels = 0;
  return zel_test::ctl_text(edited, "run1");
}

TEST(DataFileSize, ADataFileThatIsNotWholeTimeBlocksOfTheDescriptorIsNoticed) {
  const struct {
    const char *what;
    int dsettype;
    bool edited;
    int extra_records;  // appended to the data file of every time
    int status;
    std::string on_stderr;  // empty: nothing
    std::string on_stdout;
  } cases[] = {
      {"the model's own descriptor", 1, false, 0, normal_end, "", "99999"},
      {"an edited level count, one file of every time", 1, true, 0, normal_end,
       "zel2k4g: warning: data file './run1_s.dat' holds 18 records (432 bytes), not a whole "
       "number of the descriptor's time blocks of 5 records of 24 bytes (3 2-D variables and 1 "
       "variables of 2 levels): 3 blocks and 3 records over",
       "99999"},
      {"a file still being written ends in a partial block", 1, false, 2, normal_end,
       "holds 20 records (480 bytes), not a whole number of the descriptor's time blocks of 6 "
       "records",
       "99999"},
      {"an edited level count, one file per time", 2, true, 0, 2, "",
       "zel2k4g: data file './run1_000001_s.dat' holds 6 records (144 bytes), but one output "
       "time in the descriptor is 5 records of 24 bytes"},
      {"a file of one time with a record more", 2, false, 1, 2, "",
       "holds 7 records (168 bytes), but one output time in the descriptor is 6 records"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    k4g_test::scratch_dir dir;
    const zel_test::zel_run run = small_run(dir.path(), c.dsettype);
    if (c.edited) std::ofstream(dir.path() / "run1_s.ctl") << edited_descriptor(run);
    for (int t = 0; t < run.blocks && c.extra_records > 0; ++t) {
      std::ofstream data(dir.path() / zel_test::data_name(run, "run1", t),
                         std::ios::binary | std::ios::app);
      zel_test::write_floats_le(data, std::vector<float>(std::size_t(6 * c.extra_records), 1.0f));
      if (c.dsettype == 1) break;
    }
    const program_run r =
        cli_test::run_program(ZEL2K4G_PROGRAM, dir.path(), namelist(c.dsettype, ""));
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.on_stderr.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.on_stderr), std::string::npos) << r.err;
    }
    EXPECT_NE(r.out.find(c.on_stdout), std::string::npos) << r.out;
    const auto datasets = cli_test::dataset_files(dir.path());
    EXPECT_EQ(datasets.size(), c.status == normal_end ? 3u : 0u);
    if (!c.edited || c.status != normal_end) continue;
    // What the warning is about: th's first level at the first time holds b's values.
    k4gstruct *v = k4gOpenFile((dir.path() / "000000.k4g").c_str(), nullptr);
    ASSERT_NE(v, nullptr);
    std::vector<float> grid(std::size_t(v->Nr * v->Nc * v->Nl[0]));
    ASSERT_EQ(k4gReadGrid(v, 0, 0, grid.data()), 1);
    // Row 1 is the north (j = 2), column 1 the west (i = 1).
    EXPECT_EQ(grid[0], zel_test::zel_value(0, 1, 1, 2, 0));
    EXPECT_NE(grid[0], zel_test::zel_value(0, 2, 1, 2, 1));
    k4gCloseFile(v);
    k4gFreeStruct(v);
  }
}

TEST(Outname, EveryLengthTheNamelistTakesIsWritten) {
  for (const std::size_t length : {86u, 87u, 93u, 99u}) {
    for (const std::string folder : {"", "sub/"}) {
      const std::string name = folder + std::string(length - folder.size() - 4, 'n') + ".k4g";
      SCOPED_TRACE(name);
      k4g_test::scratch_dir dir;
      zel_test::write_run(dir.path(), "run1", zel_test::zel_run());
      fs::create_directory(dir.path() / "sub");
      const program_run r = cli_test::run_program(
          ZEL2K4G_PROGRAM, dir.path(), namelist(1, "onefile=.true., outname='" + name + "'"));
      EXPECT_EQ(r.status, normal_end) << r.out;
      EXPECT_TRUE(fs::is_regular_file(dir.path() / name));
      EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(temporaries(dir.path() / "sub"), std::vector<std::string>{});
    }
  }
}

TEST(Units, AreCutAtACharacterBoundaryAndOtherBytesPassAsTheyAre) {
  k4g_test::scratch_dir dir;
  zel_test::zel_run run;
  // 19 bytes end inside the degree sign (2 bytes in UTF-8) of th's units; qv's are Latin-1.
  run.vars[2].units =
      "potential temp in \xC2\xB0"
      "C";
  run.vars[3].units =
      "\xB0"
      "C";
  zel_test::write_run(dir.path(), "run1", run);
  const program_run r =
      cli_test::run_program(ZEL2K4G_PROGRAM, dir.path(), namelist(1, "units=.true."));
  ASSERT_EQ(r.status, normal_end) << r.out;
  k4gstruct *v = k4gOpenFile((dir.path() / "000000.k4g").c_str(), nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v->Units[0]), "potential temp in");
  EXPECT_EQ(std::string(v->Units[1]),
            "\xB0"
            "C");
  k4gCloseFile(v);
  k4gFreeStruct(v);
}

TEST(StandardInput, AReadErrorIsReportedWithTheSystemsReason) {
  k4g_test::scratch_dir dir;
  const program_run r = cli_test::run_program(
      "/bin/sh", dir.path(), "", {"-c", std::string("exec ") + ZEL2K4G_PROGRAM + " < /"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "zel2k4g: cannot read standard input: Is a directory\n");
}

// Sets environment variables for the programs a test starts, and restores them.
class scoped_environment {
 public:
  void set(const std::string &name, const std::string &value) {
    const char *old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~scoped_environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(NoLocks, DatasetsAreWrittenUnlockedAndNoOtherWritersFileIsRemoved) {
  k4g_test::scratch_dir reference_dir;
  zel_test::write_run(reference_dir.path(), "run1", zel_test::zel_run());
  const std::string input = namelist(1, "workers=2");
  const program_run reference = cli_test::run_program(ZEL2K4G_PROGRAM, reference_dir.path(), input);
  ASSERT_EQ(reference.status, normal_end) << reference.out;
  const auto expected = cli_test::dataset_files(reference_dir.path());

  const struct {
    const char *error;
    bool written;
    const char *reason;
  } cases[] = {
      {"ENOLCK", true, ""},
      {"EOPNOTSUPP", true, ""},
      // Another failure of the lock is no lack of locks: the run ends naming it.
      {"EIO", false, "Error in k4gdump: unable to create 000000.k4g\nInput/output error\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    k4g_test::scratch_dir dir;
    zel_test::write_run(dir.path(), "run1", zel_test::zel_run());
    // A leftover of another writer, perhaps alive: without locks it cannot be told from a dead one.
    std::ofstream(dir.path() / ".000060.k4g.4242.7.tmp") << "another writer's";
    program_run r;
    {
      scoped_environment env;
      env.set("LD_PRELOAD", FLOCK_FAILS_SHIM);
      env.set("FLOCK_ERROR", c.error);
      const char *asan = std::getenv("ASAN_OPTIONS");
      env.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
      r = cli_test::run_program(ZEL2K4G_PROGRAM, dir.path(), input);
    }
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{".000060.k4g.4242.7.tmp"});
    if (c.written) {
      EXPECT_EQ(r.status, normal_end) << r.out;
      EXPECT_EQ(r.out, reference.out);
      EXPECT_TRUE(cli_test::dataset_files(dir.path()) == expected);
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
      EXPECT_TRUE(cli_test::dataset_files(dir.path()).empty());
    }
  }
}

// The parent of every process, read from /proc in one pass.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> parent;
  for (const auto &e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid ...: the command may hold blanks and parentheses.
    const std::size_t close = text.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos &&
        std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2) {
      parent[static_cast<pid_t>(std::stoi(name))] = static_cast<pid_t>(ppid);
    }
  }
  return parent;
}

std::vector<pid_t> children_of(pid_t pid, const std::map<pid_t, pid_t> &parent) {
  std::vector<pid_t> children;
  for (const auto &[p, pp] : parent) {
    if (pp == pid) children.push_back(p);
  }
  return children;
}

// pid and every process below it.
std::vector<pid_t> with_descendants(pid_t pid, const std::map<pid_t, pid_t> &parent) {
  std::vector<pid_t> all = {pid};
  for (std::size_t k = 0; k < all.size(); ++k) {
    for (const pid_t c : children_of(all[k], parent)) all.push_back(c);
  }
  return all;
}

struct signalled_run {
  const char *what;
  std::string program;
  std::vector<std::string> args;
  std::string input;
  int signal;
  // Which processes receive it: the one started, and with `workers` those it started too (as
  // a terminal's interrupt reaches them all); under mpirun the ranks with `ranks_only`.
  bool workers = false;
  bool ranks_only = false;
};

// A signal that comes while the converter ends, after its objects are destroyed, still ends it
// with its own line, whole.
TEST(Signals, ComingWhileTheProgramEndsGiveTheirLineWhole) {
  k4g_test::scratch_dir reference_dir;
  zel_test::write_run(reference_dir.path(), "run1", zel_test::zel_run());
  const std::string input = namelist(1, "workers=1");
  const program_run reference = cli_test::run_program(ZEL2K4G_PROGRAM, reference_dir.path(), input);
  ASSERT_EQ(reference.status, normal_end) << reference.out;
  const auto expected = cli_test::dataset_files(reference_dir.path());
  for (const auto &[sig, name] :
       {std::pair{SIGTERM, "Terminated"}, std::pair{SIGINT, "Interrupt"}}) {
    SCOPED_TRACE(name);
    k4g_test::scratch_dir dir;
    zel_test::write_run(dir.path(), "run1", zel_test::zel_run());
    program_run r;
    {
      scoped_environment env;
      env.set("LD_PRELOAD", SIGNAL_AT_EXIT_SHIM);
      env.set("SIGNAL_AT_EXIT", std::to_string(sig));
      const char *asan = std::getenv("ASAN_OPTIONS");
      env.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
      r = cli_test::run_program(ZEL2K4G_PROGRAM, dir.path(), input);
    }
    EXPECT_EQ(r.status, 128 + sig) << r.out;
    const std::string line = "zel2k4g: ended by signal " + std::to_string(sig) + " (" + name +
                             "); datasets already complete stay, unfinished ones were removed\n";
    EXPECT_EQ(r.out, reference.out + line);
    EXPECT_TRUE(cli_test::dataset_files(dir.path()) == expected);
  }
}

TEST(Signals, EndARunWithItsTemporaryFilesRemovedAndCompleteDatasetsKept) {
  // Times big enough that the converter is caught while it writes one.
  zel_test::zel_run run = zel_test::sized_run(150, 120, 16, 6, 1);
  const std::string settings =
      "&input dsetpath='./', dsetname='run1', dsettype=1, zeldt=60.0, nfirst=1, zelt0=0.0,"
      " zelti=1, zeltf=6, xmin=1, xmax=150, ymin=1, ymax=120, zmin=1, zmax=16, varstring='th,qv'";
  k4g_test::scratch_dir reference_dir;
  zel_test::write_run(reference_dir.path(), "run1", run);
  const program_run reference =
      cli_test::run_program(ZEL2K4G_PROGRAM, reference_dir.path(), settings + " workers=1 /\n");
  ASSERT_EQ(reference.status, normal_end) << reference.out;
  const auto expected = cli_test::dataset_files(reference_dir.path());

  std::vector<signalled_run> runs = {
      {"one time after another", ZEL2K4G_PROGRAM, {}, settings + " workers=1 /\n", SIGTERM},
      {"two workers, the converter signalled",
       ZEL2K4G_PROGRAM,
       {},
       settings + " workers=2 /\n",
       SIGTERM},
      {"two workers, an interrupt to all",
       ZEL2K4G_PROGRAM,
       {},
       settings + " workers=2 /\n",
       SIGINT,
       true},
      {"one worker, an interrupt", ZEL2K4G_PROGRAM, {}, settings + " workers=1 /\n", SIGINT},
  };
#ifdef ZEL2K4G_MPI_PROGRAM
  // A batch system signals every task of the job.
  runs.push_back({"two MPI ranks",
                  MPIEXEC_PROGRAM,
                  {"--allow-run-as-root", "--oversubscribe", "-q", "-x",
                   "LSAN_OPTIONS=detect_leaks=0", "-n", "2", ZEL2K4G_MPI_PROGRAM},
                  settings + " /\n",
                  SIGTERM,
                  false,
                  true});
#endif
  for (const signalled_run &how : runs) {
    SCOPED_TRACE(how.what);
    bool caught_writing = false;
    // The moment is seen from outside: a few tries to stop the run while a dataset is written.
    for (int attempt = 0; attempt < 5 && !caught_writing; ++attempt) {
      k4g_test::scratch_dir dir;
      zel_test::write_run(dir.path(), "run1", run);
      const pid_t pid = cli_test::start_program(how.program, dir.path(), how.input, how.args);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (temporaries(dir.path()).empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      // Everything stands still while the signal is sent, so that it comes mid-write.
      const std::map<pid_t, pid_t> parent = parents();
      const std::vector<pid_t> all = with_descendants(pid, parent);
      for (const pid_t p : all) {
        if (p != pid || !how.ranks_only) ::kill(p, SIGSTOP);
      }
      caught_writing = !temporaries(dir.path()).empty();
      std::vector<pid_t> targets = {pid};
      if (how.workers) targets = all;
      if (how.ranks_only) targets = children_of(pid, parent);
      for (const pid_t p : targets) ::kill(p, how.signal);
      for (const pid_t p : all) ::kill(p, SIGCONT);
      const program_run r = cli_test::finish_program(pid, dir.path());
      // A run that ended before it was caught writing (a loaded machine) is tried again.
      if (!caught_writing && (r.status == normal_end || r.status == 0)) continue;
      if (how.ranks_only) {
        EXPECT_NE(r.status, normal_end) << r.out;
        EXPECT_NE(r.status, 0) << r.out;
      } else {
        EXPECT_EQ(r.status, 128 + how.signal) << r.out;
      }
      if (r.status != normal_end) {
        EXPECT_NE(r.out.find("zel2k4g: ended by signal " + std::to_string(how.signal)),
                  std::string::npos)
            << r.out;
      }
      EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
      for (const auto &[name, bytes] : cli_test::dataset_files(dir.path())) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(expected.contains(name));
        EXPECT_TRUE(bytes == expected.at(name));
      }
    }
    EXPECT_TRUE(caught_writing);
  }
}

}  // namespace

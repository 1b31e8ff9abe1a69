// Every way the grid dump routine ends the process: exit status 1 as soon as the library or the
// routine itself refuses, without going on to the next call, and without harming a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "syscalls/syscalls.hpp"
#include "tests/dump/subdomain.hpp"
#include "tests/support/scratch.hpp"

namespace {

using dump_test::make_subdomain;
using dump_test::subdomain;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Death tests see only standard error; the library's messages go to standard output.
void dump_with_stdout_on_stderr(const subdomain &s, const std::string &file) {
  std::fflush(stdout);
  ::dup2(2, 1);
  dump_test::dump(s, file);
}

// The entry point that answers a status, ending the process with 3 when it answers 0.
void dump_status_with_stdout_on_stderr(const subdomain &s, const std::string &file) {
  std::fflush(stdout);
  ::dup2(2, 1);
  const int status = dump_test::dump_status(s, file);
  std::fflush(stdout);
  std::exit(status == 0 ? 3 : 4);
}

// What a refused dump prints: the reason, and nothing from a grid write after it.
auto refused_with(const std::string &message) {
  return AllOf(HasSubstr(message), Not(HasSubstr("Write")), Not(HasSubstr("Sanitizer")));
}

using names = std::vector<std::string>;

struct refusal_case {
  const char *what;
  std::function<void(subdomain &)> spoil;
  const char *message;
};

// A refused dump ends before anything reaches the dataset's name: into an empty directory it
// leaves nothing, over an earlier good dataset of the same name it leaves that one byte for byte.
// The entry point that answers a status returns 0 after the same message.
TEST(DumpRoutineDeathTest, RefusalEndsAtOnceAndLeavesEveryFileAsItWas) {
  // The coordinate lists hold exactly snx and sny entries, so that a read past them shows.
  const refusal_case cases[] = {
      {"one column", [](subdomain &s) { s = make_subdomain(1, 3, 2, 1); }, "Error: nc invalid"},
      {"one row", [](subdomain &s) { s = make_subdomain(3, 1, 2, 1); }, "Error: nr invalid"},
      {"negative time", [](subdomain &s) { s.time = -30.0f; }, "Error: times(1) invalid"},
      {"no levels", [](subdomain &s) { s = make_subdomain(3, 3, 0, 1); }, "Error: nl(1) invalid"},
      {"no variables", [](subdomain &s) { s = make_subdomain(3, 3, 2, 0); },
       "Error: numvars invalid"},
      {"blank name", [](subdomain &s) { s.varname[0] = ""; }, "Error: unitialized varname(1)"},
      {"heights going down",
       [](subdomain &s) {
         s.szcoord = {0.5f, 0.2f};
       },
       "Height[1]=0.200000 <= Height[0]=0.500000, level heights must increase"},
      {"same x twice",
       [](subdomain &s) {
         s.sxcoord = {0.0f, 0.0f, 1.0f};
       },
       "Column Increment (ProjArgs[3]) = 0  (must be >=0.0)"},
      {"x decreasing",
       [](subdomain &s) {
         s.sxcoord = {2.0f, 1.0f, 0.0f};
       },
       "Column Increment (ProjArgs[3]) = -0.0111162  (must be >=0.0)"},
      {"y decreasing",
       [](subdomain &s) {
         s.sycoord = {2.0f, 1.0f, 0.0f};
       },
       "Row Increment (ProjArgs[2]) = -0.00899928  (must be >=0.0)"},
      {"too many columns", [](subdomain &s) { s = make_subdomain(401, 2, 1, 1); },
       "Too many columns: 401 (400 is maximum)"},
      {"450 columns", [](subdomain &s) { s = make_subdomain(450, 3, 2, 1); },
       "Too many columns: 450 (400 is maximum)"},
      // Refused by the routine itself: its lists end at the library's limits, and the time of
      // day must fit an int.
      {"101 levels", [](subdomain &s) { s = make_subdomain(2, 2, 101, 1); },
       "Error in k4gdump: too many levels: 101 (100 is maximum)\n"},
      {"101 variables", [](subdomain &s) { s = make_subdomain(2, 2, 1, 101); },
       "Error in k4gdump: too many variables: 101 (100 is maximum)\n"},
      {"time not a number", [](subdomain &s) { s.time = std::numeric_limits<float>::quiet_NaN(); },
       "Error in k4gdump: bad time: nan\n"},
      {"time of 30 years", [](subdomain &s) { s.time = 1.0e9f; },
       "Error in k4gdump: bad time: 1e+09\n"},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.what);
    subdomain s = make_subdomain(3, 3, 2, 1);
    c.spoil(s);
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(earlier ? "over an earlier dataset" : "into an empty directory");
      k4g_test::scratch_dir dir;
      const std::string file = dir.file("000060.k4g");
      if (earlier) dump_test::dump(make_subdomain(3, 3, 2, 1), file);
      const std::optional<std::string> before = dump_test::file_bytes(file);
      ASSERT_EQ(before.has_value(), earlier);
      EXPECT_EXIT(dump_with_stdout_on_stderr(s, file), testing::ExitedWithCode(1),
                  refused_with(c.message));
      EXPECT_EQ(dump_test::file_bytes(file), before);
      EXPECT_EQ(dump_test::entries(dir.path()), earlier ? names{"000060.k4g"} : names{});
    }
    k4g_test::scratch_dir dir;
    EXPECT_EXIT(dump_status_with_stdout_on_stderr(s, dir.file("000060.k4g")),
                testing::ExitedWithCode(3), refused_with(c.message));
    EXPECT_EQ(dump_test::entries(dir.path()), names{});
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

// Leaves the process room for only bytes more than it holds now; ends it with 5 when it cannot.
void limit_address_space(std::size_t bytes) {
  long pages = 0;
  std::FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::exit(5);
  std::fclose(statm);
  const auto limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                     static_cast<rlim_t>(bytes);
  const rlimit r{limit, limit};
  if (::setrlimit(RLIMIT_AS, &r) != 0) std::exit(5);
}

// The level buffer is made before the file: without memory for it, an earlier dataset stays
// whole.
TEST(DumpRoutineDeathTest, NoMemoryForTheLevelLeavesTheEarlierDataset) {
  if (address_sanitizer) {
    GTEST_SKIP() << "the address sanitizer reserves address space beyond any limit set here";
  }
  k4g_test::scratch_dir dir;
  const std::string file = dir.file("000060.k4g");
  dump_test::dump(make_subdomain(3, 3, 2, 1), file);
  const std::optional<std::string> before = dump_test::file_bytes(file);
  const subdomain big = make_subdomain(400, 400, 100, 1);  // levels of 640 KB
  EXPECT_EXIT(
      {
        limit_address_space(std::size_t{256} << 10);
        dump_with_stdout_on_stderr(big, file);
      },
      testing::ExitedWithCode(1),
      refused_with("Error in k4gdump: no memory for a level of 400 x 400 values\n"));
  EXPECT_EQ(dump_test::file_bytes(file), before);
  EXPECT_EQ(dump_test::entries(dir.path()), names{"000060.k4g"});
}

// Why a file cannot be made is printed on a line of its own, after the message naming it.
TEST(DumpRoutineDeathTest, FileThatCannotBeCreatedIsNamedWithTheSystemsReason) {
  const struct {
    const char *what;
    const char *name;
    const char *reason;
  } cases[] = {
      {"missing directory", "missing/000060.k4g", "No such file or directory"},
      {"a directory of the name", "taken/000060.k4g", "Is a directory"},
      {"a file where the directory should be", "plain/000060.k4g", "Not a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    k4g_test::scratch_dir dir;
    std::filesystem::create_directories(dir.path() / "taken" / "000060.k4g");
    std::ofstream(dir.path() / "plain") << "not a directory";
    const std::string file = dir.file(c.name);
    EXPECT_EXIT(
        dump_with_stdout_on_stderr(make_subdomain(3, 3, 2, 1), file), testing::ExitedWithCode(1),
        refused_with("Error in k4gdump: unable to create " + file + "\n" + c.reason + "\n"));
    EXPECT_EQ(dump_test::entries(dir.path()), (names{"plain", "taken"}));
    EXPECT_EQ(dump_test::entries(dir.path() / "taken"), names{"000060.k4g"});
  }
}

// Writes that fail either in the grid area, or in the header once a grid has been written (the
// header written again at closing).
struct failing_writes {
  static inline off_t first_grid_pos = 0;
  static inline bool fail_grids = false;
  static inline bool grid_written = false;

  static ssize_t write(int fd, const void *buf, size_t n) {
    const off_t at = syscalls::posix().lseek(fd, 0, SEEK_CUR);
    const bool in_grids = at >= first_grid_pos;
    if (in_grids) grid_written = true;
    if (in_grids ? fail_grids : !fail_grids && grid_written) {
      errno = ENOSPC;
      return -1;
    }
    return syscalls::posix().write(fd, buf, n);
  }

  static void install(bool grids) {
    fail_grids = grids;
    grid_written = false;
    syscalls::ops().write = &failing_writes::write;
  }
};

TEST(DumpRoutineDeathTest, FailedWriteOrCloseEndsWithStatusOne) {
  k4g_test::scratch_dir dir;
  const subdomain s = make_subdomain(4, 3, 2, 2);
  // The same description written once for real tells where the grid area starts.
  dump_test::dump(s, dir.file("good.k4g"));
  {
    const dump_test::dataset good = dump_test::open_dataset(dir.file("good.k4g"));
    ASSERT_NE(good, nullptr);
    failing_writes::first_grid_pos = good->FirstGridPos;
  }
  ASSERT_GT(failing_writes::first_grid_pos, 0);

  EXPECT_EXIT(
      {
        failing_writes::install(true);
        dump_with_stdout_on_stderr(s, dir.file("grid.k4g"));
      },
      testing::ExitedWithCode(1),
      AllOf(HasSubstr("write failed, disk full?"), Not(HasSubstr("k4gClose"))));
  EXPECT_EXIT(
      {
        failing_writes::install(false);
        dump_with_stdout_on_stderr(s, dir.file("close.k4g"));
      },
      testing::ExitedWithCode(1), Not(HasSubstr("Sanitizer")));
  // Neither failed dataset reached its name, and neither left its temporary file.
  EXPECT_EQ(dump_test::entries(dir.path()), names{"good.k4g"});
}

}  // namespace

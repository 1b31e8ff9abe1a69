// Every way the grid dump routine ends the process: exit status 1 as soon as the library or the
// routine itself refuses, without going on to the next call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "binio/sys.hpp"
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

// What a refused dump prints: the reason, and nothing from a grid write after it.
auto refused_with(const std::string &message) {
  return AllOf(HasSubstr(message), Not(HasSubstr("Write")), Not(HasSubstr("Sanitizer")));
}

// Size of the file left behind, or nothing when there is none.
std::optional<std::uintmax_t> size_of(const std::string &file) {
  if (!std::filesystem::exists(file)) return std::nullopt;
  return std::filesystem::file_size(file);
}

struct refusal_case {
  const char *what;
  std::function<void(subdomain &)> spoil;
  const char *message;
  std::optional<std::uintmax_t> file_left;  // none: a refused record never creates its file
};

TEST(DumpRoutineDeathTest, RefusalEndsAtOnceWithStatusOne) {
  // The coordinate lists hold exactly snx and sny entries, so that a read past them shows.
  const refusal_case cases[] = {
      {"one column", [](subdomain &s) { s = make_subdomain(1, 3, 2, 1); }, "Error: nc invalid",
       std::nullopt},
      {"one row", [](subdomain &s) { s = make_subdomain(3, 1, 2, 1); }, "Error: nr invalid",
       std::nullopt},
      {"negative time", [](subdomain &s) { s.time = -30.0f; }, "Error: times(1) invalid",
       std::nullopt},
      {"no levels", [](subdomain &s) { s = make_subdomain(3, 3, 0, 1); }, "Error: nl(1) invalid",
       std::nullopt},
      {"no variables", [](subdomain &s) { s = make_subdomain(3, 3, 2, 0); },
       "Error: numvars invalid", std::nullopt},
      {"blank name", [](subdomain &s) { s.varname[0] = ""; }, "Error: unitialized varname(1)",
       std::nullopt},
      {"heights going down",
       [](subdomain &s) {
         s.szcoord = {0.5f, 0.2f};
       },
       "Height[1]=0.200000 <= Height[0]=0.500000, level heights must increase", std::nullopt},
      {"same x twice",
       [](subdomain &s) {
         s.sxcoord = {0.0f, 0.0f, 1.0f};
       },
       "Column Increment (ProjArgs[3]) = 0  (must be >=0.0)", std::nullopt},
      {"y decreasing",
       [](subdomain &s) {
         s.sycoord = {2.0f, 1.0f, 0.0f};
       },
       "Row Increment (ProjArgs[2]) = -0.00899928  (must be >=0.0)", std::nullopt},
      {"too many columns", [](subdomain &s) { s = make_subdomain(401, 2, 1, 1); },
       "Too many columns: 401 (400 is maximum)", std::nullopt},
      // Refused by the routine itself: its lists end at the library's limits, and the time of
      // day must fit an int.
      {"101 levels", [](subdomain &s) { s = make_subdomain(2, 2, 101, 1); },
       "Error in k4gdump: too many levels: 101 (100 is maximum)\n", std::nullopt},
      {"101 variables", [](subdomain &s) { s = make_subdomain(2, 2, 1, 101); },
       "Error in k4gdump: too many variables: 101 (100 is maximum)\n", std::nullopt},
      {"time not a number", [](subdomain &s) { s.time = std::numeric_limits<float>::quiet_NaN(); },
       "Error in k4gdump: bad time: nan\n", std::nullopt},
      {"time of 30 years", [](subdomain &s) { s.time = 1.0e9f; },
       "Error in k4gdump: bad time: 1e+09\n", std::nullopt},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.what);
    k4g_test::scratch_dir dir;
    const std::string file = dir.file("refused.k4g");
    subdomain s = make_subdomain(3, 3, 2, 1);
    c.spoil(s);
    EXPECT_EXIT(dump_with_stdout_on_stderr(s, file), testing::ExitedWithCode(1),
                refused_with(c.message));
    EXPECT_EQ(size_of(file), c.file_left);
  }
}

// Writes that fail either in the grid area, or in the header once a grid has been written (the
// header written again at closing).
struct failing_writes {
  static inline off_t first_grid_pos = 0;
  static inline bool fail_grids = false;
  static inline bool grid_written = false;

  static ssize_t write(int fd, const void *buf, size_t n) {
    const off_t at = binio::sys::posix().lseek(fd, 0, SEEK_CUR);
    const bool in_grids = at >= first_grid_pos;
    if (in_grids) grid_written = true;
    if (in_grids ? fail_grids : !fail_grids && grid_written) {
      errno = ENOSPC;
      return -1;
    }
    return binio::sys::posix().write(fd, buf, n);
  }

  static void install(bool grids) {
    fail_grids = grids;
    grid_written = false;
    binio::sys::ops().write = &failing_writes::write;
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
}

}  // namespace

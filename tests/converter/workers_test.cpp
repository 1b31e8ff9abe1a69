#include "converter/workers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/run_failure.hpp"

namespace {

using zel2k4g::convert_in_workers;
using zel2k4g::worker_count;
using zel2k4g::worker_limits;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

TEST(WorkerCount, BoundedByProcessorsMemoryAndTimes) {
  const struct {
    const char *what;
    int requested;
    std::size_t processors;
    std::optional<std::uint64_t> memory;
    std::uint64_t per_worker;
    std::int64_t times;
    std::size_t expected;
  } cases[] = {
      {"processors", 0, 4, 64 * GiB, 100 * MiB, 10, 4},
      {"times", 0, 64, 64 * GiB, 100 * MiB, 3, 3},
      {"one time", 0, 64, 64 * GiB, 100 * MiB, 1, 1},
      {"no time", 0, 64, 64 * GiB, 100 * MiB, 0, 1},
      // 4 GiB less an eighth leaves 3.5 GiB: three workers of 1 GiB.
      {"memory, an eighth kept", 0, 64, 4 * GiB, GiB, 100, 3},
      // 1 GiB less the smallest margin of 256 MiB leaves 768 MiB: two workers of 300 MiB.
      {"memory, 256 MiB kept", 0, 64, GiB, 300 * MiB, 100, 2},
      {"memory for less than one", 0, 64, GiB, 2 * GiB, 100, 1},
      {"memory below the margin", 0, 64, 100 * MiB, MiB, 100, 1},
      {"memory unknown", 0, 8, std::nullopt, 100 * GiB, 100, 8},
      {"requested", 5, 2, GiB, 2 * GiB, 100, 5},
      {"requested beyond the times", 8, 2, 64 * GiB, MiB, 3, 3},
      {"requested serial", 1, 64, 64 * GiB, MiB, 100, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        worker_count(c.requested, worker_limits{c.processors, c.memory, c.per_worker}, c.times),
        c.expected);
  }
}

TEST(WorkerCount, ReadsMemAvailableOfMeminfo) {
  const std::string meminfo =
      "MemTotal:       24684816 kB\nMemFree:        22113156 kB\n"
      "MemAvailable:   23198784 kB\nBuffers:          123456 kB\n";
  EXPECT_EQ(zel2k4g::parse_mem_available(meminfo), std::uint64_t{23198784} * 1024);
  EXPECT_EQ(zel2k4g::parse_mem_available("MemTotal: 5 kB\n"), std::nullopt);
  EXPECT_EQ(zel2k4g::parse_mem_available("MemAvailable: lots kB\n"), std::nullopt);
  EXPECT_EQ(zel2k4g::parse_mem_available("MemAvailable: 99999999999999999999 kB\n"), std::nullopt);
  EXPECT_GE(zel2k4g::processors_available(), 1u);
}

// A conversion of index k: its lines through both C stdio and C++ streams, as the converter's
// loop and the library write them; later times are quicker, so they finish out of order.
struct fake_time {
  int fail_at = -1;    // this index returns status 2 after its message
  int exit_at = -1;    // this index ends its process with exit(1), as the dump routine does
  int kill_at = -1;    // this index is killed by SIGKILL
  int throw_at = -1;   // this index throws out of the conversion
  int slow_until = 3;  // indices below this sleep (3 - k) * 20 ms first
  int operator()(std::int64_t k) const {
    if (k < slow_until) ::usleep(static_cast<useconds_t>((slow_until - k) * 20000));
    std::cout << " time " << k << "\n";
    std::printf(" library line of %lld\n", static_cast<long long>(k));
    if (k == exit_at) {
      std::printf("Error: refused without a newline flush");
      std::exit(1);
    }
    if (k == kill_at) {
      std::cout.flush();  // as the converter flushes its lines before the dump
      ::raise(SIGKILL);
    }
    if (k == throw_at) throw std::runtime_error("not caught by the conversion");
    if (k == fail_at) {
      std::cout << "zel2k4g: time " << k << " failed\n";
      return 2;
    }
    return 0;
  }
};

std::string lines_of(std::int64_t k) {
  return " time " + std::to_string(k) + "\n library line of " + std::to_string(k) + "\n";
}

struct collected {
  std::vector<taskpool::result> results;
  std::optional<int> status;
};

collected run(std::int64_t count, std::size_t workers, const fake_time &f) {
  collected c;
  c.status = convert_in_workers(count, workers, f,
                                [&](taskpool::result &&r) { c.results.push_back(std::move(r)); });
  return c;
}

TEST(ConvertInWorkers, DeliversEveryTimeInOrderWithAllItsOutput) {
  for (std::size_t workers : std::initializer_list<std::size_t>{1, 2, 3, 8}) {
    SCOPED_TRACE(workers);
    const collected c = run(7, workers, fake_time{});
    EXPECT_EQ(c.status, std::nullopt);
    ASSERT_EQ(c.results.size(), 7u);
    for (std::int64_t k = 0; k < 7; ++k) {
      EXPECT_EQ(c.results[std::size_t(k)].index, k);
      EXPECT_EQ(c.results[std::size_t(k)].status, 0);
      EXPECT_EQ(c.results[std::size_t(k)].output, lines_of(k));
    }
  }
}

TEST(ConvertInWorkers, StopsAtTheFirstFailingTimeInTimeOrder) {
  const struct {
    const char *what;
    fake_time f;
    std::int64_t last;  // index of the last result delivered, the failing one
    int status, signal;
    std::string tail;  // its output after its own lines
  } cases[] = {
      {"message and status", {.fail_at = 1}, 1, 2, 0, "zel2k4g: time 1 failed\n"},
      // Time 4 fails first in time, but 0 to 2 are slower; time 1 is first in order.
      {"an earlier time fails later",
       {.fail_at = 1, .exit_at = 4},
       1,
       2,
       0,
       "zel2k4g: time 1 failed\n"},
      {"exit inside the dump", {.exit_at = 2}, 2, 1, 0, "Error: refused without a newline flush"},
      {"killed", {.kill_at = 3}, 3, 128 + SIGKILL, SIGKILL, ""},
      {"the first time", {.fail_at = 0}, 0, 2, 0, "zel2k4g: time 0 failed\n"},
      // The worker ends there instead of going on in the parent's code beyond its loop.
      {"an exception out of the conversion", {.throw_at = 2}, 2, 2, 0, ""},
  };
  for (const auto &c : cases) {
    for (std::size_t workers : std::initializer_list<std::size_t>{2, 4}) {
      SCOPED_TRACE(std::string(c.what) + ", workers " + std::to_string(workers));
      const collected got = run(8, workers, c.f);
      EXPECT_EQ(got.status, c.status);
      ASSERT_EQ(got.results.size(), std::size_t(c.last + 1));
      for (std::int64_t k = 0; k < c.last; ++k) {
        EXPECT_EQ(got.results[std::size_t(k)].output, lines_of(k));
      }
      const taskpool::result &failed = got.results.back();
      EXPECT_EQ(failed.index, c.last);
      EXPECT_EQ(failed.status, c.status);
      EXPECT_EQ(failed.signal, c.signal);
      EXPECT_EQ(failed.output, lines_of(c.last) + c.tail);
    }
  }
}

TEST(ConvertInWorkers, HandsOutNoTimeOnceStopIsAsked) {
  std::vector<taskpool::result> results;
  int asked = 0;
  const std::optional<int> status = convert_in_workers(
      100, 2, fake_time{}, [&](taskpool::result &&r) { results.push_back(r); },
      [&] { return ++asked == 1; }, 1);
  EXPECT_EQ(status, std::nullopt);
  // The two times under way when stop was asked are finished and delivered, nothing more.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].output, lines_of(1));
}

TEST(ConvertInWorkers, TheParentsBufferedOutputIsNotRepeatedByAWorker) {
  // A line still in the parent's buffer when the workers start must not reach their output.
  std::printf("buffered in the parent ");
  const collected c = run(2, 2, fake_time{});
  std::printf("\n");
  ASSERT_EQ(c.results.size(), 2u);
  EXPECT_EQ(c.results[0].output, lines_of(0));
}

TEST(ConvertInWorkers, NamesTheSignalThatEndedAWorker) {
  EXPECT_EQ(zel2k4g::worker_signal_message(7, SIGKILL),
            "zel2k4g: the worker process converting output time 7 was ended by signal 9 (Killed)");
}

}  // namespace

namespace {

// Results arriving in any order, as the pool's workers and the MPI ranks send them, are handed
// on in index order: each as soon as every earlier one is there, none twice, none skipped.
TEST(InOrder, HandsResultsOnInIndexOrderAsSoonAsTheyCan) {
  const struct {
    std::int64_t first;
    std::vector<std::int64_t> arrivals;
    std::vector<std::vector<std::int64_t>> handed_on;  // after each arrival
  } cases[] = {
      {0, {0, 1, 2}, {{0}, {1}, {2}}},
      {0, {2, 1, 0}, {{}, {}, {0, 1, 2}}},
      {0, {1, 0, 3, 2}, {{}, {0, 1}, {}, {2, 3}}},
      {5, {6, 4, 5}, {{}, {}, {5, 6}}},  // an index below the first is never handed on
  };
  for (const auto &c : cases) {
    taskpool::in_order order(c.first);
    for (std::size_t k = 0; k < c.arrivals.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "first " << c.first << ", arrival " << k);
      order.add({c.arrivals[k], 0, 0, "time " + std::to_string(c.arrivals[k])});
      std::vector<std::int64_t> got;
      while (std::optional<taskpool::result> r = order.next()) {
        EXPECT_EQ(r->output, "time " + std::to_string(r->index));
        got.push_back(r->index);
      }
      EXPECT_EQ(got, c.handed_on[k]);
    }
  }
}

}  // namespace

// write_block and read_block of a 64 MB grid against a plain write or read of the same bytes on
// the same file. Each iteration times both, one after the other, so that the ratio (counter
// x_plain: library time / plain time) holds up on a busy machine.
//
//   build/default/bench/binio_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "binio/binio.h"

namespace {

constexpr int grid_bytes = 64 * 1000 * 1000;

// A scratch file in /tmp, removed at exit; writes go to the page cache as a grid write does.
int scratch_file() {
  static const int fd = [] {
    char path[] = "/tmp/binio_bench_XXXXXX";
    const int f = ::mkstemp(path);
    if (f < 0) {
      std::perror("binio_bench: mkstemp");
      std::exit(1);
    }
    ::unlink(path);
    return f;
  }();
  return fd;
}

std::vector<unsigned char> &grid() {
  static std::vector<unsigned char> g = [] {
    std::vector<unsigned char> v(grid_bytes);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
  }();
  return g;
}

double seconds_of(auto &&call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
}

void BM_write_block(benchmark::State &state) {
  const int elsize = static_cast<int>(state.range(0));
  const int fd = scratch_file();
  unsigned char *data = grid().data();
  const int elements = grid_bytes / elsize;
  double plain = 0, library = 0;
  for (auto _ : state) {
    rewind(fd);
    plain += seconds_of([&] {
      if (::write(fd, data, grid_bytes) != grid_bytes) state.SkipWithError("short write");
    });
    rewind(fd);
    const double t = seconds_of([&] {
      if (write_block(fd, data, elements, elsize) != elements) state.SkipWithError("short write");
    });
    library += t;
    state.SetIterationTime(t);
  }
  state.counters["x_plain"] = library / plain;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * grid_bytes);
}

void BM_read_block(benchmark::State &state) {
  const int elsize = static_cast<int>(state.range(0));
  const int fd = scratch_file();
  unsigned char *data = grid().data();
  const int elements = grid_bytes / elsize;
  rewind(fd);
  if (::write(fd, data, grid_bytes) != grid_bytes) state.SkipWithError("cannot fill the file");
  double plain = 0, library = 0;
  for (auto _ : state) {
    rewind(fd);
    plain += seconds_of([&] {
      if (::read(fd, data, grid_bytes) != grid_bytes) state.SkipWithError("short read");
    });
    rewind(fd);
    const double t = seconds_of([&] {
      if (read_block(fd, data, elements, elsize) != elements) state.SkipWithError("short read");
    });
    library += t;
    state.SetIterationTime(t);
  }
  state.counters["x_plain"] = library / plain;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * grid_bytes);
}

BENCHMARK(BM_write_block)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_block)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

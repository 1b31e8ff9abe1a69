// Writing and reading a whole dataset (10 steps x 5 variables of 400 x 400 x 50 grids) in each
// compression mode, against plain write()/read() of the same number of bytes, one call per grid.
// The ratios printed at the end are dataset time / plain time.
//
//   build/default/bench/dataset_bench [--benchmark_filter=...]   (K4G_BENCH_DIR: where files go,
//   default /tmp)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "k4g/k4g.h"

namespace {

constexpr int steps = 10;
constexpr int vars = 5;
constexpr int rows = 400;
constexpr int cols = 400;
constexpr int levels = 50;
constexpr size_t values = static_cast<size_t>(rows) * cols * levels;

std::string bench_file(const char *name) {
  const char *dir = std::getenv("K4G_BENCH_DIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

// A smooth field with a few missing values, different for every variable and step.
const std::vector<float> &field(int t, int var) {
  static std::map<int, std::vector<float>> cache;
  auto &g = cache[t * vars + var];
  if (g.empty()) {
    g.resize(values);
    for (size_t i = 0; i < values; ++i) {
      const auto lev = static_cast<float>(i / (rows * cols));
      g[i] = 250.0f - 0.5f * lev + 10.0f * std::sin(static_cast<float>(i % 977) * 0.01f + t) +
             static_cast<float>(var);
      if (i % 10007 == 0) g[i] = 1.0e35f;
    }
  }
  return g;
}

k4gstruct dataset(int mode) {
  k4gstruct v;
  k4gInitStruct(&v);
  v.NumTimes = steps;
  v.NumVars = vars;
  v.Nr = rows;
  v.Nc = cols;
  v.CompressMode = mode;
  for (int var = 0; var < vars; ++var) {
    std::snprintf(v.VarName[var], sizeof v.VarName[var], "V%d", var);
    v.Nl[var] = levels;
  }
  for (int t = 0; t < steps; ++t) {
    v.DateStamp[t] = 99001;
    v.TimeStamp[t] = 100 * t;
  }
  v.VerticalSystem = K4G_VERT_EQUAL_KM;
  v.VertArgs[1] = 0.25f;
  v.Projection = K4G_PROJ_CYLINDRICAL_EQUIDISTANT;
  v.ProjArgs[2] = v.ProjArgs[3] = 0.1f;
  return v;
}

// Mean seconds per iteration of each benchmark, for the ratios.
std::map<std::string, double> seconds;

template <typename body>
void timed(benchmark::State &state, const std::string &key, double bytes, body run) {
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  seconds[key] = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes * static_cast<double>(state.iterations())));
}

double grid_bytes(int mode) { return static_cast<double>(values) * mode; }

void write_dataset(int mode, const std::string &path) {
  k4gstruct v = dataset(mode);
  if (k4gCreateFile(path.c_str(), &v) != 1) std::abort();
  for (int t = 0; t < steps; ++t) {
    for (int var = 0; var < vars; ++var) {
      if (k4gWriteGrid(&v, t, var, field(t, var).data()) != 1) std::abort();
    }
  }
  if (k4gCloseFile(&v) != 1) std::abort();
}

void BM_DatasetWrite(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  for (int t = 0; t < steps; ++t) {
    for (int var = 0; var < vars; ++var) field(t, var);
  }
  const std::string path = bench_file("k4g_bench_dataset.k4g");
  timed(state, "write" + std::to_string(mode), grid_bytes(mode) * steps * vars,
        [&] { write_dataset(mode, path); });
}

void BM_DatasetRead(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  const std::string path = bench_file("k4g_bench_dataset.k4g");
  write_dataset(mode, path);
  std::vector<float> out(values);
  timed(state, "read" + std::to_string(mode), grid_bytes(mode) * steps * vars, [&] {
    k4gstruct v;
    if (k4gOpenFile(path.c_str(), &v) != &v) std::abort();
    for (int t = 0; t < steps; ++t) {
      for (int var = 0; var < vars; ++var) {
        if (k4gReadGrid(&v, t, var, out.data()) != 1) std::abort();
      }
    }
    k4gCloseFile(&v);
  });
  benchmark::DoNotOptimize(out.data());
}

void BM_PlainWrite(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  const auto n = static_cast<size_t>(grid_bytes(mode));
  std::vector<unsigned char> buf(n, 0x5A);
  const std::string path = bench_file("k4g_bench_plain.dat");
  timed(state, "plainwrite" + std::to_string(mode), grid_bytes(mode) * steps * vars, [&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    for (int g = 0; g < steps * vars; ++g) {
      if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) std::abort();
    }
    ::close(fd);
  });
}

void BM_PlainRead(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  const auto n = static_cast<size_t>(grid_bytes(mode));
  std::vector<unsigned char> buf(n, 0x5A);
  const std::string path = bench_file("k4g_bench_plain.dat");
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    for (int g = 0; g < steps * vars; ++g) {
      if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) std::abort();
    }
    ::close(fd);
  }
  timed(state, "plainread" + std::to_string(mode), grid_bytes(mode) * steps * vars, [&] {
    const int fd = ::open(path.c_str(), O_RDONLY);
    for (int g = 0; g < steps * vars; ++g) {
      if (::read(fd, buf.data(), n) != static_cast<ssize_t>(n)) std::abort();
    }
    ::close(fd);
  });
  benchmark::DoNotOptimize(buf.data());
}

BENCHMARK(BM_PlainWrite)->Arg(1)->Arg(2)->Arg(4)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatasetWrite)->Arg(1)->Arg(2)->Arg(4)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Arg(1)->Arg(2)->Arg(4)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatasetRead)->Arg(1)->Arg(2)->Arg(4)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int mode : {1, 2, 4}) {
    for (const char *op : {"write", "read"}) {
      const std::string m = std::to_string(mode);
      const auto ours = seconds.find(op + m);
      const auto plain = seconds.find(std::string("plain") + op + m);
      if (ours == seconds.end() || plain == seconds.end()) continue;
      std::printf("mode %d %-5s: dataset / plain = %.2f\n", mode, op, ours->second / plain->second);
    }
  }
  std::remove(bench_file("k4g_bench_dataset.k4g").c_str());
  std::remove(bench_file("k4g_bench_plain.dat").c_str());
  return 0;
}

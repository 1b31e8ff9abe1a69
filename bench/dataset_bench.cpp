// Writing and reading a whole dataset (10 steps x 5 variables of 400 x 400 x 50 grids) in each
// compression mode, against plain write()/read() of the same number of bytes, one call per grid.
// The ratios printed at the end are dataset time / plain time, the median over runs that
// alternate the two.
//
//   build/default/bench/dataset_bench [--benchmark_filter=...]   (K4G_BENCH_DIR: where files go,
//   default /tmp)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

void read_dataset(const std::string &path, std::vector<float> &out) {
  k4gstruct v;
  if (k4gOpenFile(path.c_str(), &v) != &v) std::abort();
  for (int t = 0; t < steps; ++t) {
    for (int var = 0; var < vars; ++var) {
      if (k4gReadGrid(&v, t, var, out.data()) != 1) std::abort();
    }
  }
  k4gCloseFile(&v);
}

// The same number of bytes, one write() per grid.
void write_plain(const std::string &path, const std::vector<unsigned char> &buf) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  for (int g = 0; g < steps * vars; ++g) {
    if (::write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) std::abort();
  }
  ::close(fd);
}

void read_plain(const std::string &path, std::vector<unsigned char> &buf) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  for (int g = 0; g < steps * vars; ++g) {
    if (::read(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) std::abort();
  }
  ::close(fd);
}

template <typename body>
double seconds_of(body run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return x[x.size() / 2];
}

// Median ratio dataset / plain of each benchmark, printed at the end.
std::map<std::string, double> ratios;

// Each iteration times the plain I/O and then the dataset I/O, so that both meet the same load
// of a shared machine; the iteration time reported is the dataset's.
template <typename plain_fn, typename dataset_fn>
void compare(benchmark::State &state, const std::string &key, plain_fn plain, dataset_fn ours) {
  std::vector<double> plain_s, ours_s, ratio;
  for (auto _ : state) {
    plain_s.push_back(seconds_of(plain));
    ours_s.push_back(seconds_of(ours));
    ratio.push_back(ours_s.back() / plain_s.back());
    state.SetIterationTime(ours_s.back());
  }
  state.counters["plain_ms"] = 1000.0 * median(plain_s);
  state.counters["dataset_ms"] = 1000.0 * median(ours_s);
  state.counters["ratio"] = ratios[key] = median(ratio);
}

void BM_Write(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  for (int t = 0; t < steps; ++t) {
    for (int var = 0; var < vars; ++var) field(t, var);
  }
  const std::vector<unsigned char> buf(static_cast<size_t>(grid_bytes(mode)), 0x5A);
  const std::string plain = bench_file("k4g_bench_plain.dat");
  const std::string ours = bench_file("k4g_bench_dataset.k4g");
  compare(
      state, "mode " + std::to_string(mode) + " write", [&] { write_plain(plain, buf); },
      [&] { write_dataset(mode, ours); });
}

void BM_Read(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  std::vector<unsigned char> buf(static_cast<size_t>(grid_bytes(mode)), 0x5A);
  std::vector<float> out(values);
  const std::string plain = bench_file("k4g_bench_plain.dat");
  const std::string ours = bench_file("k4g_bench_dataset.k4g");
  write_plain(plain, buf);
  write_dataset(mode, ours);
  compare(
      state, "mode " + std::to_string(mode) + " read", [&] { read_plain(plain, buf); },
      [&] { read_dataset(ours, out); });
  benchmark::DoNotOptimize(buf.data());
  benchmark::DoNotOptimize(out.data());
}

BENCHMARK(BM_Write)->Arg(1)->Arg(2)->Arg(4)->Iterations(7)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Read)->Arg(1)->Arg(2)->Arg(4)->Iterations(7)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto &[what, ratio] : ratios) {
    std::printf("%s: dataset / plain = %.2f\n", what.c_str(), ratio);
  }
  std::remove(bench_file("k4g_bench_dataset.k4g").c_str());
  std::remove(bench_file("k4g_bench_plain.dat").c_str());
  return 0;
}

// Compression and decompression of a full-size grid (400 x 400 x 100) in each mode, against a
// memcpy of the same floats. After the runs a summary gives each time as a multiple of memcpy's.
//
//   build/default/bench/compress_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "k4g/k4g.h"

namespace {

constexpr int nr = 400, nc = 400, nl = 100;
constexpr std::size_t points = static_cast<std::size_t>(nr) * nc * nl;

// Temperature-like levels cooling with height, with waves, a moisture-like band of levels that
// is zero over much of the domain, and missing values under a ridge of terrain near the ground.
const std::vector<float> &field() {
  static const std::vector<float> x = [] {
    std::vector<float> v(points);
    std::size_t i = 0;
    for (int l = 0; l < nl; ++l) {
      for (int c = 0; c < nc; ++c) {
        for (int r = 0; r < nr; ++r, ++i) {
          const double wave = std::sin(0.031 * r + 0.11 * l) * std::cos(0.023 * c - 0.07 * l);
          const double terrain = 6.0 + 5.0 * std::sin(0.01 * r) * std::sin(0.013 * c);
          if (l < terrain) {
            v[i] = 1.0e35f;
          } else if (l >= 20 && l < 40) {
            v[i] = wave > 0.3 ? static_cast<float>((wave - 0.3) * 4.0e-3) : 0.0f;
          } else {
            v[i] = static_cast<float>(300.0 - 0.65 * l + 8.0 * wave + 1.0e-3 * ((r * 7 + c) % 13));
          }
        }
      }
    }
    return v;
  }();
  return x;
}

// Buffers written once beforehand so that no run pays for first-touch page faults.
std::vector<unsigned char> &compressed() {
  static std::vector<unsigned char> b(points * 4, 1);
  return b;
}
std::vector<float> &floats_out() {
  static std::vector<float> b(points, 1.0f);
  return b;
}

void set_bytes(benchmark::State &state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(points * sizeof(float)));
}

void BM_memcpy(benchmark::State &state) {
  const std::vector<float> &x = field();
  std::vector<float> &out = floats_out();
  for (auto _ : state) {
    std::memcpy(out.data(), x.data(), points * sizeof(float));
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_compress(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  const std::vector<float> &x = field();
  float ga[nl], gb[nl], mn, mx;
  for (auto _ : state) {
    k4gCompressGrid(nr, nc, nl, mode, x.data(), compressed().data(), ga, gb, &mn, &mx);
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_decompress(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  float ga[nl], gb[nl], mn, mx;
  k4gCompressGrid(nr, nc, nl, mode, field().data(), compressed().data(), ga, gb, &mn, &mx);
  for (auto _ : state) {
    k4gDecompressGrid(nr, nc, nl, mode, compressed().data(), ga, gb, floats_out().data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compress)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decompress)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// Console output as usual, and the time per iteration of every run kept for the summary.
class summary_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        const auto iterations = static_cast<double>(run.iterations);
        seconds_[run.benchmark_name()] = {run.real_accumulated_time / iterations,
                                          run.cpu_accumulated_time / iterations};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // CPU time is shown too: on a shared machine it is the steadier of the two.
  void print_ratios(const char *baseline) const {
    const auto base = seconds_.find(baseline);
    if (base == seconds_.end() || base->second.real <= 0 || base->second.cpu <= 0) return;
    std::printf("\nTime as a multiple of %s:\n", baseline);
    std::printf("  %-22s %9s %7s %9s %7s\n", "", "real ms", "ratio", "cpu ms", "ratio");
    for (const auto &[name, t] : seconds_) {
      std::printf("  %-22s %9.2f %6.2fx %9.2f %6.2fx\n", name.c_str(), t.real * 1e3,
                  t.real / base->second.real, t.cpu * 1e3, t.cpu / base->second.cpu);
    }
  }

 private:
  struct times {
    double real, cpu;
  };
  std::map<std::string, times> seconds_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  field();
  summary_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios("BM_memcpy");
  benchmark::Shutdown();
  return 0;
}

// Google Benchmark over the engine's conversions, every kernel set, each run reporting the
// in-place pass over the same frame beside it and the ratio of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "frame_bench.h"
#include "host_abi.h"
#include "kernel_sets.h"
#include "mode_selection.h"
#include "row_kernels.h"

namespace quillmote {
namespace {

void RunConversion(benchmark::State& state, RowKernels kernels, const bench::BenchMode& mode,
                   const bench::FrameSize& size) {
  const size_t pixels = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
  std::vector<Pixel> frame(pixels);
  std::mt19937 rng(7);
  for (Pixel& p : frame) {
    p = Pixel{static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
              static_cast<int16_t>(rng())};
  }
  const FrameView view{frame.data(), size.width, size.height, size.width};
  const SelectedMode selected = SelectMode(mode.states);
  using Clock = std::chrono::steady_clock;
  double floorBest = 1e9, best = 1e9;
  for (auto _ : state) {
    const auto a = Clock::now();
    bench::InPlacePass(frame.data(), pixels);
    const auto b = Clock::now();
    RunMode(selected, view, kernels);
    const auto c = Clock::now();
    const double floor = std::chrono::duration<double>(b - a).count();
    const double run = std::chrono::duration<double>(c - b).count();
    floorBest = std::min(floorBest, floor);
    best = std::min(best, run);
    state.SetIterationTime(run);
    benchmark::ClobberMemory();
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["inplace_ms"] = floorBest * 1e3;
  state.counters["ratio"] = best / floorBest;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(pixels * sizeof(Pixel)));
}

const bool kRegistered = [] {
  int32_t count = 0;
  const KernelSet* sets = KernelSets(&count);
  for (int32_t i = 0; i < count; ++i) {
    if (!Runs(sets[i], ReadProcessorFeatures()))
      continue;
    const RowKernels kernels = sets[i].kernels();
    for (const bench::FrameSize& size : bench::kFrameSizes) {
      for (const bench::BenchMode& mode : bench::kBenchModes) {
        const std::string name = std::string(kernels.name) + "/" + mode.name + "/" + size.name;
        benchmark::RegisterBenchmark(name.c_str(), RunConversion, kernels, mode, size)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace quillmote

BENCHMARK_MAIN();

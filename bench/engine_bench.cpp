// Google Benchmark over the engine's conversions, every kernel set, each run reporting the
// fastest in-place pass the processor has over the same frame beside it (and which one won),
// the ratio of the two, and the ratio to the 16-byte pass for continuity; the 4:2:0 ones also
// the ratio to the pair walk (frame_bench.h), the rows walked as they walk them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
  bench::FrameBuffer buffer(pixels, 0);
  Pixel* frame = buffer.pixels;
  std::mt19937 rng(7);
  for (size_t i = 0; i < pixels; ++i) {
    frame[i] = Pixel{static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                     static_cast<int16_t>(rng())};
  }
  const FrameView view{frame, size.width, size.height, size.width};
  const SelectedMode selected = SelectMode(mode.states);
  using Clock = std::chrono::steady_clock;
  int passCount = 0;
  const bench::InPlacePassKind* passes = bench::InPlacePasses(&passCount);
  auto timed = [&](auto&& fn) {
    const auto a = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - a).count();
  };
  // The 64-byte pass apart, before the rest: it slows what runs after it on some processors,
  // and the iterations below give the clock time to recover.
  double floors[3] = {1e9, 1e9, 1e9};
  if (passes[2].runs) {
    for (int r = 0; r < 20; ++r)
      floors[2] = std::min(floors[2], timed([&] { passes[2].pass(frame, pixels); }));
  }
  RowPairing pairing = RowPairing::Progressive;
  const bool pairs = bench::PairsRows(mode, &pairing);
  const auto pairWalk = bench::PairWalkPass();
  double best = 1e9, pairFloor = 1e9;
  for (auto _ : state) {
    floors[0] = std::min(floors[0], timed([&] { passes[0].pass(frame, pixels); }));
    if (pairs) {
      pairFloor =
          std::min(pairFloor, timed([&] { pairWalk(frame, size.width, size.height, pairing); }));
    }
    if (passes[1].runs)
      floors[1] = std::min(floors[1], timed([&] { passes[1].pass(frame, pixels); }));
    const double run = timed([&] { RunConversion(selected, view, kernels); });
    best = std::min(best, run);
    state.SetIterationTime(run);
    benchmark::ClobberMemory();
  }
  int won = 0;
  for (int i = 1; i < 3; ++i) {
    if (floors[i] < floors[won])
      won = i;
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["inplace_ms"] = floors[won] * 1e3;
  state.counters["pass_bytes"] = std::atoi(passes[won].name);
  state.counters["ratio"] = best / floors[won];
  state.counters["ratio16"] = best / floors[0];
  // The second reference: the same rows walked as the pairs are, nothing computed; 0 for the
  // 4:2:2 modes, which walk no pairs. Every benchmark has the same counters, as the CSV output
  // requires (it stops the run at the first one that differs).
  state.counters["pairwalk_ms"] = pairs ? pairFloor * 1e3 : 0.0;
  state.counters["pair_ratio"] = pairs ? best / pairFloor : 0.0;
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

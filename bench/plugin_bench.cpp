// Times the plug-in library, loaded through the stand-in host exactly as the host loads it,
// beside the in-place pass over the same frame in the same process, and prints the ratio, the
// pass's own speed (so that a contended run stands out) and the fixed cost of one call on a 2x2
// frame. Under Wine this measures the shipped quillmote.dll. Usage: plugin_bench PLUGIN [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame_bench.h"
#include "kernel_sets.h"
#include "standin_host.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

template <typename Fn>
double Seconds(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor's own name (cpuid's brand string): a benchmark figure is only meaningful with it.
std::string ProcessorName() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned regs[12] = {};
  unsigned top = __get_cpuid_max(0x80000000, nullptr);
  if (top >= 0x80000004) {
    for (unsigned i = 0; i < 3; ++i)
      __get_cpuid(0x80000002 + i, &regs[4 * i], &regs[4 * i + 1], &regs[4 * i + 2],
                  &regs[4 * i + 3]);
    char name[49] = {};
    std::memcpy(name, regs, 48);
    std::string s = name;
    s.erase(0, s.find_first_not_of(' '));
    return s;
  }
#endif
  return "unknown processor";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmote;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PLUGIN [REPEATS]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  host::StandInHost h;
  std::string error;
  if (!host::LoadPlugin(argv[1], &h, &error)) {
    std::fprintf(stderr, "plugin_bench: %s\n", error.c_str());
    return 1;
  }
  // The set is chosen inside the library by the same table and query as here.
  std::printf("processor: %s; kernel set selected: %s\n", ProcessorName().c_str(),
              SelectKernelSet(ReadProcessorFeatures()).name);
  std::printf("%-26s %-10s %12s %12s %7s %10s\n", "mode", "frame", "filter ms", "in-place ms",
              "ratio", "pass B/ns");
  std::mt19937 rng(1);
  for (const bench::FrameSize& size : bench::kFrameSizes) {
    const size_t pixels = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    std::vector<Pixel> frame(pixels);
    for (Pixel& p : frame) {
      p = Pixel{static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                static_cast<int16_t>(rng())};
    }
    // Small frames stay in cache: more runs per timing keep the clock's resolution out of it.
    const int inner = pixels < 200000 ? 20 : 1;
    for (const bench::BenchMode& mode : bench::kBenchModes) {
      for (int i = 0; i < 5; ++i)
        host::SetOption(&h, i, mode.states[i]);
      double best = 1e9, floor = 1e9;
      for (int r = 0; r < repeats; ++r) {
        floor = std::min(floor, Seconds([&] {
                           for (int k = 0; k < inner; ++k)
                             bench::InPlacePass(frame.data(), pixels);
                         }));
        best = std::min(best, Seconds([&] {
                          for (int k = 0; k < inner; ++k) {
                            host::RunFrame(&h, frame.data(), size.width, size.height, size.width);
                          }
                        }));
      }
      const double bytesPerNs = static_cast<double>(pixels * sizeof(Pixel)) * inner / floor / 1e9;
      std::printf("%-26s %-10s %12.3f %12.3f %7.2f %10.1f\n", mode.name, size.name,
                  best * 1e3 / inner, floor * 1e3 / inner, best / floor, bytesPerNs);
      std::fflush(stdout);
    }
  }

  // The fixed cost of a call: a 2x2 frame, many calls per timing.
  std::printf("\n%-26s %-10s %12s\n", "mode", "frame", "us per call");
  Pixel tiny[4] = {};
  constexpr int kCalls = 20000;
  for (const bench::BenchMode& mode : bench::kBenchModes) {
    for (int i = 0; i < 5; ++i)
      host::SetOption(&h, i, mode.states[i]);
    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
      best = std::min(best, Seconds([&] {
                        for (int k = 0; k < kCalls; ++k)
                          host::RunFrame(&h, tiny, 2, 2, 2);
                      }));
    }
    std::printf("%-26s %-10s %12.3f\n", mode.name, "2x2", best * 1e6 / kCalls);
  }
  host::UnloadPlugin(&h);
  return 0;
}

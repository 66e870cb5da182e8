// Times the plug-in library, loaded through the stand-in host exactly as the host loads it,
// beside the in-place pass over the same frame in the same process, and prints the ratio, the
// pass's own speed (so that a contended run stands out) and the fixed cost of one call on a 2x2
// frame. The 4:2:0 modes are also set beside the pair walk (frame_bench.h): the rows walked as
// the conversions walk them, nothing computed. Last, the core's clock counted before a mode's
// frames and right after each, as a host runs them one after another. Under Wine this measures
// the shipped quillmote.dll. With a second plug-in (an earlier release, say), each mode of both
// is timed in turn within every repeat, and the last column is this one's time over the other's.
// Usage: plugin_bench PLUGIN [REPEATS [OTHER_PLUGIN]]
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

#if defined(__i386__) || defined(__x86_64__)
// The core's clock, counted: a chain of 4096 dependent 32-bit multiplies (3 cycles each on the
// x86 processors of these years, at any clock) timed with the steady clock, in GHz.
double ClockGhz() {
  constexpr int kMultiplies = 4096;
  unsigned x = 3;
  const double s = Seconds([&] {
    for (int i = 0; i < kMultiplies / 8; ++i) {
      __asm__ volatile(
          "imull %0, %0\n\timull %0, %0\n\timull %0, %0\n\timull %0, %0\n\t"
          "imull %0, %0\n\timull %0, %0\n\timull %0, %0\n\timull %0, %0"
          : "+r"(x));
    }
  });
  return 3.0 * kMultiplies / s / 1e9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The clock before any frame of a mode and right after each frame of a host's loop of them:
// a processor that lowers its clock after 512-bit code shows it there, for every kernel set.
void PrintClock(quillmote::host::StandInHost* h, int repeats) {
  using namespace quillmote;
  std::printf("\n%-26s %-10s %12s %12s\n", "mode", "frame", "GHz before", "GHz after");
  const size_t pixels = size_t{1920} * 1080;
  bench::FrameBuffer buffer(pixels, 0);
  for (const bench::BenchMode& mode : bench::kBenchModes) {
    for (int i = 0; i < 5; ++i)
      host::SetOption(h, i, mode.states[i]);
    std::vector<double> before, after;
    for (int r = 0; r < 4 * repeats; ++r)
      before.push_back(ClockGhz());
    for (int r = 0; r < 4 * repeats; ++r) {
      host::RunFrame(h, buffer.pixels, 1920, 1080, 1920);
      // The first count after a frame also waits for its last stores to drain: the second,
      // a few microseconds on, is the clock's.
      ClockGhz();
      after.push_back(ClockGhz());
    }
    std::printf("%-26s %-10s %12.2f %12.2f\n", mode.name, "1920x1080", Median(before),
                Median(after));
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmote;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PLUGIN [REPEATS [OTHER_PLUGIN]]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  host::StandInHost h;
  std::string error;
  if (!host::LoadPlugin(argv[1], &h, &error)) {
    std::fprintf(stderr, "plugin_bench: %s\n", error.c_str());
    return 1;
  }
  host::StandInHost other;
  const bool against = argc > 3;
  if (against && !host::LoadPlugin(argv[3], &other, &error)) {
    std::fprintf(stderr, "plugin_bench: %s\n", error.c_str());
    return 1;
  }
  // The set is chosen inside the library by the same table and query as here.
  std::printf("processor: %s; kernel set selected: %s\n", ProcessorName().c_str(),
              SelectKernelSet(ReadProcessorFeatures()).name);
  int passCount = 0;
  const bench::InPlacePassKind* passes = bench::InPlacePasses(&passCount);
  const auto pairWalk = bench::PairWalkPass();
  std::printf("in-place passes run: ");
  for (int i = 0; i < passCount; ++i)
    std::printf("%s%s bytes%s", i ? ", " : "", passes[i].name, passes[i].runs ? "" : " (not here)");
  std::printf("\n%-26s %-10s %10s %10s %5s %7s %9s %10s %10s%s\n", "mode", "frame", "filter ms",
              "fastest ms", "pass", "ratio", "ratio/16", "pass B/ns", "/pair walk",
              against ? "     /other" : "");
  std::mt19937 rng(1);
  for (const bench::FrameSize& size : bench::kFrameSizes) {
    const size_t pixels = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    bench::FrameBuffer buffer(pixels, 0);
    Pixel* frame = buffer.pixels;
    for (size_t i = 0; i < pixels; ++i) {
      frame[i] = Pixel{static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                       static_cast<int16_t>(rng())};
    }
    // Small frames stay in cache: more runs per timing keep the clock's resolution out of it.
    const int inner = pixels < 200000 ? 20 : 1;
    auto timePass = [&](void (*pass)(Pixel*, size_t)) {
      return Seconds([&] {
        for (int k = 0; k < inner; ++k)
          pass(frame, pixels);
      });
    };
    // Each repeat times every mode in turn, with the 16- and 32-byte passes beside each, so
    // that every mode and the passes share whatever the machine is doing (on a shared virtual
    // machine the clock and the memory bandwidth change from second to second). The floor of
    // the frame size is the fastest pass of all these runs.
    const size_t modeCount = sizeof bench::kBenchModes / sizeof bench::kBenchModes[0];
    std::vector<double> filterBest(modeCount, 1e9), pairBest(modeCount, 1e9),
        otherBest(modeCount, 1e9);
    double p16 = 1e9, p32 = 1e9;
    for (int r = 0; r < repeats; ++r) {
      for (size_t m = 0; m < modeCount; ++m) {
        for (int i = 0; i < 5; ++i)
          host::SetOption(&h, i, bench::kBenchModes[m].states[i]);
        p16 = std::min(p16, timePass(passes[0].pass));
        if (passes[1].runs)
          p32 = std::min(p32, timePass(passes[1].pass));
        RowPairing pairing = RowPairing::Progressive;
        if (bench::PairsRows(bench::kBenchModes[m], &pairing)) {
          pairBest[m] = std::min(pairBest[m], Seconds([&] {
                                   for (int k = 0; k < inner; ++k)
                                     pairWalk(frame, size.width, size.height, pairing);
                                 }));
        }
        filterBest[m] = std::min(filterBest[m], Seconds([&] {
                                   for (int k = 0; k < inner; ++k) {
                                     host::RunFrame(&h, frame, size.width, size.height, size.width);
                                   }
                                 }));
        if (against) {
          for (int i = 0; i < 5; ++i)
            host::SetOption(&other, i, bench::kBenchModes[m].states[i]);
          otherBest[m] =
              std::min(otherBest[m], Seconds([&] {
                         for (int k = 0; k < inner; ++k)
                           host::RunFrame(&other, frame, size.width, size.height, size.width);
                       }));
        }
      }
    }
    // The 64-byte pass apart, after the rest: it slows what runs after it on some processors.
    double p64 = 1e9;
    if (passes[2].runs) {
      for (int r = 0; r < repeats; ++r)
        p64 = std::min(p64, timePass(passes[2].pass));
    }
    const double candidates[3] = {p16, p32, p64};
    int won = 0;
    for (int i = 1; i < 3; ++i) {
      if (candidates[i] < candidates[won])
        won = i;
    }
    const double floor = candidates[won];
    const double bytesPerNs = static_cast<double>(pixels * sizeof(Pixel)) * inner / floor / 1e9;
    for (size_t m = 0; m < filterBest.size(); ++m) {
      char pairRatio[16] = "-";
      if (pairBest[m] < 1e9)
        std::snprintf(pairRatio, sizeof pairRatio, "%.2f", filterBest[m] / pairBest[m]);
      char otherRatio[16] = "";
      if (against)
        std::snprintf(otherRatio, sizeof otherRatio, " %10.2f", filterBest[m] / otherBest[m]);
      std::printf("%-26s %-10s %10.3f %10.3f %5s %7.2f %9.2f %10.1f %10s%s\n",
                  bench::kBenchModes[m].name, size.name, filterBest[m] * 1e3 / inner,
                  floor * 1e3 / inner, passes[won].name, filterBest[m] / floor, filterBest[m] / p16,
                  bytesPerNs, pairRatio, otherRatio);
      std::fflush(stdout);
    }
  }

  // A frame whose base lies 2, 4 or 16 bytes past a 64-byte boundary, against the aligned one,
  // at 1920x1080: each row's alignment is the kernels' to handle. All four frames lie in the
  // same memory, a few bytes apart, and are timed in turn within each repeat, so that they are
  // equally warm in the caches and share whatever else the machine is doing.
  std::printf("\n%-26s %-10s %10s %10s %10s %10s\n", "mode", "frame", "aligned ms", "+2 B", "+4 B",
              "+16 B");
  {
    const size_t pixels = size_t{1920} * 1080;
    const size_t offsets[] = {0, 2, 4, 16};
    bench::FrameBuffer buffer(pixels, 0);
    auto frameAt = [&](size_t offset) {
      return reinterpret_cast<Pixel*>(reinterpret_cast<unsigned char*>(buffer.pixels) + offset);
    };
    for (const bench::BenchMode& mode : bench::kBenchModes) {
      for (int i = 0; i < 5; ++i)
        host::SetOption(&h, i, mode.states[i]);
      double best[4] = {1e9, 1e9, 1e9, 1e9};
      for (int r = 0; r < repeats; ++r) {
        for (size_t o = 0; o < 4; ++o) {
          Pixel* frame = frameAt(offsets[o]);
          best[o] =
              std::min(best[o], Seconds([&] { host::RunFrame(&h, frame, 1920, 1080, 1920); }));
        }
      }
      std::printf("%-26s %-10s %10.3f %10.2f %10.2f %10.2f\n", mode.name, "1920x1080",
                  best[0] * 1e3, best[1] / best[0], best[2] / best[0], best[3] / best[0]);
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
#if defined(__i386__) || defined(__x86_64__)
  PrintClock(&h, repeats);
#endif
  if (against)
    host::UnloadPlugin(&other);
  host::UnloadPlugin(&h);
  return 0;
}

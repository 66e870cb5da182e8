// Times the plug-in library, loaded through the stand-in host exactly as the host loads it,
// beside the in-place pass over the same frame in the same process, and prints the ratio.
// Under Wine this measures the shipped quillmote.dll. Usage: plugin_bench PLUGIN [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frame_bench.h"
#include "standin_host.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Fn>
double Seconds(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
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
  std::printf("%-26s %-10s %12s %12s %7s\n", "mode", "frame", "filter ms", "in-place ms", "ratio");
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
      std::printf("%-26s %-10s %12.3f %12.3f %7.2f\n", mode.name, size.name, best * 1e3 / inner,
                  floor * 1e3 / inner, best / floor);
      std::fflush(stdout);
    }
  }
  host::UnloadPlugin(&h);
  return 0;
}

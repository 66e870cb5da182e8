// Test frames: a buffer of whole rows (padding included) addressed as the host would, with a
// pitch that may exceed the width or be negative, filled from a seeded generator.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "chroma.h"
#include "host_abi.h"
#include "kernel_sets.h"
#include "option_names.h"
#include "mode_selection.h"
#include "row_kernels.h"

namespace quillmote::test {

struct TestFrame {
  std::vector<Pixel> buffer;  // |pitch| * height pixels (at least one)
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;

  // Pixel (0, 0): for a negative pitch the rows run upwards from the buffer's last row.
  Pixel* Origin() {
    const ptrdiff_t rows = height > 0 ? height : 1;
    return pitch >= 0 ? buffer.data() : buffer.data() + (rows - 1) * -ptrdiff_t{pitch};
  }
  FrameView View() { return FrameView{Origin(), width, height, pitch}; }
  Pixel& At(int32_t x, int32_t y) { return Origin()[ptrdiff_t{y} * pitch + x]; }
};

enum class Values { Random, Extremes, Small };

inline int16_t Sample(std::mt19937& rng, Values values) {
  switch (values) {
    case Values::Extremes: {
      static const int16_t kEnds[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
      return kEnds[rng() % 7];
    }
    case Values::Small:
      return static_cast<int16_t>(static_cast<int32_t>(rng() % 9) - 4);
    case Values::Random:
      break;
  }
  return static_cast<int16_t>(rng());
}

inline TestFrame MakeFrame(int32_t width, int32_t height, int32_t pitch, uint32_t seed,
                           Values values = Values::Random) {
  TestFrame f;
  f.width = width;
  f.height = height;
  f.pitch = pitch;
  const size_t rows = height > 0 ? static_cast<size_t>(height) : 1;
  const size_t stride = pitch != 0 ? static_cast<size_t>(std::abs(pitch)) : 1;
  f.buffer.resize(rows * stride);
  std::mt19937 rng(seed);
  for (Pixel& p : f.buffer) {
    p = Pixel{Sample(rng, values), Sample(rng, values), Sample(rng, values)};
  }
  return f;
}

// Empty when equal; otherwise where the first difference lies (buffer index and sample).
inline std::string FirstDifference(const std::vector<Pixel>& got, const std::vector<Pixel>& want) {
  if (got.size() != want.size())
    return "buffer sizes differ";
  for (size_t i = 0; i < got.size(); ++i) {
    const int16_t g[3] = {got[i].luma, got[i].chroma1, got[i].chroma2};
    const int16_t w[3] = {want[i].luma, want[i].chroma1, want[i].chroma2};
    for (int s = 0; s < 3; ++s) {
      if (g[s] != w[s]) {
        static const char* kNames[] = {"luma", "chroma1", "chroma2"};
        return "buffer pixel " + std::to_string(i) + " " + kNames[s] + ": got " +
               std::to_string(g[s]) + ", want " + std::to_string(w[s]);
      }
    }
  }
  return "";
}

inline std::string ModeName(SelectedMode m) {
  const char* pairing = m.pairing == RowPairing::Progressive ? "/progressive" : "/interlaced";
  switch (m.mode) {
    case ConversionMode::None:
      return "none";
    case ConversionMode::Subsample422Left:
      return kOptionNames[Option422Left].shortName;
    case ConversionMode::Subsample422Average:
      return kOptionNames[Option422Average].shortName;
    case ConversionMode::Subsample420TopLeft:
      return kOptionNames[Option420TopLeft].shortName + std::string(pairing);
    case ConversionMode::Subsample420Average:
      return kOptionNames[Option420Average].shortName + std::string(pairing);
  }
  return "?";
}

// Every kernel set of this build that this processor runs, from the engine's one table.
inline std::vector<RowKernels> RunnableKernelSets() {
  int32_t count = 0;
  const KernelSet* sets = KernelSets(&count);
  std::vector<RowKernels> runnable;
  for (int32_t i = 0; i < count; ++i) {
    if (Runs(sets[i], ReadProcessorFeatures()))
      runnable.push_back(sets[i].kernels());
  }
  return runnable;
}

// Every mode the frame routine can run, each 4:2:0 mode with both pairings.
inline std::vector<SelectedMode> AllModes() {
  return {
      {ConversionMode::None, RowPairing::Interlaced},
      {ConversionMode::Subsample422Left, RowPairing::Interlaced},
      {ConversionMode::Subsample422Average, RowPairing::Interlaced},
      {ConversionMode::Subsample420TopLeft, RowPairing::Progressive},
      {ConversionMode::Subsample420TopLeft, RowPairing::Interlaced},
      {ConversionMode::Subsample420Average, RowPairing::Progressive},
      {ConversionMode::Subsample420Average, RowPairing::Interlaced},
  };
}

}  // namespace quillmote::test

// A straightforward model of the four conversions, written pixel by pixel from their rules and
// sharing no code with the engine: the independent truth for the engine's frame drivers, its
// plain row functions and its SIMD rows.
//
// Partial pairs (an upper row whose partner lies at or beyond the height): only the upper row
// changes; chroma2 as in a complete block, chroma1 from the upper row itself (its own left
// pixel's chroma1 for top-left, the average of its own chroma1 pair for average).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "chroma.h"
#include "host_abi.h"
#include "mode_selection.h"

namespace quillmote::model {

inline Pixel& At(const FrameView& v, int64_t x, int64_t y) {
  return v.samples[static_cast<ptrdiff_t>(y) * v.pitch + static_cast<ptrdiff_t>(x)];
}

inline int16_t Mean(int16_t a, int16_t b) {
  const int32_t sum = int32_t{a} + int32_t{b};
  // Truncation toward zero, spelled out rather than left to the division operator.
  const int32_t half = sum >= 0 ? sum / 2 : -((-sum) / 2);
  return static_cast<int16_t>(half);
}

inline void Model422Left(const FrameView& v) {
  for (int64_t y = 0; y < v.height; ++y) {
    for (int64_t m = 0; m + 1 < v.width; m += 2) {
      At(v, m + 1, y).chroma1 = At(v, m, y).chroma1;
      At(v, m + 1, y).chroma2 = At(v, m, y).chroma2;
    }
  }
}

inline void Model422Average(const FrameView& v) {
  for (int64_t y = 0; y < v.height; ++y) {
    for (int64_t m = 0; m < int64_t{v.width} - 2; m += 2) {
      Pixel& l = At(v, m, y);
      Pixel& r = At(v, m + 1, y);
      const int16_t a1 = Mean(l.chroma1, r.chroma1), a2 = Mean(l.chroma2, r.chroma2);
      l.chroma1 = r.chroma1 = a1;
      l.chroma2 = r.chroma2 = a2;
    }
  }
}

// (upper, lower) row pairs in visiting order; lower is -1 for a partial pair.
inline std::vector<std::pair<int64_t, int64_t>> Pairs(int32_t height, RowPairing pairing) {
  std::vector<std::pair<int64_t, int64_t>> pairs;
  auto add = [&](int64_t u, int64_t l) { pairs.push_back({u, l < height ? l : -1}); };
  if (pairing == RowPairing::Progressive) {
    for (int64_t y = 0; y < height; y += 2)
      add(y, y + 1);
  } else {
    for (int64_t g = 0; g < height; g += 4) {
      add(g, g + 2);
      if (g + 1 < height)
        add(g + 1, g + 3);
    }
  }
  return pairs;
}

inline void Model420TopLeft(const FrameView& v, RowPairing pairing) {
  if (v.width <= 0)
    return;
  for (auto [u, l] : Pairs(v.height, pairing)) {
    for (int64_t m = 0; m < v.width; m += 2) {
      const bool twoColumns = m + 1 < v.width;
      if (l < 0) {
        if (twoColumns) {
          At(v, m + 1, u).chroma1 = At(v, m, u).chroma1;
          At(v, m + 1, u).chroma2 = At(v, m, u).chroma2;
        }
        continue;
      }
      const int16_t s1 = At(v, m, l).chroma1, s2 = At(v, m, u).chroma2;
      if (!twoColumns) {
        At(v, m, u).chroma1 = s1;
        At(v, m, l).chroma2 = s2;
        continue;
      }
      for (int64_t row : {u, l}) {
        for (int64_t x : {m, m + 1}) {
          At(v, x, row).chroma1 = s1;
          At(v, x, row).chroma2 = s2;
        }
      }
    }
  }
}

inline void Model420Average(const FrameView& v, RowPairing pairing) {
  for (auto [u, l] : Pairs(v.height, pairing)) {
    for (int64_t m = 0; m < int64_t{v.width} - 2; m += 2) {
      const int64_t c1Row = l < 0 ? u : l;
      const int16_t a1 = Mean(At(v, m, c1Row).chroma1, At(v, m + 1, c1Row).chroma1);
      const int16_t a2 = Mean(At(v, m, u).chroma2, At(v, m + 1, u).chroma2);
      for (int64_t row : {u, l}) {
        if (row < 0)
          continue;
        for (int64_t x : {m, m + 1}) {
          At(v, x, row).chroma1 = a1;
          At(v, x, row).chroma2 = a2;
        }
      }
    }
  }
}

inline void ModelMode(SelectedMode mode, const FrameView& v) {
  if (v.width <= 0 || v.height <= 0)
    return;
  switch (mode.mode) {
    case ConversionMode::None:
      break;
    case ConversionMode::Subsample422Left:
      Model422Left(v);
      break;
    case ConversionMode::Subsample422Average:
      Model422Average(v);
      break;
    case ConversionMode::Subsample420TopLeft:
      Model420TopLeft(v, mode.pairing);
      break;
    case ConversionMode::Subsample420Average:
      Model420Average(v, mode.pairing);
      break;
  }
}

}  // namespace quillmote::model

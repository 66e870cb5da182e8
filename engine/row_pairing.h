// The one walk over row pairs that both 4:2:0 conversions share.
#pragma once

#include <cstdint>

#include "chroma.h"

namespace quillmote {

// Calls visit(upper, lower) for every pair of rows whose upper row lies inside the frame, in
// visiting order: pair by pair from the top (Progressive), or group of four by group from the
// top, (g, g + 2) before (g + 1, g + 3) (Interlaced).
//
// A partial pair, whose lower row lies at or beyond the height, is visited with the upper row
// standing in for its missing partner: lower == upper. This is edge replication, the usual
// treatment of a frame border, and it keeps every read and write inside the frame. Under it
// the upper row of a partial pair takes its own chroma1 (top-left) or the average of its own
// chroma1 pair (average), exactly as a one-row 4:2:2 conversion would, and both conversions
// make the same choice because they share this walk.
template <typename Visit>
void ForEachRowPair(const FrameView& view, RowPairing pairing, Visit&& visit) {
  // 64-bit row counters: y + 4 must not overflow for a height near the 32-bit limit.
  const int64_t height = view.height;
  auto pair = [&](int64_t upper, int64_t lower) {
    Pixel* upperRow = RowOf(view, static_cast<int32_t>(upper));
    Pixel* lowerRow = lower < height ? RowOf(view, static_cast<int32_t>(lower)) : upperRow;
    visit(upperRow, lowerRow);
  };
  if (pairing == RowPairing::Progressive) {
    for (int64_t y = 0; y < height; y += 2) {
      pair(y, y + 1);
    }
    return;
  }
  for (int64_t g = 0; g < height; g += 4) {
    pair(g, g + 2);
    if (g + 1 < height) {
      pair(g + 1, g + 3);
    }
  }
}

}  // namespace quillmote

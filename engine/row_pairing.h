// The one walk over row pairs that both 4:2:0 conversions share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chroma.h"

namespace quillmote {

// Calls run(upper, lower, step, count) for runs of row pairs that together hold every pair of
// rows whose upper row lies inside the frame, each once, from the top: `count` pairs, pair i's
// upper row at upper + i * step, its lower row `lower` pixels after that. Progressive pairs rows
// (y, y + 1), all whole pairs in one run. Interlaced pairs (g, g + 2) and (g + 1, g + 3) in each
// group of four rows, one run a group, in the order of the rows in memory: walking one field
// and then the other measured 7-9% slower on frames larger than the caches.
//
// A partial pair, whose lower row lies at or beyond the height, comes in a run of its own with
// `lower` 0: its upper row stands in for its missing partner. This is edge replication, the
// usual treatment of a frame border, and it keeps every read and write inside the frame. Under
// it the upper row of a partial pair takes its own chroma1 (top-left) or the average of its own
// chroma1 pair (average), exactly as a one-row 4:2:2 conversion would, and both conversions
// make the same choice because they share this walk.
template <typename Run>
void ForEachRowPairRun(const FrameView& view, RowPairing pairing, Run&& run) {
  // 64-bit row counts and offsets: nothing here overflows for a height or pitch near the 32-bit
  // limit. An offset becomes a ptrdiff_t only where it reaches a row of the frame, so it fits.
  const int64_t height = view.height;
  const int64_t pitch = view.pitch;
  auto row = [&](int64_t y) { return RowOf(view, static_cast<int32_t>(y)); };
  // The pair whose upper row is y, `apart` rows from its lower row: whole or partial.
  auto pair = [&](int64_t y, int64_t apart) {
    run(row(y), y + apart < height ? static_cast<ptrdiff_t>(apart * pitch) : ptrdiff_t{0},
        ptrdiff_t{0}, 1);
  };
  if (pairing == RowPairing::Progressive) {
    const int64_t whole = height / 2;
    if (whole > 0) {
      run(row(0), static_cast<ptrdiff_t>(pitch),
          whole > 1 ? static_cast<ptrdiff_t>(2 * pitch) : ptrdiff_t{0},
          static_cast<int32_t>(whole));
    }
    if (height % 2 != 0)
      pair(height - 1, 1);
    return;
  }
  int64_t g = 0;
  for (; g + 3 < height; g += 4)
    run(row(g), static_cast<ptrdiff_t>(2 * pitch), static_cast<ptrdiff_t>(pitch), 2);
  if (g < height)
    pair(g, 2);
  if (g + 1 < height)
    pair(g + 1, 2);
}

}  // namespace quillmote

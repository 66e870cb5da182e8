// The one walk over row pairs that both 4:2:0 conversions share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chroma.h"

namespace quillmote {

// Calls run(upper, lower, step, count) for runs of row pairs that together hold every pair of
// rows whose upper row lies inside the frame, each once: `count` pairs, pair i's upper row at
// upper + i * step, its lower row `lower` pixels after that. Progressive pairs rows (y, y + 1)
// from the top, in one run; Interlaced pairs (g, g + 2) and (g + 1, g + 3) in each group of
// four from the top, in two runs, one for each field. The pairs share no row, so the order of
// the runs changes no result.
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
  const int64_t apart = pairing == RowPairing::Progressive ? 1 : 2;  // lower row below upper
  const int64_t stepRows = 2 * apart;
  const int64_t lower = apart * int64_t{view.pitch};
  const int64_t step = stepRows * int64_t{view.pitch};
  for (int64_t first = 0; first < apart && first < height; ++first) {
    // Upper rows first, first + stepRows, ... below the height; whole where the lower row is.
    const int64_t uppers = (height - 1 - first) / stepRows + 1;
    const int64_t whole =
        height - apart - first > 0 ? (height - apart - first - 1) / stepRows + 1 : 0;
    if (whole > 0) {
      run(RowOf(view, static_cast<int32_t>(first)), static_cast<ptrdiff_t>(lower),
          whole > 1 ? static_cast<ptrdiff_t>(step) : ptrdiff_t{0}, static_cast<int32_t>(whole));
    }
    if (whole < uppers)
      run(RowOf(view, static_cast<int32_t>(first + whole * stepRows)), ptrdiff_t{0}, ptrdiff_t{0},
          1);
  }
}

}  // namespace quillmote

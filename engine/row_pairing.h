// The one walk over row pairs that both 4:2:0 conversions share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chroma.h"

namespace quillmote {

// Calls run(upper, lower, step, twin, count) for runs of row pairs that together hold every pair
// of rows whose upper row lies inside the frame, each once, from the top: `count` pairs laid out
// as PairUpperRow (row_kernels.h) reads them, each lower row `lower` pixels after its upper row.
// Progressive pairs rows (y, y + 1); interlaced pairs (g, g + 2) and (g + 1, g + 3) in each
// group of four rows. Either way all the whole pairs come in one run, in the order of the rows
// in memory: walking one field and then the other was slower on frames larger than the caches,
// and a call for each group of four rows slowed narrow frames most (docs/speed.md has the
// figures).
//
// The partial pairs, whose lower rows lie at or beyond the height, come in a run of their own
// with `lower` 0: each upper row stands in for its missing partner. This is edge replication, the
// usual treatment of a frame border, and it keeps every read and write inside the frame. Under
// it the upper row of a partial pair takes its own chroma1 (top-left) or the average of its own
// chroma1 pair (average), exactly as a one-row 4:2:2 conversion would, and both conversions
// make the same choice because they share this walk.
template <typename Run>
void ForEachRowPairRun(const FrameView& view, RowPairing pairing, Run&& run) {
  // 64-bit row counts and offsets: nothing here overflows for a height or pitch near the 32-bit
  // limit. An offset becomes a ptrdiff_t only where it reaches a row of the frame, so it fits:
  // a step or twin the run does not use is passed as 0.
  const int64_t height = view.height;
  const int64_t pitch = view.pitch;
  auto row = [&](int64_t y) { return RowOf(view, static_cast<int32_t>(y)); };
  auto offset = [&](int64_t rows, bool used) {
    return used ? static_cast<ptrdiff_t>(rows * pitch) : ptrdiff_t{0};
  };
  const bool progressive = pairing == RowPairing::Progressive;
  // Whole pairs: a progressive frame's every two rows; an interlaced frame's groups of four
  // rows, and in the group that the height cuts, the pair (g, g + 2) when row g + 2 is there.
  const int64_t apart = progressive ? 1 : 2;
  const int64_t whole = progressive ? height / 2 : height / 4 * 2 + (height % 4 == 3 ? 1 : 0);
  if (whole > 0) {
    run(row(0), offset(apart, true), offset(4, whole > 2), offset(progressive ? 2 : 1, whole > 1),
        static_cast<int32_t>(whole));
  }
  // The partial pairs, one run: the last row of an odd progressive height; in an interlaced
  // frame, the upper rows of the group g that the height cuts whose partners two rows on lie past
  // the height: of a cut group of one row, row g; of two, rows g and g + 1; of three, row g + 1.
  if (progressive) {
    if (height % 2 != 0)
      run(row(height - 1), ptrdiff_t{0}, ptrdiff_t{0}, ptrdiff_t{0}, 1);
    return;
  }
  const int64_t cut = height % 4;
  if (cut != 0) {
    const int64_t first = height - cut + (cut == 3 ? 1 : 0);
    run(row(first), ptrdiff_t{0}, ptrdiff_t{0}, offset(1, cut == 2), cut == 2 ? 2 : 1);
  }
}

}  // namespace quillmote

// Row functions: the unit of work that the frame drivers hand to an instruction set.
//
// Each conversion is a frame driver (bounds, row pairing) over one row function: the 4:2:2 ones
// take all the frame's rows in one call, the 4:2:0 ones a run of row pairs. The plain row functions
// are the reference: every faster set must give the same bytes, and hands rows too short for a
// whole vector to the plain function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chroma.h"

namespace quillmote {

struct RowKernels {
  // The first `pairs` horizontal pairs of each of `rows` rows from column 0, the first row at
  // `first` and each next one `pitch` pixels on: a whole frame in one call, so that no row pays
  // for a call of its own.
  void (*rows422Left)(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs);
  void (*rows422Average)(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs);
  // The first `blocks` two-column blocks of each of `count` row pairs, from column 0: pair i's
  // upper row at PairUpperRow(upper, step, twin, i), its lower row `lower` pixels after that.
  // `lower` 0: each upper row's partner lies outside the frame, and the row stands in for it
  // itself.
  void (*pairs420TopLeft)(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin,
                          int32_t count, int32_t blocks);
  void (*pairs420Average)(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin,
                          int32_t count, int32_t blocks);
  const char* name;
  // The same functions asking for the data ahead of each group, for frames too large for the
  // caches; null where a set has none.
  void (*rows422LeftAhead)(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs) = nullptr;
  void (*rows422AverageAhead)(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs) = nullptr;
  void (*pairs420TopLeftAhead)(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin,
                               int32_t count, int32_t blocks) = nullptr;
  void (*pairs420AverageAhead)(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin,
                               int32_t count, int32_t blocks) = nullptr;
};

// The upper row of pair i of a run of row pairs. The pairs come two by two, the way both
// pairings lay them over a group of four rows: pair 2j's upper row lies j * step pixels after
// the run's first, pair 2j + 1's `twin` pixels after pair 2j's. Progressive rows (y, y + 1) are
// step 4 rows and twin 2 rows, interlaced (g, g + 2) and (g + 1, g + 3) step 4 and twin 1: so
// one call takes a whole frame of either in the order of its rows in memory.
inline Pixel* PairUpperRow(Pixel* upper, ptrdiff_t step, ptrdiff_t twin, int32_t i) {
  return upper + ptrdiff_t{i / 2} * step + (i % 2 != 0 ? twin : 0);
}

// convert(upper row) for each of the `count` pairs of such a run.
template <typename Convert>
void ForEachPairOfRun(Pixel* upper, ptrdiff_t step, ptrdiff_t twin, int32_t count,
                      Convert&& convert) {
  for (int32_t i = 0; i < count; ++i)
    convert(PairUpperRow(upper, step, twin, i));
}

// `kernels` with its functions that ask ahead in place of the others, where it has them.
RowKernels AheadOf(const RowKernels& kernels);

// Frames of more bytes than these run the functions that ask ahead: past about 10 MiB
// (1920x1080 is 11.9 MiB) the requests keep the heavy conversions from waiting on memory, below
// it they only cost. The 4:2:2 conversions (one row at a time) and the 4:2:0 ones (two) were
// measured apart and have a threshold each; both are 10 MiB. docs/speed.md has the figures.
constexpr int64_t kAheadRowFrameBytes = int64_t{10} << 20;
constexpr int64_t kAheadRowPairFrameBytes = int64_t{10} << 20;

// The plain functions, named as every set's are: Row (one row), Rows (RowKernels' rows), Pair
// (one row pair) and Pairs (RowKernels' runs of pairs).
namespace plain {
void Row422Left(Pixel* row, int32_t pairs);
void Row422Average(Pixel* row, int32_t pairs);
void Rows422Left(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs);
void Rows422Average(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs);
void Pair420TopLeft(Pixel* upper, Pixel* lower, int32_t blocks);
void Pair420Average(Pixel* upper, Pixel* lower, int32_t blocks);
void Pairs420TopLeft(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin, int32_t count,
                     int32_t blocks);
void Pairs420Average(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin, int32_t count,
                     int32_t blocks);
// The block one column wide at the last column of an odd width.
void Column420TopLeft(Pixel* upper, Pixel* lower);
}  // namespace plain

const RowKernels& PlainRowKernels();

// The fastest kernel set this build and processor run (kernel_sets.h has the list).
const RowKernels& SelectRowKernels();

// The frame drivers with an explicit kernel set; the overloads without one (chroma.h) use
// SelectRowKernels(). With PlainRowKernels() these are the reference conversions.
void Subsample422Left(const FrameView& view, const RowKernels& kernels);
void Subsample422Average(const FrameView& view, const RowKernels& kernels);
void Subsample420TopLeft(const FrameView& view, RowPairing pairing, const RowKernels& kernels);
void Subsample420Average(const FrameView& view, RowPairing pairing, const RowKernels& kernels);

}  // namespace quillmote

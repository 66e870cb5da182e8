// The frame drivers: column bounds and row pairing, shared by every kernel set.
#include "row_kernels.h"
#include "row_pairing.h"

namespace quillmote {
namespace {

bool HasPixels(const FrameView& view) {
  return view.width > 0 && view.height > 0;
}

// Pairs (m, m + 1) with m + 1 < width.
int32_t WholePairs(int32_t width) {
  return width / 2;
}

// Pairs with m < width - 2: the pair holding the last column is never averaged.
int32_t AveragedPairs(int32_t width) {
  return (width - 1) / 2;
}

// The kernels for a frame: `kernels` themselves, or, when the frame has more bytes than
// `aheadBytes`, those that ask for data ahead, made in `ahead`. A small frame copies nothing:
// its call is mostly this fixed cost.
const RowKernels& ForFrame(const FrameView& view, const RowKernels& kernels, int64_t aheadBytes,
                           RowKernels* ahead) {
  const int64_t bytes = int64_t{view.width} * view.height * int64_t{sizeof(Pixel)};
  if (bytes <= aheadBytes)
    return kernels;
  *ahead = AheadOf(kernels);
  return *ahead;
}

}  // namespace

void Subsample422Left(const FrameView& view, const RowKernels& chosen) {
  if (!HasPixels(view)) {
    return;
  }
  RowKernels ahead;
  const RowKernels& kernels = ForFrame(view, chosen, kAheadRowFrameBytes, &ahead);
  const int32_t pairs = WholePairs(view.width);
  // Rows of an even width with no padding follow one another in memory pair by pair, and this
  // conversion has no bound at a row's end: the frame is one row of pairs, one call.
  const int64_t framePairs = int64_t{pairs} * view.height;
  if (view.pitch == view.width && view.width % 2 == 0 && framePairs <= INT32_MAX) {
    kernels.rows422Left(view.samples, 0, 1, static_cast<int32_t>(framePairs));
    return;
  }
  kernels.rows422Left(view.samples, view.pitch, view.height, pairs);
}

void Subsample422Average(const FrameView& view, const RowKernels& chosen) {
  if (!HasPixels(view)) {
    return;
  }
  RowKernels ahead;
  const RowKernels& kernels = ForFrame(view, chosen, kAheadRowFrameBytes, &ahead);
  kernels.rows422Average(view.samples, view.pitch, view.height, AveragedPairs(view.width));
}

void Subsample420TopLeft(const FrameView& view, RowPairing pairing, const RowKernels& chosen) {
  if (!HasPixels(view)) {
    return;
  }
  RowKernels ahead;
  const RowKernels& kernels = ForFrame(view, chosen, kAheadRowPairFrameBytes, &ahead);
  const int32_t blocks = WholePairs(view.width);
  const int32_t lastColumn = view.width - 1;
  const bool oddWidth = (view.width & 1) != 0;
  ForEachRowPairRun(
      view, pairing,
      [&](Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin, int32_t count) {
        kernels.pairs420TopLeft(upper, lower, step, twin, count, blocks);
        if (oddWidth) {
          ForEachPairOfRun(upper, step, twin, count, [&](Pixel* row) {
            plain::Column420TopLeft(row + lastColumn, row + lastColumn + lower);
          });
        }
      });
}

void Subsample420Average(const FrameView& view, RowPairing pairing, const RowKernels& chosen) {
  if (!HasPixels(view)) {
    return;
  }
  RowKernels ahead;
  const RowKernels& kernels = ForFrame(view, chosen, kAheadRowPairFrameBytes, &ahead);
  const int32_t blocks = AveragedPairs(view.width);
  ForEachRowPairRun(
      view, pairing,
      [&](Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin, int32_t count) {
        kernels.pairs420Average(upper, lower, step, twin, count, blocks);
      });
}

void Subsample422Left(const FrameView& view) {
  Subsample422Left(view, SelectRowKernels());
}

void Subsample422Average(const FrameView& view) {
  Subsample422Average(view, SelectRowKernels());
}

void Subsample420TopLeft(const FrameView& view, RowPairing pairing) {
  Subsample420TopLeft(view, pairing, SelectRowKernels());
}

void Subsample420Average(const FrameView& view, RowPairing pairing) {
  Subsample420Average(view, pairing, SelectRowKernels());
}

}  // namespace quillmote

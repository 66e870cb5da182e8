// The plain row functions: the reference for every instruction set, and the tails of their rows.
#include "row_kernels.h"

namespace quillmote {
namespace plain {

// Writes only the odd pixels' chroma: `pairs` 2 changes pixels 1 and 3, and 0 changes nothing.
void Row422Left(Pixel* row, int32_t pairs) {
  for (int32_t i = 0; i < pairs; ++i) {
    const Pixel& left = row[2 * i];
    Pixel& right = row[2 * i + 1];
    right.chroma1 = left.chroma1;
    right.chroma2 = left.chroma2;
  }
}

void Row422Average(Pixel* row, int32_t pairs) {
  for (int32_t i = 0; i < pairs; ++i) {
    Pixel& left = row[2 * i];
    Pixel& right = row[2 * i + 1];
    // Both means are taken before the writes, as `left` and `right` refer into the row itself. An
    // odd negative sum rounds toward zero, -3 and 0 giving -1, and the vector sets must match
    // that.
    const int16_t a1 = HalfSum(left.chroma1, right.chroma1);
    const int16_t a2 = HalfSum(left.chroma2, right.chroma2);
    left.chroma1 = a1;
    left.chroma2 = a2;
    right.chroma1 = a1;
    right.chroma2 = a2;
  }
}

namespace {
// convert(row) for each of `count` rows, the first at `first` and each next `step` pixels on.
template <typename Convert>
void EachRow(Pixel* first, ptrdiff_t step, int32_t count, Convert&& convert) {
  // The offset is formed in ptrdiff_t: where that has 64 bits, row 40000 at step 60000 lies
  // 2,400,000,000 pixels on, past int32_t's range.
  for (int32_t i = 0; i < count; ++i)
    convert(first + ptrdiff_t{i} * step);
}
}  // namespace

void Rows422Left(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs) {
  EachRow(first, pitch, rows, [&](Pixel* row) { Row422Left(row, pairs); });
}

void Rows422Average(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs) {
  EachRow(first, pitch, rows, [&](Pixel* row) { Row422Average(row, pairs); });
}

namespace {
// Gives all four pixels of the block at column m one chroma and leaves luma alone. The values come
// by copy, so `upper` and `lower` may be the same row.
void SetBlock(Pixel* upper, Pixel* lower, int32_t m, int16_t c1, int16_t c2) {
  upper[m].chroma1 = c1;
  upper[m].chroma2 = c2;
  upper[m + 1].chroma1 = c1;
  upper[m + 1].chroma2 = c2;
  lower[m].chroma1 = c1;
  lower[m].chroma2 = c2;
  lower[m + 1].chroma1 = c1;
  lower[m + 1].chroma2 = c2;
}
}  // namespace

void Pair420TopLeft(Pixel* upper, Pixel* lower, int32_t blocks) {
  for (int32_t i = 0; i < blocks; ++i) {
    const int32_t m = 2 * i;
    // Both samples are read before SetBlock overwrites them. With `lower` equal to `upper` this
    // gives what Row422Left does.
    const int16_t s1 = lower[m].chroma1;  // lower-left pixel's chroma1
    const int16_t s2 = upper[m].chroma2;  // upper-left pixel's chroma2
    SetBlock(upper, lower, m, s1, s2);
  }
}

void Pair420Average(Pixel* upper, Pixel* lower, int32_t blocks) {
  for (int32_t i = 0; i < blocks; ++i) {
    const int32_t m = 2 * i;
    // With lower chroma1 10 and 13, and upper chroma2 -4 and -7, all four pixels get 11 and -5.
    const int16_t a1 = HalfSum(lower[m].chroma1, lower[m + 1].chroma1);  // along the lower row
    const int16_t a2 = HalfSum(upper[m].chroma2, upper[m + 1].chroma2);  // along the upper row
    SetBlock(upper, lower, m, a1, a2);
  }
}

void Pairs420TopLeft(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin, int32_t count,
                     int32_t blocks) {
  // Progressive rows of pitch p pass lower p, twin 2p and step 4p, so three pairs start at rows 0,
  // 2 and 4.
  ForEachPairOfRun(upper, step, twin, count,
                   [&](Pixel* row) { Pair420TopLeft(row, row + lower, blocks); });
}

void Pairs420Average(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin, int32_t count,
                     int32_t blocks) {
  ForEachPairOfRun(upper, step, twin, count,
                   [&](Pixel* row) { Pair420Average(row, row + lower, blocks); });
}

// Each row lacks just one sample: the upper keeps its own chroma2, the lower its own chroma1.
void Column420TopLeft(Pixel* upper, Pixel* lower) {
  const int16_t s1 = lower->chroma1;
  const int16_t s2 = upper->chroma2;
  upper->chroma1 = s1;
  lower->chroma2 = s2;
}

}  // namespace plain

const RowKernels& PlainRowKernels() {
  // Initialised by position, so the order must follow RowKernels. The ahead pointers stay null,
  // which makes AheadOf keep these functions.
  static constexpr RowKernels kKernels = {plain::Rows422Left, plain::Rows422Average,
                                          plain::Pairs420TopLeft, plain::Pairs420Average, "plain"};
  return kKernels;
}

}  // namespace quillmote

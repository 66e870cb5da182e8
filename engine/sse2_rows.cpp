// SSE2 row functions. A group of four pixel pairs (8 pixels, 48 bytes) is exactly three
// vectors of eight samples, and since 48 is a multiple of a pair's 12 bytes, every pair lies
// inside its group: a group needs nothing from its neighbours. Groups are loaded and stored
// whole, so a vector never reaches past the last pixel a row function was given; the pairs that
// do not fill a group go to the plain row function.
//
// Within a group, sample p (0..23) is luma for p % 3 == 0, chroma1 for p % 3 == 1 and chroma2
// for p % 3 == 2; p % 6 >= 3 is the right pixel of its pair. The right pixel's chroma sits three
// samples after the left pixel's, so a shift by three samples lines the two up.
#include "row_kernels.h"

#if defined(QUILLMOTE_HAVE_SSE2)

#include <emmintrin.h>

namespace quillmote {
namespace sse2 {
namespace {

enum MaskKind { kChroma1, kChroma, kRightChroma };

constexpr short MaskBit(int p, MaskKind kind) {
  return (kind == kChroma1  ? p % 3 == 1
          : kind == kChroma ? p % 3 != 0
                            : p % 6 >= 4)
             ? static_cast<short>(-1)
             : static_cast<short>(0);
}

// The mask of vector k (samples 8k .. 8k + 7 of the group).
template <int K, MaskKind kKind>
inline __m128i Mask() {
  return _mm_setr_epi16(MaskBit(8 * K + 0, kKind), MaskBit(8 * K + 1, kKind),
                        MaskBit(8 * K + 2, kKind), MaskBit(8 * K + 3, kKind),
                        MaskBit(8 * K + 4, kKind), MaskBit(8 * K + 5, kKind),
                        MaskBit(8 * K + 6, kKind), MaskBit(8 * K + 7, kKind));
}

inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// Sample i of the result is sample i - 3 of the concatenation previous:current.
inline __m128i FromThreeBefore(__m128i previous, __m128i current) {
  return _mm_or_si128(_mm_slli_si128(current, 6), _mm_srli_si128(previous, 10));
}

// Sample i of the result is sample i + 3 of the concatenation current:next.
inline __m128i FromThreeAfter(__m128i current, __m128i next) {
  return _mm_or_si128(_mm_srli_si128(current, 6), _mm_slli_si128(next, 10));
}

// HalfSum on eight lanes without leaving 16 bits: the floor of the mean is
// (a >> 1) + (b >> 1) + (a & b & 1); truncation toward zero adds 1 where that floor is negative
// and the sum is odd.
inline __m128i HalfSum8(__m128i a, __m128i b) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i floorMean = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)),
                                          _mm_and_si128(_mm_and_si128(a, b), one));
  const __m128i oddSum = _mm_xor_si128(a, b);
  const __m128i negative = _mm_srai_epi16(floorMean, 15);
  return _mm_add_epi16(floorMean, _mm_and_si128(_mm_and_si128(oddSum, negative), one));
}

// One group of four blocks. kOneRow: the 4:2:2 conversions, which are the 4:2:0 ones with the
// row as its own partner, loading and storing the row once.
template <bool kAverage, bool kOneRow>
inline void Group(Pixel* upper, Pixel* lower) {
  __m128i* const up = reinterpret_cast<__m128i*>(upper);
  __m128i* const low = reinterpret_cast<__m128i*>(lower);
  const __m128i u0 = _mm_loadu_si128(up + 0);
  const __m128i u1 = _mm_loadu_si128(up + 1);
  const __m128i u2 = _mm_loadu_si128(up + 2);
  __m128i l0 = u0, l1 = u1, l2 = u2;
  __m128i x0 = u0, x1 = u1, x2 = u2;
  if (!kOneRow) {
    l0 = _mm_loadu_si128(low + 0);
    l1 = _mm_loadu_si128(low + 1);
    l2 = _mm_loadu_si128(low + 2);
    // chroma1 from the lower row, chroma2 (and luma, unused) from the upper row.
    x0 = Select(Mask<0, kChroma1>(), l0, u0);
    x1 = Select(Mask<1, kChroma1>(), l1, u1);
    x2 = Select(Mask<2, kChroma1>(), l2, u2);
  }
  // The left pixel's chroma moved onto the right pixel's lanes.
  const __m128i s0 = _mm_slli_si128(x0, 6);
  const __m128i s1 = FromThreeBefore(x0, x1);
  const __m128i s2 = FromThreeBefore(x1, x2);
  __m128i c0, c1, c2;  // the block's chroma, valid in every chroma lane
  if (kAverage) {
    const __m128i a0 = HalfSum8(x0, s0);  // valid in the right pixels' chroma lanes
    const __m128i a1 = HalfSum8(x1, s1);
    const __m128i a2 = HalfSum8(x2, s2);
    c0 = Select(Mask<0, kRightChroma>(), a0, FromThreeAfter(a0, a1));
    c1 = Select(Mask<1, kRightChroma>(), a1, FromThreeAfter(a1, a2));
    c2 = Select(Mask<2, kRightChroma>(), a2, _mm_srli_si128(a2, 6));
  } else {
    c0 = Select(Mask<0, kRightChroma>(), s0, x0);
    c1 = Select(Mask<1, kRightChroma>(), s1, x1);
    c2 = Select(Mask<2, kRightChroma>(), s2, x2);
  }
  if (kOneRow && !kAverage) {
    // Outside the right pixels' chroma lanes c is the row itself.
    _mm_storeu_si128(up + 0, c0);
    _mm_storeu_si128(up + 1, c1);
    _mm_storeu_si128(up + 2, c2);
    return;
  }
  _mm_storeu_si128(up + 0, Select(Mask<0, kChroma>(), c0, u0));
  _mm_storeu_si128(up + 1, Select(Mask<1, kChroma>(), c1, u1));
  _mm_storeu_si128(up + 2, Select(Mask<2, kChroma>(), c2, u2));
  if (!kOneRow) {
    _mm_storeu_si128(low + 0, Select(Mask<0, kChroma>(), c0, l0));
    _mm_storeu_si128(low + 1, Select(Mask<1, kChroma>(), c1, l1));
    _mm_storeu_si128(low + 2, Select(Mask<2, kChroma>(), c2, l2));
  }
}

constexpr int32_t kBlocksPerGroup = 4;
constexpr ptrdiff_t kPixelsPerGroup = 2 * kBlocksPerGroup;

// Whole groups with SSE2, returns how many blocks they covered.
template <bool kAverage, bool kOneRow>
int32_t Groups(Pixel* upper, Pixel* lower, int32_t blocks) {
  const int32_t groups = blocks / kBlocksPerGroup;
  for (int32_t g = 0; g < groups; ++g) {
    const ptrdiff_t offset = g * kPixelsPerGroup;
    Group<kAverage, kOneRow>(upper + offset, lower + offset);
  }
  return groups * kBlocksPerGroup;
}

void Row422Left(Pixel* row, int32_t pairs) {
  const int32_t done = Groups<false, true>(row, row, pairs);
  plain::Row422Left(row + 2 * static_cast<ptrdiff_t>(done), pairs - done);
}

void Row422Average(Pixel* row, int32_t pairs) {
  const int32_t done = Groups<true, true>(row, row, pairs);
  plain::Row422Average(row + 2 * static_cast<ptrdiff_t>(done), pairs - done);
}

void Rows420TopLeft(Pixel* upper, Pixel* lower, int32_t blocks) {
  const int32_t done = Groups<false, false>(upper, lower, blocks);
  const ptrdiff_t rest = 2 * static_cast<ptrdiff_t>(done);
  plain::Rows420TopLeft(upper + rest, lower + rest, blocks - done);
}

void Rows420Average(Pixel* upper, Pixel* lower, int32_t blocks) {
  const int32_t done = Groups<true, false>(upper, lower, blocks);
  const ptrdiff_t rest = 2 * static_cast<ptrdiff_t>(done);
  plain::Rows420Average(upper + rest, lower + rest, blocks - done);
}

}  // namespace
}  // namespace sse2

RowKernels Sse2RowKernels() {
  return {sse2::Row422Left, sse2::Row422Average, sse2::Rows420TopLeft, sse2::Rows420Average,
          "sse2"};
}

}  // namespace quillmote

#endif  // QUILLMOTE_HAVE_SSE2

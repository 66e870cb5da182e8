// SSE4.1 row functions: the same work as the SSE2 set (layout in sse_group.h), with each lane
// pick one immediate blend instead of three mask operations. Used only where cpuid reports
// SSE4.1; every function here carries the target attribute, so no SSE4.1 instruction can leak
// into code that runs elsewhere.
#include "row_kernels.h"

#if defined(QUILLMOTE_HAVE_SSE41)

#include <smmintrin.h>

#include "sse_group.h"

#define QUILLMOTE_SSE41 __attribute__((target("sse4.1")))

namespace quillmote {
namespace sse41 {
namespace {

using namespace simd;

// Lanes of b where vector K has kLanes, lanes of a elsewhere.
template <int K, Lanes kLanes>
QUILLMOTE_SSE41 inline __m128i Blend(__m128i a, __m128i b) {
  return _mm_blend_epi16(a, b, LaneBits(K, kLanes));
}

// The right-pixel lanes of the three vectors packed into one (vector 0 supplies lanes 4-5,
// vector 1 lanes 2-3, vector 2 the rest).
QUILLMOTE_SSE41 inline __m128i Pack(__m128i v0, __m128i v1, __m128i v2) {
  return _mm_blend_epi16(_mm_blend_epi16(v0, v1, LaneBits(1, kRightChroma)), v2,
                         LaneBits(2, kRightChroma));
}

// Vector K of a converted block row: the packed averages in the right pixels' chroma lanes, the
// rotated ones in the left pixels' chroma lanes, the row's own luma.
template <int K>
QUILLMOTE_SSE41 inline __m128i Spread(__m128i averages, __m128i rotated, __m128i own) {
  return Blend<K, kLuma>(Blend<K, kRightChroma>(rotated, averages), own);
}

QUILLMOTE_SSE41 inline void GroupLeft(Pixel* row) {
  Group3 v, moved;
  Load(row, &v, &moved);
  Store(row, Blend<0, kRightChroma>(v.v0, moved.v0), Blend<1, kRightChroma>(v.v1, moved.v1),
        Blend<2, kRightChroma>(v.v2, moved.v2));
}

QUILLMOTE_SSE41 inline void GroupAverage(Pixel* row) {
  Group3 v, moved;
  Load(row, &v, &moved);
  const __m128i a = HalfSum8(Pack(v.v0, v.v1, v.v2), Pack(moved.v0, moved.v1, moved.v2));
  const __m128i r = RotateDownThree(a);
  Store(row, Spread<0>(a, r, v.v0), Spread<1>(a, r, v.v1), Spread<2>(a, r, v.v2));
}

template <int K>
QUILLMOTE_SSE41 inline void TopLeftVector(__m128i u, __m128i l, __m128i movedU, __m128i movedL,
                                          __m128i* outU, __m128i* outL) {
  // The right pixels: chroma1 of the lower-left pixel, chroma2 of the upper-left pixel.
  const __m128i right = Blend<K, kRightChroma1>(movedU, movedL);
  *outU = Blend<K, kRightChroma>(Blend<K, kLeftChroma1>(u, l), right);
  *outL = Blend<K, kRightChroma>(Blend<K, kLeftChroma2>(l, u), right);
}

QUILLMOTE_SSE41 inline void GroupTopLeft(Pixel* upper, Pixel* lower) {
  Group3 u, l, mu, ml;
  Load(upper, &u, &mu);
  Load(lower, &l, &ml);
  __m128i u0, u1, u2, l0, l1, l2;
  TopLeftVector<0>(u.v0, l.v0, mu.v0, ml.v0, &u0, &l0);
  TopLeftVector<1>(u.v1, l.v1, mu.v1, ml.v1, &u1, &l1);
  TopLeftVector<2>(u.v2, l.v2, mu.v2, ml.v2, &u2, &l2);
  Store(upper, u0, u1, u2);
  Store(lower, l0, l1, l2);
}

QUILLMOTE_SSE41 inline void GroupAverage420(Pixel* upper, Pixel* lower) {
  Group3 u, l, mu, ml;
  Load(upper, &u, &mu);
  Load(lower, &l, &ml);
  // Packed chroma1 (even lanes) from the lower row, chroma2 (odd lanes) from the upper row.
  constexpr int kEvenLanes = 0x55;
  const __m128i right = _mm_blend_epi16(Pack(u.v0, u.v1, u.v2), Pack(l.v0, l.v1, l.v2), kEvenLanes);
  const __m128i left =
      _mm_blend_epi16(Pack(mu.v0, mu.v1, mu.v2), Pack(ml.v0, ml.v1, ml.v2), kEvenLanes);
  const __m128i a = HalfSum8(right, left);
  const __m128i r = RotateDownThree(a);
  const __m128i c0 = Blend<0, kRightChroma>(r, a);
  const __m128i c1 = Blend<1, kRightChroma>(r, a);
  const __m128i c2 = Blend<2, kRightChroma>(r, a);
  Store(upper, Blend<0, kLuma>(c0, u.v0), Blend<1, kLuma>(c1, u.v1), Blend<2, kLuma>(c2, u.v2));
  Store(lower, Blend<0, kLuma>(c0, l.v0), Blend<1, kLuma>(c1, l.v1), Blend<2, kLuma>(c2, l.v2));
}

QUILLMOTE_DEFINE_GROUP_ROWS(QUILLMOTE_SSE41)

}  // namespace
}  // namespace sse41

RowKernels Sse41RowKernels() {
  return {sse41::Row422Left, sse41::Row422Average, sse41::Rows420TopLeft, sse41::Rows420Average,
          "sse4.1"};
}

}  // namespace quillmote

#endif  // QUILLMOTE_HAVE_SSE41

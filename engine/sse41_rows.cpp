// SSE4.1 row functions: the same work as the SSE2 set (layout in sse_group.h), with each lane
// pick one immediate blend instead of three mask operations. Used only where cpuid reports
// SSE4.1; every function here carries the target attribute, so no SSE4.1 instruction can leak
// into code that runs elsewhere.
#include "row_kernels.h"

#if defined(QUILLMOTE_HAVE_SSE41)

#include <smmintrin.h>
#include <tmmintrin.h>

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
// vector 1 lanes 2-3, vector 2 the rest), with two blends.
QUILLMOTE_SSE41 inline __m128i Pack(__m128i v0, __m128i v1, __m128i v2) {
  return _mm_blend_epi16(_mm_blend_epi16(v0, v1, LaneBits(1, kRightChroma)), v2,
                         LaneBits(2, kRightChroma));
}

// Packing with blends or with masks (PackRight): blends and byte shuffles share one execution
// port on many processors while the mask operations have three, so each group mixes the two.

// Byte k of the shuffle that spreads the packed averages over vector K: a right pixel's lane
// takes its own packed lane, a left pixel's lane the packed lane of its partner three samples
// on, a luma lane zero.
constexpr char SpreadByte(int k, int byte) {
  const int lane = byte / 2;
  const int p = 8 * k + lane;
  if (p % 3 == 0)
    return static_cast<char>(0x80);
  const int source = p % 6 >= 4 ? lane : (lane + 3) % 8;
  return static_cast<char>(2 * source + byte % 2);
}

template <int K>
QUILLMOTE_SSE41 inline __m128i SpreadIndex() {
  return _mm_setr_epi8(SpreadByte(K, 0), SpreadByte(K, 1), SpreadByte(K, 2), SpreadByte(K, 3),
                       SpreadByte(K, 4), SpreadByte(K, 5), SpreadByte(K, 6), SpreadByte(K, 7),
                       SpreadByte(K, 8), SpreadByte(K, 9), SpreadByte(K, 10), SpreadByte(K, 11),
                       SpreadByte(K, 12), SpreadByte(K, 13), SpreadByte(K, 14), SpreadByte(K, 15));
}

// Vector K's chroma from the packed averages, luma lanes zero.
template <int K>
QUILLMOTE_SSE41 inline __m128i Spread(__m128i averages) {
  return _mm_shuffle_epi8(averages, SpreadIndex<K>());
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
  const __m128i a =
      HalfSum8(Pack(v.v0, v.v1, v.v2), PackRight<kRightChroma1, kRightChroma2>(moved, moved));
  Store(row, _mm_or_si128(Spread<0>(a), Keep<0, kLuma>(v.v0)),
        _mm_or_si128(Spread<1>(a), Keep<1, kLuma>(v.v1)),
        _mm_or_si128(Spread<2>(a), Keep<2, kLuma>(v.v2)));
}

// 4:2:0 top-left, one vector of a row pair: the right pixels take chroma1 of the lower-left
// pixel and chroma2 of the upper-left pixel (lanes of `right`); the upper row's left pixel takes
// the lower row's chroma1, the lower row's left pixel the upper row's chroma2.
template <int K>
QUILLMOTE_SSE41 inline void StoreTopLeft(Pixel* upper, Pixel* lower, __m128i u, __m128i l,
                                         __m128i right) {
  auto* up = reinterpret_cast<__m128i*>(reinterpret_cast<int16_t*>(upper) + 8 * K);
  auto* low = reinterpret_cast<__m128i*>(reinterpret_cast<int16_t*>(lower) + 8 * K);
  _mm_storeu_si128(up, Blend<K, kRightChroma>(Blend<K, kLeftChroma1>(u, l), right));
  _mm_storeu_si128(low, _mm_or_si128(_mm_or_si128(Keep<K, kLowerKept>(l), Keep<K, kLeftChroma2>(u)),
                                     Keep<K, kRightChroma>(right)));
}

inline __m128i LoadSamples(const Pixel* row, int offset) {
  return _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(reinterpret_cast<const int16_t*>(row) + offset));
}

// The loads that overlap an earlier vector of the group (those three samples back) come before
// any store, so none waits on a store it only partly overlaps; the order also keeps the live
// values within the eight vector registers of the 32-bit target.
QUILLMOTE_SSE41 inline void GroupTopLeft(Pixel* upper, Pixel* lower) {
  const __m128i u0 = LoadSamples(upper, 0), l0 = LoadSamples(lower, 0);
  const __m128i right0 = Blend<0, kRightChroma1>(_mm_slli_si128(u0, 6), _mm_slli_si128(l0, 6));
  const __m128i right1 = Blend<1, kRightChroma1>(LoadSamples(upper, 5), LoadSamples(lower, 5));
  const __m128i right2 = Blend<2, kRightChroma1>(LoadSamples(upper, 13), LoadSamples(lower, 13));
  const __m128i u1 = LoadSamples(upper, 8), l1 = LoadSamples(lower, 8);
  StoreTopLeft<0>(upper, lower, u0, l0, right0);
  StoreTopLeft<1>(upper, lower, u1, l1, right1);
  StoreTopLeft<2>(upper, lower, LoadSamples(upper, 16), LoadSamples(lower, 16), right2);
}

QUILLMOTE_SSE41 inline void GroupAverage420(Pixel* upper, Pixel* lower) {
  Group3 u, l, mu, ml;
  Load(upper, &u, &mu);
  Load(lower, &l, &ml);
  // Packed chroma1 (even lanes) from the lower row, chroma2 (odd lanes) from the upper row.
  constexpr int kEvenLanes = 0x55;
  const __m128i right = _mm_blend_epi16(Pack(u.v0, u.v1, u.v2), Pack(l.v0, l.v1, l.v2), kEvenLanes);
  const __m128i left = PackRight<kRightChroma1, kRightChroma2>(ml, mu);
  const __m128i a = HalfSum8(right, left);
  const __m128i c0 = Spread<0>(a), c1 = Spread<1>(a), c2 = Spread<2>(a);
  Store(upper, _mm_or_si128(c0, Keep<0, kLuma>(u.v0)), _mm_or_si128(c1, Keep<1, kLuma>(u.v1)),
        _mm_or_si128(c2, Keep<2, kLuma>(u.v2)));
  Store(lower, _mm_or_si128(c0, Keep<0, kLuma>(l.v0)), _mm_or_si128(c1, Keep<1, kLuma>(l.v1)),
        _mm_or_si128(c2, Keep<2, kLuma>(l.v2)));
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

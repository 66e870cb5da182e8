// SSE2 row functions: the baseline of the 32-bit DLL. The vector layout is described in
// simd/group_layout.h, its SSE2 helpers in sse2_lanes.h. Lanes are picked with and/or masks; the
// averages are packed into one vector per group so that HalfSum runs once for eight samples.
#include "x86_kernels.h"

#if defined(QUILLMOTE_X86_KERNELS)

#include "ask_ahead.h"
#include "sse2_lanes.h"

#define QUILLMOTE_TARGET QUILLMOTE_SSE2
#include "simd/half_sum.h"
#include "simd/row_walk.h"

namespace quillmote {
namespace sse2 {
namespace {

using namespace simd;

// The block chroma of vector k: the packed averages in the right pixels' lanes, and the same
// moved down three samples (rotated, since the packing wraps) in the left pixels' lanes.
template <int K>
QUILLMOTE_SSE2 inline __m128i Spread(__m128i averages, __m128i rotated) {
  return _mm_or_si128(Keep<K, kRightChroma>(averages), Keep<K, kLeftChroma>(rotated));
}

// 4:2:2 average.
QUILLMOTE_SSE2 inline void GroupAverage(Pixel* row) {
  Group3 v, moved;
  Load(row, &v, &moved);
  const __m128i a = HalfSumLanes<Sse2Words>(PackRight<kRightChroma1, kRightChroma2>(v, v),
                                            PackRight<kRightChroma1, kRightChroma2>(moved, moved));
  const __m128i r = RotateDownThree(a);
  Store(row, _mm_or_si128(Spread<0>(a, r), Keep<0, kLuma>(v.v0)),
        _mm_or_si128(Spread<1>(a, r), Keep<1, kLuma>(v.v1)),
        _mm_or_si128(Spread<2>(a, r), Keep<2, kLuma>(v.v2)));
}

// 4:2:0 top-left on a row pair: chroma1 from the lower row, chroma2 from the upper row, both
// from the left column.
template <int K>
QUILLMOTE_SSE2 inline void TopLeftVector(__m128i u, __m128i l, __m128i movedU, __m128i movedL,
                                         __m128i* outU, __m128i* outL) {
  const __m128i right =
      _mm_or_si128(Keep<K, kRightChroma1>(movedL), Keep<K, kRightChroma2>(movedU));
  *outU = _mm_or_si128(right, _mm_or_si128(Keep<K, kUpperKept>(u), Keep<K, kLeftChroma1>(l)));
  *outL = _mm_or_si128(right, _mm_or_si128(Keep<K, kLowerKept>(l), Keep<K, kLeftChroma2>(u)));
}

QUILLMOTE_SSE2 inline void GroupTopLeft(Pixel* upper, Pixel* lower) {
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

// 4:2:0 average on a row pair: chroma1 averaged along the lower row, chroma2 along the upper.
QUILLMOTE_SSE2 inline void GroupAverage420(Pixel* upper, Pixel* lower) {
  Group3 u, l, mu, ml;
  Load(upper, &u, &mu);
  Load(lower, &l, &ml);
  const __m128i a = HalfSumLanes<Sse2Words>(PackRight<kRightChroma1, kRightChroma2>(l, u),
                                            PackRight<kRightChroma1, kRightChroma2>(ml, mu));
  const __m128i r = RotateDownThree(a);
  const __m128i c0 = Spread<0>(a, r), c1 = Spread<1>(a, r), c2 = Spread<2>(a, r);
  Store(upper, _mm_or_si128(c0, Keep<0, kLuma>(u.v0)), _mm_or_si128(c1, Keep<1, kLuma>(u.v1)),
        _mm_or_si128(c2, Keep<2, kLuma>(u.v2)));
  Store(lower, _mm_or_si128(c0, Keep<0, kLuma>(l.v0)), _mm_or_si128(c1, Keep<1, kLuma>(l.v1)),
        _mm_or_si128(c2, Keep<2, kLuma>(l.v2)));
}

// The set's traits. 4:2:2 left pixel keeps the plain rows here: it changes only the right
// pixel's two chroma samples, and without blends its 4-byte copy per pair kept pace with masked
// vectors (and it asks for nothing ahead: it is the top-left row pairs' one-row function both
// ways). No groups past the luma: a row 2 bytes off runs from column 0.
struct Set : AskingAhead {
  static constexpr const char* kName = "sse2";
  static constexpr int32_t kBlocks = kBlocksPerGroup;
  static constexpr bool kPastLuma = false;
  static constexpr uint32_t kConversions = kEveryConversion & ~kLeft422;
  template <int kFrom, bool kAhead>
  QUILLMOTE_SSE2 static void Average(Pixel* row) {
    GroupAverage(row);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_SSE2 static void TopLeft(Pixel* upper, Pixel* lower) {
    GroupTopLeft(upper, lower);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_SSE2 static void Average420(Pixel* upper, Pixel* lower) {
    GroupAverage420(upper, lower);
  }
};

}  // namespace
}  // namespace sse2

const RowKernels& Sse2RowKernels() {
  static constexpr RowKernels kKernels = simd::KernelTable<sse2::Set>();
  return kKernels;
}

}  // namespace quillmote

#endif  // QUILLMOTE_X86_KERNELS

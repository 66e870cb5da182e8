// AVX2 row functions: two groups at once (16 pixels, 96 bytes, 48 samples) as three contiguous
// 256-bit vectors. The layout is that of simd/group_layout.h stretched to 16 lanes: sample p of the
// span lies in vector p / 16, lane p % 16. The right-pixel chroma lanes of the three vectors are
// again disjoint and fill all 16 lanes, in pairs aligned to 32-bit elements, so one vector holds
// the 16 samples the span's eight blocks average, packed with 32-bit blends; the left-pixel chroma
// lanes are disjoint and fill all 16 lanes too, packed with byte blends. A right pixel's partner
// lies three lanes back in the packed left vector, across the halves at times, so the packed left
// chroma is rotated up by three lanes (a half swap and a byte alignment) to meet it, and the
// averages rotated back down for the left pixels' lanes. So the span is read with its three
// loads only, which on a row that starts on a 32-byte boundary are all aligned: no load reaches
// across a cache line for a partner. Every load and store lies inside the span. A row 2 bytes
// past a 4-byte boundary runs spans past the luma (below), aligned as well.
//
// The 32-bit target does not align its stack for 32-byte values, so no 256-bit value may be
// spilled: each function keeps few vectors live, reloads row data after a compiler barrier
// rather than keeping it, and the DLL check proves the DLL free of 256-bit stack accesses.
#include "x86_kernels.h"

#if defined(QUILLMOTE_X86_KERNELS)

#include <immintrin.h>

#define QUILLMOTE_AVX2 __attribute__((target("avx2")))
#define QUILLMOTE_TARGET QUILLMOTE_AVX2
#include "ask_ahead.h"
#include "simd/group_layout.h"
#include "simd/half_sum.h"
#include "simd/row_walk.h"

namespace quillmote {
namespace avx2 {
namespace {

using namespace simd;

constexpr int32_t kBlocksPerSpan = 2 * kBlocksPerGroup;

// The 32-bit elements of vector k whose pair of lanes starts at a sample p with (p / 2) % 3 ==
// phase: phase 0 holds a left pixel's luma and chroma1, 1 its chroma2 and the right pixel's
// luma, 2 the right pixel's chroma.
constexpr int PairsInPhase(int k, int phase) {
  int bits = 0;
  for (int d = 0; d < 8; ++d) {
    bits |= (8 * k + d) % 3 == phase ? 1 << d : 0;
  }
  return bits;
}

// The right-pixel chroma lanes of vector k, as an immediate for a 32-bit blend.
constexpr int RightPairs(int k) {
  return PairsInPhase(k, 2);
}

// Even lanes: chroma1 of the right pixels; odd lanes: chroma2.
constexpr int kEvenLanes = 0x55;

inline const __m256i* At(const Pixel* span, int sample) {
  return reinterpret_cast<const __m256i*>(reinterpret_cast<const int16_t*>(span) + sample);
}

QUILLMOTE_AVX2 inline __m256i Load(const Pixel* span, int sample) {
  return _mm256_loadu_si256(At(span, sample));
}

QUILLMOTE_AVX2 inline void Store(Pixel* span, int sample, __m256i v) {
  _mm256_storeu_si256(const_cast<__m256i*>(At(span, sample)), v);
}

// Lanes of vector k (samples 16k .. 16k + 15 of the span) of a span that starts at sample
// kFrom of its first pair: 0, or 1 for a span past the luma.
constexpr short Bit(int k, int lane, Lanes lanes, int from) {
  return MaskBit(16 * k + lane + from, lanes);
}

template <int K, Lanes kLanes, int kFrom = 0>
QUILLMOTE_AVX2 inline __m256i Mask() {
  constexpr int f = kFrom;
  return _mm256_setr_epi16(
      Bit(K, 0, kLanes, f), Bit(K, 1, kLanes, f), Bit(K, 2, kLanes, f), Bit(K, 3, kLanes, f),
      Bit(K, 4, kLanes, f), Bit(K, 5, kLanes, f), Bit(K, 6, kLanes, f), Bit(K, 7, kLanes, f),
      Bit(K, 8, kLanes, f), Bit(K, 9, kLanes, f), Bit(K, 10, kLanes, f), Bit(K, 11, kLanes, f),
      Bit(K, 12, kLanes, f), Bit(K, 13, kLanes, f), Bit(K, 14, kLanes, f), Bit(K, 15, kLanes, f));
}

// The three vectors of a span.
struct Span {
  __m256i v0, v1, v2;
};

QUILLMOTE_AVX2 inline Span LoadSpan(const Pixel* span) {
  return {Load(span, 0), Load(span, 16), Load(span, 32)};
}

// Per 32-bit element, the vector whose element there is in `phase`: the three vectors' phases
// at an element are all different, so each element comes from exactly one of them.
template <int kPhase>
QUILLMOTE_AVX2 inline __m256i InPhase(const Span& s) {
  return _mm256_blend_epi32(_mm256_blend_epi32(s.v0, s.v1, PairsInPhase(1, kPhase)), s.v2,
                            PairsInPhase(2, kPhase));
}

// The right-pixel chroma of a span (chroma1 in the even lanes, chroma2 in the odd ones).
QUILLMOTE_AVX2 inline __m256i PackedRight(const Span& s) {
  return InPhase<2>(s);
}

// Odd lanes: a packed left vector's chroma1 (the packed right vector's even lanes).
constexpr int kOddLanes = 0xAA;

// The left-pixel chroma of a span (chroma1 in the odd lanes, chroma2 in the even ones), two
// ways: with immediates only (chroma1 is the odd lane of a phase-0 element, chroma2 the even lane
// of a phase-1 element: four element blends and one lane blend), and with two byte blends on
// masks (lane i from the one vector whose lane i holds a left pixel's chroma). On the processor
// measured the first is faster for 4:2:2 left pixel, which has registers to spare, the second
// for the averages, which already run several byte blends.
QUILLMOTE_AVX2 inline __m256i PackedLeftByImmediates(const Span& s) {
  return _mm256_blend_epi16(InPhase<1>(s), InPhase<0>(s), kOddLanes);
}
QUILLMOTE_AVX2 inline __m256i PackedLeft(const Span& s) {
  return _mm256_blendv_epi8(_mm256_blendv_epi8(s.v0, s.v1, Mask<1, kLeftChroma>()), s.v2,
                            Mask<2, kLeftChroma>());
}

// What a block of a row pair takes from its left pixels: the upper row's chroma2 in the even
// lanes (as in PackedLeftByImmediates, the even lanes of its phase-1 elements) and the lower
// row's chroma1 in the odd lanes (the odd lanes of its phase-0 elements). Immediates only, so
// that no mask needs a register or a load.
QUILLMOTE_AVX2 inline __m256i PackedLeftOfPair(const Span& upper, const Span& lower) {
  return _mm256_blend_epi16(InPhase<1>(upper), InPhase<0>(lower), kOddLanes);
}

// Lane i of the result is lane (i - 3) mod 16.
QUILLMOTE_AVX2 inline __m256i RotateUpThree(__m256i v) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x01), 10);
}

// The operations of sixteen 16-bit lanes that HalfSumLanes (simd/half_sum.h) runs on.
struct Avx2Words {
  using V = __m256i;
  QUILLMOTE_AVX2 static V And(V a, V b) { return _mm256_and_si256(a, b); }
  QUILLMOTE_AVX2 static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  QUILLMOTE_AVX2 static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  QUILLMOTE_AVX2 static V HalfDown(V a) { return _mm256_srai_epi16(a, 1); }
  QUILLMOTE_AVX2 static V SignBit(V a) { return _mm256_srli_epi16(a, 15); }
};

// Lane i of the result is lane (i + 3) mod 16.
QUILLMOTE_AVX2 inline __m256i RotateDownThree(__m256i v) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x01), v, 6);
}

// `v` as a register: a value used twice is loaded once, not folded into both uses as a memory
// operand (two loads where the loop is bound by its loads).
QUILLMOTE_AVX2 inline __m256i InRegister(__m256i v) {
  __asm__("" : "+x"(v));
  return v;
}

// Row data is read again only after this point, from memory.
inline void ReloadAfterHere() {
  __asm__ volatile("" ::: "memory");
}

// Vector K of a converted row: the averages in the right pixels' lanes, the rotated ones in the
// left pixels' lanes, the row's own luma (`v`) put back with one byte blend (two lane blends
// measured slower).
template <int K>
QUILLMOTE_AVX2 inline __m256i Spread(__m256i v, __m256i averages, __m256i rotated) {
  const __m256i chroma = _mm256_blend_epi32(rotated, averages, PairsInPhase(K, 2));
  return _mm256_blendv_epi8(chroma, v, Mask<K, kLuma>());
}

QUILLMOTE_AVX2 inline void StoreSpread(Pixel* span, const Span& s, __m256i a, __m256i r) {
  Store(span, 0, Spread<0>(s.v0, a, r));
  Store(span, 16, Spread<1>(s.v1, a, r));
  Store(span, 32, Spread<2>(s.v2, a, r));
}

QUILLMOTE_AVX2 inline void GroupAverage(Pixel* row) {
  const Span s = {Load(row, 0), InRegister(Load(row, 16)), InRegister(Load(row, 32))};
  const __m256i a = HalfSumLanes<Avx2Words>(PackedRight(s), RotateUpThree(PackedLeft(s)));
  const __m256i r = RotateDownThree(a);
  ReloadAfterHere();
  StoreSpread(row, LoadSpan(row), a, r);
}

// The right-pixel chroma (PackedRight) and the left-pixel chroma (PackedLeftByImmediates) of
// one row's span in one sweep, each vector loaded once for both: phase kLeftPhase picks the left
// chroma the row pair takes from this row (1: chroma2, upper; 0: chroma1, lower).
template <int kLeftPhase>
QUILLMOTE_AVX2 inline void PackRow(const Pixel* span, __m256i* right, __m256i* left) {
  const __m256i v0 = Load(span, 0), v1 = InRegister(Load(span, 16));
  const __m256i r = _mm256_blend_epi32(v0, v1, PairsInPhase(1, 2));
  const __m256i l = _mm256_blend_epi32(v0, v1, PairsInPhase(1, kLeftPhase));
  const __m256i v2 = InRegister(Load(span, 32));
  *right = _mm256_blend_epi32(r, v2, PairsInPhase(2, 2));
  *left = _mm256_blend_epi32(l, v2, PairsInPhase(2, kLeftPhase));
}

QUILLMOTE_AVX2 inline void GroupAverage420(Pixel* upper, Pixel* lower) {
  // chroma1 averaged along the lower row, chroma2 along the upper row. Each vector is loaded
  // once for the packing; the rows are read again for the stores rather than kept: eight vector
  // registers on the 32-bit target do not hold both rows and the averages.
  __m256i rightU, leftU, rightL, leftL;
  PackRow<1>(upper, &rightU, &leftU);
  PackRow<0>(lower, &rightL, &leftL);
  const __m256i right = _mm256_blend_epi16(rightU, rightL, kEvenLanes);
  const __m256i left = _mm256_blend_epi16(leftU, leftL, kOddLanes);
  const __m256i a = HalfSumLanes<Avx2Words>(right, RotateUpThree(left));
  const __m256i r = RotateDownThree(a);
  ReloadAfterHere();
  StoreSpread(upper, LoadSpan(upper), a, r);
  StoreSpread(lower, LoadSpan(lower), a, r);
}

// Top-left's picks use immediate blends only: masks would have to be held in registers, which
// its two rows cannot spare without spilling. Vector K of the upper row: its left pixel takes
// the lower row's chroma1 (the odd lanes of l, with the elements whose odd lane is a luma given
// back to u), its right pixel `right`.
template <int K>
QUILLMOTE_AVX2 inline __m256i UpperTopLeft(__m256i u, __m256i l, __m256i right) {
  return _mm256_blend_epi32(
      _mm256_blend_epi32(_mm256_blend_epi16(u, l, 0xAA), u, PairsInPhase(K, 1)), right,
      PairsInPhase(K, 2));
}

// Vector K of the lower row: its left pixel takes the upper row's chroma2 (the even lanes of u,
// with the elements whose even lane is a luma given back to l), its right pixel `right`.
template <int K>
QUILLMOTE_AVX2 inline __m256i LowerTopLeft(__m256i u, __m256i l, __m256i right) {
  return _mm256_blend_epi32(
      _mm256_blend_epi32(_mm256_blend_epi16(l, u, 0x55), l, PairsInPhase(K, 0)), right,
      PairsInPhase(K, 2));
}

// The right pixels take chroma1 of the lower-left pixel and chroma2 of the upper-left pixel,
// packed and rotated into their lanes. Each row's three stores follow one another: misaligned
// stores that alternate between two rows run much slower than those along one row
// (docs/speed.md), and a row read back after its own stores would wait on them, so both rows
// stay in registers (seven vectors, within the 32-bit target's eight).
QUILLMOTE_AVX2 inline void GroupTopLeft(Pixel* upper, Pixel* lower) {
  const Span u = LoadSpan(upper), l = LoadSpan(lower);
  const __m256i right = RotateUpThree(PackedLeftOfPair(u, l));
  Store(upper, 0, UpperTopLeft<0>(u.v0, l.v0, right));
  Store(upper, 16, UpperTopLeft<1>(u.v1, l.v1, right));
  Store(upper, 32, UpperTopLeft<2>(u.v2, l.v2, right));
  Store(lower, 0, LowerTopLeft<0>(u.v0, l.v0, right));
  Store(lower, 16, LowerTopLeft<1>(u.v1, l.v1, right));
  Store(lower, 32, LowerTopLeft<2>(u.v2, l.v2, right));
}

// 4:2:2 left pixel: the right pixels' chroma lanes take their left partners' chroma, packed and
// rotated into their lanes, one 32-bit blend per vector. The cache lines are dirtied either
// way, so storing whole vectors costs no more traffic than the plain row's 4-byte copies.
QUILLMOTE_AVX2 inline void GroupLeft(Pixel* span) {
  const Span s = {Load(span, 0), InRegister(Load(span, 16)), InRegister(Load(span, 32))};
  const __m256i partners = RotateUpThree(PackedLeftByImmediates(s));
  Store(span, 0, _mm256_blend_epi32(s.v0, partners, RightPairs(0)));
  Store(span, 16, _mm256_blend_epi32(s.v1, partners, RightPairs(1)));
  Store(span, 32, _mm256_blend_epi32(s.v2, partners, RightPairs(2)));
}

// Spans past the luma, for rows 2 bytes past a 4-byte boundary: the span starts at sample 1
// of its first pair (kFromPastLuma), so its sample p is sample p + 1 of the pairs. Its 32-bit
// elements of phase 0 then hold the left pixels' chroma (chroma1, chroma2), those of phase 1
// the right pixel's luma and chroma1, those of phase 2 its chroma2 and the luma of the next
// pair, which the span reads and writes back unchanged: the left chroma packs with element
// blends, the right with byte blends, the mirror of the spans from a pair's start. Partners
// still lie three lanes apart. The luma is put back from the row, read again after a barrier.
QUILLMOTE_AVX2 inline Span LoadPastLuma(const Pixel* pair) {
  return {Load(pair, kFromPastLuma), InRegister(Load(pair, kFromPastLuma + 16)),
          InRegister(Load(pair, kFromPastLuma + 32))};
}

template <int K>
QUILLMOTE_AVX2 inline void StoreWithLumaPastLuma(Pixel* pair, __m256i chroma) {
  const int at = kFromPastLuma + 16 * K;
  Store(pair, at, _mm256_blendv_epi8(chroma, Load(pair, at), Mask<K, kLuma, kFromPastLuma>()));
}

QUILLMOTE_AVX2 inline __m256i PackedRightPastLuma(const Span& s) {
  return _mm256_blendv_epi8(_mm256_blendv_epi8(s.v0, s.v1, Mask<1, kRightChroma, kFromPastLuma>()),
                            s.v2, Mask<2, kRightChroma, kFromPastLuma>());
}

QUILLMOTE_AVX2 inline void GroupLeftPastLuma(Pixel* pair) {
  const Span s = LoadPastLuma(pair);
  const __m256i partners = RotateUpThree(InPhase<0>(s));
  Store(pair, kFromPastLuma,
        _mm256_blendv_epi8(s.v0, partners, Mask<0, kRightChroma, kFromPastLuma>()));
  Store(pair, kFromPastLuma + 16,
        _mm256_blendv_epi8(s.v1, partners, Mask<1, kRightChroma, kFromPastLuma>()));
  Store(pair, kFromPastLuma + 32,
        _mm256_blendv_epi8(s.v2, partners, Mask<2, kRightChroma, kFromPastLuma>()));
}

// The averages in the right pixels' lanes, the rotated ones in the left pixels' elements.
QUILLMOTE_AVX2 inline void StoreSpreadPastLuma(Pixel* pair, __m256i a, __m256i r) {
  StoreWithLumaPastLuma<0>(pair, _mm256_blend_epi32(a, r, PairsInPhase(0, 0)));
  StoreWithLumaPastLuma<1>(pair, _mm256_blend_epi32(a, r, PairsInPhase(1, 0)));
  StoreWithLumaPastLuma<2>(pair, _mm256_blend_epi32(a, r, PairsInPhase(2, 0)));
}

QUILLMOTE_AVX2 inline void GroupAveragePastLuma(Pixel* pair) {
  const Span s = LoadPastLuma(pair);
  const __m256i a = HalfSumLanes<Avx2Words>(PackedRightPastLuma(s), RotateUpThree(InPhase<0>(s)));
  const __m256i r = RotateDownThree(a);
  ReloadAfterHere();
  StoreSpreadPastLuma(pair, a, r);
}

// Both rows take the same chroma: the left elements that of the pair (chroma1 of the lower row
// in the even lanes, chroma2 of the upper row in the odd ones), the right lanes the same rotated.
QUILLMOTE_AVX2 inline void GroupTopLeftPastLuma(Pixel* upper, Pixel* lower) {
  const __m256i left = _mm256_blend_epi16(InPhase<0>(LoadPastLuma(upper)),
                                          InPhase<0>(LoadPastLuma(lower)), kEvenLanes);
  const __m256i right = RotateUpThree(left);
  ReloadAfterHere();
  const __m256i c0 = _mm256_blend_epi32(right, left, PairsInPhase(0, 0));
  const __m256i c1 = _mm256_blend_epi32(right, left, PairsInPhase(1, 0));
  const __m256i c2 = _mm256_blend_epi32(right, left, PairsInPhase(2, 0));
  StoreWithLumaPastLuma<0>(upper, c0);
  StoreWithLumaPastLuma<1>(upper, c1);
  StoreWithLumaPastLuma<2>(upper, c2);
  StoreWithLumaPastLuma<0>(lower, c0);
  StoreWithLumaPastLuma<1>(lower, c1);
  StoreWithLumaPastLuma<2>(lower, c2);
}

// Vector K of the two rows merged: chroma1 from the lower row, the rest from the upper one.
template <int K>
QUILLMOTE_AVX2 inline __m256i MergedPastLuma(const Pixel* upper, const Pixel* lower) {
  const int at = kFromPastLuma + 16 * K;
  return _mm256_blendv_epi8(Load(upper, at), Load(lower, at), Mask<K, kChroma1, kFromPastLuma>());
}

QUILLMOTE_AVX2 inline void GroupAverage420PastLuma(Pixel* upper, Pixel* lower) {
  const Span w = {MergedPastLuma<0>(upper, lower), MergedPastLuma<1>(upper, lower),
                  MergedPastLuma<2>(upper, lower)};
  const __m256i a = HalfSumLanes<Avx2Words>(PackedRightPastLuma(w), RotateUpThree(InPhase<0>(w)));
  const __m256i r = RotateDownThree(a);
  ReloadAfterHere();
  StoreSpreadPastLuma(upper, a, r);
  StoreSpreadPastLuma(lower, a, r);
}

// The set's traits: every conversion, in spans of two groups, with spans past the luma.
struct Set : AskingAhead {
  static constexpr const char* kName = "avx2";
  static constexpr int32_t kBlocks = kBlocksPerSpan;
  static constexpr bool kPastLuma = true;
  static constexpr uint32_t kConversions = kEveryConversion;
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX2 static void Left(Pixel* row) {
    if constexpr (kFrom == 0)
      GroupLeft(row);
    else
      GroupLeftPastLuma(row);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX2 static void Average(Pixel* row) {
    if constexpr (kFrom == 0)
      GroupAverage(row);
    else
      GroupAveragePastLuma(row);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX2 static void TopLeft(Pixel* upper, Pixel* lower) {
    if constexpr (kFrom == 0)
      GroupTopLeft(upper, lower);
    else
      GroupTopLeftPastLuma(upper, lower);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX2 static void Average420(Pixel* upper, Pixel* lower) {
    if constexpr (kFrom == 0)
      GroupAverage420(upper, lower);
    else
      GroupAverage420PastLuma(upper, lower);
  }
};

}  // namespace
}  // namespace avx2
const RowKernels& Avx2RowKernels() {
  static constexpr RowKernels kKernels = simd::KernelTable<avx2::Set>();
  return kKernels;
}

}  // namespace quillmote

#endif  // QUILLMOTE_X86_KERNELS

// AVX-512 row functions (F, BW and VL) on 256-bit vectors: the AVX2 set's spans of 16 pixels
// (96 bytes, 48 samples, three vectors, sample p of the span in vector p / 16, lane p % 16), with
// the instructions AVX-512 adds doing what AVX2 spends blends and rotations on:
// - A word permute of two vectors (vpermt2w) takes any of their 32 lanes to any lane, so the
//   16 chroma samples of the span's left pixels, or of its right pixels, pack into one vector
//   with two of them, and one word permute (vpermw) per vector spreads the packed results back
//   to every lane of the span that takes them.
// - Stores are masked to the lanes that change (vmovdqu16 with a mask register): the luma, and
//   what a conversion keeps, is never written, so no result needs the row's own samples blended
//   back in, and a span rewritten by an overlapping group only gets the same values again. Where
//   whole stores measured faster (4:2:0 on large frames, 4:2:2 left pixel in the caches) the
//   row's own samples are blended back with the same masks and the whole vectors stored.
// - The rows of a 4:2:0 pair are merged with a masked blend, chroma1 from the lower row and the
//   rest from the upper one, so one packing serves both.
// Every load and store lies inside the span. 256-bit vectors only: 512-bit ones lower the clock
// of some processors for milliseconds after they run, and on the one measured their stores were
// slower per byte.
//
// The 32-bit target does not align its stack for 32-byte values, and has eight vector registers:
// each function keeps few vectors live; what the compiler spills (permute indices) it moves
// unaligned, and the DLL check proves that no function makes an aligned 256-bit access to a
// stack it has not aligned itself.
#include "x86_kernels.h"

#if defined(QUILLMOTE_X86_KERNELS)

#include <immintrin.h>

#define QUILLMOTE_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#define QUILLMOTE_TARGET QUILLMOTE_AVX512
#include "row_walk.h"

namespace quillmote {
namespace avx512 {
namespace {

using namespace simd;

constexpr int32_t kBlocksPerSpan = 2 * kBlocksPerGroup;

// Sample p of a span: its pair p / 6, its pixel (p % 6 >= 3: the right one) and its component
// (p % 3: 0 luma, 1 chroma1, 2 chroma2).
constexpr bool IsChroma(int p) {
  return p % 3 != 0;
}
constexpr bool IsRightChroma(int p) {
  return p % 6 >= 4;
}
constexpr bool IsChroma1(int p) {
  return p % 3 == 1;
}

// A span starts at sample kFrom of its first pair: 0, or kFromPastLuma for a row 2 bytes off,
// whose spans start past the first pair's luma (row_walk.h); the span's position q holds
// sample q + kFrom of its pairs. Position 47 of a span past the luma holds the luma of the pair
// after its eight, which no store here writes.

// The lanes of vector k whose sample `is`, as a 16-bit mask.
template <bool (*kIs)(int), int K, int kFrom>
constexpr __mmask16 LaneMask() {
  unsigned bits = 0;
  for (int i = 0; i < 16; ++i)
    bits |= kIs(16 * K + i + kFrom) ? 1u << i : 0u;
  return static_cast<__mmask16>(bits);
}

// A vector of 16 word indices, lane i being kIndex(i).
template <int (*kIndex)(int)>
QUILLMOTE_AVX512 inline __m256i Indices() {
  return _mm256_setr_epi16(
      static_cast<short>(kIndex(0)), static_cast<short>(kIndex(1)), static_cast<short>(kIndex(2)),
      static_cast<short>(kIndex(3)), static_cast<short>(kIndex(4)), static_cast<short>(kIndex(5)),
      static_cast<short>(kIndex(6)), static_cast<short>(kIndex(7)), static_cast<short>(kIndex(8)),
      static_cast<short>(kIndex(9)), static_cast<short>(kIndex(10)), static_cast<short>(kIndex(11)),
      static_cast<short>(kIndex(12)), static_cast<short>(kIndex(13)),
      static_cast<short>(kIndex(14)), static_cast<short>(kIndex(15)));
}

inline const __m256i* At(const Pixel* span, int sample) {
  return reinterpret_cast<const __m256i*>(reinterpret_cast<const int16_t*>(span) + sample);
}

QUILLMOTE_AVX512 inline __m256i Load(const Pixel* span, int sample) {
  return _mm256_loadu_si256(At(span, sample));
}

// Lanes `mask` of vector k of the span from sample kFrom of `pair`.
template <int kFrom>
QUILLMOTE_AVX512 inline void StoreLanes(Pixel* pair, int k, __mmask16 mask, __m256i v) {
  _mm256_mask_storeu_epi16(const_cast<__m256i*>(At(pair, kFrom + 16 * k)), mask, v);
}

struct Span {
  __m256i v0, v1, v2;
};

template <int kFrom>
QUILLMOTE_AVX512 inline Span LoadSpan(const Pixel* pair) {
  return {Load(pair, kFrom), Load(pair, kFrom + 16), Load(pair, kFrom + 32)};
}

// Packed chroma: lane m holds sample 6 (m / 2) + 3 kSide + 1 + m % 2 of the pairs, kSide 0 for
// the left pixels, 1 for the right: chroma1 of pair j in lane 2j, chroma2 in lane 2j + 1. Its
// position in the span is that less kFrom.
template <int kSide, int kFrom>
constexpr int PackedAt(int m) {
  return 6 * (m / 2) + 3 * kSide + 1 + m % 2 - kFrom;
}
// From vectors 0 and 1 (indices 0-31), what lies there; then from that and vector 2.
template <int kSide, int kFrom>
constexpr int PackFirst(int m) {
  return PackedAt<kSide, kFrom>(m) < 32 ? PackedAt<kSide, kFrom>(m) : 0;
}
template <int kSide, int kFrom>
constexpr int PackSecond(int m) {
  return PackedAt<kSide, kFrom>(m) < 32 ? m : 16 + PackedAt<kSide, kFrom>(m) - 32;
}

template <int kSide, int kFrom>
QUILLMOTE_AVX512 inline __m256i Packed(const Span& s) {
  const __m256i first = _mm256_permutex2var_epi16(s.v0, Indices<PackFirst<kSide, kFrom>>(), s.v1);
  return _mm256_permutex2var_epi16(first, Indices<PackSecond<kSide, kFrom>>(), s.v2);
}

// Vector K's lanes from packed chroma: a chroma lane of pair j takes packed lane 2j for
// chroma1, 2j + 1 for chroma2 (luma lanes, never stored, take lane 0).
template <int K, int kFrom>
constexpr int SpreadLane(int i) {
  const int p = 16 * K + i + kFrom;
  return IsChroma(p) ? 2 * (p / 6) + p % 3 - 1 : 0;
}

template <int K, int kFrom>
QUILLMOTE_AVX512 inline __m256i Spread(__m256i packed) {
  return _mm256_permutexvar_epi16(Indices<SpreadLane<K, kFrom>>(), packed);
}

// The packed chroma in every chroma lane of the span.
template <int kFrom>
QUILLMOTE_AVX512 inline void StoreSpread(Pixel* pair, __m256i packed) {
  StoreLanes<kFrom>(pair, 0, LaneMask<IsChroma, 0, kFrom>(), Spread<0, kFrom>(packed));
  StoreLanes<kFrom>(pair, 1, LaneMask<IsChroma, 1, kFrom>(), Spread<1, kFrom>(packed));
  StoreLanes<kFrom>(pair, 2, LaneMask<IsChroma, 2, kFrom>(), Spread<2, kFrom>(packed));
}

QUILLMOTE_AVX512 inline __m256i HalfSum16(__m256i a, __m256i b) {
  const __m256i both = _mm256_and_si256(a, b);
  const __m256i either = _mm256_xor_si256(a, b);
  const __m256i floorMean = _mm256_add_epi16(both, _mm256_srai_epi16(either, 1));
  const __m256i negative = _mm256_srli_epi16(floorMean, 15);
  return _mm256_add_epi16(floorMean, _mm256_and_si256(negative, either));
}

// Lane i of vector K moved up three samples: sample 16K + i - 3, from vector K - 1 and K (lanes
// 0-2 of vector 0, which reach before the span, are never stored).
constexpr int MovedFirst(int i) {
  return i >= 3 ? i - 3 : 0;
}
constexpr int MovedAcross(int i) {
  return i >= 3 ? 16 + i - 3 : 13 + i;
}

// 4:2:2 left pixel: the right pixels' chroma lanes take their left partners', three samples
// back (in a span past the luma too: a pair's samples keep their distances). Vector K moved.
template <int K>
QUILLMOTE_AVX512 inline __m256i MovedUp(const Span& s) {
  if constexpr (K == 0)
    return _mm256_permutexvar_epi16(Indices<MovedFirst>(), s.v0);
  else if constexpr (K == 1)
    return _mm256_permutex2var_epi16(s.v0, Indices<MovedAcross>(), s.v1);
  else
    return _mm256_permutex2var_epi16(s.v1, Indices<MovedAcross>(), s.v2);
}

// Stored masked on large frames (kAhead), whole with the rest blended back on frames that fit
// in the caches: under Wine, masked at 1920x1080 0.136 ms against 0.149 whole, whole at 320x240
// 0.004 ms against 0.006 masked.
template <int K, int kFrom, bool kAhead>
QUILLMOTE_AVX512 inline void StoreLeft(Pixel* row, const Span& s, __m256i v) {
  constexpr __mmask16 kRight = LaneMask<IsRightChroma, K, kFrom>();
  if constexpr (kAhead) {
    StoreLanes<kFrom>(row, K, kRight, MovedUp<K>(s));
  } else {
    _mm256_storeu_si256(const_cast<__m256i*>(At(row, kFrom + 16 * K)),
                        _mm256_mask_blend_epi16(kRight, v, MovedUp<K>(s)));
  }
}

template <int kFrom, bool kAhead>
QUILLMOTE_AVX512 inline void GroupLeft(Pixel* row) {
  const Span s = LoadSpan<kFrom>(row);
  StoreLeft<0, kFrom, kAhead>(row, s, s.v0);
  StoreLeft<1, kFrom, kAhead>(row, s, s.v1);
  StoreLeft<2, kFrom, kAhead>(row, s, s.v2);
}

template <int kFrom>
QUILLMOTE_AVX512 inline void GroupAverage(Pixel* row) {
  const Span s = LoadSpan<kFrom>(row);
  StoreSpread<kFrom>(row, HalfSum16(Packed<0, kFrom>(s), Packed<1, kFrom>(s)));
}

// The packed chroma in every chroma lane of the span, the whole vectors stored, the span's own
// luma blended back from `s`.
template <int kFrom>
QUILLMOTE_AVX512 inline void StoreSpreadWhole(Pixel* pair, const Span& s, __m256i packed) {
  auto* v = const_cast<__m256i*>(At(pair, kFrom));
  _mm256_storeu_si256(
      v, _mm256_mask_blend_epi16(LaneMask<IsChroma, 0, kFrom>(), s.v0, Spread<0, kFrom>(packed)));
  _mm256_storeu_si256(v + 1, _mm256_mask_blend_epi16(LaneMask<IsChroma, 1, kFrom>(), s.v1,
                                                     Spread<1, kFrom>(packed)));
  _mm256_storeu_si256(v + 2, _mm256_mask_blend_epi16(LaneMask<IsChroma, 2, kFrom>(), s.v2,
                                                     Spread<2, kFrom>(packed)));
}

// A row pair's results, packed: masked stores on frames that fit in the caches; whole vectors
// on larger ones (kAhead), where masked stores alternating between two rows ran at half the
// speed (at 3840x2160, 4:2:0 average 2.58-2.97 of the fastest pass masked, 1.42-1.73 whole;
// at 1920x1080 1.26-1.38 masked, 1.68-1.70 whole).
template <int kFrom, bool kAhead>
QUILLMOTE_AVX512 inline void StorePair(Pixel* upper, Pixel* lower, __m256i packed) {
  if constexpr (kAhead) {
    StoreSpreadWhole<kFrom>(upper, LoadSpan<kFrom>(upper), packed);
    StoreSpreadWhole<kFrom>(lower, LoadSpan<kFrom>(lower), packed);
  } else {
    StoreSpread<kFrom>(upper, packed);
    StoreSpread<kFrom>(lower, packed);
  }
}

// A row pair's samples as one span: chroma1 from the lower row, the rest from the upper row.
template <int kFrom>
QUILLMOTE_AVX512 inline Span Merged(const Pixel* upper, const Pixel* lower) {
  constexpr int f = kFrom;
  return {_mm256_mask_blend_epi16(LaneMask<IsChroma1, 0, f>(), Load(upper, f), Load(lower, f)),
          _mm256_mask_blend_epi16(LaneMask<IsChroma1, 1, f>(), Load(upper, f + 16),
                                  Load(lower, f + 16)),
          _mm256_mask_blend_epi16(LaneMask<IsChroma1, 2, f>(), Load(upper, f + 32),
                                  Load(lower, f + 32))};
}

// 4:2:0 top-left: every pixel of block j takes the lower-left pixel's chroma1 and the
// upper-left pixel's chroma2, the merged rows' left chroma.
template <int kFrom, bool kAhead>
QUILLMOTE_AVX512 inline void GroupTopLeft(Pixel* upper, Pixel* lower) {
  StorePair<kFrom, kAhead>(upper, lower, Packed<0, kFrom>(Merged<kFrom>(upper, lower)));
}

// 4:2:0 average: chroma1 averaged along the lower row, chroma2 along the upper row.
template <int kFrom, bool kAhead>
QUILLMOTE_AVX512 inline void GroupAverage420(Pixel* upper, Pixel* lower) {
  const Span w = Merged<kFrom>(upper, lower);
  StorePair<kFrom, kAhead>(upper, lower, HalfSum16(Packed<0, kFrom>(w), Packed<1, kFrom>(w)));
}

// The set's traits: every conversion, in spans of two groups, with spans past the luma.
struct Set {
  static constexpr const char* kName = "avx512";
  static constexpr int32_t kBlocks = kBlocksPerSpan;
  static constexpr bool kPastLuma = true;
  static constexpr bool kMemoryOrder = true;
  static constexpr uint32_t kConversions = kEveryConversion;
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX512 static void Left(Pixel* row) {
    GroupLeft<kFrom, kAhead>(row);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX512 static void Average(Pixel* row) {
    GroupAverage<kFrom>(row);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX512 static void TopLeft(Pixel* upper, Pixel* lower) {
    GroupTopLeft<kFrom, kAhead>(upper, lower);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX512 static void Average420(Pixel* upper, Pixel* lower) {
    GroupAverage420<kFrom, kAhead>(upper, lower);
  }
};

}  // namespace
}  // namespace avx512

const RowKernels& Avx512RowKernels() {
  static constexpr RowKernels kKernels = simd::KernelTable<avx512::Set>();
  return kKernels;
}

}  // namespace quillmote

#endif  // QUILLMOTE_X86_KERNELS

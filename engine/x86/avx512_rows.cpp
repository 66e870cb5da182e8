// AVX-512 row functions (F, BW and VL), in two widths of one code: on 256-bit vectors, spans of
// 16 pixels (96 bytes, 48 samples, three vectors, as the AVX2 set's), and on 512-bit vectors,
// spans of 32 pixels (192 bytes, 96 samples). Sample p of a span is in vector p / L, lane p % L,
// L the vector's lanes (16 or 32). The instructions AVX-512 adds do what AVX2 spends blends and
// rotations on:
// - A word permute of two vectors (vpermt2w) takes any of their 2L lanes to any lane, so the
//   L chroma samples of the span's left pixels, or of its right pixels, pack into one vector
//   with two of them, and one word permute (vpermw) per vector spreads the packed results back
//   to every lane of the span that takes them.
// - Stores are masked to the lanes that change (vmovdqu16 with a mask register): the luma, and
//   what a conversion keeps, is never written, so no result needs the row's own samples blended
//   back in, and a span rewritten by an overlapping group only gets the same values again. Where
//   whole stores measured faster (4:2:0 on large frames and 4:2:2 left pixel in the caches, and
//   both at every size on 512-bit vectors) the row's own samples are blended back with the same
//   masks and the whole vectors stored.
// - The masks are held in mask registers through a walk: rebuilt from constants, they cost a
//   move and a kmovd each in every group of the 32-bit code.
// - The rows of a 4:2:0 pair are merged with a masked blend, chroma1 from the lower row and the
//   rest from the upper one, so one packing serves both.
// Every load and store lies inside the span. The 512-bit table runs only where kernel_sets.cpp
// says 512-bit vectors run at full speed.
//
// The 32-bit target does not align its stack for 32-byte values, and has eight vector registers:
// each function keeps few vectors live; what the compiler spills (permute indices) it moves
// unaligned, and the DLL check proves that no function makes an aligned wide access to a stack
// it has not aligned itself.
#include "x86_kernels.h"

#if defined(QUILLMOTE_X86_KERNELS)

#include <immintrin.h>

#define QUILLMOTE_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#define QUILLMOTE_TARGET QUILLMOTE_AVX512
#include "ask_ahead.h"
#include "simd/half_sum.h"
#include "simd/row_walk.h"

namespace quillmote {
namespace avx512 {
namespace {

using namespace simd;

// L lanes of 16 bits, indices of word permutes as constants of L words.
template <int L>
struct Words {
  alignas(64) int16_t lane[L];
};

template <int L, int (*kIndex)(int)>
constexpr Words<L> MakeWords() {
  Words<L> w{};
  for (int i = 0; i < L; ++i)
    w.lane[i] = static_cast<int16_t>(kIndex(i));
  return w;
}

template <int L, int (*kIndex)(int)>
inline constexpr Words<L> kWords = MakeWords<L, kIndex>();

// The operations of one vector width.
// kWholeStores: whether its 4:2:0 pairs and 4:2:2 left pixel store whole vectors at every
// size (StorePair and StoreLeft say where each store is used).
struct Ymm {
  static constexpr const char* kName = "avx512";
  static constexpr int kLanes = 16;
  static constexpr bool kWholeStores = false;
  using V = __m256i;
  using M = __mmask16;
  QUILLMOTE_AVX512 static V Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const V*>(p));
  }
  QUILLMOTE_AVX512 static void Store(void* p, V v) { _mm256_storeu_si256(static_cast<V*>(p), v); }
  QUILLMOTE_AVX512 static void Store(void* p, M m, V v) { _mm256_mask_storeu_epi16(p, m, v); }
  QUILLMOTE_AVX512 static V Permute(V index, V a) { return _mm256_permutexvar_epi16(index, a); }
  QUILLMOTE_AVX512 static V Permute(V a, V index, V b) {
    return _mm256_permutex2var_epi16(a, index, b);
  }
  QUILLMOTE_AVX512 static V Blend(M m, V a, V b) { return _mm256_mask_blend_epi16(m, a, b); }
  QUILLMOTE_AVX512 static V And(V a, V b) { return _mm256_and_si256(a, b); }
  QUILLMOTE_AVX512 static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  QUILLMOTE_AVX512 static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  QUILLMOTE_AVX512 static V HalfDown(V a) { return _mm256_srai_epi16(a, 1); }
  QUILLMOTE_AVX512 static V SignBit(V a) { return _mm256_srli_epi16(a, 15); }
};

struct Zmm {
  static constexpr const char* kName = "avx512-zmm";
  static constexpr int kLanes = 32;
  static constexpr bool kWholeStores = true;
  using V = __m512i;
  using M = __mmask32;
  QUILLMOTE_AVX512 static V Load(const void* p) { return _mm512_loadu_si512(p); }
  QUILLMOTE_AVX512 static void Store(void* p, V v) { _mm512_storeu_si512(p, v); }
  QUILLMOTE_AVX512 static void Store(void* p, M m, V v) { _mm512_mask_storeu_epi16(p, m, v); }
  QUILLMOTE_AVX512 static V Permute(V index, V a) { return _mm512_permutexvar_epi16(index, a); }
  QUILLMOTE_AVX512 static V Permute(V a, V index, V b) {
    return _mm512_permutex2var_epi16(a, index, b);
  }
  QUILLMOTE_AVX512 static V Blend(M m, V a, V b) { return _mm512_mask_blend_epi16(m, a, b); }
  QUILLMOTE_AVX512 static V And(V a, V b) { return _mm512_and_si512(a, b); }
  QUILLMOTE_AVX512 static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
  QUILLMOTE_AVX512 static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
  QUILLMOTE_AVX512 static V HalfDown(V a) { return _mm512_srai_epi16(a, 1); }
  QUILLMOTE_AVX512 static V SignBit(V a) { return _mm512_srli_epi16(a, 15); }
};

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
// whose spans start past the first pair's luma (simd/row_walk.h); the span's position q holds
// sample q + kFrom of its pairs. The last position of a span past the luma holds the luma of
// the pair after its own, which no store here writes.

// The lanes of vector K whose sample `is`, as a mask of W's lanes.
template <class W, bool (*kIs)(int), int K, int kFrom>
constexpr typename W::M LaneMask() {
  uint32_t bits = 0;
  for (int i = 0; i < W::kLanes; ++i)
    bits |= kIs(W::kLanes * K + i + kFrom) ? uint32_t{1} << i : 0u;
  return static_cast<typename W::M>(bits);
}

// The same mask as a value the compiler cannot rebuild from the constant: an empty statement
// that says it may have changed it. So the compiler keeps it in a mask register through the
// walk, where it finds it loop-invariant, and does not put it back with a move and a kmovd in
// every group (which it did in the 32-bit code, where the vector registers are few).
template <class W, bool (*kIs)(int), int K, int kFrom>
QUILLMOTE_AVX512 inline typename W::M HeldMask() {
  typename W::M m = LaneMask<W, kIs, K, kFrom>();
  __asm__("" : "+k"(m));
  return m;
}

// A vector of word indices, lane i being kIndex(i).
template <class W, int (*kIndex)(int)>
QUILLMOTE_AVX512 inline typename W::V Indices() {
  return W::Load(kWords<W::kLanes, kIndex>.lane);
}

template <class W>
inline const int16_t* At(const Pixel* span, int vector, int from) {
  return reinterpret_cast<const int16_t*>(span) + W::kLanes * vector + from;
}

template <class W>
struct Span {
  typename W::V v0, v1, v2;
};

template <class W, int kFrom>
QUILLMOTE_AVX512 inline Span<W> LoadSpan(const Pixel* pair) {
  return {W::Load(At<W>(pair, 0, kFrom)), W::Load(At<W>(pair, 1, kFrom)),
          W::Load(At<W>(pair, 2, kFrom))};
}

// Lanes `mask` of vector K of the span from sample kFrom of `pair`.
template <class W, int K, int kFrom>
QUILLMOTE_AVX512 inline void StoreLanes(Pixel* pair, typename W::M mask, typename W::V v) {
  W::Store(const_cast<int16_t*>(At<W>(pair, K, kFrom)), mask, v);
}

template <class W, int K, int kFrom>
QUILLMOTE_AVX512 inline void StoreWhole(Pixel* pair, typename W::V v) {
  W::Store(const_cast<int16_t*>(At<W>(pair, K, kFrom)), v);
}

// Packed chroma: lane m holds sample 6 (m / 2) + 3 kSide + 1 + m % 2 of the pairs, kSide 0 for
// the left pixels, 1 for the right: chroma1 of pair j in lane 2j, chroma2 in lane 2j + 1. Its
// position in the span is that less kFrom.
template <int kSide, int kFrom>
constexpr int PackedAt(int m) {
  return 6 * (m / 2) + 3 * kSide + 1 + m % 2 - kFrom;
}
// From vectors 0 and 1 (indices 0 to 2L - 1), what lies there; then from that and vector 2.
template <int L, int kSide, int kFrom>
constexpr int PackFirst(int m) {
  return PackedAt<kSide, kFrom>(m) < 2 * L ? PackedAt<kSide, kFrom>(m) : 0;
}
template <int L, int kSide, int kFrom>
constexpr int PackSecond(int m) {
  return PackedAt<kSide, kFrom>(m) < 2 * L ? m : L + PackedAt<kSide, kFrom>(m) - 2 * L;
}

template <class W, int kSide, int kFrom>
QUILLMOTE_AVX512 inline typename W::V Packed(const Span<W>& s) {
  constexpr int L = W::kLanes;
  const auto first = W::Permute(s.v0, Indices<W, PackFirst<L, kSide, kFrom>>(), s.v1);
  return W::Permute(first, Indices<W, PackSecond<L, kSide, kFrom>>(), s.v2);
}

// Vector K's lanes from packed chroma: a chroma lane of pair j takes packed lane 2j for
// chroma1, 2j + 1 for chroma2 (luma lanes, never stored, take lane 0).
template <int L, int K, int kFrom>
constexpr int SpreadLane(int i) {
  const int p = L * K + i + kFrom;
  return IsChroma(p) ? 2 * (p / 6) + p % 3 - 1 : 0;
}

template <class W, int K, int kFrom>
QUILLMOTE_AVX512 inline typename W::V Spread(typename W::V packed) {
  return W::Permute(Indices<W, SpreadLane<W::kLanes, K, kFrom>>(), packed);
}

// The packed chroma in every chroma lane of the span.
template <class W, int kFrom>
QUILLMOTE_AVX512 inline void StoreSpread(Pixel* pair, typename W::V packed) {
  StoreLanes<W, 0, kFrom>(pair, HeldMask<W, IsChroma, 0, kFrom>(), Spread<W, 0, kFrom>(packed));
  StoreLanes<W, 1, kFrom>(pair, HeldMask<W, IsChroma, 1, kFrom>(), Spread<W, 1, kFrom>(packed));
  StoreLanes<W, 2, kFrom>(pair, HeldMask<W, IsChroma, 2, kFrom>(), Spread<W, 2, kFrom>(packed));
}

// Lane i of vector K moved up three samples: sample L K + i - 3, from vector K - 1 and K (lanes
// 0-2 of vector 0, which reach before the span, are never stored).
constexpr int MovedFirst(int i) {
  return i >= 3 ? i - 3 : 0;
}
template <int L>
constexpr int MovedAcross(int i) {
  return i >= 3 ? L + i - 3 : L - 3 + i;
}

// 4:2:2 left pixel: the right pixels' chroma lanes take their left partners', three samples
// back (in a span past the luma too: a pair's samples keep their distances). Vector K moved.
template <class W, int K>
QUILLMOTE_AVX512 inline typename W::V MovedUp(const Span<W>& s) {
  constexpr int L = W::kLanes;
  if constexpr (K == 0)
    return W::Permute(Indices<W, MovedFirst>(), s.v0);
  else if constexpr (K == 1)
    return W::Permute(s.v0, Indices<W, MovedAcross<L>>(), s.v1);
  else
    return W::Permute(s.v1, Indices<W, MovedAcross<L>>(), s.v2);
}

// On 256-bit vectors stored masked on large frames (kAhead), whole with the rest blended back
// on frames that fit in the caches, each the faster there; on 512-bit vectors whole at every
// size, faster than masked even on the largest frames. docs/speed.md has the figures.
template <class W, int K, int kFrom, bool kAhead>
QUILLMOTE_AVX512 inline void StoreLeft(Pixel* row, const Span<W>& s, typename W::V v) {
  const auto kRight = HeldMask<W, IsRightChroma, K, kFrom>();
  if constexpr (kAhead && !W::kWholeStores)
    StoreLanes<W, K, kFrom>(row, kRight, MovedUp<W, K>(s));
  else
    StoreWhole<W, K, kFrom>(row, W::Blend(kRight, v, MovedUp<W, K>(s)));
}

template <class W, int kFrom, bool kAhead>
QUILLMOTE_AVX512 inline void GroupLeft(Pixel* row) {
  const Span<W> s = LoadSpan<W, kFrom>(row);
  StoreLeft<W, 0, kFrom, kAhead>(row, s, s.v0);
  StoreLeft<W, 1, kFrom, kAhead>(row, s, s.v1);
  StoreLeft<W, 2, kFrom, kAhead>(row, s, s.v2);
}

template <class W, int kFrom>
QUILLMOTE_AVX512 inline void GroupAverage(Pixel* row) {
  const Span<W> s = LoadSpan<W, kFrom>(row);
  StoreSpread<W, kFrom>(row, HalfSumLanes<W>(Packed<W, 0, kFrom>(s), Packed<W, 1, kFrom>(s)));
}

// The packed chroma in every chroma lane of the span, the whole vectors stored, the span's own
// luma blended back from `s`.
template <class W, int kFrom>
QUILLMOTE_AVX512 inline void StoreSpreadWhole(Pixel* pair, const Span<W>& s, typename W::V packed) {
  StoreWhole<W, 0, kFrom>(
      pair, W::Blend(HeldMask<W, IsChroma, 0, kFrom>(), s.v0, Spread<W, 0, kFrom>(packed)));
  StoreWhole<W, 1, kFrom>(
      pair, W::Blend(HeldMask<W, IsChroma, 1, kFrom>(), s.v1, Spread<W, 1, kFrom>(packed)));
  StoreWhole<W, 2, kFrom>(
      pair, W::Blend(HeldMask<W, IsChroma, 2, kFrom>(), s.v2, Spread<W, 2, kFrom>(packed)));
}

// A row pair's results, packed. On 256-bit vectors, masked stores on frames that fit in the
// caches, where they are the faster, and whole vectors on larger ones (kAhead), where masked
// stores alternating between two rows ran much slower. On 512-bit vectors whole vectors at
// every size: faster at 1920x1080, as fast in the caches. docs/speed.md has the figures.
template <class W, int kFrom, bool kAhead>
QUILLMOTE_AVX512 inline void StorePair(Pixel* upper, Pixel* lower, typename W::V packed) {
  if constexpr (kAhead || W::kWholeStores) {
    StoreSpreadWhole<W, kFrom>(upper, LoadSpan<W, kFrom>(upper), packed);
    StoreSpreadWhole<W, kFrom>(lower, LoadSpan<W, kFrom>(lower), packed);
  } else {
    StoreSpread<W, kFrom>(upper, packed);
    StoreSpread<W, kFrom>(lower, packed);
  }
}

// A row pair's samples as one span: chroma1 from the lower row, the rest from the upper row.
template <class W, int K, int kFrom>
QUILLMOTE_AVX512 inline typename W::V MergedVector(const Pixel* upper, const Pixel* lower) {
  return W::Blend(HeldMask<W, IsChroma1, K, kFrom>(), W::Load(At<W>(upper, K, kFrom)),
                  W::Load(At<W>(lower, K, kFrom)));
}

template <class W, int kFrom>
QUILLMOTE_AVX512 inline Span<W> Merged(const Pixel* upper, const Pixel* lower) {
  return {MergedVector<W, 0, kFrom>(upper, lower), MergedVector<W, 1, kFrom>(upper, lower),
          MergedVector<W, 2, kFrom>(upper, lower)};
}

// 4:2:0 top-left: every pixel of block j takes the lower-left pixel's chroma1 and the
// upper-left pixel's chroma2, the merged rows' left chroma.
template <class W, int kFrom, bool kAhead>
QUILLMOTE_AVX512 inline void GroupTopLeft(Pixel* upper, Pixel* lower) {
  StorePair<W, kFrom, kAhead>(upper, lower, Packed<W, 0, kFrom>(Merged<W, kFrom>(upper, lower)));
}

// 4:2:0 average: chroma1 averaged along the lower row, chroma2 along the upper row.
template <class W, int kFrom, bool kAhead>
QUILLMOTE_AVX512 inline void GroupAverage420(Pixel* upper, Pixel* lower) {
  const Span<W> m = Merged<W, kFrom>(upper, lower);
  StorePair<W, kFrom, kAhead>(upper, lower,
                              HalfSumLanes<W>(Packed<W, 0, kFrom>(m), Packed<W, 1, kFrom>(m)));
}

// The set's traits, for either width: every conversion, in spans of L / 2 pairs, with spans
// past the luma.
template <class W>
struct Set : AskingAhead {
  static constexpr const char* kName = W::kName;
  static constexpr int32_t kBlocks = W::kLanes / 2;
  static constexpr bool kPastLuma = true;
  static constexpr uint32_t kConversions = kEveryConversion;
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX512 static void Left(Pixel* row) {
    GroupLeft<W, kFrom, kAhead>(row);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX512 static void Average(Pixel* row) {
    GroupAverage<W, kFrom>(row);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX512 static void TopLeft(Pixel* upper, Pixel* lower) {
    GroupTopLeft<W, kFrom, kAhead>(upper, lower);
  }
  template <int kFrom, bool kAhead>
  QUILLMOTE_AVX512 static void Average420(Pixel* upper, Pixel* lower) {
    GroupAverage420<W, kFrom, kAhead>(upper, lower);
  }
};

}  // namespace
}  // namespace avx512

const RowKernels& Avx512RowKernels() {
  static constexpr RowKernels kKernels = simd::KernelTable<avx512::Set<avx512::Ymm>>();
  return kKernels;
}

const RowKernels& Avx512ZmmRowKernels() {
  static constexpr RowKernels kKernels = simd::KernelTable<avx512::Set<avx512::Zmm>>();
  return kKernels;
}

// The 256-bit table with the 512-bit 4:2:2 average, the one conversion that 512-bit vectors
// made faster, at every frame size, where their stores are slower per byte (an AMD Zen 4); the
// other conversions ran as fast or slower there. docs/speed.md has the figures.
const RowKernels& Avx512ZmmAverageRowKernels() {
  static constexpr RowKernels kKernels = [] {
    RowKernels kernels = simd::KernelTable<avx512::Set<avx512::Ymm>>();
    const RowKernels wide = simd::KernelTable<avx512::Set<avx512::Zmm>>();
    kernels.name = "avx512-zmm-422-average";
    kernels.rows422Average = wide.rows422Average;
    kernels.rows422AverageAhead = wide.rows422AverageAhead;
    return kernels;
  }();
  return kKernels;
}

}  // namespace quillmote

#endif  // QUILLMOTE_X86_KERNELS

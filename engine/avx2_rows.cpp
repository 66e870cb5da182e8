// AVX2 row functions: two groups at once (16 pixels, 96 bytes), each 256-bit vector holding the
// same vector of both groups, group A (samples 0..23 of the span) in its low half and group B
// (samples 24..47) in its high half. Every operation then stays inside its 128-bit half and
// does to each group exactly what the 128-bit sets do (sse_group.h), with the same masks,
// blend immediates and shuffles in both halves. Halves are loaded and stored with 128-bit
// accesses inside the groups, so nothing outside the row's pixels is touched.
//
// The 32-bit target does not align its stack for 32-byte values, so no 256-bit value may be
// spilled: the functions below keep at most seven vectors live, reload row data from memory
// where it is needed again rather than keeping it (the compiler barrier stops the reloads from
// being merged with the first loads), and the DLL check proves the DLL free of 256-bit stack
// accesses.
#include "row_kernels.h"

#if defined(QUILLMOTE_HAVE_SSE41)

#include <immintrin.h>

#include "sse_group.h"

#define QUILLMOTE_AVX2 __attribute__((target("avx2")))

namespace quillmote {
namespace avx2 {
namespace {

using namespace simd;

constexpr int32_t kBlocksPerTwin = 2 * kBlocksPerGroup;
constexpr int kTwinSamples = 3 * kBlocksPerGroup * 2;  // group B starts 24 samples on

inline const int16_t* Samples(const Pixel* p) {
  return reinterpret_cast<const int16_t*>(p);
}
inline int16_t* Samples(Pixel* p) {
  return reinterpret_cast<int16_t*>(p);
}

// The 16 samples at `offset` of group A and group B.
QUILLMOTE_AVX2 inline __m256i LoadTwin(const Pixel* span, int offset) {
  const int16_t* s = Samples(span) + offset;
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + kTwinSamples)), 1);
}

QUILLMOTE_AVX2 inline void StoreTwin(Pixel* span, int offset, __m256i v) {
  int16_t* s = Samples(span) + offset;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s + kTwinSamples), _mm256_extracti128_si256(v, 1));
}

// Row data is read again only after this point, from memory.
inline void ReloadAfterHere() {
  __asm__ volatile("" ::: "memory");
}

template <int K, Lanes kLanes>
QUILLMOTE_AVX2 inline __m256i Blend(__m256i a, __m256i b) {
  return _mm256_blend_epi16(a, b, LaneBits(K, kLanes));
}

template <int K, Lanes kLanes>
QUILLMOTE_AVX2 inline __m256i BlendPairs(__m256i a, __m256i b) {
  return _mm256_blend_epi32(a, b, PairBits(K, kLanes) | PairBits(K, kLanes) << 4);
}

QUILLMOTE_AVX2 inline __m256i Pack(__m256i v0, __m256i v1, __m256i v2) {
  return BlendPairs<2, kRightChroma>(BlendPairs<1, kRightChroma>(v0, v1), v2);
}

template <int K>
QUILLMOTE_AVX2 inline __m256i Spread(__m256i averages) {
  const __m256i index = _mm256_setr_epi8(
      SpreadByte(K, 0), SpreadByte(K, 1), SpreadByte(K, 2), SpreadByte(K, 3), SpreadByte(K, 4),
      SpreadByte(K, 5), SpreadByte(K, 6), SpreadByte(K, 7), SpreadByte(K, 8), SpreadByte(K, 9),
      SpreadByte(K, 10), SpreadByte(K, 11), SpreadByte(K, 12), SpreadByte(K, 13), SpreadByte(K, 14),
      SpreadByte(K, 15), SpreadByte(K, 0), SpreadByte(K, 1), SpreadByte(K, 2), SpreadByte(K, 3),
      SpreadByte(K, 4), SpreadByte(K, 5), SpreadByte(K, 6), SpreadByte(K, 7), SpreadByte(K, 8),
      SpreadByte(K, 9), SpreadByte(K, 10), SpreadByte(K, 11), SpreadByte(K, 12), SpreadByte(K, 13),
      SpreadByte(K, 14), SpreadByte(K, 15));
  return _mm256_shuffle_epi8(averages, index);
}

QUILLMOTE_AVX2 inline __m256i HalfSum16(__m256i a, __m256i b) {
  const __m256i both = _mm256_and_si256(a, b);
  const __m256i either = _mm256_xor_si256(a, b);
  const __m256i floorMean = _mm256_add_epi16(both, _mm256_srai_epi16(either, 1));
  const __m256i negative = _mm256_srli_epi16(floorMean, 15);
  return _mm256_add_epi16(floorMean, _mm256_and_si256(negative, either));
}

// The packed right-pixel chroma of a row's twin groups, and of the same moved three samples
// earlier (the left partners).
QUILLMOTE_AVX2 inline __m256i PackedRight(const Pixel* span) {
  return Pack(LoadTwin(span, 0), LoadTwin(span, 8), LoadTwin(span, 16));
}
QUILLMOTE_AVX2 inline __m256i PackedLeft(const Pixel* span) {
  return Pack(_mm256_bslli_epi128(LoadTwin(span, 0), 6), LoadTwin(span, 5), LoadTwin(span, 13));
}

template <int K>
QUILLMOTE_AVX2 inline void StoreSpread(Pixel* span, __m256i averages) {
  StoreTwin(span, 8 * K, Blend<K, kChroma>(LoadTwin(span, 8 * K), Spread<K>(averages)));
}

QUILLMOTE_AVX2 inline void GroupAverage(Pixel* row) {
  const __m256i a = HalfSum16(PackedRight(row), PackedLeft(row));
  ReloadAfterHere();
  StoreSpread<0>(row, a);
  StoreSpread<1>(row, a);
  StoreSpread<2>(row, a);
}

QUILLMOTE_AVX2 inline void GroupAverage420(Pixel* upper, Pixel* lower) {
  // Packed chroma1 (even lanes) from the lower row, chroma2 (odd lanes) from the upper row.
  constexpr int kEvenLanes = 0x55;
  const __m256i right = _mm256_blend_epi16(PackedRight(upper), PackedRight(lower), kEvenLanes);
  const __m256i left = _mm256_blend_epi16(PackedLeft(upper), PackedLeft(lower), kEvenLanes);
  const __m256i a = HalfSum16(right, left);
  ReloadAfterHere();
  StoreSpread<0>(upper, a);
  StoreSpread<0>(lower, a);
  StoreSpread<1>(upper, a);
  StoreSpread<1>(lower, a);
  StoreSpread<2>(upper, a);
  StoreSpread<2>(lower, a);
}

template <int K>
QUILLMOTE_AVX2 inline void StoreTopLeft(Pixel* upper, Pixel* lower, __m256i right) {
  const __m256i u = LoadTwin(upper, 8 * K), l = LoadTwin(lower, 8 * K);
  StoreTwin(upper, 8 * K, BlendPairs<K, kRightChroma>(Blend<K, kLeftChroma1>(u, l), right));
  StoreTwin(lower, 8 * K, BlendPairs<K, kRightChroma>(Blend<K, kLeftChroma2>(l, u), right));
}

QUILLMOTE_AVX2 inline void GroupTopLeft(Pixel* upper, Pixel* lower) {
  // The right pixels: chroma1 of the lower-left pixel, chroma2 of the upper-left pixel, from the
  // loads three samples back, all taken before the first store.
  const __m256i right0 = Blend<0, kRightChroma1>(_mm256_bslli_epi128(LoadTwin(upper, 0), 6),
                                                 _mm256_bslli_epi128(LoadTwin(lower, 0), 6));
  const __m256i right1 = Blend<1, kRightChroma1>(LoadTwin(upper, 5), LoadTwin(lower, 5));
  const __m256i right2 = Blend<2, kRightChroma1>(LoadTwin(upper, 13), LoadTwin(lower, 13));
  ReloadAfterHere();
  StoreTopLeft<0>(upper, lower, right0);
  StoreTopLeft<1>(upper, lower, right1);
  StoreTopLeft<2>(upper, lower, right2);
}

QUILLMOTE_DEFINE_GROUP_ROWS(QUILLMOTE_AVX2, kBlocksPerTwin)

}  // namespace
}  // namespace avx2

RowKernels Avx2RowKernels() {
  return {avx2::Row422Left, avx2::Row422Average, avx2::Rows420TopLeft, avx2::Rows420Average,
          "avx2"};
}

}  // namespace quillmote

#endif  // QUILLMOTE_HAVE_SSE41

// The vector layout all x86 kernel sets share: a group of four pixel pairs (8 pixels,
// 48 bytes) is exactly three vectors of eight samples, and since 48 is a multiple of a pair's
// 12 bytes, every pair lies inside its group: a group needs nothing from its neighbours. Every
// load and store of a group lies inside it, so a vector never reaches past the last pixel a row
// function was given; rows shorter than a group go to the plain row function.
//
// Within a group, sample p (0..23) is luma for p % 3 == 0, chroma1 for p % 3 == 1 and chroma2
// for p % 3 == 2; p % 6 >= 3 is the right pixel of its pair. The right pixel's chroma sits three
// samples after the left pixel's, so a load three samples earlier lines the two up.
//
// The right-pixel chroma lanes of the three vectors (vector 0's lanes 4-5, vector 1's 2-3,
// vector 2's 0-1 and 6-7) are disjoint and together fill eight lanes, so the eight samples that
// the four blocks of a group average pack into one vector, chroma1 in its even lanes and chroma2
// in its odd ones.
//
// Only SSE2 here, and every function says so (QUILLMOTE_SSE2): the file is included by kernel
// sets for wider instruction sets too, and the rest of the 32-bit DLL is built for processors
// without SSE, so that each copy the linker keeps is SSE2 code, reached only from a kernel set's
// functions. The walks of a row group by group are in row_walk.h.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "chroma.h"

#define QUILLMOTE_SSE2 __attribute__((target("sse2")))

namespace quillmote {
namespace simd {

constexpr int32_t kBlocksPerGroup = 4;
constexpr ptrdiff_t kPixelsPerGroup = 2 * kBlocksPerGroup;

// Lanes of a group by the sample they hold.
enum Lanes {
  kLuma,          // p % 3 == 0
  kLeftChroma1,   // p % 6 == 1
  kLeftChroma2,   // p % 6 == 2
  kRightChroma1,  // p % 6 == 4
  kRightChroma2,  // p % 6 == 5
  kRightChroma,   // p % 6 == 4 or 5
  kLeftChroma,    // p % 6 == 1 or 2
  kChroma,        // p % 3 != 0
  kChroma1,       // p % 3 == 1
  kUpperKept,     // what the upper row keeps of its own: luma and the left pixel's chroma2
  kLowerKept,     // what the lower row keeps of its own: luma and the left pixel's chroma1
};

constexpr bool InLanes(int p, Lanes lanes) {
  const int q = p % 6;
  switch (lanes) {
    case kLuma:
      return q == 0 || q == 3;
    case kLeftChroma1:
      return q == 1;
    case kLeftChroma2:
      return q == 2;
    case kRightChroma1:
      return q == 4;
    case kRightChroma2:
      return q == 5;
    case kRightChroma:
      return q == 4 || q == 5;
    case kLeftChroma:
      return q == 1 || q == 2;
    case kChroma:
      return q % 3 != 0;
    case kChroma1:
      return q % 3 == 1;
    case kUpperKept:
      return q == 0 || q == 3 || q == 2;
    case kLowerKept:
      return q == 0 || q == 3 || q == 1;
  }
  return false;
}

// A group starts at sample `from` of its first pair: 0, or 1 for a group past the luma (the
// group's sample p is then sample p + 1 of its pairs; row_walk.h has when). The helpers
// below take it, 0 by default.

// The lanes of vector k as an eight-bit immediate (bit i for lane i).
constexpr int LaneBits(int k, Lanes lanes, int from = 0) {
  int bits = 0;
  for (int i = 0; i < 8; ++i) {
    bits |= InLanes(8 * k + i + from, lanes) ? 1 << i : 0;
  }
  return bits;
}

// The lanes of vector k that come in aligned pairs, as a four-bit immediate for blends of whole
// 32-bit elements (bit i for lanes 2i and 2i + 1).
constexpr int PairBits(int k, Lanes lanes, int from = 0) {
  int bits = 0;
  for (int i = 0; i < 4; ++i) {
    bits |= InLanes(8 * k + 2 * i + from, lanes) ? 1 << i : 0;
  }
  return bits;
}

constexpr int PairsAsLanes(int pairs) {
  int bits = 0;
  for (int i = 0; i < 4; ++i) {
    bits |= (pairs >> i) & 1 ? 3 << (2 * i) : 0;
  }
  return bits;
}

// Byte `byte` of the shuffle that spreads the packed averages over vector K: a right pixel's
// lane takes its own packed lane, a left pixel's lane the packed lane of its partner three
// samples on, a luma lane zero.
constexpr char SpreadByte(int k, int byte, int from = 0) {
  const int lane = byte / 2;
  const int p = 8 * k + lane + from;
  if (p % 3 == 0)
    return static_cast<char>(0x80);
  const int source = p % 6 >= 4 ? lane : (lane + 3) % 8;
  return static_cast<char>(2 * source + byte % 2);
}

constexpr short MaskBit(int p, Lanes lanes) {
  return InLanes(p, lanes) ? static_cast<short>(-1) : static_cast<short>(0);
}

// The mask of vector k (samples 8k .. 8k + 7 of the group).
template <int K, Lanes kLanes, int kFrom = 0>
QUILLMOTE_SSE2 inline __m128i Mask() {
  constexpr int p = 8 * K + kFrom;
  return _mm_setr_epi16(MaskBit(p + 0, kLanes), MaskBit(p + 1, kLanes), MaskBit(p + 2, kLanes),
                        MaskBit(p + 3, kLanes), MaskBit(p + 4, kLanes), MaskBit(p + 5, kLanes),
                        MaskBit(p + 6, kLanes), MaskBit(p + 7, kLanes));
}

template <int K, Lanes kLanes, int kFrom = 0>
QUILLMOTE_SSE2 inline __m128i Keep(__m128i v) {
  return _mm_and_si128(v, Mask<K, kLanes, kFrom>());
}

// HalfSum on eight lanes without leaving 16 bits. Since a + b = 2 (a & b) + (a ^ b), the floor
// of the mean is (a & b) + ((a ^ b) >> 1); truncation toward zero adds 1 where that floor is
// negative and the sum is odd (bit 0 of a ^ b).
QUILLMOTE_SSE2 inline __m128i HalfSum8(__m128i a, __m128i b) {
  const __m128i both = _mm_and_si128(a, b);
  const __m128i either = _mm_xor_si128(a, b);
  const __m128i floorMean = _mm_add_epi16(both, _mm_srai_epi16(either, 1));
  const __m128i negative = _mm_srli_epi16(floorMean, 15);  // 1 where negative
  return _mm_add_epi16(floorMean, _mm_and_si128(negative, either));
}

// Lane i of the result is lane (i + 3) mod 8.
QUILLMOTE_SSE2 inline __m128i RotateDownThree(__m128i v) {
  return _mm_or_si128(_mm_srli_si128(v, 6), _mm_slli_si128(v, 10));
}

struct Group3 {
  __m128i v0, v1, v2;
};

// The group's three vectors, and the same moved up by three samples (lane i holding sample
// 8k + i - 3: the left pixel's chroma in the right pixel's lanes). The moved vectors 1 and 2
// are loaded from inside the group; vector 0 would reach before it, so it is shifted instead.
QUILLMOTE_SSE2 inline void Load(const Pixel* pixels, Group3* v, Group3* moved, int from = 0) {
  const auto* s = reinterpret_cast<const int16_t*>(pixels) + from;
  v->v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 0));
  v->v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
  v->v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  moved->v0 = _mm_slli_si128(v->v0, 6);
  moved->v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 5));
  moved->v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 13));
}

QUILLMOTE_SSE2 inline void Store(Pixel* pixels, __m128i v0, __m128i v1, __m128i v2, int from = 0) {
  auto* s = reinterpret_cast<int16_t*>(pixels) + from;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 0), v0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 8), v1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 16), v2);
}

// The right-pixel lanes of the three vectors packed into one: lanes kFromA of a and kFromB of b
// (the two kinds of right-pixel chroma lanes), with mask operations.
template <Lanes kFromA, Lanes kFromB, int kFrom = 0>
QUILLMOTE_SSE2 inline __m128i PackRight(const Group3& a, const Group3& b) {
  constexpr int f = kFrom;
  return _mm_or_si128(
      _mm_or_si128(_mm_or_si128(Keep<0, kFromA, f>(a.v0), Keep<0, kFromB, f>(b.v0)),
                   _mm_or_si128(Keep<1, kFromA, f>(a.v1), Keep<1, kFromB, f>(b.v1))),
      _mm_or_si128(Keep<2, kFromA, f>(a.v2), Keep<2, kFromB, f>(b.v2)));
}

}  // namespace simd
}  // namespace quillmote

// The SSE2 helpers that the 128-bit x86 kernel sets share over the group layout
// (simd/group_layout.h): lane masks, a group's loads and stores, the rotation of packed lanes,
// the packing of the right pixels' lanes, and the 16-bit lane operations that HalfSumLanes
// (simd/half_sum.h) runs on. x86 only: SSE2 intrinsics.
//
// Only SSE2 here, and every function says so (QUILLMOTE_SSE2): the file is included by kernel
// sets for wider instruction sets too, and the rest of the 32-bit DLL is built for processors
// without SSE, so that each copy the linker keeps is SSE2 code, reached only from a kernel set's
// functions.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "chroma.h"
#include "simd/group_layout.h"
#include "x86_kernels.h"

namespace quillmote {
namespace simd {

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

// The operations of eight 16-bit lanes that HalfSumLanes (simd/half_sum.h) runs on.
struct Sse2Words {
  using V = __m128i;
  QUILLMOTE_SSE2 static V And(V a, V b) { return _mm_and_si128(a, b); }
  QUILLMOTE_SSE2 static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  QUILLMOTE_SSE2 static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  QUILLMOTE_SSE2 static V HalfDown(V a) { return _mm_srai_epi16(a, 1); }
  QUILLMOTE_SSE2 static V SignBit(V a) { return _mm_srli_epi16(a, 15); }
};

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

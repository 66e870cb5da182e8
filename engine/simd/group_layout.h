// The group layout of the 128-bit kernel sets, and the lane vocabulary every set builds its
// masks, blends and shuffles from. ISA-neutral, as everything in simd/: constants and constexpr
// functions in plain C++, no intrinsics header and no asm, so that a set for any instruction set
// with 128-bit vectors of eight 16-bit lanes can include it. The x86 sets' SSE2 helpers over it
// are in x86/sse2_lanes.h; the wider sets stretch the same layout over their lanes.
//
// A group of four pixel pairs (8 pixels, 48 bytes) is exactly three vectors of eight samples,
// and since 48 is a multiple of a pair's 12 bytes, every pair lies inside its group: a group
// needs nothing from its neighbours. Every load and store of a group lies inside it, so a vector
// never reaches past the last pixel a row function was given; rows shorter than a group go to
// the plain row function.
//
// Within a group, sample p (0..23) is luma for p % 3 == 0, chroma1 for p % 3 == 1 and chroma2
// for p % 3 == 2; p % 6 >= 3 is the right pixel of its pair. The right pixel's chroma sits three
// samples after the left pixel's, so a load three samples earlier lines the two up.
//
// The right-pixel chroma lanes of the three vectors (vector 0's lanes 4-5, vector 1's 2-3,
// vector 2's 0-1 and 6-7) are disjoint and together fill eight lanes, so the eight samples that
// the four blocks of a group average pack into one vector, chroma1 in its even lanes and chroma2
// in its odd ones. The walks of a row group by group are in row_walk.h.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The lanes of vector k as eight bits, bit i for lane i (a blend's immediate).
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

// Byte `byte` of the byte shuffle that spreads the packed averages over vector K: a right
// pixel's lane takes its own packed lane, a left pixel's lane the packed lane of its partner
// three samples on, a luma lane zero (index 0x80, which a byte table lookup turns into zero).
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

}  // namespace simd
}  // namespace quillmote

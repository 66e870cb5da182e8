// Where a row's aligned groups start: what the row walks (row_walk.h) decide a row's groups by.
// ISA-neutral, as everything in simd/: plain C++ on addresses, no intrinsics header and no asm,
// so that a kernel set for any instruction set can include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chroma.h"

namespace quillmote {
namespace simd {

// Pairs before the first pair of the row at `row` that starts on a boundary of 4 * blocks
// bytes, blocks a power of two: pair k starts 12k bytes in, and 12k = 4 * 3k, so k is the
// solution of 3k = -(row / 4) modulo blocks, -(row / 4) times the inverse of 3 modulo 2^32
// (0xAAAAAAAB), taken modulo blocks. 0 for a row that no pair aligns (2 bytes past a 4-byte
// boundary).
inline int32_t HeadPairs(const Pixel* row, int32_t blocks) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(row);
  if (address % 4 != 0)
    return 0;
  const uint32_t mask = static_cast<uint32_t>(blocks) - 1;
  const uint32_t quads = static_cast<uint32_t>(address >> 2);
  return static_cast<int32_t>(((0u - quads) * 0xAAAAAAABu) & mask);
}

// For a row 2 bytes past a 4-byte boundary, which no pair aligns: the pairs before the first
// pair whose sample 1 (its chroma, 2 bytes in) starts on a boundary of 4 * blocks bytes. A span
// from there holds all that its pairs convert and, at its end, the luma of the pair after them,
// which it writes back unchanged: the sets that have such spans run the row aligned too.
inline int32_t HeadPairsPastLuma(const Pixel* row, int32_t blocks) {
  return HeadPairs(reinterpret_cast<const Pixel*>(reinterpret_cast<const char*>(row) + 2), blocks);
}

inline bool OffByTwo(const Pixel* row) {
  return reinterpret_cast<uintptr_t>(row) % 4 == 2;
}

}  // namespace simd
}  // namespace quillmote

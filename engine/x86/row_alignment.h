// Where a row's aligned groups start, and the request for data ahead of a group: what the row
// walks (row_walk.h) decide a row's groups by. Only SSE2 here (QUILLMOTE_SSE2; prefetcht0 is
// SSE's), so that each copy the linker keeps runs wherever a kernel set does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "group_layout.h"

namespace quillmote {
namespace simd {

constexpr ptrdiff_t kAheadBytes = 4096;

// Asks for the cache lines of a group of `bytes` bytes at `at`, kAheadBytes on. A volatile
// statement, not the compiler's prefetch: where a walk had two copies that differed only in
// their prefetches (in memory order or asking ahead), GCC 12 merged them into one without any,
// and interlaced 4:2:0 on large frames asked for nothing.
QUILLMOTE_SSE2 inline void AskAhead(const Pixel* at, ptrdiff_t bytes) {
  const char* p = reinterpret_cast<const char*>(at) + kAheadBytes;
  for (ptrdiff_t o = 0; o < bytes; o += 64)
    __asm__ volatile("prefetcht0 %0" : : "m"(p[o]));
}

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

// The x86 kernel sets' request for data ahead of a group: the prefetch instruction that the
// walks (simd/row_walk.h) issue on frames that ask ahead. Each set's traits take it by deriving
// from AskingAhead, which is how the ISA-neutral walk reaches an x86 instruction. x86 only:
// inline asm. Only SSE2 (QUILLMOTE_SSE2; prefetcht0 is SSE's), so that each copy the linker
// keeps runs wherever a kernel set does.
//
// Every set's file includes it before simd/row_walk.h: the order of the inline definitions
// decides the order in which GCC lays out a set's functions, and so the DLL's bytes.
#pragma once

#include <cstddef>

#include "chroma.h"
#include "x86_kernels.h"

namespace quillmote {
namespace simd {

// How far on a group's data is asked for.
constexpr ptrdiff_t kAheadBytes = 4096;

struct AskingAhead {
  // Asks for the cache lines of a group of `bytes` bytes at `at`, kAheadBytes on. A volatile
  // statement, not the compiler's prefetch: GCC 12 merged two copies of a walk that differed
  // only in their prefetches into one without any, and interlaced 4:2:0 on large frames asked
  // for nothing; a volatile statement is kept.
  QUILLMOTE_SSE2 static void AskAhead(const Pixel* at, ptrdiff_t bytes) {
    const char* p = reinterpret_cast<const char*>(at) + kAheadBytes;
    for (ptrdiff_t o = 0; o < bytes; o += 64)
      __asm__ volatile("prefetcht0 %0" : : "m"(p[o]));
  }
};

}  // namespace simd
}  // namespace quillmote

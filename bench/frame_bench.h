// Shared pieces of the benchmarks: frame sizes, the modes with their option states, and the
// memory floor they are measured against, an in-place pass that loads and stores every 16 bytes
// of the frame once with SSE2.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "chroma.h"

namespace quillmote::bench {

struct FrameSize {
  const char* name;
  int32_t width;
  int32_t height;
};

inline constexpr FrameSize kFrameSizes[] = {
    {"320x240", 320, 240}, {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};

struct BenchMode {
  const char* name;
  int32_t states[5];
};

inline constexpr BenchMode kBenchModes[] = {
    {"422-left", {1, 0, 0, 0, 0}},
    {"422-average", {0, 1, 0, 0, 0}},
    {"420-top-left/progressive", {0, 0, 1, 0, 1}},
    {"420-top-left/interlaced", {0, 0, 1, 0, 0}},
    {"420-average/progressive", {0, 0, 0, 1, 1}},
    {"420-average/interlaced", {0, 0, 0, 1, 0}},
};

// The memory floor: every 16 bytes of the frame loaded and stored back once, in place.
inline void InPlacePass(Pixel* frame, size_t pixels) {
  auto* bytes = reinterpret_cast<unsigned char*>(frame);
  const size_t total = pixels * sizeof(Pixel);
  size_t i = 0;
  for (; i + 16 <= total; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // Keeps the compiler from proving the store redundant.
    __asm__ volatile("" : "+x"(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), v);
  }
  for (; i < total; ++i) {
    unsigned char b = bytes[i];
    __asm__ volatile("" : "+r"(b));
    bytes[i] = b;
  }
}

}  // namespace quillmote::bench

// Shared pieces of the benchmarks: frame sizes, the modes with their option states, and the
// memory floor they are measured against, an in-place pass that loads and stores every 16 bytes
// of the frame once with SSE2.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chroma.h"
#include "host_abi.h"
#include "option_names.h"

namespace quillmote::bench {

struct FrameSize {
  const char* name;
  int32_t width;
  int32_t height;
};

inline constexpr FrameSize kFrameSizes[] = {
    {"320x240", 320, 240}, {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};

// A frame's pixels at a chosen distance past a 64-byte boundary (0: aligned), so that every
// run measures the alignment it names rather than wherever the allocator puts a large block
// (glibc's, 16 bytes past one).
struct FrameBuffer {
  FrameBuffer(size_t pixels, size_t offsetBytes)
      : memory(pixels * sizeof(Pixel) + 128),
        pixels(reinterpret_cast<Pixel*>(memory.data() + (64 - Address() % 64) % 64 + offsetBytes)) {
  }
  uintptr_t Address() const { return reinterpret_cast<uintptr_t>(memory.data()); }
  std::vector<unsigned char> memory;
  Pixel* pixels;
};

// A mode as the user turns it on: a conversion's option and, for 4:2:0, the progressive option;
// named by the options' short names ("420-average/progressive").
struct BenchMode {
  char name[40];
  int32_t states[kOptionCount];
};

// A 4:2:2 mode, or a 4:2:0 one with its row pairing.
constexpr BenchMode Mode(FilterOption conversion, const RowPairing* pairing = nullptr) {
  BenchMode m{};
  const bool progressive = pairing != nullptr && *pairing == RowPairing::Progressive;
  const char* parts[] = {kOptionNames[conversion].shortName, pairing != nullptr ? "/" : "",
                         pairing == nullptr ? ""
                         : progressive      ? kOptionNames[OptionProgressive].shortName
                                            : "interlaced"};
  size_t n = 0;
  for (const char* part : parts) {
    for (const char* p = part; *p != '\0' && n + 1 < sizeof m.name; ++p)
      m.name[n++] = *p;
  }
  m.states[conversion] = 1;
  m.states[OptionProgressive] = progressive ? 1 : 0;
  return m;
}

inline constexpr RowPairing kProgressive = RowPairing::Progressive;
inline constexpr RowPairing kInterlaced = RowPairing::Interlaced;

inline constexpr BenchMode kBenchModes[] = {
    Mode(Option422Left),
    Mode(Option422Average),
    Mode(Option420TopLeft, &kProgressive),
    Mode(Option420TopLeft, &kInterlaced),
    Mode(Option420Average, &kProgressive),
    Mode(Option420Average, &kInterlaced),
};

// The memory floor: the fastest in-place pass this processor has over the frame, every 16, 32
// or 64 bytes loaded and stored back once (SSE2, AVX, AVX-512). Each loop is written out in
// assembly and starts on a 64-byte boundary, so that its speed does not depend on where the
// linker puts it (on some processors a loop that straddles a 64-byte boundary runs at half
// speed). The 64-byte pass lowers some processors' clock for milliseconds after it runs, so the
// benchmarks time it apart from the rest.
namespace detail {

inline void CopyTail(unsigned char* from, unsigned char* to) {
  for (unsigned char* q = from; q < to; ++q) {
    unsigned char b = *q;
    __asm__ volatile("" : "+r"(b));
    *q = b;
  }
}

}  // namespace detail

// One in-place pass: the loop loads and stores `step` bytes with `move` through register `reg`,
// then runs `finish`; the bytes that do not fill a step go one at a time. SSE2 at least, which
// the 32-bit build does not assume elsewhere; each pass runs only where the processor has it.
#define QUILLMOTE_IN_PLACE_PASS(name, step, move, finish, reg)                    \
  __attribute__((target("sse2"))) inline void name(Pixel* frame, size_t pixels) { \
    auto* p = reinterpret_cast<unsigned char*>(frame);                            \
    const size_t total = pixels * sizeof(Pixel);                                  \
    unsigned char* const end = p + (total & ~size_t{step - 1});                   \
    if (p < end) {                                                                \
      __asm__ volatile(                                                           \
          ".p2align 6\n"                                                          \
          "1:\n\t" move " (%[p]), %%" reg "\n\t" move " %%" reg                   \
          ", (%[p])\n\t"                                                          \
          "add $" #step                                                           \
          ", %[p]\n\t"                                                            \
          "cmp %[end], %[p]\n\t"                                                  \
          "jb 1b\n\t" finish                                                      \
          : [p] "+r"(p)                                                           \
          : [end] "r"(end)                                                        \
          : "xmm0", "memory", "cc");                                              \
    }                                                                             \
    detail::CopyTail(end, reinterpret_cast<unsigned char*>(frame) + total);       \
  }

QUILLMOTE_IN_PLACE_PASS(InPlacePass, 16, "movdqu", "", "xmm0")
QUILLMOTE_IN_PLACE_PASS(InPlacePass32, 32, "vmovdqu", "vzeroupper\n\t", "ymm0")
QUILLMOTE_IN_PLACE_PASS(InPlacePass64, 64, "vmovdqu64", "vzeroupper\n\t", "zmm0")
#undef QUILLMOTE_IN_PLACE_PASS

// The passes, each with whether this processor (and its system) runs it.
struct InPlacePassKind {
  const char* name;  // bytes a step
  void (*pass)(Pixel*, size_t);
  bool runs;
};

inline const InPlacePassKind* InPlacePasses(int* count) {
  static const InPlacePassKind kinds[] = {
      {"16", InPlacePass, true},
      {"32", InPlacePass32, __builtin_cpu_supports("avx") != 0},
      {"64", InPlacePass64, __builtin_cpu_supports("avx512f") != 0},
  };
  *count = 3;
  return kinds;
}

// The row pairs' floor, a second reference for the 4:2:0 conversions: the frame's rows walked as
// those walk them, the pairs of each group of four rows two by two and each pair span by span
// (96 bytes of the upper row, then the same bytes of the lower one), every byte loaded and
// stored back once with 16-byte (SSE2) or 32-byte (AVX) vectors, nothing computed. How much of
// a conversion's time is the walk's own shows in its ratio to this.
struct PairRows {
  unsigned char* upper;
  unsigned char* lower;
};

// Pair k (0 or 1) of the group of four rows from row g.
inline PairRows PairOfGroup(Pixel* frame, int32_t width, int32_t g, int k, RowPairing pairing) {
  const ptrdiff_t row = ptrdiff_t{width} * static_cast<ptrdiff_t>(sizeof(Pixel));
  unsigned char* first = reinterpret_cast<unsigned char*>(frame) + g * row;
  if (pairing == RowPairing::Progressive)
    return {first + 2 * k * row, first + (2 * k + 1) * row};
  return {first + k * row, first + (k + 2) * row};
}

#define QUILLMOTE_PAIR_WALK_PASS(name, isa, Vector, load, store, finish)                     \
  __attribute__((target(isa))) inline void name(Pixel* frame, int32_t width, int32_t height, \
                                                RowPairing pairing) {                        \
    const ptrdiff_t spanEnd = ptrdiff_t{width} * 6 / 96 * 96;                                \
    for (int32_t g = 0; g + 4 <= height; g += 4) {                                           \
      for (int k = 0; k < 2; ++k) {                                                          \
        const PairRows rows = PairOfGroup(frame, width, g, k, pairing);                      \
        for (ptrdiff_t s = 0; s < spanEnd; s += 96) {                                        \
          for (unsigned char* row : {rows.upper, rows.lower}) {                              \
            for (ptrdiff_t o = s; o < s + 96; o += sizeof(Vector)) {                         \
              Vector v = load(reinterpret_cast<const Vector*>(row + o));                     \
              __asm__ volatile("" : "+x"(v));                                                \
              store(reinterpret_cast<Vector*>(row + o), v);                                  \
            }                                                                                \
          }                                                                                  \
        }                                                                                    \
      }                                                                                      \
    }                                                                                        \
    finish;                                                                                  \
  }

QUILLMOTE_PAIR_WALK_PASS(PairWalkPass16, "sse2", __m128i, _mm_loadu_si128, _mm_storeu_si128, )
QUILLMOTE_PAIR_WALK_PASS(PairWalkPass32, "avx", __m256i, _mm256_loadu_si256, _mm256_storeu_si256,
                         _mm256_zeroupper())
#undef QUILLMOTE_PAIR_WALK_PASS

// The widest pair walk this processor runs.
inline void (*PairWalkPass())(Pixel*, int32_t, int32_t, RowPairing) {
  return __builtin_cpu_supports("avx") != 0 ? PairWalkPass32 : PairWalkPass16;
}

// Whether a mode pairs rows, and how.
inline bool PairsRows(const BenchMode& mode, RowPairing* pairing) {
  if (mode.states[Option420TopLeft] == 0 && mode.states[Option420Average] == 0)
    return false;
  *pairing = mode.states[OptionProgressive] != 0 ? RowPairing::Progressive : RowPairing::Interlaced;
  return true;
}

}  // namespace quillmote::bench

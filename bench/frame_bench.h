// Shared pieces of the benchmarks: frame sizes, the modes with their option states, and the
// memory floor they are measured against, an in-place pass that loads and stores every 16 bytes
// of the frame once with SSE2.
#pragma once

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

}  // namespace quillmote::bench

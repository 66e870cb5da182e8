// What the host and the plug-in share at the frame routine: one pixel of the host's frame, the
// host's two records as the routine reads them, the option indices and the calling convention.
// The plug-in, the stand-in host and the tests all build on this header alone.
//
// On the 32-bit target both records are sequences of 32-bit words and the structs below match
// them word for word (checked by static_asserts). A build with wider addresses keeps the same
// fields in the same order with natural alignment: address words widen to the address size,
// every other word stays 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// The host calls with the platform's default convention for plain functions: the caller
// removes the arguments.
#define QUILLMOTE_CDECL __cdecl
#else
#define QUILLMOTE_CDECL
#endif

namespace quillmote {

// One pixel of the host frame: three signed 16-bit samples, no gap (6 bytes).
struct Pixel {
  int16_t luma;
  int16_t chroma1;
  int16_t chroma2;
};
static_assert(sizeof(Pixel) == 6, "a pixel is three 16-bit samples with no gap");

// Indices of the five on/off options in the option arrays.
enum FilterOption : int32_t {
  Option422Left = 0,
  Option422Average = 1,
  Option420TopLeft = 2,
  Option420Average = 3,
  OptionProgressive = 4,
};
constexpr int32_t kOptionCount = 5;

// The host's record for this filter, first argument of the frame routine. Only word 18 is
// read. The host builds it from the filter table, so its words lie where the table's do; the
// fields before word 18 mirror the table's types so that word 18 keeps the table's offset in
// every build.
struct FilterInstance {
  int32_t hostWords0To2[3];
  const void* hostWord3;
  int32_t hostWords4To9[6];
  const void* hostWords10To12[3];
  int32_t hostWords13To17[5];
  const int32_t* optionStates;  // word 18: the five current option states, never written
};

// The host's record for one frame, second argument. Words 0 and 2 belong to the host and are
// not read; further host words may follow and are not read either.
struct FrameInfo {
  int32_t hostWord0;
  Pixel* samples;  // word 1: pixel (0, 0)
  int32_t hostWord2;
  int32_t width;   // word 3
  int32_t height;  // word 4
  int32_t pitch;   // word 5: pixels from one row start to the next
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(FilterInstance, optionStates) == 18 * 4, "optionStates is word 18");
static_assert(offsetof(FrameInfo, samples) == 1 * 4, "samples is word 1");
static_assert(offsetof(FrameInfo, width) == 3 * 4, "width is word 3");
static_assert(offsetof(FrameInfo, height) == 4 * 4, "height is word 4");
static_assert(offsetof(FrameInfo, pitch) == 5 * 4, "pitch is word 5");
#endif

// The frame routine whose address the filter table hands out: selects the conversion from the
// option states, runs it in place on the frame and returns 1. Writes nothing but chroma samples
// of frame pixels.
int32_t QUILLMOTE_CDECL ProcessFrame(const FilterInstance* instance, const FrameInfo* frame);

}  // namespace quillmote

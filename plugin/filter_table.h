// The filter table: the one record the host reads to learn the filter's name, its options and
// their initial states, its information line and its frame routine.
//
// On the 32-bit target the table is 35 consecutive 32-bit words (140 bytes), every named field
// at its word; static_asserts below pin that layout. A build with wider addresses keeps the same
// fields in the same order with natural alignment: address fields widen to the address size,
// every other word stays 32 bits (the 64-bit table is 176 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_abi.h"

namespace quillmote {

using ProcessFrameRoutine = int32_t(QUILLMOTE_CDECL*)(const FilterInstance*, const FrameInfo*);

// The only flag the table sets in its host flag word.
constexpr int32_t kFilterTableFlags = 0x00040000;

struct FilterTable {
  int32_t flags;                     // word 0
  int32_t reserved1To2[2];           // words 1-2: host-defined, zero
  char* name;                        // word 3
  int32_t reserved4To8[5];           // words 4-8
  int32_t optionCount;               // word 9
  char** optionLabels;               // word 10: five labels, then a null entry
  int32_t* optionDefaults;           // word 11: five initial states
  ProcessFrameRoutine processFrame;  // word 12
  int32_t reserved13To17[5];         // words 13-17
  int32_t* optionStates;             // word 18: zero here; the host's own record carries it
  int32_t reserved19To20[2];         // words 19-20
  char* information;                 // word 21
  int32_t reserved22To34[13];        // words 22-34
};

constexpr int32_t kFilterTableWords = 35;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FilterTable) == kFilterTableWords * 4, "the table is 35 words");
static_assert(offsetof(FilterTable, flags) == 0 * 4, "flags is word 0");
static_assert(offsetof(FilterTable, name) == 3 * 4, "name is word 3");
static_assert(offsetof(FilterTable, optionCount) == 9 * 4, "optionCount is word 9");
static_assert(offsetof(FilterTable, optionLabels) == 10 * 4, "optionLabels is word 10");
static_assert(offsetof(FilterTable, optionDefaults) == 11 * 4, "optionDefaults is word 11");
static_assert(offsetof(FilterTable, processFrame) == 12 * 4, "processFrame is word 12");
static_assert(offsetof(FilterTable, optionStates) == 18 * 4, "optionStates is word 18");
static_assert(offsetof(FilterTable, information) == 21 * 4, "information is word 21");
#endif
// The host builds its record for the filter from this table: word 18 must lie at the same
// offset in both, in every build.
static_assert(offsetof(FilterTable, optionStates) == offsetof(FilterInstance, optionStates),
              "the host's record carries the option states where the table leaves word 18");

}  // namespace quillmote

#if defined(_WIN32)
#define QUILLMOTE_EXPORT
#else
#define QUILLMOTE_EXPORT __attribute__((visibility("default")))
#endif

// The library's only export: the address of the filter table, the same on every call.
extern "C" QUILLMOTE_EXPORT quillmote::FilterTable* QUILLMOTE_CDECL GetFilterTable(void);

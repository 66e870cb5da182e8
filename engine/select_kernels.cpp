// The one place that chooses an instruction set for the row functions.
#include "row_kernels.h"

#if defined(QUILLMOTE_HAVE_SSE41)
#include <cpuid.h>
#endif

namespace quillmote {

#if defined(QUILLMOTE_HAVE_SSE41)
bool ProcessorHasSse41() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  return (ecx & bit_SSE4_1) != 0;
}

bool ProcessorHasAvx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  // The processor must have AVX, and the system must save the vector registers' upper halves
  // on a context switch (XCR0 bits 1 and 2), which only XGETBV tells.
  if ((ecx & bit_AVX) == 0 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_SSE4_1) == 0) {
    return false;
  }
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  return (xcr0Low & 0x6) == 0x6;
}
#endif

RowKernels SelectRowKernels() {
#if defined(QUILLMOTE_HAVE_SSE41)
  if (ProcessorHasAvx()) {
    return AvxRowKernels();
  }
  if (ProcessorHasSse41()) {
    return Sse41RowKernels();
  }
#endif
#if defined(QUILLMOTE_HAVE_SSE2)
  // SSE2 is part of every x86-64 processor and the baseline the 32-bit build targets.
  return Sse2RowKernels();
#else
  return PlainRowKernels();
#endif
}

int32_t AvailableRowKernels(RowKernels* sets, int32_t capacity) {
  int32_t n = 0;
  auto add = [&](const RowKernels& k) {
    if (n < capacity)
      sets[n++] = k;
  };
  add(PlainRowKernels());
#if defined(QUILLMOTE_HAVE_SSE2)
  add(Sse2RowKernels());
#endif
#if defined(QUILLMOTE_HAVE_SSE41)
  if (ProcessorHasSse41()) {
    add(Sse41RowKernels());
  }
  if (ProcessorHasAvx()) {
    add(AvxRowKernels());
  }
#endif
  return n;
}

}  // namespace quillmote

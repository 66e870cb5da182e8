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
#endif

RowKernels SelectRowKernels() {
#if defined(QUILLMOTE_HAVE_SSE41)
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
#endif
  return n;
}

}  // namespace quillmote

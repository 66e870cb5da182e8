// The one place that chooses an instruction set for the row functions.
#include "row_kernels.h"

#if defined(QUILLMOTE_HAVE_SSE41)
#include <cpuid.h>
#endif

namespace quillmote {

#if defined(QUILLMOTE_HAVE_SSE41)
ProcessorFeatures ReadProcessorFeatures() {
  // Leaf 1 exists on every processor with SSE2, so the highest leaf need not be asked first.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  ProcessorFeatures features{(ecx & bit_SSE4_1) != 0, false, false};
  // AVX needs the processor's support and the system's: it must save the upper halves of the
  // vector registers on a context switch (XCR0 bits 1 and 2), which only XGETBV tells.
  if (features.sse41 && (ecx & bit_AVX) != 0 && (ecx & bit_OSXSAVE) != 0) {
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    features.avx = (xcr0Low & 0x6) == 0x6;
  }
  if (features.avx) {
    // Leaf 7 need not be checked against the highest leaf either: AVX rests on XSAVE, whose
    // state components leaf 0xD describes, so a processor reporting AVX has leaves up to 0xD.
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features.avx2 = (ebx & bit_AVX2) != 0;
  }
  return features;
}
#endif

RowKernels SelectRowKernels() {
#if defined(QUILLMOTE_HAVE_SSE41)
  const ProcessorFeatures features = ReadProcessorFeatures();
  if (features.avx2) {
    return Avx2RowKernels();
  }
  if (features.avx) {
    return AvxRowKernels();
  }
  if (features.sse41) {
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

RowKernels SelectRowKernels(ConversionMode mode) {
  // 4:2:2 left pixel runs the plain row in every set (a 4-byte copy per pair keeps pace with
  // memory): under a hypervisor, cpuid would cost it more than a small frame's conversion.
  if (mode == ConversionMode::None || mode == ConversionMode::Subsample422Left) {
    return PlainRowKernels();
  }
  return SelectRowKernels();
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
  const ProcessorFeatures features = ReadProcessorFeatures();
  if (features.sse41) {
    add(Sse41RowKernels());
  }
  if (features.avx) {
    add(AvxRowKernels());
  }
  if (features.avx2) {
    add(Avx2RowKernels());
  }
#endif
  return n;
}

}  // namespace quillmote

// The x86 kernel sets and the processor features they need. Built with GCC or clang for any x86
// target: every set's functions carry their own target attributes (SSE2 too, since the 32-bit
// DLL is built for processors without SSE) and run only where the features are reported.
#pragma once

#include <cstdint>

#include "row_kernels.h"

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define QUILLMOTE_X86_KERNELS 1

// The target attribute of the code every x86 set shares (x86/sse2_lanes.h, x86/ask_ahead.h).
#define QUILLMOTE_SSE2 __attribute__((target("sse2")))

namespace quillmote {

// Each set's functions, a constant table.
const RowKernels& Sse2RowKernels();       // sse2_rows.cpp
const RowKernels& Sse41RowKernels();      // sse41_rows.cpp: blend_shuffle_rows.inc, legacy encoding
const RowKernels& AvxRowKernels();        // avx_rows.cpp: blend_shuffle_rows.inc, VEX encoding
const RowKernels& Avx2RowKernels();       // avx2_rows.cpp
const RowKernels& Avx512RowKernels();     // avx512_rows.cpp: 256-bit vectors
const RowKernels& Avx512ZmmRowKernels();  // avx512_rows.cpp: 512-bit vectors
const RowKernels& Avx512ZmmAverageRowKernels();  // avx512_rows.cpp: 256-bit, 4:2:2 average 512

// The features of kernel_sets.h as the toolchain's runtime found them at start-up.
uint32_t X86ProcessorFeatures();  // cpu_features.cpp

}  // namespace quillmote

#endif

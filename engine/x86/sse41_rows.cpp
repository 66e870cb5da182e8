// The blend-and-shuffle row functions in the legacy SSE encoding, for processors with SSSE3 and
// SSE4.1.
#include "x86_kernels.h"

#if defined(QUILLMOTE_X86_KERNELS)

#define QUILLMOTE_TARGET __attribute__((target("sse4.1")))
#define QUILLMOTE_SET sse41
#define QUILLMOTE_SET_NAME "sse4.1"
#include "blend_shuffle_rows.inc"

namespace quillmote {

const RowKernels& Sse41RowKernels() {
  static constexpr RowKernels kKernels = simd::KernelTable<sse41::Set>();
  return kKernels;
}

}  // namespace quillmote

#endif  // QUILLMOTE_X86_KERNELS

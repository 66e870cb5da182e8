// The blend-and-shuffle row functions in the legacy SSE encoding, for processors with SSSE3 and
// SSE4.1.
#include "x86_kernels.h"

#if defined(QUILLMOTE_X86_KERNELS)

#define QUILLMOTE_TARGET __attribute__((target("sse4.1")))
#define QUILLMOTE_SET sse41
#include "blend_shuffle_rows.inc"

namespace quillmote {

const RowKernels& Sse41RowKernels() {
  static constexpr RowKernels kKernels = QUILLMOTE_KERNEL_TABLE(sse41, "sse4.1");
  return kKernels;
}

}  // namespace quillmote

#endif  // QUILLMOTE_X86_KERNELS

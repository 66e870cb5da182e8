// The blend-and-shuffle row functions in the legacy SSE encoding, for processors with SSSE3 and
// SSE4.1.
#include "x86_kernels.h"

#if defined(QUILLMOTE_X86_KERNELS)

#define QUILLMOTE_TARGET __attribute__((target("sse4.1")))
#define QUILLMOTE_SET sse41
#include "blend_shuffle_rows.inc"

namespace quillmote {

const RowKernels& Sse41RowKernels() {
  static constexpr RowKernels kKernels = {sse41::Row422Left,
                                          sse41::Row422Average,
                                          sse41::Rows420TopLeft,
                                          sse41::Rows420Average,
                                          "sse4.1",
                                          sse41::Row422LeftAhead,
                                          sse41::Row422AverageAhead,
                                          sse41::Rows420TopLeftAhead,
                                          sse41::Rows420AverageAhead};
  return kKernels;
}

}  // namespace quillmote

#endif  // QUILLMOTE_X86_KERNELS

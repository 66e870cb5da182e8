// The blend-and-shuffle row functions in the legacy SSE encoding, for processors with SSE4.1.
#include "row_kernels.h"

#if defined(QUILLMOTE_HAVE_SSE41)

#define QUILLMOTE_TARGET __attribute__((target("sse4.1")))
#define QUILLMOTE_SET sse41
#include "blend_rows.inc"

namespace quillmote {

RowKernels Sse41RowKernels() {
  return {sse41::Row422Left, sse41::Row422Average, sse41::Rows420TopLeft, sse41::Rows420Average,
          "sse4.1"};
}

}  // namespace quillmote

#endif  // QUILLMOTE_HAVE_SSE41

// The one place that chooses an instruction set for the row functions.
#include "row_kernels.h"

namespace quillmote {

RowKernels SelectRowKernels() {
#if defined(QUILLMOTE_HAVE_SSE2)
  // SSE2 is part of every x86-64 processor and the baseline the 32-bit build targets.
  return Sse2RowKernels();
#else
  return PlainRowKernels();
#endif
}

}  // namespace quillmote

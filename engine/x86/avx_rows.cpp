// The blend-and-shuffle row functions in the VEX encoding, for processors (and systems) with
// AVX. Still 128-bit vectors only: the three-operand forms spare the register copies that the
// legacy encoding needs, and no 32-byte value can be spilled to a stack the 32-bit target does
// not align for it.
#include "x86_kernels.h"

#if defined(QUILLMOTE_X86_KERNELS)

#define QUILLMOTE_TARGET __attribute__((target("avx")))
#define QUILLMOTE_SET avx
#define QUILLMOTE_SET_NAME "avx"
#include "blend_shuffle_rows.inc"

namespace quillmote {

const RowKernels& AvxRowKernels() {
  static constexpr RowKernels kKernels = simd::KernelTable<avx::Set>();
  return kKernels;
}

}  // namespace quillmote

#endif  // QUILLMOTE_X86_KERNELS

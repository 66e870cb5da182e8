// HalfSum (chroma.h) on every 16-bit lane of a vector: the one formula every kernel set
// averages with, a template over the set's vector operations. ISA-neutral, as everything in
// simd/: plain C++ over the operations a set supplies, no intrinsics header and no asm. The
// includer defines QUILLMOTE_TARGET (its target attribute, as for row_walk.h), and the template
// is in an unnamed namespace, so that each set's instantiation stays in its own object.
//
// The operations, a struct `Ops` (x86/sse2_lanes.h has SSE2's; each wider set its own):
//   V                 the vector type
//   And, Xor, Add     lane by lane, Add modulo 2^16
//   HalfDown(a)       each lane shifted right by 1, arithmetic (its sign kept)
//   SignBit(a)        each lane shifted right by 15, logical: 1 where the lane is negative
#pragma once

#ifndef QUILLMOTE_TARGET
#error "a kernel set defines QUILLMOTE_TARGET, its target attribute, before including half_sum.h"
#endif

namespace quillmote {
namespace simd {
namespace {

// HalfSum on every lane without leaving 16 bits. Since a + b = 2 (a & b) + (a ^ b), the floor
// of the mean is (a & b) + ((a ^ b) >> 1); truncation toward zero adds 1 where that floor is
// negative and the sum is odd (bit 0 of a ^ b).
template <class Ops>
QUILLMOTE_TARGET inline typename Ops::V HalfSumLanes(typename Ops::V a, typename Ops::V b) {
  const auto both = Ops::And(a, b);
  const auto either = Ops::Xor(a, b);
  const auto floorMean = Ops::Add(both, Ops::HalfDown(either));
  return Ops::Add(floorMean, Ops::And(Ops::SignBit(floorMean), either));
}

}  // namespace
}  // namespace simd
}  // namespace quillmote

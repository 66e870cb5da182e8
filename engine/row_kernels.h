// Row functions: the unit of work that the frame drivers hand to an instruction set.
//
// Each conversion is a frame driver (bounds, row pairing) over one row function. The plain row
// functions are the reference: every faster set must give the same bytes, and hands the
// columns it cannot fill a whole vector with to the plain function.
#pragma once

#include <cstdint>

#include "chroma.h"
#include "host_records.h"

namespace quillmote {

struct RowKernels {
  // The first `pairs` horizontal pairs of a row, from column 0.
  void (*row422Left)(Pixel* row, int32_t pairs);
  void (*row422Average)(Pixel* row, int32_t pairs);
  // The first `blocks` two-column blocks of a row pair, from column 0. `lower` may equal
  // `upper`: a row whose partner lies outside the frame stands in for that partner itself.
  void (*rows420TopLeft)(Pixel* upper, Pixel* lower, int32_t blocks);
  void (*rows420Average)(Pixel* upper, Pixel* lower, int32_t blocks);
  const char* name;
};

namespace plain {
void Row422Left(Pixel* row, int32_t pairs);
void Row422Average(Pixel* row, int32_t pairs);
void Rows420TopLeft(Pixel* upper, Pixel* lower, int32_t blocks);
void Rows420Average(Pixel* upper, Pixel* lower, int32_t blocks);
// The block one column wide at the last column of an odd width.
void Column420TopLeft(Pixel* upper, Pixel* lower);
}  // namespace plain

RowKernels PlainRowKernels();
#if defined(__SSE2__)
#define QUILLMOTE_HAVE_SSE2 1
RowKernels Sse2RowKernels();
#if defined(__GNUC__)
// Built with target attributes, run only where cpuid reports SSE4.1, or AVX enabled by the
// system.
#define QUILLMOTE_HAVE_SSE41 1
RowKernels Sse41RowKernels();
RowKernels AvxRowKernels();
RowKernels Avx2RowKernels();

struct ProcessorFeatures {
  bool sse41;
  bool avx;   // and the system saves the vector registers' upper halves
  bool avx2;  // likewise
};
// Leaf 1 of cpuid, and leaf 7 and XGETBV where AVX is there. Asked afresh on every call: under
// virtual machines cpuid traps to the hypervisor and costs microseconds, so a call asks once.
ProcessorFeatures ReadProcessorFeatures();
#endif
#endif

// Every kernel set this build and processor can run, plain first; for the tests and benchmarks.
int32_t AvailableRowKernels(RowKernels* sets, int32_t capacity);

// The fastest set this build and processor run. Chosen afresh on every call with cpuid:
// nothing is cached, so no static data is written.
RowKernels SelectRowKernels();

// The set to run one conversion with: the fastest set, except where the conversion runs the
// same row in every set (or nothing at all), which asks the processor nothing.
RowKernels SelectRowKernels(ConversionMode mode);

// The frame drivers with an explicit kernel set; the overloads without one (chroma.h) use
// SelectRowKernels(). With PlainRowKernels() these are the reference conversions.
void Subsample422Left(const FrameView& view, const RowKernels& kernels);
void Subsample422Average(const FrameView& view, const RowKernels& kernels);
void Subsample420TopLeft(const FrameView& view, RowPairing pairing, const RowKernels& kernels);
void Subsample420Average(const FrameView& view, RowPairing pairing, const RowKernels& kernels);

void RunMode(SelectedMode selected, const FrameView& view, const RowKernels& kernels);

}  // namespace quillmote

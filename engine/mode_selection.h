// Which conversion a frame gets: the mode chosen from the five option states, and running the
// selected conversion on a view.
#pragma once

#include <cstdint>

#include "chroma.h"
#include "host_abi.h"

namespace quillmote {

struct RowKernels;  // row_kernels.h

enum class ConversionMode : int32_t {
  None,
  Subsample422Left,
  Subsample422Average,
  Subsample420TopLeft,
  Subsample420Average,
};

struct SelectedMode {
  ConversionMode mode;
  RowPairing pairing;  // meaningful for the 4:2:0 modes only
};

// Picks the conversion from the five option states: the first of options 0 to 3 whose state is
// exactly 1 wins; the 4:2:0 modes pair rows progressively when option 4 is nonzero.
SelectedMode SelectMode(const int32_t optionStates[kOptionCount]);

// Whether `mode` pairs rows, as the 4:2:0 modes do: the only ones the row pairing affects.
constexpr bool PairsRows(ConversionMode mode) {
  return mode == ConversionMode::Subsample420TopLeft || mode == ConversionMode::Subsample420Average;
}

// Runs a selected conversion on a view with the fastest kernel set of this processor.
void RunConversion(SelectedMode selected, const FrameView& view);

// The same with an explicit kernel set: how tests and benchmarks force a set.
void RunConversion(SelectedMode selected, const FrameView& view, const RowKernels& kernels);

}  // namespace quillmote

/*
 * Turns the host's option states into at most one conversion and runs it in place on a frame.
 * SelectMode's result goes to RunConversion, which passes the view to the matching frame driver;
 * nothing is kept between calls.
 */
#include "mode_selection.h"

#include "row_kernels.h"

namespace quillmote {

SelectedMode SelectMode(const int32_t optionStates[kOptionCount]) {
  // States are compared whole: options 0 to 3 are on only at exactly 1; option 4 at any
  // nonzero value.
  const RowPairing pairing =
      optionStates[OptionProgressive] != 0 ? RowPairing::Progressive : RowPairing::Interlaced;
  // The order of these tests sets the priority: states {2, 1, 1, 0, 0} give the 4:2:2 average with
  // interlaced pairing, since 2 is not 1 and option 1 is tested before option 2.
  if (optionStates[Option422Left] == 1) {
    return {ConversionMode::Subsample422Left, pairing};
  }
  if (optionStates[Option422Average] == 1) {
    return {ConversionMode::Subsample422Average, pairing};
  }
  if (optionStates[Option420TopLeft] == 1) {
    return {ConversionMode::Subsample420TopLeft, pairing};
  }
  if (optionStates[Option420Average] == 1) {
    return {ConversionMode::Subsample420Average, pairing};
  }
  return {ConversionMode::None, pairing};
}

void RunConversion(SelectedMode selected, const FrameView& view, const RowKernels& kernels) {
  switch (selected.mode) {
    case ConversionMode::None:
      break;
    case ConversionMode::Subsample422Left:
      Subsample422Left(view, kernels);
      break;
    case ConversionMode::Subsample422Average:
      Subsample422Average(view, kernels);
      break;
    case ConversionMode::Subsample420TopLeft:
      Subsample420TopLeft(view, selected.pairing, kernels);
      break;
    case ConversionMode::Subsample420Average:
      Subsample420Average(view, selected.pairing, kernels);
      break;
  }
}

void RunConversion(SelectedMode selected, const FrameView& view) {
  // Returning before SelectRowKernels spares a frame with no conversion the cost of choosing a
  // kernel set.
  if (selected.mode == ConversionMode::None) {
    return;
  }
  RunConversion(selected, view, SelectRowKernels());
}

}  // namespace quillmote

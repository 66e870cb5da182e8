// The selection rule, spelled out for the tests rather than asked of the engine's SelectMode:
// the first of options 0 to 3 whose state is exactly 1 picks the conversion; the 4:2:0
// conversions pair rows progressively when option 4 is nonzero.
#pragma once

#include <cstdint>

#include "host_abi.h"
#include "mode_selection.h"

namespace quillmote::test {

inline SelectedMode ExpectedMode(const int32_t (&s)[kOptionCount]) {
  const RowPairing pairing = s[4] != 0 ? RowPairing::Progressive : RowPairing::Interlaced;
  if (s[0] == 1)
    return {ConversionMode::Subsample422Left, pairing};
  if (s[1] == 1)
    return {ConversionMode::Subsample422Average, pairing};
  if (s[2] == 1)
    return {ConversionMode::Subsample420TopLeft, pairing};
  if (s[3] == 1)
    return {ConversionMode::Subsample420Average, pairing};
  return {ConversionMode::None, pairing};
}

}  // namespace quillmote::test

// The host's two records as the host builds them from the filter table: its record for an
// instance of the filter, which starts as its copy of the table with word 18 pointing to the
// option states the host keeps (starting at the table's defaults), and its record for one
// frame. The stand-in host and the frei0r plug-in both build them here, so that both call the
// frame routine as the host does. The plug-in library itself never includes this header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "filter_table.h"
#include "host_abi.h"

namespace quillmote {

// A new instance of the filter: `states` (room for `room` of them) take the table's defaults,
// and *record becomes the host's copy of the table, word 18 pointing to `states`.
inline void StartFilterRecord(const FilterTable& table, int32_t* states, int32_t room,
                              FilterInstance* record) {
  const int32_t count = std::min(table.optionCount, room);
  for (int32_t i = 0; i < count; ++i)
    states[i] = table.optionDefaults[i];
  std::memcpy(record, &table, sizeof *record);
  record->optionStates = states;
}

// The host's record for one frame: the pixels, their size and pitch, every host word zero.
inline FrameInfo FrameRecord(Pixel* samples, int32_t width, int32_t height, int32_t pitch) {
  FrameInfo frame;
  std::memset(&frame, 0, sizeof frame);
  frame.samples = samples;
  frame.width = width;
  frame.height = height;
  frame.pitch = pitch;
  return frame;
}

}  // namespace quillmote

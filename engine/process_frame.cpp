// The frame routine: the host's records in, one conversion in place, 1 out.
#include "host_abi.h"
#include "mode_selection.h"

namespace quillmote {

int32_t QUILLMOTE_CDECL ProcessFrame(const FilterInstance* instance, const FrameInfo* frame) {
  const SelectedMode selected = SelectMode(instance->optionStates);
  const FrameView view{frame->samples, frame->width, frame->height, frame->pitch};
  RunConversion(selected, view);
  return 1;
}

}  // namespace quillmote

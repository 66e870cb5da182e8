// A filter whose five options start in five different states, so that a host that copies the
// defaults to the wrong option, in the wrong order or not at all is seen. Its routine reports
// what it is handed: the state of option i becomes the luma of pixel i of the first row.
#include "filter_table.h"

namespace {

char gName[] = "defaults";
char gLabels[5][8] = {"first", "second", "third", "fourth", "fifth"};
char* gLabelArray[6] = {gLabels[0], gLabels[1], gLabels[2], gLabels[3], gLabels[4], nullptr};
// Distinct, and not only 0 and 1: a host keeps whatever 32-bit state the table starts with.
int32_t gDefaults[5] = {1, 0, 7, -3, 0x12345};
char gInformation[] = "option defaults under test";

int32_t QUILLMOTE_CDECL ReportStates(const quillmote::FilterInstance* instance,
                                     const quillmote::FrameInfo* frame) {
  for (int32_t i = 0; i < 5 && i < frame->width; ++i)
    frame->samples[i].luma = static_cast<int16_t>(instance->optionStates[i]);
  return 1;
}

quillmote::FilterTable gTable = {
    0x00040000,
    {0, 0},
    gName,
    {0, 0, 0, 0, 0},
    5,
    gLabelArray,
    gDefaults,
    ReportStates,
    {0, 0, 0, 0, 0},
    nullptr,
    {0, 0},
    gInformation,
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

extern "C" QUILLMOTE_EXPORT quillmote::FilterTable* QUILLMOTE_CDECL GetFilterTable(void) {
  return &gTable;
}

// The filter table and its strings. Everything here is writable static data fixed at build
// time (the host may expect to own what it is handed); no code of the filter writes it.
//
// The strings are Shift_JIS (code page 932) bytes, NUL-terminated. Literals are split where a
// hex escape would otherwise swallow a following character.
#include "filter_table.h"

namespace quillmote {

// "4:4:4->4:2:0"
char gFilterName[] = "4:4:4->4:2:0";

// "4:4:4->4:2:2 左ピクセル"
char gLabel422Left[] = "4:4:4->4:2:2 \x8d\xb6\x83\x73\x83\x4e\x83\x5a\x83\x8b";
// "4:4:4->4:2:2 平均"
char gLabel422Average[] = "4:4:4->4:2:2 \x95\xbd\x8b\xcf";
// "4:4:4->4:2:0 左上ピクセル"
char gLabel420TopLeft[] = "4:4:4->4:2:0 \x8d\xb6\x8f\xe3\x83\x73\x83\x4e\x83\x5a\x83\x8b";
// "4:4:4->4:2:0 平均"
char gLabel420Average[] = "4:4:4->4:2:0 \x95\xbd\x8b\xcf";
// "プログレッシブ"
char gLabelProgressive[] = "\x83\x76\x83\x8d\x83\x4f\x83\x8c\x83\x62\x83\x56\x83\x75";

// "4:4:4->4:2:0フィルタ version 0.02 by Vek"
char gInformation[] =
    "4:4:4->4:2:0\x83\x74\x83\x42\x83\x8b\x83\x5e"
    " version 0.02 by Vek";

// Labels in option order, then one null entry.
char* gOptionLabels[kOptionCount + 1] = {
    gLabel422Left, gLabel422Average, gLabel420TopLeft, gLabel420Average, gLabelProgressive, nullptr,
};

// Every option starts off.
int32_t gOptionDefaults[kOptionCount] = {0, 0, 0, 0, 0};

FilterTable gFilterTable = {
    kFilterTableFlags,
    {0, 0},
    gFilterName,
    {0, 0, 0, 0, 0},
    kOptionCount,
    gOptionLabels,
    gOptionDefaults,
    ProcessFrame,
    {0, 0, 0, 0, 0},
    nullptr,
    {0, 0},
    gInformation,
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace quillmote

extern "C" quillmote::FilterTable* QUILLMOTE_CDECL GetFilterTable(void) {
  return &quillmote::gFilterTable;
}

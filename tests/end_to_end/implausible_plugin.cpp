// A library that exports GetFilterTable but hands out a table no host could use: no name, no
// routine. The stand-in host must refuse it with a clear error.
#include "filter_table.h"

namespace {
quillmote::FilterTable gEmptyTable = {};
}

extern "C" QUILLMOTE_EXPORT quillmote::FilterTable* QUILLMOTE_CDECL GetFilterTable(void) {
  return &gEmptyTable;
}

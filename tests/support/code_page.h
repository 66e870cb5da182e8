// UTF-8 text encoded to code page 932 (Shift_JIS) by the platform's own converter: iconv(3) on
// Linux, the code page functions on Windows (reached through the stand-in host, which decodes
// the table's strings with the same converter). The test truth for the table's byte strings.
#pragma once

#include <string>

#include "option_names.h"
#include "standin_host.h"

namespace quillmote::test {

// Returns false when the platform cannot convert the text exactly.
inline bool ToCodePage932(const std::string& utf8, std::string* out) {
  return host::EncodeCodePage932(utf8, out);
}

// The filter's texts as its users read them.
struct ExpectedText {
  const char* utf8;
  size_t bytes;  // length in code page 932, without the NUL
};

// The labels are the project's one table of option names; the byte counts are the filter's own.
inline const ExpectedText kExpectedLabels[] = {
    {kOptionNames[0].label, 23}, {kOptionNames[1].label, 17}, {kOptionNames[2].label, 25},
    {kOptionNames[3].label, 17}, {kOptionNames[4].label, 14},
};
inline const ExpectedText kExpectedName = {"4:4:4->4:2:0", 12};
inline const ExpectedText kExpectedInformation = {"4:4:4->4:2:0フィルタ version 0.02 by Vek", 40};

}  // namespace quillmote::test

// The filter's five options as people name them, in the filter table's order: the short name
// that the preview tool, the frei0r plug-in and the benchmarks use, the label as the host shows
// it (UTF-8 here; the table stores it in code page 932), its meaning in English, and one line of
// what the option does. Everything that names an option reads this table; the filter table's
// own bytes are tested against its labels.
#pragma once

#include <cstdint>
#include <cstring>

#include "host_abi.h"

namespace quillmote {

struct OptionName {
  FilterOption option;
  const char* shortName;
  const char* label;  // UTF-8
  const char* gloss;  // the label in English
  const char* what;   // what turning it on does, in one line
};

inline constexpr OptionName kOptionNames[kOptionCount] = {
    {Option422Left, "422-left", "4:4:4->4:2:2 左ピクセル", "4:2:2, left pixel",
     "each horizontal pixel pair takes the left pixel's Cb and Cr"},
    {Option422Average, "422-average", "4:4:4->4:2:2 平均", "4:2:2, average",
     "each horizontal pixel pair takes the averages of its Cb and of its Cr"},
    {Option420TopLeft, "420-top-left", "4:4:4->4:2:0 左上ピクセル", "4:2:0, top-left pixel",
     "each 2x2 block takes the Cb of its lower-left pixel and the Cr of its upper-left pixel"},
    {Option420Average, "420-average", "4:4:4->4:2:0 平均", "4:2:0, average",
     "each 2x2 block takes the Cb averaged along its lower row and the Cr along its upper row"},
    {OptionProgressive, "progressive", "プログレッシブ", "progressive",
     "on, 4:2:0 pairs adjacent rows (progressive footage); off, rows of the same field "
     "(interlaced footage)"},
};

// The option of a short name, or -1.
inline int32_t OptionByShortName(const char* name) {
  for (const OptionName& o : kOptionNames) {
    if (std::strcmp(o.shortName, name) == 0)
      return o.option;
  }
  return -1;
}

}  // namespace quillmote

/*
 * Turns a row of the conversion table into host option settings and into a label, both through the
 * same kOptionNames entries, so the label names the options that were set.
 */
#include "conversions.h"

#include "option_names.h"
#include "plugin_options.h"

namespace quillmote::preview {

const Conversion kConversions[6] = {
    {"4:2:2 left pixel", Option422Left, std::nullopt},
    {"4:2:2 average", Option422Average, std::nullopt},
    {"4:2:0 top-left, progressive", Option420TopLeft, RowPairing::Progressive},
    {"4:2:0 top-left, interlaced", Option420TopLeft, RowPairing::Interlaced},
    {"4:2:0 average, progressive", Option420Average, RowPairing::Progressive},
    {"4:2:0 average, interlaced", Option420Average, RowPairing::Interlaced},
};

bool TurnOnConversion(host::StandInHost* h, const Conversion& mode, std::string* error) {
  // Clearing first keeps an earlier conversion's options from staying on beside this one.
  for (int32_t i = 0; i < h->optionCount; ++i)
    host::SetOption(h, i, 0);
  // An empty pairing compares unequal to Progressive, so the 4:2:2 rows leave the progressive
  // option off, as interlaced 4:2:0 does.
  const bool progressive = mode.pairing == RowPairing::Progressive;
  for (const FilterOption option : {mode.conversion, OptionProgressive}) {
    if (option == OptionProgressive && !progressive)
      continue;
    std::string why;
    const int32_t index = FindOption(*h, kOptionNames[option].shortName, &why);
    if (index < 0) {
      *error = std::string("the plug-in has no option ") + kOptionNames[option].label;
      return false;
    }
    host::SetOption(h, index, 1);
  }
  return true;
}

std::string ConversionLabel(const Conversion& mode) {
  std::string label = kOptionNames[mode.conversion].label;
  // 4:2:2 gets its bare label; interlaced 4:2:0 adds the progressive option's label with オフ.
  if (mode.pairing.has_value()) {
    label += std::string("、") + kOptionNames[OptionProgressive].label +
             (*mode.pairing == RowPairing::Progressive ? " オン" : " オフ");
  }
  return label;
}

}  // namespace quillmote::preview

/*
 * Matches names exactly, case included, against kOptionNames, then against the labels the loaded
 * plug-in reports.
 */
#include "plugin_options.h"

#include "option_names.h"

namespace quillmote::preview {

int32_t FindOption(const host::StandInHost& host, const std::string& name, std::string* why) {
  // A name that is no short name is tried as a label unchanged.
  std::string label = name;
  for (const OptionName& o : kOptionNames) {
    if (name == o.shortName)
      label = o.label;
  }
  for (int32_t i = 0; i < host.optionCount; ++i) {
    std::string text;
    if (host::LabelUtf8(host, i, &text) && text == label)
      return i;
  }
  // These names come from the table, not the plug-in, so one listed may still be refused.
  std::string names;
  for (const OptionName& o : kOptionNames)
    names += std::string(names.empty() ? "" : ", ") + o.shortName;
  *why =
      "no option '" + name + "': use " + names + ", or a label as the host shows it (see --help)";
  return -1;
}

std::string ShortName(const std::string& name) {
  for (const OptionName& o : kOptionNames) {
    if (name == o.shortName || name == o.label)
      return o.shortName;
  }
  return "";
}

}  // namespace quillmote::preview

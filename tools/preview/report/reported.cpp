// Which conversions the report runs (the options narrow them), the report's lines (each
// conversion's, then the delivered file's), and each thread's own instance of the filter with
// every conversion's option states.
#include <string>
#include <vector>

#include "option_names.h"
#include "report_context.h"

namespace quillmote::preview::report {

std::vector<ReportedConversion> ChosenConversions(const std::vector<std::string>& options,
                                                  std::string* error) {
  const std::string progressive = kOptionNames[OptionProgressive].shortName;
  bool anyConversion = false, progressiveOnly = false;
  for (const std::string& o : options)
    (o == progressive ? progressiveOnly : anyConversion) = true;
  std::vector<ReportedConversion> chosen;
  int32_t index = 0;
  for (const Conversion& s : kConversions) {
    ReportedConversion c{&s, index++, kOptionNames[s.conversion].shortName};
    bool named = !anyConversion;
    for (const std::string& o : options)
      named = named || o == c.shortName;
    if (progressiveOnly && s.pairing == RowPairing::Interlaced)
      named = false;
    if (named)
      chosen.push_back(c);
  }
  if (chosen.empty())
    *error = "no conversion of the report is named by the options given";
  return chosen;
}

std::vector<ReportLine> ReportLines(const std::vector<ReportedConversion>& conversions,
                                    const std::optional<std::string>& delivered) {
  std::vector<ReportLine> lines;
  for (const ReportedConversion& c : conversions) {
    lines.push_back(
        {LineRole::Conversion, c.shortName, c.conversion->pairing, ConversionLabel(*c.conversion)});
  }
  if (delivered.has_value())
    lines.push_back({LineRole::Delivered, "delivered", std::nullopt, *delivered});
  return lines;
}

void ReadyHost(WorkerHost* w, const std::vector<ReportedConversion>& conversions,
               const host::StandInHost& plugin) {
  if (w->loaded)
    return;
  host::ShareLoadedPlugin(plugin, &w->h);
  w->loaded = true;
  for (const ReportedConversion& c : conversions) {
    std::string why;  // the run's options were found in this plug-in before it started
    TurnOnConversion(&w->h, *c.conversion, &why);
    w->states.emplace_back(w->h.optionStates, w->h.optionStates + w->h.optionCount);
  }
}

}  // namespace quillmote::preview::report

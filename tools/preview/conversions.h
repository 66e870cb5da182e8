// The conversions a user can turn on in the plug-in, as the tool's sheets and report run them:
// each conversion's option and, for 4:2:0, the row pairing (the progressive option on or off),
// turned on through the loaded plug-in by the labels it shows.
#pragma once

#include <optional>
#include <string>

#include "chroma.h"
#include "host_abi.h"
#include "standin_host.h"

namespace quillmote::preview {

// A conversion by the options a user would turn on: its option and, for
// 4:2:0, the row pairing (the progressive option on or off).
struct Conversion {
  const char* caption;  // the English name, as the figures are printed
  FilterOption conversion;
  std::optional<RowPairing> pairing;  // none for 4:2:2
};
extern const Conversion kConversions[6];

// Sets the host's options as a user turns `mode` on: every option off, then the conversion's
// and, for the progressive pairing, the progressive option, each found by its label. False
// with the reason when the plug-in lacks one.
bool TurnOnConversion(host::StandInHost* host, const Conversion& mode, std::string* error);

// The host's labels of what a conversion turns on: "4:4:4->4:2:0 平均、プログレッシブ オン".
std::string ConversionLabel(const Conversion& mode);

}  // namespace quillmote::preview

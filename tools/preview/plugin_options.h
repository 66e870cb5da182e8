// The filter's options in the loaded plug-in, found as a user finds them in the host: by the
// label it shows, or by the option's short name, which stands for that label.
#pragma once

#include <cstdint>
#include <string>

#include "standin_host.h"

namespace quillmote::preview {

// The plug-in's index of the option of that short name or label, or -1 with the reason.
int32_t FindOption(const host::StandInHost& host, const std::string& name, std::string* why);

// The short name of an option given by short name or label ("" for neither).
std::string ShortName(const std::string& name);

}  // namespace quillmote::preview

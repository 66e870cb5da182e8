// JSON documents as the project's files hold them (a report's summary.json): nlohmann-json's
// document (Debian's nlohmann-json3-dev), keys in the order given, written in a layout of our
// own that a reader can scan and a diff can follow: one member of the whole a line; the members
// named as lists one element a line, an element's members whose values are objects each on a
// line of their own; every other value on one line, members and elements separated by ", ".
// Numbers have four decimals (null for one that is not finite), counts are whole, and strings are
// UTF-8 with quotes, backslashes, controls and bidirectional controls escaped.
#pragma once

#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmote::system {

std::string JsonInLayout(const nlohmann::ordered_json& document,
                         std::initializer_list<const char*> listed);

}  // namespace quillmote::system

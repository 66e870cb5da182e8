// JSON documents in the layout the project's files are written in, with its own number and
// string forms, which nlohmann's dump does not give.
#include "json_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "text.h"

namespace quillmote::system {

using Json = nlohmann::ordered_json;

namespace {

// A string: always UTF-8 (an invalid byte becomes U+FFFD; a caller that must say so checks
// first), quotes and backslashes escaped, controls and bidirectional controls as \u escapes.
std::string Text(const std::string& text) {
  const std::string valid = ReplaceInvalidUtf8(text);
  std::string s = "\"";
  size_t n = 0;
  for (size_t i = 0; i < valid.size(); i += n) {
    const int32_t c = DecodeUtf8(valid, i, &n);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (IsControl(c) || IsBidiControl(c)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      s += escaped;
    } else {
      s.append(valid, i, n);
    }
  }
  return s + "\"";
}

// A number with four decimals, null for one that is not finite (an infinite PSNR); a count whole.
std::string Number(double v) {
  if (!std::isfinite(v))
    return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// A value on one line: members and elements separated by ", ".
std::string Inline(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case Json::value_t::number_float:
      return Number(v.get<double>());
    case Json::value_t::string:
      return Text(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string s;
      for (const Json& e : v)
        s += (s.empty() ? "" : ", ") + Inline(e);
      return "[" + s + "]";
    }
    case Json::value_t::object: {
      std::string s;
      for (const auto& [key, value] : v.items())
        s += (s.empty() ? "" : ", ") + Text(key) + ": " + Inline(value);
      return "{" + s + "}";
    }
    default:
      return "null";
  }
}

// An element of a list written one element a line: its members whose values are objects each
// start a line of their own, under the first.
std::string Element(const Json& v) {
  std::string s;
  for (const auto& [key, value] : v.items()) {
    if (!s.empty())
      s += value.is_object() ? ",\n     " : ", ";
    s += Text(key) + ": " + Inline(value);
  }
  return "{" + s + "}";
}

std::string Listed(const Json& list) {
  std::string s;
  for (const Json& e : list)
    s += (s.empty() ? "\n    " : ",\n    ") + Element(e);
  return "[" + s + (s.empty() ? "" : "\n  ") + "]";
}

}  // namespace

std::string JsonInLayout(const Json& document, std::initializer_list<const char*> listed) {
  std::string s;
  for (const auto& [key, value] : document.items()) {
    const bool isListed =
        std::find(listed.begin(), listed.end(), std::string_view(key)) != listed.end();
    s += (s.empty() ? "{\n  " : ",\n  ") + Text(key) + ": " +
         (isListed ? Listed(value) : Inline(value));
  }
  return s + "\n}\n";
}

}  // namespace quillmote::system

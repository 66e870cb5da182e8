/*
 * Walks byte strings as UTF-8 and rewrites them for terminals, XML and limited widths. The
 * scanning loops step by the length DecodeUtf8 reports, which is at least 1 even for bad bytes, so
 * they always advance. Nothing here keeps state between calls, and the input is left untouched.
 */
#include "text.h"

#include <cstdio>
#include <vector>

namespace quillmote::system {

// `at` must lie inside `text`. A zero byte decodes as character 0, not as an error.
int32_t DecodeUtf8(const std::string& text, size_t at, size_t* length) {
  *length = 1;
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80)
    return lead;
  // 0x80 to 0xbf are continuations, 0xc0 and 0xc1 could only start overlong forms, and leads above
  // 0xf4 would pass U+10FFFF.
  if (lead < 0xc2 || lead > 0xf4)
    return -1;
  const int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
  // The second byte's range excludes overlong forms, surrogates and what lies past U+10FFFF.
  const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  // Keeps the lead's payload: 5, 4 or 3 bits for 1, 2 or 3 further bytes.
  int32_t c = lead & (0x3f >> extra);
  for (int i = 1; i <= extra; ++i) {
    const size_t next = at + static_cast<size_t>(i);
    // Past the end a 0 stands in, which fails the range check below, so a cut-short sequence takes
    // the same path as a wrong byte. In E2 82 41 the check fails at i = 2: the length is 2, and 41
    // is read next as a character of its own.
    const auto byte = next < text.size() ? static_cast<unsigned char>(text[next]) : 0;
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xbf)) {
      *length = static_cast<size_t>(i);  // the start of a sequence, cut short: one bad unit
      return -1;
    }
    c = (c << 6) | (byte & 0x3f);
  }
  *length = static_cast<size_t>(extra) + 1;
  return c;
}

bool IsValidUtf8(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += n) {
    if (DecodeUtf8(text, i, &n) < 0)
      return false;
  }
  return true;
}

// Does not check its argument: a surrogate would come out as three bytes that DecodeUtf8 rejects.
std::string EncodeUtf8(int32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xc0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xe0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  }
  return s;
}

std::string ReplaceInvalidUtf8(const std::string& text) {
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += n) {
    const int32_t c = DecodeUtf8(text, i, &n);
    // One U+FFFD for each bad unit, so a cut-short E2 82 gives one, not two.
    out += c < 0 ? EncodeUtf8(0xfffd) : text.substr(i, n);
  }
  return out;
}

bool IsControl(int32_t c) {
  // The lower bound keeps DecodeUtf8's -1 from counting as a control.
  return (c >= 0 && c < 0x20) || (c >= 0x7f && c <= 0x9f);
}

bool IsBidiControl(int32_t c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string Printable(const std::string& text) {
  std::string shown;
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += n) {
    const int32_t c = DecodeUtf8(text, i, &n);
    char escaped[16];
    if (c < 0) {
      // A bad unit may span up to three bytes; each is shown, so none is lost.
      for (size_t k = i; k < i + n; ++k) {
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[k]));
        shown += escaped;
      }
    } else if (c < 0x80 && IsControl(c)) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
      shown += escaped;
    } else if (IsControl(c) || IsBidiControl(c)) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      shown += escaped;
    } else {
      shown.append(text, i, n);
    }
  }
  return shown;
}

std::string ShortenedInTheMiddle(const std::string& text, size_t most) {
  std::vector<size_t> starts;  // of each character
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += n) {
    DecodeUtf8(text, i, &n);
    starts.push_back(i);
  }
  // Below 3 there is no room for a character on both sides of the ellipsis, and 0 would wrap in
  // the subtraction below.
  if (starts.size() <= most || most < 3)
    return text;
  // The tail gets the odd character: for most = 10, 4 at the start, the ellipsis and 5 at the end.
  const size_t tail = (most - 1) / 2 + (most - 1) % 2, head = most - 1 - tail;
  return text.substr(0, starts[head]) + EncodeUtf8(0x2026) +
         text.substr(starts[starts.size() - tail]);
}

bool IsXmlChar(int32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xd7ff) ||
         (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

std::string XmlText(const std::string& text) {
  const std::string valid = ReplaceInvalidUtf8(text);
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < valid.size(); i += n) {
    const int32_t c = DecodeUtf8(valid, i, &n);
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      // Lets the result stand inside a double-quoted attribute.
      out += "&quot;";
    } else if (!IsXmlChar(c)) {
      // Must come before the references below, since XML 1.0 forbids these characters even as
      // references.
      out += EncodeUtf8(0xfffd);
    } else if (IsControl(c) || IsBidiControl(c)) {
      // Tab, line feed and return also arrive here; as references they survive a parser's
      // whitespace normalization in attributes.
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#x%x;", static_cast<unsigned>(c));
      out += ref;
    } else {
      out.append(valid, i, n);
    }
  }
  return out;
}

}  // namespace quillmote::system

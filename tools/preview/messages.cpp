/*
 * Writes the tool's one-line messages, each passed whole through Printable, so that a newline
 * inside a file name comes out as \x0a and cannot start a line of its own.
 */
#include "messages.h"

#include <cmath>

#include "text.h"

namespace quillmote::preview {

std::string Printable(const std::string& text) {
  std::string shown;
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += n) {
    const int32_t c = DecodeUtf8(text, i, &n);
    char escaped[16];
    if (c < 0) {
      for (size_t k = i; k < i + n; ++k) {
        // Where char is signed, the byte 0xff would widen to a negative int without the cast and
        // print as \xffffffff, not \xff.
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

std::string Megabytes(double bytes) {
  // A megabyte is 1000000 bytes here: 1500000 gives ceil(1.5), so 2 MB, and a single byte already
  // gives 1 MB.
  return std::to_string(static_cast<long long>(std::ceil(bytes / 1e6))) + " MB";
}

void Fail(std::FILE* err, const std::string& message) {
  std::fprintf(err, "quillmote-preview: %s\n", Printable(message).c_str());
}

void Note(std::FILE* err, const std::string& message) {
  std::fprintf(err, "quillmote-preview: note: %s\n", Printable(message).c_str());
}

void Warn(std::FILE* err, const std::string& message) {
  std::fprintf(err, "quillmote-preview: warning: %s\n", Printable(message).c_str());
}

}  // namespace quillmote::preview

#include "messages.h"

namespace quillmote::preview {

std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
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

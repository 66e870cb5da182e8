#include "messages.h"

#include <cmath>

#include "text.h"

namespace quillmote::preview {

std::string Megabytes(double bytes) {
  return std::to_string(static_cast<long long>(std::ceil(bytes / 1e6))) + " MB";
}

void Fail(std::FILE* err, const std::string& message) {
  std::fprintf(err, "quillmote-preview: %s\n", system::Printable(message).c_str());
}

void Note(std::FILE* err, const std::string& message) {
  std::fprintf(err, "quillmote-preview: note: %s\n", system::Printable(message).c_str());
}

void Warn(std::FILE* err, const std::string& message) {
  std::fprintf(err, "quillmote-preview: warning: %s\n", system::Printable(message).c_str());
}

}  // namespace quillmote::preview

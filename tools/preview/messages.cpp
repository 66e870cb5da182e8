/*
 * Builds the tool's output lines, adding each line feed after Printable has run so that it is not
 * escaped with the text.
 */
#include "messages.h"

#include <cmath>
#include <cstdarg>
#include <vector>

#include "text.h"

namespace quillmote::preview {

std::string Megabytes(double bytes) {
  // 2500000 bytes give "3 MB", a single byte "1 MB".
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

void Say(std::FILE* out, const char* format, ...) {
  std::va_list args, again;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // The length leaves out the terminating null, hence the extra byte; a zero or negative length
  // prints an empty line.
  std::vector<char> line(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0)
    std::vsnprintf(line.data(), line.size(), format, again);
  va_end(again);
  std::fprintf(out, "%s\n", system::Printable(line.data()).c_str());
}

}  // namespace quillmote::preview

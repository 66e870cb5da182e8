// The tool's one-line messages on standard error, and the lines of what it found on standard
// output. Text that comes from a file or a command line (names, tags, profile names) may hold
// control characters; they are shown escaped, so that a hostile file cannot move the cursor,
// retitle the terminal, reorder or hide a message or a line of figures.
#pragma once

#include <cstdio>
#include <string>

namespace quillmote::preview {

// "N MB" for a count of bytes, rounded up, as messages give a size.
std::string Megabytes(double bytes);

// "quillmote-preview: MESSAGE", "quillmote-preview: note: MESSAGE" and "quillmote-preview:
// warning: MESSAGE", made printable (text.h's Printable).
void Fail(std::FILE* err, const std::string& message);
void Note(std::FILE* err, const std::string& message);
void Warn(std::FILE* err, const std::string& message);

// One line of what the run found ("report: DIR (...)", "contact sheet: SHEET.png", a line of
// figures), formatted as by printf without its line feed, made printable as messages are.
void Say(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace quillmote::preview

// Text from outside a program (file names, tags, profile names, a frei0r parameter's value) on
// its way into messages, JSON and SVG: UTF-8 read a character at a time, invalid bytes told
// apart, the characters that can move a terminal's cursor or reorder what it shows named, and
// the one escaping of messages that the preview tool and the frei0r plug-in share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmote::system {

// The character that starts at text[at] and its length in bytes; -1 for bytes that form no valid
// UTF-8 (a stray continuation, an overlong form, a surrogate, past U+10FFFF, or cut short), with
// the length of the longest start of a sequence there, as one unit to replace (the same units
// as Python's and a browser's decoders replace).
int32_t DecodeUtf8(const std::string& text, size_t at, size_t* length);

bool IsValidUtf8(const std::string& text);

// `text` with each invalid byte replaced by U+FFFD.
std::string ReplaceInvalidUtf8(const std::string& text);

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, U+009B among them, which some
// terminals take as the start of a command).
bool IsControl(int32_t character);

// The characters that reorder text on a bidirectional terminal: the embeddings, overrides,
// isolates and marks.
bool IsBidiControl(int32_t character);

// UTF-8 for one character.
std::string EncodeUtf8(int32_t character);

// `text` with every C0 control, DEL and invalid UTF-8 byte shown as \xNN, and every C1 control
// and bidirectional control as \uNNNN: the one escaping of every message a program of the
// project shows on a terminal.
std::string Printable(const std::string& text);

// Whether XML 1.0 can hold the character at all, raw or as a reference (its Char production):
// tab, line feed, return, and U+0020 on but the surrogates and U+FFFE and U+FFFF.
bool IsXmlChar(int32_t character);

// Text for XML: the markup characters as references, invalid UTF-8 as U+FFFD, and the characters
// XML cannot hold at all (C0 but tab, line feed and return; U+FFFE and U+FFFF) as U+FFFD too; C1
// and bidirectional controls as character references, so that the text shows what it holds.
std::string XmlText(const std::string& text);

// `text` of at most `most` characters: a longer one keeps its start and its end (a path's
// folder and its file name) around an ellipsis.
std::string ShortenedInTheMiddle(const std::string& text, size_t most);

}  // namespace quillmote::system

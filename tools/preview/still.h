// PNG stills: a user's title card or graphic, read into R'G'B' planes and written back. Grey,
// palette, RGB and RGBA pictures of 1 to 16 bits are read, interlaced ones too; pictures of more
// than 8 bits per channel are kept at 16, the others at 8. Alpha is carried through untouched.
#pragma once

#include <cstdio>
#include <string>

#include "colour.h"

namespace quillmote::preview {

// Reads a whole PNG. On failure (truncated, a corrupt chunk, dimensions beyond the tool's
// limits) returns false with a one-line reason.
bool ReadPng(std::FILE* file, RgbPicture* picture, std::string* error);

// Writes the picture as an RGB or RGBA PNG of its depth; false on failure (errno may tell why).
bool WritePng(std::FILE* file, const RgbPicture& picture);

}  // namespace quillmote::preview

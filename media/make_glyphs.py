#!/usr/bin/env python3
"""Makes the preview tool's glyph table from GNU Unifont, at build time.

Takes the installed font's Japanese glyph forms (unifont_jp.hex: one glyph a line, CODEPOINT:
32 hex digits for a glyph 8 pixels wide or 64 for one 16 wide, 16 rows each) and writes a C++
header with every glyph of the font, so that any character of a file name is drawn (about 57,000,
2.3 MB), U+FFFD standing for those the font lacks. Every character of the given source files
(the sheet's captions and the labels) must be among them. The installed tool then needs no
font.

Usage: make_glyphs.py FONT.hex OUTPUT.h SOURCE...
"""
import os
import sys

font_path, output = sys.argv[1:3]
sources = sys.argv[3:]

wanted = set(range(0x20, 0x7F)) | {0xFFFD, 0x2026}
for path in sources:
    wanted |= {ord(c) for c in open(path, encoding="utf-8").read() if ord(c) > 0x7F}

glyphs = {}
for line in open(font_path, encoding="ascii"):
    code, _, bits = line.strip().partition(":")
    if not bits:
        continue
    point = int(code, 16)
    if point >= 0x20 and not 0x7F <= point < 0xA0:  # no glyphs for controls
        glyphs[point] = bits
missing = sorted(wanted - set(glyphs))
if missing:
    sys.exit("make_glyphs.py: the font has no glyph for " +
             ", ".join("U+%04X" % p for p in missing))

lines = [
    "// Made by make_glyphs.py from GNU Unifont at build time; not to be edited.",
    "#pragma once",
    "",
    "#include <cstdint>",
    "",
    "namespace quillmote::media {",
    "",
    "// One glyph: 16 rows, each 16 bits with the leftmost pixel highest (a glyph 8 pixels wide",
    "// uses the high byte). Sorted by code point.",
    "struct Glyph {",
    "  uint32_t codePoint;",
    "  uint8_t width;  // 8 or 16",
    "  uint16_t rows[16];",
    "};",
    "",
    "inline constexpr Glyph kGlyphs[] = {",
]
for point in sorted(glyphs):
    bits = glyphs[point]
    if len(bits) == 32:
        rows = [int(bits[2 * i:2 * i + 2], 16) << 8 for i in range(16)]
        width = 8
    elif len(bits) == 64:
        rows = [int(bits[4 * i:4 * i + 4], 16) for i in range(16)]
        width = 16
    else:
        sys.exit("make_glyphs.py: U+%04X has a glyph of %d digits" % (point, len(bits)))
    lines.append("    {0x%04X, %d, {%s}}," % (point, width, ", ".join("0x%04X" % r for r in rows)))
lines += ["};", "", "}  // namespace quillmote::media", ""]
with open(output + ".tmp", "w", encoding="ascii") as f:
    f.write("\n".join(lines))
os.replace(output + ".tmp", output)

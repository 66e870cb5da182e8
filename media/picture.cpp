#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "glyphs.h"
#include "still.h"

namespace quillmote::media {

using colour::RgbPicture;

Image MakeImage(int32_t width, int32_t height, Rgb fill) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * height, fill);
  return image;
}

void FillRect(Image* image, int32_t x, int32_t y, int32_t w, int32_t h, Rgb colour) {
  for (int32_t yy = std::max(y, 0); yy < std::min(y + h, image->height); ++yy) {
    for (int32_t xx = std::max(x, 0); xx < std::min(x + w, image->width); ++xx) {
      image->pixels[static_cast<size_t>(yy) * image->width + xx] = colour;
    }
  }
}

namespace {

// The next code point of UTF-8 text, or U+FFFD for a malformed sequence.
uint32_t NextCodePoint(const std::string& text, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  int more = lead < 0x80         ? 0
             : (lead >> 5) == 6  ? 1
             : (lead >> 4) == 14 ? 2
             : (lead >> 3) == 30 ? 3
                                 : -1;
  if (more < 0) {
    ++*at;
    return 0xFFFD;
  }
  uint32_t point = more == 0 ? lead : lead & (0x3F >> more);
  ++*at;
  for (; more > 0; --more, ++*at) {
    if (*at >= text.size() || (byte(*at) & 0xC0) != 0x80)
      return 0xFFFD;
    point = point << 6 | (byte(*at) & 0x3F);
  }
  return point;
}

const Glyph& GlyphOf(uint32_t point) {
  const Glyph* end = std::end(kGlyphs);
  const Glyph* g = std::lower_bound(std::begin(kGlyphs), end, point,
                                    [](const Glyph& a, uint32_t p) { return a.codePoint < p; });
  if (g != end && g->codePoint == point)
    return *g;
  return GlyphOf(0xFFFD);  // in the table, always
}

}  // namespace

int32_t TextWidth(const std::string& text, int32_t scale) {
  int32_t width = 0;
  for (size_t at = 0; at < text.size();)
    width += GlyphOf(NextCodePoint(text, &at)).width * scale;
  return width;
}

int32_t DrawText(Image* image, int32_t x, int32_t y, const std::string& text, Rgb colour,
                 int32_t scale) {
  int32_t pen = x;
  for (size_t at = 0; at < text.size();) {
    const Glyph& glyph = GlyphOf(NextCodePoint(text, &at));
    for (int32_t row = 0; row < kGlyphHeight; ++row) {
      for (int32_t col = 0; col < glyph.width; ++col) {
        if ((glyph.rows[row] >> (15 - col)) & 1)
          FillRect(image, pen + col * scale, y + row * scale, scale, scale, colour);
      }
    }
    pen += glyph.width * scale;
  }
  return pen - x;
}

void Blit(const Image& source, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t zoom,
          Image* target, int32_t x, int32_t y) {
  for (int32_t yy = 0; yy < sh * zoom; ++yy) {
    for (int32_t xx = 0; xx < sw * zoom; ++xx) {
      const int32_t tx = x + xx, ty = y + yy;
      if (tx < 0 || ty < 0 || tx >= target->width || ty >= target->height)
        continue;
      const Rgb c =
          source.pixels[static_cast<size_t>(sy + yy / zoom) * source.width + sx + xx / zoom];
      target->pixels[static_cast<size_t>(ty) * target->width + tx] = c;
    }
  }
}

namespace {

constexpr double kKr = 0.2126, kKb = 0.0722;

int16_t ToSample(double unit) {  // 0..1 (luma) or -0.5..0.5 shifted to 0..1 (chroma)
  const double code = std::clamp(std::round(unit * 65535.0), 0.0, 65535.0);
  return static_cast<int16_t>(static_cast<int32_t>(code) - 32768);
}

// A pattern colour as the filter's samples: full-range BT.709, luma then Cb then Cr, each scaled
// to 16 bits and centred on zero as a 16-bit Y4M stream maps them.
Pixel PatternSamples(Rgb rgb) {
  const double r = rgb.r / 255.0, g = rgb.g / 255.0, b = rgb.b / 255.0;
  const double y = kKr * r + (1 - kKr - kKb) * g + kKb * b;
  const double cb = (b - y) / (2 * (1 - kKb));
  const double cr = (r - y) / (2 * (1 - kKr));
  return Pixel{ToSample(y), ToSample(cb + 0.5), ToSample(cr + 0.5)};
}

}  // namespace

std::vector<Pixel> TestPattern() {
  const Rgb white{235, 235, 235}, yellow{235, 235, 16}, cyan{16, 235, 235}, green{16, 235, 16},
      magenta{235, 16, 235}, red{235, 16, 16}, blue{16, 16, 235}, black{16, 16, 16},
      grey{128, 128, 128};
  Image p = MakeImage(kPatternWidth, kPatternHeight, grey);

  // Colour bars.
  const Rgb bars[] = {white, yellow, cyan, green, magenta, red, blue, black};
  for (int i = 0; i < 8; ++i)
    FillRect(&p, i * 40, 0, 40, 60, bars[i]);

  // Thin lines one pixel wide at even and odd columns and rows, a one-pixel red and blue
  // checkerboard, and colour edges at odd columns.
  const Rgb lineColours[] = {red, green, blue, magenta, yellow, cyan};
  for (int i = 0; i < 12; ++i) {
    FillRect(&p, 4 + i * 5 + (i % 2), 60, 1, 60, lineColours[i % 6]);
  }
  for (int i = 0; i < 10; ++i) {
    FillRect(&p, 70, 62 + i * 5 + (i % 2), 60, 1, lineColours[(i + 2) % 6]);
  }
  for (int y = 60; y < 120; ++y) {
    for (int x = 140; x < 200; ++x) {
      p.pixels[static_cast<size_t>(y) * p.width + x] = ((x + y) & 1) ? red : blue;
    }
  }
  for (int i = 0; i < 6; ++i) {
    FillRect(&p, 205 + i * 19, 60, 19, 60, bars[(i * 3) % 8]);
  }

  // Coloured lettering: red on green and yellow on blue, two sizes.
  FillRect(&p, 0, 120, 320, 60, green);
  DrawText(&p, 4, 123, "CHROMA 4:2:0 色差", red, 1);
  FillRect(&p, 0, 142, 320, 38, blue);
  DrawText(&p, 4, 143, "FINE COLOUR TEXT 0123456789", yellow, 1);
  DrawText(&p, 4, 161, "SUBSAMPLING 間引き", magenta, 1);

  // The interlaced motion area: even rows (one field) show the bar at one place, odd rows (the
  // other field) a little to the right, as a moving object is caught at two instants.
  FillRect(&p, 0, 180, 320, 60, cyan);
  for (int y = 184; y < 236; ++y) {
    const int shift = (y % 2) ? 24 : 0;
    FillRect(&p, 40 + shift, y, 80, 1, magenta);
    FillRect(&p, 180 + shift, y, 30, 1, red);
    FillRect(&p, 240 - shift, y, 40, 1, blue);
  }

  std::vector<Pixel> frame(p.pixels.size());
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = PatternSamples(p.pixels[i]);
  return frame;
}

bool WritePng(std::FILE* file, const Image& image) {
  RgbPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.bitDepth = 8;
  for (const Rgb& p : image.pixels) {
    picture.r.push_back(p.r);
    picture.g.push_back(p.g);
    picture.b.push_back(p.b);
  }
  return WritePng(file, picture, image.title);
}

}  // namespace quillmote::media

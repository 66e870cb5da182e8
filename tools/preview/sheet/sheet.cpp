#include "sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "conversions.h"
#include "metrics.h"
#include "option_names.h"
#include "plugin_options.h"
#include "y4m.h"

namespace quillmote::preview {

using colour::RgbPicture;

namespace {

constexpr int32_t kMargin = 8;
constexpr int32_t kLine = media::kGlyphHeight + 2;  // one line of caption text

// A line of text above the sheet, which widens where the line needs it.
void AddTitle(const std::string& title, media::Rgb colour, media::Image* sheet) {
  // The line's glyphs (descenders too) end above the sheet's own top margin.
  media::Image titled =
      media::MakeImage(std::max(sheet->width, media::TextWidth(title, 1) + 2 * kMargin),
                       sheet->height + kMargin + kLine, media::Rgb{24, 24, 24});
  media::DrawText(&titled, kMargin, kMargin, title, colour, 1);
  media::Blit(*sheet, 0, 0, sheet->width, sheet->height, 1, &titled, 0, kMargin + kLine);
  *sheet = std::move(titled);
}

constexpr int32_t kOverviewMax = 640;  // widest overview, and tallest at 480
constexpr int32_t kOverviewMin = 256;  // a narrower picture is scaled up to about this width
constexpr int32_t kCropW = 80, kCropH = 60, kZoom = 4;
constexpr int32_t kCropMin = 160;            // a narrower crop is magnified more than kZoom
constexpr int32_t kMapMax = 160;             // widest change map
constexpr int32_t kCaption = 2 * kLine + 4;  // two lines: English, then Japanese
constexpr int32_t kCropGap = 2 * kMargin;    // between a row's two crops

// The R'G'B' image of the rectangle (x0, y0, w, h) of a frame, composited over a grey
// checkerboard of 8-pixel squares where the picture has alpha.
bool RegionImage(const SheetInput& input, const std::vector<Pixel>& frame, int32_t x0, int32_t y0,
                 int32_t w, int32_t h, media::Image* image, std::string* error) {
  std::vector<Pixel> part(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    const Pixel* row = frame.data() + static_cast<size_t>(y0 + y) * input.width + x0;
    std::copy(row, row + w, part.begin() + static_cast<ptrdiff_t>(y) * w);
  }
  RgbPicture rgb;
  rgb.width = w;
  rgb.height = h;
  rgb.bitDepth = 8;
  if (!SamplesToRgb(part, input.colour, &rgb, error))
    return false;
  *image = media::MakeImage(w, h, media::Rgb{0, 0, 0});
  const uint32_t top = input.alphaMax;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      media::Rgb c{static_cast<uint8_t>(rgb.r[i]), static_cast<uint8_t>(rgb.g[i]),
                   static_cast<uint8_t>(rgb.b[i])};
      if (!input.alpha.empty()) {
        const uint32_t a = input.alpha[static_cast<size_t>(y0 + y) * input.width + x0 + x];
        const uint32_t k = (((x0 + x) / 8 + (y0 + y) / 8) & 1) ? 160 : 96;
        auto over = [&](uint8_t v) {
          return static_cast<uint8_t>((v * a + k * (top - a) + top / 2) / top);
        };
        c = media::Rgb{over(c.r), over(c.g), over(c.b)};
      }
      image->pixels[i] = c;
    }
  }
  return true;
}

// Scaled down by a whole factor with box averages.
media::Image Shrink(const media::Image& source, int32_t factor) {
  if (factor <= 1)
    return source;
  const int32_t w = std::max(1, source.width / factor), h = std::max(1, source.height / factor);
  media::Image out = media::MakeImage(w, h, media::Rgb{0, 0, 0});
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t r = 0, g = 0, b = 0, n = 0;
      for (int32_t dy = 0; dy < factor && y * factor + dy < source.height; ++dy) {
        for (int32_t dx = 0; dx < factor && x * factor + dx < source.width; ++dx) {
          const media::Rgb& p =
              source.pixels[static_cast<size_t>(y * factor + dy) * source.width + x * factor + dx];
          r += p.r;
          g += p.g;
          b += p.b;
          ++n;
        }
      }
      out.pixels[static_cast<size_t>(y) * w + x] = media::Rgb{
          static_cast<uint8_t>(r / n), static_cast<uint8_t>(g / n), static_cast<uint8_t>(b / n)};
    }
  }
  return out;
}

// Scaled up by a whole factor, each pixel a square.
media::Image Enlarge(const media::Image& source, int32_t factor) {
  if (factor <= 1)
    return source;
  media::Image out =
      media::MakeImage(source.width * factor, source.height * factor, media::Rgb{0, 0, 0});
  media::Blit(source, 0, 0, source.width, source.height, factor, &out, 0, 0);
  return out;
}

int32_t ShrinkFactor(int32_t width, int32_t height, int32_t maxWidth) {
  const int32_t maxHeight = maxWidth * 3 / 4;
  return std::max({1, (width + maxWidth - 1) / maxWidth, (height + maxHeight - 1) / maxHeight});
}

// The whole factor that brings a small picture up to about `minWidth`, keeping it within
// `maxHeight`.
int32_t EnlargeFactor(int32_t width, int32_t height, int32_t minWidth, int32_t maxHeight) {
  if (width >= minWidth)
    return 1;
  return std::max(1, std::min((minWidth + width - 1) / width, maxHeight / std::max(1, height)));
}

// The overview of a frame: shrunk by `factor` or enlarged by `up`, made from bands of rows so
// that a big picture is never turned into R'G'B' whole.
bool Overview(const SheetInput& input, const std::vector<Pixel>& frame, int32_t factor, int32_t up,
              media::Image* overview, std::string* error) {
  if (factor <= 1) {
    media::Image whole;
    if (!RegionImage(input, frame, 0, 0, input.width, input.height, &whole, error))
      return false;
    *overview = Enlarge(whole, up);
    return true;
  }
  const int32_t w = std::max(1, input.width / factor), h = std::max(1, input.height / factor);
  *overview = media::MakeImage(w, h, media::Rgb{0, 0, 0});
  const int32_t bandRows = factor * 16;
  for (int32_t y0 = 0; y0 < input.height && y0 / factor < h; y0 += bandRows) {
    const int32_t rows = std::min(bandRows, input.height - y0);
    media::Image band;
    if (!RegionImage(input, frame, 0, y0, input.width, rows, &band, error))
      return false;
    const media::Image small = Shrink(band, factor);
    const int32_t keep = std::min(h - y0 / factor, small.height);
    media::Blit(small, 0, 0, small.width, keep, 1, overview, 0, y0 / factor);
  }
  return true;
}

void Outline(media::Image* image, int32_t x, int32_t y, int32_t w, int32_t h, media::Rgb colour) {
  media::FillRect(image, x, y, w, 1, colour);
  media::FillRect(image, x, y + h - 1, w, 1, colour);
  media::FillRect(image, x, y, 1, h, colour);
  media::FillRect(image, x + w - 1, y, 1, h, colour);
}

// Black through blue, red and yellow to white, for t from 0 to 1.
media::Rgb Heat(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double stops[5][3] = {
      {0, 0, 0}, {30, 40, 200}, {220, 30, 40}, {250, 220, 40}, {255, 255, 255}};
  const double at = t * 4;
  const int i = std::min(3, static_cast<int>(at));
  const double f = at - i;
  auto mix = [&](int c) {
    return static_cast<uint8_t>(std::lround(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f));
  };
  return media::Rgb{mix(0), mix(1), mix(2)};
}

// A pixel's chroma change, weighed by its alpha where the picture has one.
double VisibleChange(const SheetInput& input, const std::vector<Pixel>& processed, size_t i) {
  const Pixel& a = input.original[i];
  const Pixel& b = processed[i];
  const double change =
      std::abs(int32_t{a.chroma1} - b.chroma1) + std::abs(int32_t{a.chroma2} - b.chroma2);
  return input.alpha.empty() ? change : change * input.alpha[i] / input.alphaMax;
}

// Where the chroma changed: each map pixel the largest (visible) change in its box.
struct ChangeValues {
  int32_t width = 0, height = 0;
  std::vector<double> most;
};

ChangeValues Changes(const SheetInput& input, const std::vector<Pixel>& processed) {
  const int32_t factor = ShrinkFactor(input.width, input.height, kMapMax);
  ChangeValues map;
  map.width = std::max(1, input.width / factor);
  map.height = std::max(1, input.height / factor);
  map.most.assign(static_cast<size_t>(map.width) * map.height, 0.0);
  for (int32_t y = 0; y < map.height; ++y) {
    for (int32_t x = 0; x < map.width; ++x) {
      double most = 0;
      for (int32_t dy = 0; dy < factor && y * factor + dy < input.height; ++dy) {
        for (int32_t dx = 0; dx < factor && x * factor + dx < input.width; ++dx) {
          const size_t i = static_cast<size_t>(y * factor + dy) * input.width + x * factor + dx;
          most = std::max(most, VisibleChange(input, processed, i));
        }
      }
      map.most[static_cast<size_t>(y) * map.width + x] = most;
    }
  }
  return map;
}

// The map against the largest change of every conversion, with a square root so that small
// changes still show beside the largest; a tiny map scaled up like the picture.
media::Image ChangeMapImage(const ChangeValues& map, double peak) {
  media::Image image = media::MakeImage(map.width, map.height, media::Rgb{0, 0, 0});
  for (size_t i = 0; i < map.most.size(); ++i)
    image.pixels[i] = Heat(peak > 0 ? std::sqrt(map.most[i] / peak) : 0.0);
  return Enlarge(image, EnlargeFactor(map.width, map.height, kMapMax, kMapMax * 3 / 4));
}

// What each conversion contributes to the sheet, kept while the next one runs.
struct Piece {
  SheetFigures figures;
  std::string caption, label;  // the row's two lines: figures, then the host's label
  media::Image overview;
  media::Image crop;          // the result where its chroma error is largest
  media::Image cropOriginal;  // the original at the same place
  ChangeValues changes;
};

int32_t WidestText(std::initializer_list<std::string> texts) {
  int32_t widest = 0;
  for (const std::string& t : texts)
    widest = std::max(widest, media::TextWidth(t, 1));
  return widest;
}

// How big the sheet shows the picture: shrunk by `factor` or enlarged by `up` for the
// overview, and the crops of cropW x cropH pixels enlarged by `zoom`.
struct SheetScale {
  int32_t factor, up, cropW, cropH, zoom;
};

SheetScale ScaleOf(const SheetInput& input) {
  const int32_t w = input.width, h = input.height;
  SheetScale s{};
  s.factor = ShrinkFactor(w, h, kOverviewMax);
  s.up = s.factor > 1 ? 1 : EnlargeFactor(w, h, kOverviewMin, kOverviewMax * 3 / 4);
  s.cropW = std::min(kCropW, w);
  s.cropH = std::min(kCropH, h);
  s.zoom = std::max(kZoom, EnlargeFactor(s.cropW, s.cropH, kCropMin, 240));
  return s;
}

constexpr media::Rgb kText{230, 230, 230}, kMark{250, 220, 40};

// One row of the sheet measured against the original: its figures, the worst window, the
// change values, and the small images the sheet shows of it. *peak is the largest change so
// far. The row's caption is its figures, then `note`.
bool MeasurePiece(const SheetInput& input, const SheetScale& s, const std::vector<Pixel>& frame,
                  const std::string& note, Piece* piece, double* peak, std::string* error) {
  piece->figures.psnrCb =
      media::VisibleChromaPsnr(input.original, frame, input.alpha, input.alphaMax, 1);
  piece->figures.psnrCr =
      media::VisibleChromaPsnr(input.original, frame, input.alpha, input.alphaMax, 2);
  int32_t cx = 0, cy = 0;
  media::LargestErrorWindow(input.original, frame, input.alpha, input.width, input.height, s.cropW,
                            s.cropH, &cx, &cy);
  piece->changes = Changes(input, frame);
  for (double v : piece->changes.most)
    *peak = std::max(*peak, v);
  media::Image crop, cropOriginal;
  if (!Overview(input, frame, s.factor, s.up, &piece->overview, error) ||
      !RegionImage(input, frame, cx, cy, s.cropW, s.cropH, &crop, error) ||
      !RegionImage(input, input.original, cx, cy, s.cropW, s.cropH, &cropOriginal, error)) {
    return false;
  }
  Outline(&piece->overview, cx * s.up / s.factor, cy * s.up / s.factor,
          std::max(2, s.cropW * s.up / s.factor), std::max(2, s.cropH * s.up / s.factor), kMark);
  piece->crop = Enlarge(crop, s.zoom);
  piece->cropOriginal = Enlarge(cropOriginal, s.zoom);
  const SheetFigures& f = piece->figures;
  piece->caption = f.caption + "   Cb " + media::Decibels(f.psnrCb) + " dB   Cr " +
                   media::Decibels(f.psnrCr) + " dB" + note;
  return true;
}

// The sheet's conversions in the order of its rows: the one nearest a delivered file first.
std::vector<size_t> ModeOrder(const SheetInput& input) {
  std::vector<size_t> order;
  if (!input.delivered.empty() && input.nearest >= 0)
    order.push_back(static_cast<size_t>(input.nearest));
  for (size_t m = 0; m < std::size(kConversions); ++m) {
    if (order.empty() || m != order[0])
      order.push_back(m);
  }
  return order;
}

// A delivered file's row, then every conversion in turn on one working copy, measured.
bool MeasureModes(host::StandInHost* h, const SheetInput& input, const SheetScale& s,
                  std::vector<Piece>* pieces, double* peak, std::string* error) {
  *peak = 0;
  if (!input.delivered.empty()) {
    Piece piece;
    piece.figures.caption = "delivered";
    piece.label = "納品されたファイル";
    if (!MeasurePiece(input, s, input.delivered, "   (" + input.deliveredName + ")", &piece, peak,
                      error))
      return false;
    pieces->push_back(std::move(piece));
  }
  std::vector<Pixel> frame;
  for (const size_t m : ModeOrder(input)) {
    const Conversion& mode = kConversions[m];
    if (!TurnOnConversion(h, mode, error))
      return false;
    frame = input.original;
    if (host::RunFrame(h, frame.data(), input.width, input.height, input.width) != 1) {
      *error = "the plug-in's frame routine reported a failure";
      return false;
    }
    media::RoundToDepth(frame.data(), frame.size(), input.depth);
    Piece piece;
    piece.figures.caption = mode.caption;
    const bool nearest = !input.delivered.empty() && static_cast<int32_t>(m) == input.nearest;
    piece.label = ConversionLabel(mode);
    if (!MeasurePiece(input, s, frame, nearest ? "   (nearest the delivered file)" : "", &piece,
                      peak, error))
      return false;
    pieces->push_back(std::move(piece));
  }
  return true;
}

// The headings of the three columns (overview, crops, change map) and the change map's scale.
struct Headings {
  std::string overview[2], crops[3], map[2], cropNames[2];
};

Headings HeadingsOf(const SheetScale& s) {
  const std::string scale = s.factor > 1 ? "  (1/" + std::to_string(s.factor) + ")"
                            : s.up > 1   ? "  (x" + std::to_string(s.up) + ")"
                                         : "";
  return Headings{
      {"Original 4:4:4" + scale, "元の画像"},
      {"Crops x" + std::to_string(s.zoom) + ": result, then original",
       "where the chroma error is largest", "拡大：結果と元の画像、色差の誤差が最も大きい所"},
      {"Change map", "色差の変化"},
      {"result x" + std::to_string(s.zoom) + "  結果", "original  元の画像"}};
}

// The layout: three columns, each as wide as its widest content or heading, and rows whose two
// caption lines may reach across all three; the original in the first row, then a row for
// each measured conversion.
void LayOut(const SheetInput& input, const media::Image& original, const std::vector<Piece>& pieces,
            double peak, const Headings& hd, media::Image* sheet) {
  const media::Image firstMap = ChangeMapImage(pieces[0].changes, peak);
  const int32_t col0 = std::max({original.width, WidestText({hd.overview[0], hd.overview[1]})});
  const int32_t col1 = std::max(2 * pieces[0].crop.width + kCropGap,
                                WidestText({hd.crops[0], hd.crops[1], hd.crops[2]}));
  const int32_t col2 = std::max(firstMap.width, WidestText({hd.map[0], hd.map[1]}));
  const int32_t cropX0 = kMargin * 2 + col0;
  const int32_t mapX0 = cropX0 + col1 + kMargin;
  int32_t captions = 0;
  for (const Piece& piece : pieces)
    captions =
        std::max({captions, media::TextWidth(piece.caption, 1), media::TextWidth(piece.label, 1)});
  const int32_t contentH = std::max(
      {original.height, pieces[0].crop.height + kLine + 2, firstMap.height, 3 * kLine + 12});
  const int32_t rowHeight = kCaption + contentH + kMargin;
  const int32_t rows = 1 + static_cast<int32_t>(pieces.size());
  const int32_t sheetW = std::max(mapX0 + col2 + kMargin, captions + 2 * kMargin);
  *sheet = media::MakeImage(sheetW, kMargin + rows * rowHeight, media::Rgb{24, 24, 24});

  media::DrawText(sheet, kMargin, kMargin, hd.overview[0], kText, 1);
  media::DrawText(sheet, kMargin, kMargin + kLine, hd.overview[1], kText, 1);
  media::Blit(original, 0, 0, original.width, original.height, 1, sheet, kMargin,
              kMargin + kCaption);
  for (int i = 0; i < 3; ++i)
    media::DrawText(sheet, cropX0, kMargin + kCaption + i * kLine, hd.crops[i], kText, 1);
  for (int i = 0; i < 2; ++i)
    media::DrawText(sheet, mapX0, kMargin + kCaption + i * kLine, hd.map[i], kText, 1);
  for (int32_t i = 0; i < col2; ++i) {
    media::FillRect(sheet, mapX0 + i, kMargin + kCaption + 2 * kLine + 2, 1, 10,
                    Heat(static_cast<double>(i) / std::max(1, col2 - 1)));
  }
  for (size_t m = 0; m < pieces.size(); ++m) {
    const Piece& piece = pieces[m];
    const int32_t y = kMargin + static_cast<int32_t>(m + 1) * rowHeight;
    media::DrawText(sheet, kMargin, y, piece.caption, kText, 1);
    media::DrawText(sheet, kMargin, y + kLine, piece.label, kText, 1);
    media::Blit(piece.overview, 0, 0, piece.overview.width, piece.overview.height, 1, sheet,
                kMargin, y + kCaption);
    media::Blit(piece.crop, 0, 0, piece.crop.width, piece.crop.height, 1, sheet, cropX0,
                y + kCaption);
    media::Blit(piece.cropOriginal, 0, 0, piece.cropOriginal.width, piece.cropOriginal.height, 1,
                sheet, cropX0 + piece.crop.width + kCropGap, y + kCaption);
    // Each crop named under it, so that the pair reads without the heading.
    const int32_t under = y + kCaption + piece.crop.height + 2;
    media::DrawText(sheet, cropX0, under, hd.cropNames[0], kText, 1);
    media::DrawText(sheet, cropX0 + piece.crop.width + kCropGap, under, hd.cropNames[1], kText, 1);
    const media::Image map = m == 0 ? firstMap : ChangeMapImage(piece.changes, peak);
    media::Blit(map, 0, 0, map.width, map.height, 1, sheet, mapX0, y + kCaption);
  }
  if (!input.title.empty()) {
    AddTitle(input.title, kText, sheet);
    sheet->title = input.title;
  }
}

}  // namespace

bool RenderSheet(host::StandInHost* h, const SheetInput& input, media::Image* sheet,
                 std::vector<SheetFigures>* figures, std::string* error) {
  const SheetScale scale = ScaleOf(input);
  std::vector<Piece> pieces;
  double peak = 0;
  media::Image original;
  if (!MeasureModes(h, input, scale, &pieces, &peak, error) ||
      !Overview(input, input.original, scale.factor, scale.up, &original, error)) {
    return false;
  }
  LayOut(input, original, pieces, peak, HeadingsOf(scale), sheet);
  figures->clear();
  for (const Piece& piece : pieces)
    figures->push_back(piece.figures);
  return true;
}

}  // namespace quillmote::preview

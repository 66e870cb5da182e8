/*
 * Draws the sheet in two passes. RenderSheet first runs a copy of the original through the plug-in
 * for each kSheetModes entry and keeps every result in memory, because the largest chroma change
 * over all of them sets the colour scale of the maps. The layout then follows from the frame's
 * size, the same for each row. The second pass measures each result, finds its worst window at
 * full resolution and draws its row.
 */
#include "sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillmote::preview {

// The order here is the order of the rows, and results are matched to captions by index. An
// interlaced entry is its progressive partner with the second option left off.
const SheetMode kSheetModes[6] = {
    {"4:2:2 LEFT PIXEL", {"422-left", nullptr}},
    {"4:2:2 AVERAGE", {"422-average", nullptr}},
    {"4:2:0 TOP-LEFT PROGRESSIVE", {"420-top-left", "progressive"}},
    {"4:2:0 TOP-LEFT INTERLACED", {"420-top-left", nullptr}},
    {"4:2:0 AVERAGE PROGRESSIVE", {"420-average", "progressive"}},
    {"4:2:0 AVERAGE INTERLACED", {"420-average", nullptr}},
};

namespace {

constexpr int32_t kOverviewMax = 640;  // widest overview, and tallest at 480
// A full crop takes 320 x 240 on the sheet; a frame smaller than 80 x 60 gives a smaller one.
constexpr int32_t kCropW = 80, kCropH = 60, kZoom = 4;
constexpr int32_t kMapMax = 160;  // widest change map
constexpr int32_t kMargin = 8, kCaption = 22;

bool ToImage(const std::vector<Pixel>& frame, int32_t w, int32_t h, const ColourSettings& colour,
             Image* image, std::string* error) {
  RgbPicture rgb;
  rgb.width = w;
  rgb.height = h;
  // Eight bits, so that the casts to uint8_t below lose nothing.
  rgb.bitDepth = 8;
  if (!SamplesToRgb(frame, colour, &rgb, error))
    return false;
  *image = MakeImage(w, h, Rgb{0, 0, 0});
  for (size_t i = 0; i < image->pixels.size(); ++i) {
    image->pixels[i] = Rgb{static_cast<uint8_t>(rgb.r[i]), static_cast<uint8_t>(rgb.g[i]),
                           static_cast<uint8_t>(rgb.b[i])};
  }
  return true;
}

// Scaled down by a whole factor with box averages, so that it fits max x (max * 3 / 4).
Image Shrink(const Image& source, int32_t factor) {
  if (factor <= 1)
    return source;
  // The division drops what does not fill a box: 1921 columns at factor 4 give 480, and the last
  // column is left out. A side shorter than the factor still gives one pixel.
  const int32_t w = std::max(1, source.width / factor), h = std::max(1, source.height / factor);
  Image out = MakeImage(w, h, Rgb{0, 0, 0});
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t r = 0, g = 0, b = 0, n = 0;
      // The bounds on the source matter for a side shorter than the factor, where the single box
      // is cut off at the edge; n counts the pixels really added, so the mean stays right.
      for (int32_t dy = 0; dy < factor && y * factor + dy < source.height; ++dy) {
        for (int32_t dx = 0; dx < factor && x * factor + dx < source.width; ++dx) {
          const Rgb& p =
              source.pixels[static_cast<size_t>(y * factor + dy) * source.width + x * factor + dx];
          r += p.r;
          g += p.g;
          b += p.b;
          ++n;
        }
      }
      out.pixels[static_cast<size_t>(y) * w + x] = Rgb{
          static_cast<uint8_t>(r / n), static_cast<uint8_t>(g / n), static_cast<uint8_t>(b / n)};
    }
  }
  return out;
}

int32_t ShrinkFactor(int32_t width, int32_t height, int32_t maxWidth) {
  const int32_t maxHeight = maxWidth * 3 / 4;
  // Both quotients round up, so the larger one makes both sides fit. 1920 x 1080 against 640 x 480
  // gives 3 and 3, so a 640 x 360 overview; against the map's 160 x 120 it gives 12 and 9, so 12
  // and a 160 x 90 map.
  return std::max({1, (width + maxWidth - 1) / maxWidth, (height + maxHeight - 1) / maxHeight});
}

void Outline(Image* image, int32_t x, int32_t y, int32_t w, int32_t h, Rgb colour) {
  FillRect(image, x, y, w, 1, colour);
  FillRect(image, x, y + h - 1, w, 1, colour);
  FillRect(image, x, y, 1, h, colour);
  FillRect(image, x + w - 1, y, 1, h, colour);
}

// Black through blue, red and yellow to white, for t from 0 to 1.
Rgb Heat(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double stops[5][3] = {
      {0, 0, 0}, {30, 40, 200}, {220, 30, 40}, {250, 220, 40}, {255, 255, 255}};
  const double at = t * 4;
  // Capped at 3 because t = 1 gives at = 4, and stops[i + 1] would lie past the table; with the
  // cap, f is 1 and the result is white. t = 0.5 gives i = 2 and f = 0, the red stop itself.
  const int i = std::min(3, static_cast<int>(at));
  const double f = at - i;
  auto mix = [&](int c) {
    return static_cast<uint8_t>(std::lround(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f));
  };
  return Rgb{mix(0), mix(1), mix(2)};
}

int32_t ChromaChange(const Pixel& a, const Pixel& b) {
  // Both planes count alike: changes of -3 and 5 give 8.
  return std::abs(int32_t{a.chroma1} - b.chroma1) + std::abs(int32_t{a.chroma2} - b.chroma2);
}

// Where the chroma changed, each map pixel the largest change in its box, against `peak`.
Image ChangeMap(const std::vector<Pixel>& original, const std::vector<Pixel>& processed,
                int32_t width, int32_t height, int32_t peak) {
  // The factor depends on the frame's size alone, so every map of a sheet has the size of the
  // first.
  const int32_t factor = ShrinkFactor(width, height, kMapMax);
  const int32_t w = std::max(1, width / factor), h = std::max(1, height / factor);
  Image map = MakeImage(w, h, Rgb{0, 0, 0});
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The largest change, not the mean, so that a single changed pixel is not averaged away.
      // With a peak of 400, a box whose largest is 100 is drawn at sqrt(0.25) = 0.5, red, where
      // the plain ratio would give blue. A peak of 0 leaves the map black.
      int32_t most = 0;
      for (int32_t dy = 0; dy < factor && y * factor + dy < height; ++dy) {
        for (int32_t dx = 0; dx < factor && x * factor + dx < width; ++dx) {
          const size_t i = static_cast<size_t>(y * factor + dy) * width + x * factor + dx;
          most = std::max(most, ChromaChange(original[i], processed[i]));
        }
      }
      // A square root, so that small changes still show beside the largest.
      map.pixels[static_cast<size_t>(y) * w + x] =
          Heat(peak > 0 ? std::sqrt(static_cast<double>(most) / peak) : 0.0);
    }
  }
  return map;
}

}  // namespace

std::string Decibels(double db) {
  // An unchanged plane has no error to divide by, so its PSNR is infinite and gets a word instead
  // of a number.
  if (std::isinf(db))
    return "INF";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", db);
  return text;
}

void LargestErrorWindow(const std::vector<Pixel>& original, const std::vector<Pixel>& processed,
                        int32_t width, int32_t height, int32_t w, int32_t h, int32_t* bestX,
                        int32_t* bestY) {
  // Cut to the frame, so that the search below has at least the position (0, 0).
  w = std::min(w, width);
  h = std::min(h, height);
  // Summed squared error over the rectangle from (0, 0) to each point.
  const size_t stride = static_cast<size_t>(width) + 1;
  // One extra row and column of zeros, so that a window touching the top or left edge needs no
  // case of its own.
  std::vector<double> sum(stride * (static_cast<size_t>(height) + 1), 0.0);
  for (int32_t y = 0; y < height; ++y) {
    double row = 0;
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      const double d1 = original[i].chroma1 - processed[i].chroma1;
      const double d2 = original[i].chroma2 - processed[i].chroma2;
      row += d1 * d1 + d2 * d2;
      // `row` holds this row's error up to x, and the entry above holds all the earlier rows up to
      // the same x.
      sum[(y + 1) * stride + x + 1] = sum[y * stride + x + 1] + row;
    }
  }
  // Below any possible sum, so the first window is taken even when nothing changed; the strict
  // comparison below then keeps the earliest on a tie.
  double best = -1;
  *bestX = 0;
  *bestY = 0;
  // Big frames are searched on a coarser grid: 1920 x 1080 steps by 4 both ways, while a shorter
  // side under 512 steps by 1.
  const int32_t step = std::max(1, std::min(width, height) / 256);
  for (int32_t y = 0; y + h <= height; y += step) {
    for (int32_t x = 0; x + w <= width; x += step) {
      // The window's sum from four corners: all up to its bottom right, less what lies above and
      // what lies to the left, plus the top left part that was taken away twice. The cost is the
      // same for any window size.
      const double s = sum[(y + h) * stride + x + w] - sum[y * stride + x + w] -
                       sum[(y + h) * stride + x] + sum[y * stride + x];
      if (s > best) {
        best = s;
        *bestX = x;
        *bestY = y;
      }
    }
  }
}

bool RenderSheet(host::StandInHost* h, const SheetInput& input,
                 int32_t (*optionIndex)(const host::StandInHost&, const char*), Image* sheet,
                 std::vector<SheetFigures>* figures, std::string* error) {
  const int32_t w = input.width, hgt = input.height;
  // Every conversion first: the change maps share one scale, so that they compare.
  std::vector<std::vector<Pixel>> results;
  int32_t peak = 0;
  for (const SheetMode& mode : kSheetModes) {
    // Options stay set between runs, so all are cleared first; otherwise "progressive" from one
    // entry would still be on for the interlaced one after it.
    for (int32_t i = 0; i < h->optionCount; ++i)
      host::SetOption(h, i, 0);
    for (const char* name : mode.options) {
      if (name == nullptr)
        continue;
      const int32_t index = optionIndex(*h, name);
      if (index < 0) {
        *error = std::string("the plug-in has no option ") + name;
        return false;
      }
      host::SetOption(h, index, 1);
    }
    // The plug-in works in place, so each mode gets a fresh copy and the original stays intact for
    // the comparisons.
    std::vector<Pixel> frame = input.original;
    if (host::RunFrame(h, frame.data(), w, hgt, w) != 1) {
      *error = "the plug-in's frame routine reported a failure";
      return false;
    }
    for (size_t i = 0; i < frame.size(); ++i)
      peak = std::max(peak, ChromaChange(input.original[i], frame[i]));
    results.push_back(std::move(frame));
  }

  Image original;
  if (!ToImage(input.original, w, hgt, input.colour, &original, error))
    return false;
  const int32_t factor = ShrinkFactor(w, hgt, kOverviewMax);
  const Image overview = Shrink(original, factor);
  const int32_t cropW = std::min(kCropW, w), cropH = std::min(kCropH, hgt);
  const Image firstMap = ChangeMap(input.original, results[0], w, hgt, peak);
  // The tallest of the three columns sets the height. For 1920 x 1080 these are 360, 240 and 90,
  // so a row is 22 + 360 + 8 = 390 and seven rows make a sheet 2738 high.
  const int32_t contentH = std::max({overview.height, cropH * kZoom, firstMap.height});
  const int32_t rowHeight = kCaption + contentH + kMargin;
  // The extra row is the original's, at the top.
  const int32_t rows = 1 + static_cast<int32_t>(std::size(kSheetModes));
  const int32_t cropX0 = kMargin * 2 + overview.width;
  const int32_t mapX0 = cropX0 + 2 * (cropW * kZoom + kMargin);
  *sheet = MakeImage(mapX0 + firstMap.width + kMargin, kMargin + rows * rowHeight, Rgb{24, 24, 24});
  const Rgb text{230, 230, 230}, mark{250, 220, 40};

  DrawText(sheet, kMargin, kMargin + 4,
           "ORIGINAL 4:4:4" + std::string(factor > 1 ? "  (1/" + std::to_string(factor) + ")" : ""),
           text, 2);
  Blit(overview, 0, 0, overview.width, overview.height, 1, sheet, kMargin, kMargin + kCaption);
  DrawText(sheet, cropX0, kMargin + kCaption, "CROPS X4 - RESULT THEN ORIGINAL", text, 2);
  DrawText(sheet, cropX0, kMargin + kCaption + 22, "WHERE THE CHROMA ERROR IS LARGEST", text, 2);
  DrawText(sheet, mapX0, kMargin + kCaption, "CHANGE MAP", text, 2);
  // The scale's legend: Heat from black to white across the map's width. The divisor is at least 1
  // for a map one pixel wide.
  for (int32_t i = 0; i < firstMap.width; ++i) {
    FillRect(sheet, mapX0 + i, kMargin + kCaption + 22, 1, 12,
             Heat(static_cast<double>(i) / std::max(1, firstMap.width - 1)));
  }

  // Filled row by row, so a failure further down leaves both the figures and the sheet incomplete.
  figures->clear();
  for (size_t m = 0; m < results.size(); ++m) {
    const std::vector<Pixel>& frame = results[m];
    const double cb = ChromaPsnr(input.original, frame, 1);
    const double cr = ChromaPsnr(input.original, frame, 2);
    figures->push_back({kSheetModes[m].caption, cb, cr});
    Image picture;
    if (!ToImage(frame, w, hgt, input.colour, &picture, error))
      return false;
    int32_t cx = 0, cy = 0;
    LargestErrorWindow(input.original, frame, w, hgt, cropW, cropH, &cx, &cy);
    Image small = Shrink(picture, factor);
    // The window was found in full-size pixels, so it is divided down to the overview's. Drawing
    // after the shrink keeps the lines one pixel thick and leaves `picture` unmarked for the crop;
    // the minimum of 2 keeps the mark visible on a very large frame.
    Outline(&small, cx / factor, cy / factor, std::max(2, cropW / factor),
            std::max(2, cropH / factor), mark);
    const int32_t y = kMargin + static_cast<int32_t>(m + 1) * rowHeight;
    DrawText(sheet, kMargin, y + 4,
             std::string(kSheetModes[m].caption) + "  CB " + Decibels(cb) + "  CR " + Decibels(cr) +
                 " DB",
             text, 2);
    Blit(small, 0, 0, small.width, small.height, 1, sheet, kMargin, y + kCaption);
    Blit(picture, cx, cy, cropW, cropH, kZoom, sheet, cropX0, y + kCaption);
    // The same cx and cy as the result's crop, so that the pair shows one place before and after.
    Blit(original, cx, cy, cropW, cropH, kZoom, sheet, cropX0 + cropW * kZoom + kMargin,
         y + kCaption);
    // The first map was already made to measure the layout, so it is used again here.
    const Image map = m == 0 ? firstMap : ChangeMap(input.original, frame, w, hgt, peak);
    Blit(map, 0, 0, map.width, map.height, 1, sheet, mapX0, y + kCaption);
  }
  return true;
}

}  // namespace quillmote::preview

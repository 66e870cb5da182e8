#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quillmote::media {
namespace {

constexpr double kPeak = 65535.0;  // the 16-bit range the figures are over

}  // namespace

double ChromaPsnr(const std::vector<Pixel>& original, const std::vector<Pixel>& processed,
                  int plane) {
  double sum = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    const int32_t a = plane == 1 ? original[i].chroma1 : original[i].chroma2;
    const int32_t b = plane == 1 ? processed[i].chroma1 : processed[i].chroma2;
    sum += static_cast<double>(a - b) * (a - b);
  }
  return PsnrOfSum(sum, original.size());
}

double PsnrOfSum(double squaredErrors, size_t pixels) {
  if (squaredErrors == 0)
    return std::numeric_limits<double>::infinity();
  return PsnrOfMse(squaredErrors / static_cast<double>(pixels));
}

double PsnrOfMse(double mse) {
  return mse == 0 ? std::numeric_limits<double>::infinity()
                  : 10.0 * std::log10(kPeak * kPeak / mse);
}

double MseOfPsnr(double db) {
  return std::isfinite(db) ? kPeak * kPeak / std::pow(10.0, db / 10) : 0;
}

double VisibleChromaPsnr(const std::vector<Pixel>& original, const std::vector<Pixel>& processed,
                         const std::vector<uint16_t>& alpha, uint16_t alphaMax, int plane) {
  if (alpha.empty())
    return ChromaPsnr(original, processed, plane);
  double sum = 0, weight = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    const int32_t a = plane == 1 ? original[i].chroma1 : original[i].chroma2;
    const int32_t b = plane == 1 ? processed[i].chroma1 : processed[i].chroma2;
    const double w = static_cast<double>(alpha[i]) / alphaMax;
    sum += w * static_cast<double>(a - b) * (a - b);
    weight += w;
  }
  if (sum == 0 || weight == 0)
    return std::numeric_limits<double>::infinity();
  return PsnrOfMse(sum / weight);
}

void LargestErrorWindow(const std::vector<Pixel>& original, const std::vector<Pixel>& processed,
                        const std::vector<uint16_t>& alpha, int32_t width, int32_t height,
                        int32_t w, int32_t h, int32_t* bestX, int32_t* bestY, double* sumCb,
                        double* sumCr) {
  w = std::min(w, width);
  h = std::min(h, height);
  *bestX = 0;
  *bestY = 0;
  // Each column's sum over the h rows of the window, slid down a row at a time: the errors of
  // the window's rows are kept in a ring, so each pixel's is worked out once. One pixel's
  // (weighed) squared chroma error is at most 2^16 * 2 * 2^32, and a window's sum of 80 x 60 of
  // them stays within 63 bits.
  std::vector<int64_t> ring(static_cast<size_t>(width) * h, 0);
  std::vector<int64_t> column(static_cast<size_t>(width), 0);
  double plain1 = 0, plain2 = 0;  // summed as ChromaPsnr sums them, in pixel order
  int64_t best = -1;
  // One row into the ring and the column sums, with or without weights (two loops, so that
  // neither asks about alpha at every pixel).
  auto addRow = [&](int32_t y, auto weight) {
    int64_t* slot = ring.data() + static_cast<size_t>(y % h) * width;
    const Pixel* a = original.data() + static_cast<size_t>(y) * width;
    const Pixel* b = processed.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t d1 = int32_t{a[x].chroma1} - b[x].chroma1;
      const int32_t d2 = int32_t{a[x].chroma2} - b[x].chroma2;
      plain1 += static_cast<double>(d1) * d1;
      plain2 += static_cast<double>(d2) * d2;
      const int64_t e = weight(y, x, int64_t{d1} * d1 + int64_t{d2} * d2);
      column[x] += e - slot[x];  // the row leaving the window held this slot
      slot[x] = e;
    }
  };
  for (int32_t y = 0; y < height; ++y) {
    if (alpha.empty()) {
      addRow(y, [](int32_t, int32_t, int64_t e) { return e; });
    } else {
      addRow(y, [&](int32_t row, int32_t x, int64_t e) {
        return e * alpha[static_cast<size_t>(row) * width + x];
      });
    }
    const int32_t top = y + 1 - h;
    if (top < 0)
      continue;
    int64_t sum = 0;
    for (int32_t x = 0; x < w; ++x)
      sum += column[x];
    for (int32_t x = 0;; ++x) {
      if (sum > best) {
        best = sum;
        *bestX = x;
        *bestY = top;
      }
      if (x + w >= width)
        break;
      sum += column[x + w] - column[x];
    }
  }
  if (sumCb != nullptr)
    *sumCb = plain1;
  if (sumCr != nullptr)
    *sumCr = plain2;
}

std::string Decimal(double v, int decimals) {
  if (std::isinf(v))
    return "inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace quillmote::media

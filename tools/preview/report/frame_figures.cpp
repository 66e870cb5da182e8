// One frame's figures on one line: PSNRs and worst window in one pass, a conversion's gap to the
// delivered frame at its depth, and the chroma detail the delivered frame lost each way.
#include "frame_figures.h"

#include <algorithm>

#include "metrics.h"
#include "report_context.h"
#include "y4m.h"

namespace quillmote::preview::report {

FrameFigures Measure(const std::vector<Pixel>& original, const std::vector<Pixel>& result,
                     int32_t width, int32_t height) {
  FrameFigures f;
  double sumCb = 0, sumCr = 0;
  media::LargestErrorWindow(original, result, {}, width, height, kWindowW, kWindowH, &f.worstX,
                            &f.worstY, &sumCb, &sumCr);
  f.psnrCb = media::PsnrOfSum(sumCb, original.size());
  f.psnrCr = media::PsnrOfSum(sumCr, original.size());
  double sumY = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    const int32_t d = int32_t{original[i].luma} - result[i].luma;
    sumY += static_cast<double>(d) * d;
  }
  f.psnrY = media::PsnrOfSum(sumY, original.size());
  return f;
}

double DeliveredGap(const std::vector<Pixel>& result, const std::vector<Pixel>& delivered,
                    int32_t depth) {
  auto atDepth = [depth](int16_t sample) {
    return int32_t{media::CodeToSample(media::SampleToCode(sample, depth), depth)};
  };
  double sum = 0;
  for (size_t i = 0; i < result.size(); ++i) {
    const int32_t d1 = atDepth(result[i].chroma1) - delivered[i].chroma1;
    const int32_t d2 = atDepth(result[i].chroma2) - delivered[i].chroma2;
    sum += static_cast<double>(d1) * d1 + static_cast<double>(d2) * d2;
  }
  return sum;
}

namespace {

// The detail is seen on the means of runs of about kDetailRun columns (rows): a conversion
// across columns (4:2:2) moves chroma within a run and leaves the means of its columns, all of
// them for an average and the even ones for one that keeps the left sample, so what changes the
// means' differences down the frame is a conversion across rows (4:2:0); and the other way
// round. Coding noise changes both alike.
constexpr int32_t kDetailRun = 32;

// The run of about kDetailRun of `count` columns (rows) that column (row) `at` falls in.
struct Runs {
  int32_t count, length;
  explicit Runs(int32_t size)
      : count(std::max(1, size / kDetailRun)), length(size / std::max(1, size / kDetailRun)) {}
  size_t Of(int32_t at) const { return static_cast<size_t>(std::min(at / length, count - 1)); }
};

// Per run and for all its samples, its even and its odd ones: the source's Cb and Cr sums,
// then the delivered file's.
constexpr size_t kSums = 3 * 4;

void AddToRun(double* sums, int32_t parity, const Pixel& s, const Pixel& d) {
  for (const size_t k : {size_t{0}, 1 + static_cast<size_t>(parity)}) {
    sums[4 * k] += s.chroma1;
    sums[4 * k + 1] += s.chroma2;
    sums[4 * k + 2] += d.chroma1;
    sums[4 * k + 3] += d.chroma2;
  }
}

// The differences between neighbouring runs' sums, into energy[3] and lost[3].
void AddDifferences(const double* a, const double* b, double* energy, double* lost) {
  for (size_t r = 0; r < kSums; r += 4) {
    for (size_t p = 0; p < 2; ++p) {
      const double s = a[r + p] - b[r + p], e = a[r + 2 + p] - b[r + 2 + p];
      energy[r / 4] += s * s;
      lost[r / 4] += (s - e) * (s - e);
    }
  }
}

}  // namespace

FrameFigures::Detail DetailLost(const std::vector<Pixel>& source,
                                const std::vector<Pixel>& delivered, int32_t width,
                                int32_t height) {
  FrameFigures::Detail d;
  const Runs across(width), down(height);
  // Down: each row's sums over runs of columns, against the row above's.
  std::vector<double> above(static_cast<size_t>(across.count) * kSums), here(above.size());
  // Across: each column's sums over the run of rows being read.
  std::vector<double> columns(static_cast<size_t>(width) * kSums);
  for (int32_t y = 0; y < height; ++y) {
    std::fill(here.begin(), here.end(), 0.0);
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + x;
      AddToRun(&here[across.Of(x) * kSums], x % 2, source[i], delivered[i]);
      AddToRun(&columns[static_cast<size_t>(x) * kSums], y % 2, source[i], delivered[i]);
    }
    for (size_t r = 0; y > 0 && r < here.size(); r += kSums)
      AddDifferences(&here[r], &above[r], d.down, d.lostDown);
    std::swap(above, here);
    if (y + 1 == height || down.Of(y + 1) != down.Of(y)) {
      for (int32_t x = 1; x < width; ++x) {
        AddDifferences(&columns[static_cast<size_t>(x) * kSums],
                       &columns[static_cast<size_t>(x - 1) * kSums], d.across, d.lostAcross);
      }
      std::fill(columns.begin(), columns.end(), 0.0);
    }
  }
  return d;
}

}  // namespace quillmote::preview::report

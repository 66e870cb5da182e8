// The summary kept as the frames come (each line's running sums and worst figures, its frames
// below the threshold) and finished once every frame is in (means, verdict, the delivered file
// named); and its table on standard output.
#include "report_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "messages.h"
#include "metrics.h"

namespace quillmote::preview {

const char* PairingName(const std::optional<RowPairing>& pairing) {
  return !pairing.has_value()                  ? "none"
         : *pairing == RowPairing::Progressive ? "progressive"
                                               : "interlaced";
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A frame's figure of one plane, into the plane's running summary.
void AddToPlane(PlaneSummary* p, double* mse, double v, int64_t number) {
  *mse += media::MseOfPsnr(v);
  if (v < p->worst) {
    p->worst = v;
    p->worstFrame = number;
  }
}

void AddDetail(const FrameFigures::Detail& f, FrameFigures::Detail* sum) {
  for (int k = 0; k < 3; ++k) {
    sum->down[k] += f.down[k];
    sum->lostDown[k] += f.lostDown[k];
    sum->across[k] += f.across[k];
    sum->lostAcross[k] += f.lostAcross[k];
  }
}

// How far a conversion's frame is from the delivered file's: in its pictures, and in its
// figures (an unchanged plane counts as 100 dB where figures are compared).
void AddGaps(const FrameFigures& f, const FrameFigures& delivered, LineSummary* l) {
  auto capped = [](double v) { return std::min(v, 100.0); };
  l->deliveredGap += f.deliveredGap;
  l->figureGap += std::fabs(capped(f.psnrCb) - capped(delivered.psnrCb)) +
                  std::fabs(capped(f.psnrCr) - capped(delivered.psnrCr));
}

// A frame below the threshold, by the lowest figure `v` of what the line is judged on.
void AddBelow(double v, int64_t number, LineSummary* l) {
  if (l->below++ == 0)
    l->firstBelow = number;
  if (l->firstFramesBelow.size() < kBelowListed)
    l->firstFramesBelow.emplace_back(number, v);
  if (v < l->worstBelowDb) {
    l->worstBelowDb = v;
    l->worstBelow = number;
  }
}

}  // namespace

ReportSummary StartSummary(const std::vector<ReportLine>& lines, bool threshold, double failBelow) {
  ReportSummary s;
  s.threshold = threshold;
  s.failBelow = failBelow;
  for (size_t m = 0; m < lines.size(); ++m) {
    if (lines[m].role == LineRole::Delivered)
      s.delivered = m;
  }
  s.judgesDelivered = s.delivered.has_value();
  LineSummary l;
  l.cb.worst = l.cr.worst = l.y.worst = l.worst = l.worstBelowDb = kInf;
  s.lines.assign(lines.size(), l);
  return s;
}

void AddToSummary(ReportSummary* s, const std::vector<FrameFigures>& frame) {
  const int64_t number = ++s->frames;
  for (size_t m = 0; m < s->lines.size(); ++m) {
    LineSummary& l = s->lines[m];
    const FrameFigures& f = frame[m];
    AddToPlane(&l.cb, &l.mseCb, f.psnrCb, number);
    AddToPlane(&l.cr, &l.mseCr, f.psnrCr, number);
    AddToPlane(&l.y, &l.mseY, f.psnrY, number);
    for (const double v : {f.psnrCb, f.psnrCr}) {
      if (v < l.worst) {
        l.worst = v;
        l.worstFrame = number;
      }
    }
    const bool deliveredLine = s->delivered == m;
    if (deliveredLine)
      AddDetail(f.detail, &l.detail);
    else if (s->delivered.has_value())
      AddGaps(f, frame[*s->delivered], &l);
    // The delivered file is judged on its luma too: a delivery may change it.
    const double v = std::min({f.psnrCb, f.psnrCr, deliveredLine ? f.psnrY : kInf});
    if (s->threshold && v < s->failBelow)
      AddBelow(v, number, &l);
  }
}

void FinishSummary(ReportSummary* s, size_t pixels, const std::vector<ReportLine>& lines) {
  const double frames = static_cast<double>(std::max<int64_t>(1, s->frames));
  s->nothingChanged = true;
  for (size_t m = 0; m < s->lines.size(); ++m) {
    LineSummary& l = s->lines[m];
    l.cb.mean = media::PsnrOfMse(l.mseCb / frames);
    l.cr.mean = media::PsnrOfMse(l.mseCr / frames);
    l.y.mean = media::PsnrOfMse(l.mseY / frames);
    const bool conversion = lines[m].role == LineRole::Conversion;
    if (conversion && (std::isfinite(l.cb.worst) || std::isfinite(l.cr.worst)))
      s->nothingChanged = false;
    // What is judged: the delivered file when there is one, else the conversions.
    if (conversion != s->judgesDelivered)
      s->failed = s->failed || l.below > 0;
  }
  if (s->delivered.has_value())
    s->naming = NameDelivered(*s, lines, pixels);
}

namespace {

// Per line, the frames below the threshold; then the verdict.
void PrintBelow(const ReportSummary& s, const std::vector<ReportLine>& lines,
                const media::Rate& rate, std::FILE* out) {
  for (size_t m = 0; m < lines.size(); ++m) {
    const LineSummary& l = s.lines[m];
    if (l.below == 0)
      continue;
    Say(out, "below %.2f dB: %s: %lld frame%s, first %lld (%s), worst %lld (%s, %s dB)",
        s.failBelow, lines[m].Name().c_str(), static_cast<long long>(l.below),
        l.below == 1 ? "" : "s", static_cast<long long>(l.firstBelow),
        media::Timecode(l.firstBelow - 1, rate).c_str(), static_cast<long long>(l.worstBelow),
        media::Timecode(l.worstBelow - 1, rate).c_str(), media::Decibels(l.worstBelowDb).c_str());
  }
  Say(out, "verdict: %s (threshold %.2f dB, judged: %s)", s.failed ? "fail" : "pass", s.failBelow,
      s.judgesDelivered ? "the delivered file" : "the conversions reported");
}

}  // namespace

void PrintSummary(const ReportSummary& s, const std::vector<ReportLine>& lines,
                  const media::Rate& rate, std::FILE* out) {
  Say(out, "%-32s %10s %10s %12s %8s", "conversion", "mean Cb", "mean Cr", "worst (dB)", "frame");
  for (size_t m = 0; m < lines.size(); ++m) {
    const LineSummary& l = s.lines[m];
    Say(out, "%-32s %10s %10s %12s %8s", lines[m].Name().c_str(),
        media::Decibels(l.cb.mean).c_str(), media::Decibels(l.cr.mean).c_str(),
        media::Decibels(l.worst).c_str(),
        std::isinf(l.worst) ? "-" : std::to_string(l.worstFrame).c_str());
  }
  if (s.delivered.has_value())
    PrintNaming(s.naming, lines, out);
  if (s.threshold)
    PrintBelow(s, lines, rate, out);
}

}  // namespace quillmote::preview

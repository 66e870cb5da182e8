// What the delivered file is, from its pictures: lossless, or first a 4:2:0 or a 4:2:2
// conversion by the chroma detail it lost down the frame against across it, then the
// conversion of that family whose pictures it is nearest, with the runner-up of any; and the
// lines on standard output that say so.
#include <cmath>
#include <limits>

#include "messages.h"
#include "metrics.h"
#include "report_summary.h"

namespace quillmote::preview {
namespace {

// The least of the detail lost over a run's samples, its even ones and its odd ones (each
// against the detail the source has there); NaN where the source has none.
double LeastLost(const double* energy, const double* lost) {
  double least = std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < 3; ++k) {
    if (energy[k] > 0 && !(lost[k] / energy[k] >= least))
      least = lost[k] / energy[k];
  }
  return least;
}

// 4:2:0 or 4:2:2, from the detail the delivered file lost (or empty when they cannot tell).
void JudgeFamily(const FrameFigures::Detail& d, DeliveredNaming* n) {
  n->lostDown = LeastLost(d.down, d.lostDown);
  n->lostAcross = LeastLost(d.across, d.lostAcross);
  if (std::isnan(n->lostDown))
    return;
  const double across = std::isnan(n->lostAcross) ? 0 : n->lostAcross;
  n->family =
      n->lostDown > kLostDown && n->lostDown > kDownAgainstAcross * across ? "4:2:0" : "4:2:2";
}

// The nearest conversion of those `admitted`, and the runner-up of any, by `db` (the PSNR of
// the delivered pictures against each conversion's; lines of the delivered file excluded).
template <typename Admitted>
void FindNearest(const std::vector<ReportLine>& lines, const std::vector<double>& db,
                 Admitted admitted, DeliveredNaming* n) {
  for (size_t m = 0; m < lines.size(); ++m) {
    if (lines[m].role == LineRole::Conversion && admitted(m) &&
        (!n->nearest.has_value() || db[m] > n->nearestDb)) {
      n->nearest = m;
      n->nearestDb = db[m];
    }
  }
  for (size_t m = 0; m < lines.size(); ++m) {
    if (lines[m].role == LineRole::Conversion && n->nearest != m &&
        (!n->runnerUp.has_value() || db[m] > n->runnerUpDb)) {
      n->runnerUp = m;
      n->runnerUpDb = db[m];
    }
  }
}

}  // namespace

// Lossless when its chroma is the source's in every frame, else the conversion nearest its
// pictures of the family its pictures show (of any, when none of that family is reported).
DeliveredNaming NameDelivered(const ReportSummary& s, const std::vector<ReportLine>& lines,
                              size_t pixels) {
  DeliveredNaming n;
  const LineSummary& d = s.lines[*s.delivered];
  n.lossless = std::isinf(d.cb.worst) && std::isinf(d.cr.worst);
  if (n.lossless)
    return n;
  JudgeFamily(d.detail, &n);
  auto inFamily = [&](size_t m) {
    return n.family.empty() || lines[m].pairing.has_value() == (n.family == "4:2:0");
  };
  bool anyInFamily = false;
  std::vector<double> db(lines.size());
  for (size_t m = 0; m < lines.size(); ++m) {
    if (lines[m].role != LineRole::Conversion)
      continue;
    anyInFamily = anyInFamily || inFamily(m);
    db[m] = media::PsnrOfSum(s.lines[m].deliveredGap, 2 * pixels * static_cast<size_t>(s.frames));
  }
  FindNearest(
      lines, db, [&](size_t m) { return !anyInFamily || inFamily(m); }, &n);
  if (!n.nearest.has_value() || n.nearestDb < kNearEnough)
    return n;
  n.closest = n.nearest;
  // How far apart their figures are, frame by frame and plane by plane.
  n.closestDb = s.lines[*n.closest].figureGap / (2.0 * static_cast<double>(s.frames));
  return n;
}

void PrintNaming(const DeliveredNaming& n, const std::vector<ReportLine>& lines, std::FILE* out) {
  if (!n.family.empty()) {
    Say(out,
        "delivered: a %s conversion by its pictures (of the source's chroma detail it "
        "lost %s down the frame, %s across)",
        n.family.c_str(), media::Decimal(n.lostDown, 3).c_str(),
        std::isnan(n.lostAcross) ? "none there" : media::Decimal(n.lostAcross, 3).c_str());
  }
  if (n.lossless) {
    Say(out, "delivered: lossless (its chroma is the source's in every frame)");
  } else if (n.closest.has_value()) {
    const std::string distance =
        std::isinf(n.nearestDb) ? "its very pictures"
                                : "its pictures " + media::Decibels(n.nearestDb) + " dB from it";
    std::string next;
    if (n.runnerUp.has_value()) {
      next = "; next " + lines[*n.runnerUp].Name() + " at " + media::Decibels(n.runnerUpDb) +
             " dB" +
             (n.runnerUpDb > n.nearestDb ? ", nearer in its samples but of the other family" : "");
    }
    Say(out,
        "delivered: follows %s most closely (%s, %.2f dB apart in figures per frame and "
        "plane)%s",
        lines[*n.closest].Name().c_str(), distance.c_str(), n.closestDb, next.c_str());
  } else if (n.nearest.has_value()) {
    Say(out,
        "delivered: follows none of the conversions reported (the nearest, %s, is %s dB "
        "from its pictures, below %.0f dB)",
        lines[*n.nearest].Name().c_str(), media::Decibels(n.nearestDb).c_str(), kNearEnough);
  }
}

}  // namespace quillmote::preview

#include "report_summary.h"

#include "metrics.h"
#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#ifndef QUILLMOTE_VERSION
#define QUILLMOTE_VERSION "unknown"
#endif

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
  *mse += MseOfPsnr(v);
  if (v < p->worst) {
    p->worst = v;
    p->worstFrame = number;
  }
}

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
void JudgeFamily(const FrameFigures::Detail& d, ReportSummary* s) {
  s->lostDown = LeastLost(d.down, d.lostDown);
  s->lostAcross = LeastLost(d.across, d.lostAcross);
  if (std::isnan(s->lostDown))
    return;
  const double across = std::isnan(s->lostAcross) ? 0 : s->lostAcross;
  s->family =
      s->lostDown > kLostDown && s->lostDown > kDownAgainstAcross * across ? "4:2:0" : "4:2:2";
}

// Names the delivered file (the line after the `delivered` conversions): lossless when its
// chroma is the source's in every frame, else the conversion nearest its pictures of the family
// its pictures show (of any, when none of that family is reported), and the runner-up of any.
void NameDelivered(const std::vector<ReportLine>& lines, size_t delivered, size_t pixels,
                   ReportSummary* s) {
  const LineSummary& d = s->lines[delivered];
  s->lossless = std::isinf(d.cb.worst) && std::isinf(d.cr.worst);
  if (s->lossless)
    return;
  JudgeFamily(d.detail, s);
  auto inFamily = [&](size_t m) {
    return s->family.empty() || lines[m].pairing.has_value() == (s->family == "4:2:0");
  };
  bool anyInFamily = false;
  for (size_t m = 0; m < delivered; ++m)
    anyInFamily = anyInFamily || inFamily(m);
  std::vector<double> db(delivered);
  for (size_t m = 0; m < delivered; ++m) {
    db[m] = PsnrOfSum(s->lines[m].deliveredGap, 2 * pixels * static_cast<size_t>(s->frames));
    if ((!anyInFamily || inFamily(m)) && (s->nearest < 0 || db[m] > s->nearestDb)) {
      s->nearest = static_cast<int64_t>(m);
      s->nearestDb = db[m];
    }
  }
  for (size_t m = 0; m < delivered; ++m) {
    if (static_cast<int64_t>(m) != s->nearest && (s->runnerUp < 0 || db[m] > s->runnerUpDb)) {
      s->runnerUp = static_cast<int64_t>(m);
      s->runnerUpDb = db[m];
    }
  }
  if (s->nearest < 0 || s->nearestDb < kNearEnough)
    return;
  s->closest = s->nearest;
  // How far apart their figures are, frame by frame and plane by plane.
  s->closestDb =
      s->lines[static_cast<size_t>(s->closest)].figureGap / (2.0 * static_cast<double>(s->frames));
}

}  // namespace

std::string Decimal(double v, const char* format) {
  if (std::isinf(v))
    return "inf";
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

ReportSummary StartSummary(size_t lines, bool delivered, bool threshold, double failBelow) {
  ReportSummary s;
  s.threshold = threshold;
  s.judgesDelivered = delivered;
  s.delivered = delivered;
  s.failBelow = failBelow;
  LineSummary l;
  l.cb.worst = l.cr.worst = l.y.worst = l.worst = l.worstBelowDb = kInf;
  s.lines.assign(lines, l);
  return s;
}

void AddToSummary(ReportSummary* s, const std::vector<FrameFigures>& frame) {
  const int64_t number = ++s->frames;
  const size_t lines = s->lines.size();
  // An unchanged plane counts as 100 dB where figures are compared.
  auto capped = [](double v) { return std::min(v, 100.0); };
  for (size_t m = 0; m < lines; ++m) {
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
    const bool deliveredLine = s->delivered && m + 1 == lines;
    if (deliveredLine) {
      for (int k = 0; k < 3; ++k) {
        l.detail.down[k] += f.detail.down[k];
        l.detail.lostDown[k] += f.detail.lostDown[k];
        l.detail.across[k] += f.detail.across[k];
        l.detail.lostAcross[k] += f.detail.lostAcross[k];
      }
    }
    if (s->delivered && !deliveredLine) {
      const FrameFigures& d = frame[lines - 1];
      l.deliveredGap += f.deliveredGap;
      l.figureGap += std::fabs(capped(f.psnrCb) - capped(d.psnrCb)) +
                     std::fabs(capped(f.psnrCr) - capped(d.psnrCr));
    }
    if (!s->threshold)
      continue;
    // The delivered file is judged on its luma too: a delivery may change it.
    const double v = std::min({f.psnrCb, f.psnrCr, deliveredLine ? f.psnrY : kInf});
    if (v >= s->failBelow)
      continue;
    if (l.below++ == 0)
      l.firstBelow = number;
    if (l.firstFramesBelow.size() < kBelowListed)
      l.firstFramesBelow.emplace_back(number, v);
    if (v < l.worstBelowDb) {
      l.worstBelowDb = v;
      l.worstBelow = number;
    }
  }
}

void FinishSummary(ReportSummary* s, size_t pixels, const std::vector<ReportLine>& lines) {
  const size_t conversions = s->lines.size() - (s->delivered ? 1 : 0);
  const double frames = static_cast<double>(std::max<int64_t>(1, s->frames));
  s->nothingChanged = true;
  for (size_t m = 0; m < s->lines.size(); ++m) {
    LineSummary& l = s->lines[m];
    l.cb.mean = PsnrOfMse(l.mseCb / frames);
    l.cr.mean = PsnrOfMse(l.mseCr / frames);
    l.y.mean = PsnrOfMse(l.mseY / frames);
    if (m < conversions && (std::isfinite(l.cb.worst) || std::isfinite(l.cr.worst)))
      s->nothingChanged = false;
    if (!s->delivered || m + 1 == s->lines.size())
      s->failed = s->failed || l.below > 0;
  }
  if (s->delivered)
    NameDelivered(lines, conversions, pixels, s);
}

void PrintSummary(const ReportSummary& s, const std::vector<ReportLine>& lines, const Rate& rate,
                  std::FILE* out) {
  std::fprintf(out, "%-32s %10s %10s %12s %8s\n", "conversion", "mean Cb", "mean Cr", "worst (dB)",
               "frame");
  for (size_t m = 0; m < lines.size(); ++m) {
    const LineSummary& l = s.lines[m];
    std::fprintf(out, "%-32s %10s %10s %12s %8s\n", lines[m].Name().c_str(),
                 Decimal(l.cb.mean).c_str(), Decimal(l.cr.mean).c_str(), Decimal(l.worst).c_str(),
                 std::isinf(l.worst) ? "-" : std::to_string(l.worstFrame).c_str());
  }
  if (!s.family.empty()) {
    std::fprintf(out,
                 "delivered: a %s conversion by its pictures (of the source's chroma detail it "
                 "lost %s down the frame, %s across)\n",
                 s.family.c_str(), Decimal(s.lostDown, "%.3f").c_str(),
                 std::isnan(s.lostAcross) ? "none there" : Decimal(s.lostAcross, "%.3f").c_str());
  }
  if (s.lossless) {
    std::fprintf(out, "delivered: lossless (its chroma is the source's in every frame)\n");
  } else if (s.closest >= 0) {
    const std::string distance = std::isinf(s.nearestDb)
                                     ? "its very pictures"
                                     : "its pictures " + Decimal(s.nearestDb) + " dB from it";
    std::string next;
    if (s.runnerUp >= 0) {
      next = "; next " + lines[static_cast<size_t>(s.runnerUp)].Name() + " at " +
             Decimal(s.runnerUpDb) + " dB" +
             (s.runnerUpDb > s.nearestDb ? ", nearer in its samples but of the other family" : "");
    }
    std::fprintf(out,
                 "delivered: follows %s most closely (%s, %.2f dB apart in figures per frame and "
                 "plane)%s\n",
                 lines[static_cast<size_t>(s.closest)].Name().c_str(), distance.c_str(),
                 s.closestDb, next.c_str());
  } else if (s.nearest >= 0) {
    std::fprintf(out,
                 "delivered: follows none of the conversions reported (the nearest, %s, is %s dB "
                 "from its pictures, below %.0f dB)\n",
                 lines[static_cast<size_t>(s.nearest)].Name().c_str(), Decimal(s.nearestDb).c_str(),
                 kNearEnough);
  }
  if (!s.threshold)
    return;
  for (size_t m = 0; m < lines.size(); ++m) {
    const LineSummary& l = s.lines[m];
    if (l.below == 0)
      continue;
    std::fprintf(out, "below %.2f dB: %s: %lld frame%s, first %lld (%s), worst %lld (%s, %s dB)\n",
                 s.failBelow, lines[m].Name().c_str(), static_cast<long long>(l.below),
                 l.below == 1 ? "" : "s", static_cast<long long>(l.firstBelow),
                 Timecode(l.firstBelow - 1, rate).c_str(), static_cast<long long>(l.worstBelow),
                 Timecode(l.worstBelow - 1, rate).c_str(), Decimal(l.worstBelowDb).c_str());
  }
  std::fprintf(out, "verdict: %s (threshold %.2f dB, judged: %s)\n", s.failed ? "fail" : "pass",
               s.failBelow, s.judgesDelivered ? "the delivered file" : "the conversions reported");
}

std::string JsonNumber(double v) {
  if (!std::isfinite(v))
    return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

std::string JsonString(const std::string& text) {
  // Always UTF-8 text: an invalid byte becomes U+FFFD (said in the report's warnings).
  const std::string valid = ReplaceInvalidUtf8(text);
  std::string s = "\"";
  size_t n = 0;
  for (size_t i = 0; i < valid.size(); i += n) {
    const int32_t c = DecodeUtf8(valid, i, &n);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (IsControl(c) || IsBidiControl(c)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      s += escaped;
    } else {
      s.append(valid, i, n);
    }
  }
  return s + "\"";
}

namespace {

std::string JsonPlane(const PlaneSummary& p, const Rate& rate) {
  return "{\"mean\": " + JsonNumber(p.mean) + ", \"worst\": " + JsonNumber(p.worst) +
         ", \"worst_frame\": " + (p.worstFrame > 0 ? std::to_string(p.worstFrame) : "null") +
         ", \"worst_timecode\": " +
         (p.worstFrame > 0 && rate.Known() ? JsonString(Timecode(p.worstFrame - 1, rate))
                                           : "null") +
         "}";
}

std::string JsonLine(const ReportLine& line, const LineSummary& l, const ReportSummary& s,
                     const Rate& rate) {
  std::string j =
      "    {\"conversion\": " + JsonString(line.conversion) +
      ", \"pairing\": " + JsonString(PairingName(line.pairing)) +
      ", \"label\": " + JsonString(line.label) + ",\n     \"cb\": " + JsonPlane(l.cb, rate) +
      ",\n     \"cr\": " + JsonPlane(l.cr, rate) + ",\n     \"y\": " + JsonPlane(l.y, rate);
  if (s.threshold) {
    j += ",\n     \"below\": {\"frames\": " + std::to_string(l.below) +
         ", \"first_frame\": " + (l.below > 0 ? std::to_string(l.firstBelow) : "null") +
         ", \"worst_frame\": " + (l.below > 0 ? std::to_string(l.worstBelow) : "null") +
         ", \"worst\": " + JsonNumber(l.below > 0 ? l.worstBelowDb : kInf) +
         ", \"first_frames\": [";
    for (size_t i = 0; i < l.firstFramesBelow.size(); ++i) {
      const auto& [frame, db] = l.firstFramesBelow[i];
      j += std::string(i ? ", " : "") + "{\"frame\": " + std::to_string(frame) +
           ", \"timecode\": " + (rate.Known() ? JsonString(Timecode(frame - 1, rate)) : "null") +
           ", \"psnr\": " + JsonNumber(db) + "}";
    }
    j += "]}";
  }
  return j + "}";
}

}  // namespace

namespace {

// The worst frames as a list: frame, timecode, score, the conversion that loses most there and
// the sheet's file name (null when no sheet was made of it).
std::string JsonWorst(const SourceFacts& source, const std::vector<ReportLine>& lines) {
  std::string j = "[";
  for (size_t i = 0; i < source.worst.size(); ++i) {
    const SourceFacts::Worst& w = source.worst[i];
    const ReportLine& l = lines[w.line];
    j += std::string(i ? ", " : "") + "{\"frame\": " + std::to_string(w.frame) +
         ", \"timecode\": " +
         (source.rate.Known() ? JsonString(Timecode(w.frame - 1, source.rate)) : "null") +
         ", \"score\": " + JsonNumber(w.score) + ", \"conversion\": " + JsonString(l.conversion) +
         ", \"pairing\": " + JsonString(PairingName(l.pairing)) +
         ", \"sheet\": " + (w.sheet.empty() ? "null" : JsonString(w.sheet)) + "}";
  }
  return j + "]";
}

std::string JsonWords(const std::vector<std::string>& words) {
  std::string j = "[";
  for (size_t i = 0; i < words.size(); ++i)
    j += (i ? ", " : "") + JsonString(words[i]);
  return j + "]";
}

}  // namespace

std::string SummaryJson(const ReportSummary& s, const std::vector<ReportLine>& lines,
                        const SourceFacts& source, const std::vector<ReportWarning>& warnings) {
  const Rate& r = source.rate;
  std::string j =
      "{\n  \"tool\": \"quillmote-preview\",\n  \"version\": " + JsonString(QUILLMOTE_VERSION) +
      ",\n  \"command_line\": " + JsonWords(source.commandLine) +
      ",\n  \"run_seconds\": " + JsonNumber(source.seconds) +
      ",\n  \"source\": {\"name\": " + JsonString(source.name) +
      ", \"width\": " + std::to_string(source.width) +
      ", \"height\": " + std::to_string(source.height) +
      ", \"depth\": " + std::to_string(source.depth) + ", \"rate\": " +
      (r.Known() ? JsonString(std::to_string(r.num) + ":" + std::to_string(r.den)) : "null") +
      ", \"fps\": " + (r.Known() ? JsonNumber(r.PerSecond()) : "null") +
      ", \"start_timecode\": " + (r.Known() ? JsonString(Timecode(0, r)) : "null") +
      ", \"interlacing\": " +
      (source.interlacing.empty() ? "null" : JsonString(source.interlacing)) +
      ", \"frames\": " + std::to_string(source.frames) +
      ", \"bytes\": " + (source.bytes >= 0 ? std::to_string(source.bytes) : "null") + "},\n";
  j += "  \"delivered\": ";
  if (source.deliveredName.empty()) {
    j += "null,\n";
  } else {
    auto named = [&](int64_t line, double db) {
      if (line < 0)
        return std::string("null");
      const ReportLine& c = lines[static_cast<size_t>(line)];
      return "{\"conversion\": " + JsonString(c.conversion) +
             ", \"pairing\": " + JsonString(PairingName(c.pairing)) +
             ", \"psnr\": " + JsonNumber(db);
    };
    const std::string closest = s.closest < 0
                                    ? "null"
                                    : named(s.closest, s.nearestDb) +
                                          ", \"mean_difference\": " + JsonNumber(s.closestDb) + "}";
    const std::string nearest = s.nearest < 0 ? "null" : named(s.nearest, s.nearestDb) + "}";
    const std::string next = s.runnerUp < 0 ? "null" : named(s.runnerUp, s.runnerUpDb) + "}";
    j += "{\"name\": " + JsonString(source.deliveredName) +
         ", \"family\": " + (s.family.empty() ? "null" : JsonString(s.family)) +
         ", \"detail_lost\": {\"down\": " + JsonNumber(s.lossless ? 0 : s.lostDown) +
         ", \"across\": " + JsonNumber(s.lossless ? 0 : s.lostAcross) + "}, \"naming\": " +
         (s.lossless       ? "\"lossless\""
          : s.closest >= 0 ? "\"closest\""
                           : "\"none\"") +
         ", \"closest\": " + closest + ", \"nearest\": " + nearest + ", \"runner_up\": " + next +
         "},\n";
  }
  j += "  \"threshold\": " + (s.threshold ? JsonNumber(s.failBelow) : std::string("null")) +
       ",\n  \"verdict\": " +
       (!s.threshold ? "null"
        : s.failed   ? "\"fail\""
                     : "\"pass\"") +
       ",\n  \"judged\": " +
       (!s.threshold        ? "null"
        : s.judgesDelivered ? "\"delivered\""
                            : "\"conversions\"") +
       ",\n  \"worst_frames\": " + JsonWorst(source, lines) +
       ",\n  \"nothing_changed\": " + (s.nothingChanged ? "true" : "false") + ",\n  \"lines\": [\n";
  for (size_t m = 0; m < lines.size(); ++m)
    j += JsonLine(lines[m], s.lines[m], s, r) + (m + 1 < lines.size() ? ",\n" : "\n");
  j += "  ],\n  \"warnings\": [";
  for (size_t i = 0; i < warnings.size(); ++i) {
    const ReportWarning& w = warnings[i];
    j += std::string(i ? "," : "") + "\n    {\"kind\": " + JsonString(w.kind) +
         ", \"message\": " + JsonString(w.message) + ", \"file\": " + JsonString(w.file) +
         (w.facts.empty() ? "" : ", " + w.facts) + "}";
  }
  return j + (warnings.empty() ? "" : "\n  ") + "]\n}\n";
}

}  // namespace quillmote::preview

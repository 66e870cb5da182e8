// The report's picture: each line's chroma PSNR over the frames, Cb above and Cr below, a time
// axis in timecode (or frame numbers) with round ticks, the worst frames marked in a strip of
// their own above the plots, so that no mark covers a label.
#include <algorithm>
#include <cmath>
#include <limits>

#include "numbers.h"
#include "report_svg.h"
#include "text.h"

namespace quillmote::preview::report {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

constexpr double kWidth = 1200, kLeft = 80, kRight = 430, kPanel = 230, kGap = 64;
constexpr double kPlotW = kWidth - kLeft - kRight;
const char* const kColours[] = {"#e6194b", "#f58231", "#3cb44b", "#42d4f4", "#4363d8", "#911eb4"};

struct Tick {
  int64_t index;  // frame from 0
  std::string label;
};

// Ticks an axis holds at most: labels of a timecode's width stay apart along the plot.
constexpr size_t kMostTicks = 9;

// The span of the timecode's counts between ticks: a round number of seconds, so that about 8
// ticks cover `counts`; past eight hours, 1, 2, 5, 10, 20, 50 ... days, as far as 64 bits go.
int64_t TickSpan(double counts, const media::TimecodeCounting& c) {
  int64_t span = 0;
  for (int64_t s : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 28800}) {
    span = s * c.base;
    if (span % c.step == 0 && counts / static_cast<double>(span) <= 8)
      return span;
  }
  for (int64_t days = 1; counts / static_cast<double>(span) > 8; days *= 10) {
    for (int64_t m : {1, 2, 5}) {
      int64_t next = 0;
      if (!media::CheckedMul(days * m, 86400 * c.base, &next))
        return span;
      span = next;
      if (counts / static_cast<double>(span) <= 8)
        break;
    }
  }
  return span;
}

// Ticks on round values of the timecode's labels, which count whole frames a second (30 at
// 30000/1001) from the programme's start: ticked on the clock, the labels would read
// 00:00:29;29. At 12.5 fps, only on the seconds where a frame is.
std::vector<Tick> TimecodeTicks(int64_t frames, const media::Rate& rate) {
  const media::TimecodeCounting c = media::CountingOf(rate);
  const int64_t span = TickSpan(static_cast<double>(frames) * static_cast<double>(c.step), c);
  std::vector<Tick> ticks;
  const int64_t first = (LabelOfCount(rate.start, c) + span - 1) / span;
  for (int64_t k = first; ticks.size() < kMostTicks; ++k) {
    int64_t value = 0;
    if (!media::CheckedMul(k, span, &value))
      break;
    const int64_t count = CountOfLabel(value, c) - rate.start;
    const int64_t index = count / c.step + (count % c.step != 0 ? 1 : 0);
    if (index >= frames)
      break;
    ticks.push_back({index, media::Timecode(index, rate)});
  }
  return ticks;
}

// Round ticks along the frames: whole seconds (or a round number of frames, for a stream of a
// few seconds) labelled with their timecode when a timecode labels the rate, else round frame
// numbers.
std::vector<Tick> TimeTicks(int64_t frames, const media::Rate& rate) {
  const bool timecode = media::HasTimecode(rate);
  if (timecode && frames / rate.PerSecond() >= 2)
    return TimecodeTicks(frames, rate);
  double step = 0;  // in frames
  for (double k = 1;; k *= 10) {
    for (double m : {1.0, 2.0, 5.0}) {
      step = k * m;
      if (frames / step <= 8)
        break;
    }
    if (frames / step <= 8)
      break;
  }
  std::vector<Tick> ticks;
  for (int64_t k = 0; ticks.size() < kMostTicks; ++k) {
    const int64_t index = static_cast<int64_t>(std::llround(k * step));
    if (index >= frames)
      break;
    ticks.push_back({index, timecode ? media::Timecode(index, rate) : std::to_string(index + 1)});
  }
  return ticks;
}

// The decibel scale: the finite figures' range in steps of 5 (10, 20 past ten labels), with
// unchanged frames drawn at its top.
struct Scale {
  double low = 0, high = 100, step = 5;
  bool any = false;  // some figure is finite
};

// With a threshold, the scale reaches it, so that its line is drawn where it is.
Scale DecibelScale(const Trace& trace, const ReportSummary& summary) {
  Scale s;
  if (!trace.anyFinite)
    return s;
  double low = trace.low, high = trace.high;
  if (summary.threshold) {
    low = std::min(low, summary.failBelow);
    high = std::max(high, summary.failBelow);
  }
  s.any = true;
  for (double step : {5.0, 10.0, 20.0, 50.0}) {
    s.step = step;
    s.low = std::floor(low / step) * step;
    s.high = std::max(s.low + step, std::ceil(high / step) * step + step);
    if ((s.high - s.low) / step <= 10)
      break;
  }
  return s;
}

struct Geometry {
  double top;  // of the first panel
  size_t frames;
  Scale scale;
  double X(double frame) const {  // frame from 1
    return kLeft + (frames > 1 ? (frame - 1) / static_cast<double>(frames - 1) : 0.5) * kPlotW;
  }
  double PanelTop(int p) const { return top + p * (kPanel + kGap); }
  double Y(double db, int p) const {
    const double v = std::isinf(db) ? scale.high : std::clamp(db, scale.low, scale.high);
    return PanelTop(p) + (scale.high - v) / (scale.high - scale.low) * kPanel;
  }
};

// One line of one panel: a point for a single frame, else a polyline of at most 2000 points,
// each the worst of its bucket of the trace's runs, so that no bad shot is averaged away.
std::string Plot(const Geometry& g, const Trace& trace, size_t line, int p,
                 const std::string& style) {
  const size_t runs = trace.points.size() / (2 * trace.lines);
  auto point = [&](size_t run) -> const TracePoint& {
    return trace.points[(run * trace.lines + line) * 2 + static_cast<size_t>(p)];
  };
  char buf[160];
  if (g.frames == 1) {
    std::snprintf(buf, sizeof buf,
                  "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"#ffffff\" %s/>\n", g.X(1),
                  g.Y(point(0).db, p), style.c_str());
    return buf;
  }
  std::string s = "<polyline fill=\"none\" " + style + " points=\"";
  const size_t buckets = std::min<size_t>(runs, 2000);
  for (size_t b = 0; b < buckets; ++b) {
    const size_t from = b * runs / buckets, to = std::max(from + 1, (b + 1) * runs / buckets);
    size_t at = from;
    for (size_t r = from; r < to; ++r) {
      if (point(r).db < point(at).db)
        at = r;
    }
    std::snprintf(buf, sizeof buf, "%.1f,%.1f ", g.X(static_cast<double>(point(at).frame)),
                  g.Y(point(at).db, p));
    s += buf;
  }
  return s + "\"/>\n";
}

// A line's stroke: the conversions in colours, the delivered file in black, dashed and wider.
std::string LineStyle(size_t line, bool delivered) {
  return delivered ? "stroke=\"#000000\" stroke-width=\"2.5\" stroke-dasharray=\"6 3\""
                   : std::string("stroke-width=\"1.5\" stroke=\"") + kColours[line % 6] + "\"";
}

// A panel's frame, its decibel labels and its time axis.
std::string Panel(const Geometry& g, int p, const std::vector<Tick>& ticks) {
  char buf[512];
  const double py = g.PanelTop(p);
  std::snprintf(
      buf, sizeof buf,
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
      "stroke=\"#888888\"/>\n<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">%s</text>\n",
      kLeft, py, kPlotW, kPanel, 10.0, py + kPanel / 2, p == 0 ? "Cb" : "Cr");
  std::string s = buf;
  if (!g.scale.any) {
    std::snprintf(buf, sizeof buf,
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">No conversion changed any "
                  "frame: every PSNR is infinite</text>\n",
                  kLeft + kPlotW / 2, py + kPanel / 2);
    s += buf;
  }
  for (double db = g.scale.low; g.scale.any && db <= g.scale.high + 1e-9; db += g.scale.step) {
    // The top line is above every finite figure: the unchanged frames are drawn there, and it
    // says so rather than a number they would be read as.
    const bool top = db > g.scale.high - g.scale.step / 2;
    char label[32];
    std::snprintf(label, sizeof label, "%.0f", db);
    std::snprintf(buf, sizeof buf,
                  "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
                  kLeft, kLeft + kPlotW, g.Y(db, p), g.Y(db, p), kLeft - 6, g.Y(db, p) + 4,
                  top ? "unchanged" : label);
    s += buf;
  }
  for (const Tick& t : ticks) {
    const double x = g.X(static_cast<double>(t.index + 1));
    std::snprintf(buf, sizeof buf,
                  "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#888888\"/>"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
                  x, x, py + kPanel, py + kPanel + 4, x, py + kPanel + 18,
                  system::XmlText(t.label).c_str());
    s += buf;
  }
  return s;
}

// The worst frames, numbered in the strip above the plots (marks close together stacked, so
// every number stays readable), each with a dashed line through the two panels only.
std::string Marks(const Geometry& g, const std::vector<int64_t>& worst,
                  const std::vector<int32_t>& levels) {
  std::string s;
  char buf[768];
  for (size_t i = 0; i < worst.size(); ++i) {
    const double wx = g.X(static_cast<double>(worst[i]));
    const double cy = g.top - 16 - 20.0 * levels[i];
    std::snprintf(buf, sizeof buf,
                  "<g><line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\" "
                  "stroke-dasharray=\"4 3\"/><line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" "
                  "y2=\"%.1f\" stroke=\"#000000\" stroke-dasharray=\"4 3\"/><circle cx=\"%.1f\" "
                  "cy=\"%.1f\" r=\"9\" fill=\"#000000\"/><text x=\"%.1f\" y=\"%.1f\" "
                  "fill=\"#ffffff\" text-anchor=\"middle\" font-size=\"11\">%zu</text><title>worst "
                  "%zu: frame %lld</title></g>\n",
                  wx, wx, g.PanelTop(0), g.PanelTop(0) + kPanel, wx, wx, g.PanelTop(1),
                  g.PanelTop(1) + kPanel, wx, cy, wx, cy + 4, i + 1, i + 1,
                  static_cast<long long>(worst[i]));
    s += buf;
  }
  return s;
}

std::vector<int32_t> MarkLevels(const Geometry& g, const std::vector<int64_t>& worst) {
  std::vector<double> placed;
  std::vector<int32_t> levels;
  for (int64_t w : worst) {
    const double wx = g.X(static_cast<double>(w));
    levels.push_back(static_cast<int32_t>(std::count_if(
        placed.begin(), placed.end(), [&](double other) { return std::fabs(other - wx) < 20; })));
    placed.push_back(wx);
  }
  return levels;
}

std::string Legend(const std::vector<ReportLine>& lines, double top) {
  std::string s;
  char buf[512];
  const double lx = kLeft + kPlotW + 20;
  for (size_t m = 0; m < lines.size(); ++m) {
    const bool isDelivered = lines[m].role == LineRole::Delivered;
    const double ly = top + 10 + m * 40.0;
    std::snprintf(buf, sizeof buf,
                  "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" %s/>\n"
                  "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" fill=\"#444444\">%s</text>\n",
                  lx, lx + 24, ly, ly, LineStyle(m, isDelivered).c_str(), lx + 30, ly + 4,
                  system::XmlText(lines[m].Name()).c_str(), lx + 30, ly + 19,
                  system::XmlText(lines[m].label).c_str());
    s += buf;
  }
  return s;
}

// The second line of the title: the source, and the verdict with what it judged.
std::string VerdictLine(const ReportSummary& summary, const std::string& source) {
  char buf[256];
  std::string verdict = "no threshold given";
  const char* colour = "#444444";
  if (summary.threshold) {
    std::snprintf(buf, sizeof buf, "verdict: %s (threshold %.2f dB, judged: %s)",
                  summary.failed ? "fail" : "pass", summary.failBelow,
                  summary.judgesDelivered ? "the delivered file" : "the conversions reported");
    verdict = buf;
    colour = summary.failed ? "#c00000" : "#007000";
  }
  std::snprintf(buf, sizeof buf, "<text x=\"%.0f\" y=\"46\" font-size=\"13\">", kLeft);
  return buf + system::XmlText(source) + " \u2014 <tspan fill=\"" + colour +
         "\" font-weight=\"bold\">" + system::XmlText(verdict) + "</tspan></text>\n";
}

// The threshold across a panel, dashed, with its figure at the right.
std::string ThresholdLine(const Geometry& g, int p, const ReportSummary& summary) {
  if (!summary.threshold || !g.scale.any)
    return "";
  const double y = g.Y(summary.failBelow, p);
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<g class=\"threshold\"><line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" "
                "stroke=\"#c00000\" stroke-width=\"1.5\" stroke-dasharray=\"8 4\"/><text "
                "x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#c00000\">threshold %.2f "
                "dB</text></g>\n",
                kLeft, kLeft + kPlotW, y, y, kLeft + kPlotW - 4, y - 4, summary.failBelow);
  return buf;
}

}  // namespace

void AddToTrace(Trace* t, const std::vector<FrameFigures>& frame) {
  const int64_t number = ++t->frames;
  const size_t run = static_cast<size_t>((number - 1) / t->span);
  if (run * t->lines * 2 >= t->points.size()) {
    if (run == kTraceRuns) {
      // Full: each pair of runs becomes one, keeping the lower point of each line and plane.
      const size_t half = kTraceRuns / 2, width = t->lines * 2;
      for (size_t r = 0; r < half; ++r) {
        for (size_t i = 0; i < width; ++i) {
          const TracePoint& a = t->points[2 * r * width + i];
          const TracePoint& b = t->points[(2 * r + 1) * width + i];
          t->points[r * width + i] = b.db < a.db ? b : a;
        }
      }
      t->points.resize(half * width);
      t->span *= 2;
    }
    if (static_cast<size_t>((number - 1) / t->span) * t->lines * 2 >= t->points.size())
      t->points.resize(t->points.size() + t->lines * 2, TracePoint{0, kInfinity});
  }
  const size_t at = static_cast<size_t>((number - 1) / t->span) * t->lines * 2;
  for (size_t m = 0; m < t->lines; ++m) {
    const double planes[2] = {frame[m].psnrCb, frame[m].psnrCr};
    for (int p = 0; p < 2; ++p) {
      TracePoint& point = t->points[at + m * 2 + static_cast<size_t>(p)];
      if (point.frame == 0 || planes[p] < point.db)
        point = {number, planes[p]};
      if (std::isfinite(planes[p])) {
        t->low = t->anyFinite ? std::min(t->low, planes[p]) : planes[p];
        t->high = t->anyFinite ? std::max(t->high, planes[p]) : planes[p];
        t->anyFinite = true;
      }
    }
  }
}

std::string ReportSvg(const Trace& trace, const std::vector<ReportLine>& lines,
                      const ReportSummary& summary, const std::string& source,
                      const std::vector<int64_t>& worstFrames, const media::Rate& rate) {
  const int64_t frameCount = trace.frames;
  Geometry g{0, static_cast<size_t>(frameCount), DecibelScale(trace, summary)};
  g.top = 0;
  std::vector<int32_t> levels = MarkLevels(g, worstFrames);
  const int32_t deepest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end()) + 1;
  g.top = 64 + 20.0 * std::max(1, deepest) + 8;
  const double height = g.PanelTop(1) + kPanel + 84;
  char buf[640];
  std::snprintf(buf, sizeof buf,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n"
                "<text x=\"%.0f\" y=\"24\" font-size=\"16\" font-weight=\"bold\">Chroma PSNR of "
                "each conversion over %zu frame%s (dB; unchanged frames at the top)</text>\n",
                kWidth, height, kWidth, height, kLeft, static_cast<size_t>(frameCount),
                frameCount == 1 ? "" : "s");
  std::string s = buf + VerdictLine(summary, source);
  const std::vector<Tick> ticks = TimeTicks(frameCount, rate);
  for (int p = 0; p < 2; ++p) {
    s += "<g>\n" + Panel(g, p, ticks) + ThresholdLine(g, p, summary);
    for (size_t m = 0; m < lines.size(); ++m)
      s += Plot(g, trace, m, p, LineStyle(m, lines[m].role == LineRole::Delivered));
    s += "</g>\n";
  }
  std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
                kLeft + kPlotW / 2, g.PanelTop(1) + kPanel + 40,
                media::HasTimecode(rate) ? "timecode (HH:MM:SS:FF)" : "frame");
  s += buf;
  s += Marks(g, worstFrames, levels) + Legend(lines, g.top);
  if (!worstFrames.empty()) {
    std::string list;
    for (size_t i = 0; i < worstFrames.size(); ++i) {
      list += (i ? ", " : "") + std::to_string(i + 1) + ": frame " + std::to_string(worstFrames[i]);
      if (media::HasTimecode(rate))
        list += " (" + media::Timecode(worstFrames[i] - 1, rate) + ")";
    }
    std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%.1f\">Worst frames: ", kLeft,
                  height - 14);
    s += buf + system::XmlText(list) + "</text>\n";
  }
  return s + "</svg>\n";
}

}  // namespace quillmote::preview::report

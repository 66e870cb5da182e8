// What a report says of a programme as a whole, kept as the frames come: each line's
// (conversion's, or the delivered file's) mean and worst figures, the frames below a threshold
// and the verdict, which conversion the delivered file follows; printed as a table on standard
// output. summary_json.h writes it as summary.json.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chroma.h"
#include "timecode.h"

namespace quillmote::preview {

// A delivered file further than this from every conversion's pictures (the PSNR of its chroma
// against theirs) follows none of them.
constexpr double kNearEnough = 30;

// One frame's figures on one line of the report.
struct FrameFigures {
  double psnrCb = 0;
  double psnrCr = 0;
  double psnrY = 0;  // luma: the conversions never change it; a delivered file may
  int32_t worstX = 0;
  int32_t worstY = 0;
  // With a delivered file, on a conversion's line: the squared differences of Cb and Cr summed
  // between the delivered frame and this conversion's result, both at the delivered file's
  // depth, so that a delivery of this very conversion differs by nothing.
  double deliveredGap = 0;
  // On the delivered file's line: how much of the source's chroma detail it lost, down the
  // frame and across it, seen on the means of runs of columns (rows): all of a run's, its even
  // ones, its odd ones. Sums over both planes of the source's differences of the means between
  // neighbouring rows (columns), squared, and of how far the delivered file's differ from them,
  // squared.
  struct Detail {
    double down[3] = {0, 0, 0}, lostDown[3] = {0, 0, 0};
    double across[3] = {0, 0, 0}, lostAcross[3] = {0, 0, 0};
  } detail;
};

// A row pairing as the report's files name it: "progressive", "interlaced", or "none".
const char* PairingName(const std::optional<RowPairing>& pairing);

// What a line of the report measures against the source: a conversion's output, or the
// delivered file.
enum class LineRole { Conversion, Delivered };

// One line of the report: a conversion with its row pairing, or the delivered file.
struct ReportLine {
  LineRole role = LineRole::Conversion;
  std::string conversion;             // short name, or "delivered"
  std::optional<RowPairing> pairing;  // none for 4:2:2 and the delivered file
  std::string label;                  // the host's label, or the delivered file's name
  std::string Name() const {
    return conversion + (pairing.has_value() ? std::string(", ") + PairingName(pairing) : "");
  }
};

struct PlaneSummary {
  double mean = 0;  // the PSNR of the mean squared error over the frames
  double worst = 0;
  int64_t worstFrame = 0;  // from 1; 0 when every frame is unchanged
};

struct LineSummary {
  PlaneSummary cb, cr, y;
  double mseCb = 0, mseCr = 0, mseY = 0;  // the frames' mean squared errors summed
  double deliveredGap = 0;                // FrameFigures::deliveredGap summed over the frames
  FrameFigures::Detail detail;            // summed over the frames, on the delivered file's line
  double figureGap = 0;    // on a conversion's line, how far its figures are from the
                           // delivered file's: absolute differences summed, planes and frames
  double worst = 0;        // the lower plane's worst
  int64_t worstFrame = 0;  // the first frame where either plane reaches it
  int64_t below = 0;       // frames with either plane below the threshold (or, for the
                           // delivered file, luma)
  int64_t firstBelow = 0;  // from 1
  int64_t worstBelow = 0;
  double worstBelowDb = 0;
  // The first kBelowListed frames below the threshold: frame (from 1) and the lowest figure.
  std::vector<std::pair<int64_t, double>> firstFramesBelow;
};

constexpr size_t kBelowListed = 100;

// The delivered file named: lossless (its chroma is the source's), or the conversion whose
// pictures it is nearest, with the runner-up; none, when even the nearest is further than
// kNearEnough. The conversions are held by their lines' places in the report.
struct DeliveredNaming {
  bool lossless = false;
  std::optional<size_t> closest;   // the nearest conversion, when it is near enough
  double closestDb = 0;            // the mean difference of their figures per frame and plane
  std::optional<size_t> nearest;   // the nearest conversion, near enough or not
  double nearestDb = 0;            // the PSNR of the delivered pictures against its pictures
  std::optional<size_t> runnerUp;  // the next nearest
  double runnerUpDb = 0;
  // Whether the delivered file is a 4:2:0 or a 4:2:2 conversion, judged from its pictures: how
  // much of the source's chroma detail it lost down the frame and across it (relative to the
  // detail there, NaN where the source has none); empty when they cannot tell.
  std::string family;
  double lostDown = 0, lostAcross = 0;
};

struct ReportSummary {
  std::vector<LineSummary> lines;
  int64_t frames = 0;
  std::optional<size_t> delivered;  // the delivered file's line, when there is one
  bool threshold = false;
  double failBelow = 0;
  bool failed = false;
  bool judgesDelivered = false;  // the verdict is the delivered file's, else the conversions
  DeliveredNaming naming;        // with a delivered file
  bool nothingChanged = false;   // no conversion changed any frame
};

// A delivered file that lost more than this of the source's chroma detail down the frame, and
// more than kDownAgainstAcross of what it lost across, is a 4:2:0 conversion; coding noise
// loses about as much either way, a 4:2:2 conversion of any filter next to nothing down.
constexpr double kLostDown = 0.03;
constexpr double kDownAgainstAcross = 0.25;

// A summary is kept as the frames come, so that its memory does not grow with the programme's
// length: started with the lines reported, a frame's figures added in order, finished once
// every frame is in. With a threshold, every line counts its frames below it, but the verdict
// judges the delivered file alone when there is one (what the desk delivers), else the
// conversions reported.
ReportSummary StartSummary(const std::vector<ReportLine>& lines, bool threshold, double failBelow);
void AddToSummary(ReportSummary* summary, const std::vector<FrameFigures>& frame);
// `pixels` is the frames' size; `lines` the report's, as the summary was started with.
void FinishSummary(ReportSummary* summary, size_t pixels, const std::vector<ReportLine>& lines);

// Names the delivered file (delivered_naming.cpp), once its line's figures are all in.
DeliveredNaming NameDelivered(const ReportSummary& summary, const std::vector<ReportLine>& lines,
                              size_t pixels);

// The table on standard output, what the delivered file is, and what fell below the threshold.
void PrintSummary(const ReportSummary& summary, const std::vector<ReportLine>& lines,
                  const media::Rate& rate, std::FILE* out);
void PrintNaming(const DeliveredNaming& naming, const std::vector<ReportLine>& lines,
                 std::FILE* out);

}  // namespace quillmote::preview

// The one context the report's parts share, and a map of the parts:
//   report.cpp           the run: the streams' headers, the folder, the threads, then the
//                        frames worked and the report written
//   reported.cpp         which conversions the report runs, its lines, each thread's filter
//   frame_figures.cpp    one frame's figures on one line: PSNRs, worst window, detail lost
//   pipeline.cpp         the frames read, worked on the threads and collected in order
//   frames_csv.cpp       frames.csv's rows, kept in a scratch file as they come
//   worst_frames.cpp     the K worst frames, their samples waiting in a scratch file
//   sheets.cpp           the worst frames' contact sheets, titled
//   report_summary.cpp   the summary kept as the frames come, and its table
//   delivered_naming.cpp what the delivered file is: lossless, 4:2:0 or 4:2:2, nearest whom
//   warnings.cpp         what the user should know of the figures, as records
//   summary_json.cpp     summary.json
//   report_svg.cpp       report.svg, from the picture's points kept as the frames come
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include "conversions.h"
#include "picture.h"
#include "report.h"
#include "report_summary.h"
#include "standin_host.h"
#include "timecode.h"
#include "y4m.h"

namespace quillmote::preview::report {

constexpr int32_t kWindowW = 80, kWindowH = 60;  // the sheet's crop

// A conversion the report runs: a conversion and, for 4:2:0, a row pairing, as the sheet runs
// them.
struct ReportedConversion {
  const Conversion* conversion;
  int32_t index;  // its place in kConversions, as the sheets name it
  std::string shortName;
};

// A stream the report reads, the source or the delivered file: its name as messages give it,
// the file, its header, and the codes above its depth's range read so far.
struct StreamFile {
  std::string name;
  std::FILE* file = nullptr;
  media::Y4mHeader header;
  size_t aboveRange = 0;
  uint16_t highest = 0;  // the largest of them
};

// A thread's own instance of the filter in the host: of the plug-in loaded once for the run,
// each conversion's option states found by label as the host's user finds them, and the frame
// being worked.
struct WorkerHost {
  host::StandInHost h;
  bool loaded = false;
  std::vector<std::vector<int32_t>> states;
  std::vector<Pixel> working;
};

struct Context {
  const ReportSettings& settings;
  const std::vector<ReportedConversion>& conversions;
  const std::vector<ReportLine>& lines;  // the conversions', then the delivered file's
  StreamFile source;
  std::optional<StreamFile> delivered;
  media::Rate rate;                 // the source's, from its start timecode
  const host::StandInHost& plugin;  // loaded for the run
  int32_t threads;
  double budget;  // bytes for the frames in flight, and for the sheets being made
  // The one arena of `threads` that every stage runs in: one pool of workers for the run, so
  // that no stage asks for threads while another's are still leaving (under a process-count
  // limit, a thread that cannot be made stalls oneTBB).
  tbb::task_arena& arena;
  tbb::enumerable_thread_specific<WorkerHost>& hosts;
  // How many pictures of a frame the report holds: the source's, and the delivered file's.
  size_t Pictures() const { return delivered.has_value() ? 2 : 1; }
};

// The conversions the options (short names) ask for: the conversions named, all when none is,
// and only the progressive pairing when the progressive option is named. None, with `error`
// set, when the options name none of them.
std::vector<ReportedConversion> ChosenConversions(const std::vector<std::string>& options,
                                                  std::string* error);

// The report's lines: each conversion's, then the delivered file's (named `delivered`).
std::vector<ReportLine> ReportLines(const std::vector<ReportedConversion>& conversions,
                                    const std::optional<std::string>& delivered);

// Readies a thread's filter, once: the plug-in shared, each conversion's option states found.
void ReadyHost(WorkerHost* w, const std::vector<ReportedConversion>& conversions,
               const host::StandInHost& plugin);

}  // namespace quillmote::preview::report

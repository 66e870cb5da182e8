// The report's run: the conversions chosen, the streams' headers read (a bad stream is refused
// before the folder is looked at; the folder, and every file it holds, before any frame is
// read), the memory and threads it may take, then every frame worked and, only then, the
// report's files written into a new folder that replaces the target whole.
#include "report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "budget.h"
#include "frames_csv.h"
#include "messages.h"
#include "pipeline.h"
#include "report_context.h"
#include "report_svg.h"
#include "sheets.h"
#include "summary_json.h"
#include "warnings.h"

namespace quillmote::preview {
namespace report {
namespace {

using Clock = std::chrono::steady_clock;

// The memory the frames in flight and the worst frames' sheets may take at once, whatever the
// threads and the frame size: 1 GiB, or under an address-space limit a third of what is left;
// at least one frame (or one sheet) is always worked.
double MemoryBudget() {
  const double most = 1024.0 * 1024 * 1024;
  const int64_t left = system::AddressSpaceLeft();
  return left < 0 ? most : std::min(most, static_cast<double>(left) / 3);
}

// The threads a report works on: `asked` (--threads), or one per processor, as many as the
// address space leaves room for beside the budget, and as many as can be started.
int32_t ReportThreads(int32_t asked, double budget) {
  int32_t threads = asked > 0 ? asked : static_cast<int32_t>(std::thread::hardware_concurrency());
  const int64_t left = system::AddressSpaceLeft();
  if (left >= 0) {
    const int64_t room = left - static_cast<int64_t>(budget);
    threads = static_cast<int32_t>(std::clamp<int64_t>(room >> 27, 1, threads));
  }
  return system::ThreadsThatCanStart(threads);
}

// What the memory is for, once the frame size is known: `pictures` per frame in flight (the
// source's, and the delivered file's) beside its working copy.
std::string MemoryNeed(const media::Y4mHeader& h, size_t pictures, int32_t threads) {
  const double frame = 6.0 * h.width * h.height;
  return "each frame of " + std::to_string(h.width) + "x" + std::to_string(h.height) +
         " in flight takes " + Megabytes(static_cast<double>(1 + pictures) * frame) + " (up to " +
         std::to_string(2 * threads) + " at once), each thread's working copy " + Megabytes(frame) +
         " (" + std::to_string(threads) + " thread" + (threads == 1 ? "" : "s") +
         "), a contact sheet " + Megabytes(27 * frame / 6);
}

// The names of a report's files; a folder holding anything else is not replaced by a report.
bool IsReportFile(const std::string& name) {
  if (name == "frames.csv" || name == "report.svg" || name == "summary.json")
    return true;
  return name.size() > 10 && name.rfind("worst-", 0) == 0 &&
         name.compare(name.size() - 4, 4, ".png") == 0 &&
         name.find_first_not_of("0123456789", 6) == name.size() - 4;
}

bool WriteText(std::FILE* file, const void* text) {
  const auto* s = static_cast<const std::string*>(text);
  return std::fwrite(s->data(), 1, s->size(), file) == s->size();
}

// The streams' headers; the delivered file's frames must be the source's size.
bool ReadHeaders(StreamFile* source, std::optional<StreamFile>* delivered, std::string* error) {
  if (!media::ReadY4mHeader(source->file, &source->header, error)) {
    *error = source->name + ": " + *error;
    return false;
  }
  if (!delivered->has_value())
    return true;
  StreamFile& d = **delivered;
  const media::Y4mHeader& s = source->header;
  if (!media::ReadY4mHeader(d.file, &d.header, error)) {
    *error = d.name + ": " + *error;
    return false;
  }
  if (d.header.width != s.width || d.header.height != s.height) {
    *error = d.name + ": its frames are " + std::to_string(d.header.width) + "x" +
             std::to_string(d.header.height) + ", the source's " + std::to_string(s.width) + "x" +
             std::to_string(s.height) + "; decode it back to 4:4:4 at the source's size";
    return false;
  }
  return true;
}

// What summary.json says of the source and the run, which began at `start`.
SourceFacts Facts(const Context& c, const StreamResult& result, Clock::time_point start) {
  SourceFacts s;
  struct stat st {};
  if (fstat(fileno(c.source.file), &st) == 0 && S_ISREG(st.st_mode))
    s.bytes = st.st_size;
  s.commandLine = c.settings.commandLine;
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const WorstFrames::Entry& e : result.worst.entries)
    s.worst.push_back(
        {e.number, e.score, LosesMost(result.summary, e.figures), SheetFileName(e.number)});
  const media::Y4mHeader& h = c.source.header;
  s.name = c.source.name;
  s.width = h.width;
  s.height = h.height;
  s.depth = h.bitDepth;
  s.rate = c.rate;  // with its start
  const size_t at = h.line.find(" I");
  if (at != std::string::npos)
    s.interlacing = h.line.substr(at + 2, 1);
  s.frames = result.summary.frames;
  return s;
}

// The report's files, built in a new folder that replaces the target whole.
bool WriteReport(const Context& c, const StreamResult& result,
                 const std::vector<ReportWarning>& warnings, const SourceFacts& facts,
                 system::OutputFolder* folder, std::string* error) {
  // The sheets show a stream tagged full range as such, unless --range says otherwise.
  colour::ColourSettings colour = c.settings.colour;
  if (!c.settings.rangeGiven && media::TaggedFullRange(c.source.header))
    colour.range = colour::Range::Full;
  std::vector<int64_t> worstFrames;
  for (const WorstFrames::Entry& w : result.worst.entries)
    worstFrames.push_back(w.number);
  const std::string svg =
      ReportSvg(result.trace, c.lines, result.summary, c.source.name, worstFrames, c.rate);
  const std::string json = SummaryJson(SummaryDocument(result.summary, c.lines, facts, warnings));
  const bool ok = system::BeginOutputFolder(folder, error) &&
                  system::WriteFolderFile(folder, "frames.csv", CopyScratch, result.csv, error) &&
                  system::WriteFolderFile(folder, "report.svg", WriteText, &svg, error) &&
                  system::WriteFolderFile(folder, "summary.json", WriteText, &json, error) &&
                  WriteSheets(c, colour, result.worst, result.summary, folder, error);
  std::string ignored;
  return system::FinishOutputFolder(folder, ok, ok ? error : &ignored) && ok;
}

// The scratch files beside the folder: the worst frames' samples (with any kept) and
// frames.csv's rows.
bool OpenScratch(const Context& c, const system::OutputFolder& folder, StreamResult* result,
                 std::string* error) {
  WorstFrames& w = result->worst;
  w.kept = static_cast<size_t>(c.settings.worst);
  w.frameBytes =
      static_cast<size_t>(c.source.header.width) * c.source.header.height * sizeof(Pixel);
  w.pictures = c.Pictures();
  if ((c.settings.worst > 0 && (w.scratch = system::ScratchFileBeside(folder, error)) == nullptr) ||
      (result->csv = system::ScratchFileBeside(folder, error)) == nullptr ||
      !StartCsv(result->csv)) {
    if (error->empty())
      *error = "cannot write a scratch file: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

void CloseScratch(StreamResult* result) {
  for (std::FILE* f : {result->worst.scratch, result->csv}) {
    if (f != nullptr)
      std::fclose(f);
  }
}

int Failed(std::FILE* err, const std::string& message) {
  Fail(err, message);
  return 1;
}

// What the run says once the report is written: the warnings, the summary, where it went.
void Tell(const Context& c, const StreamResult& result, const std::vector<ReportWarning>& warnings,
          const system::OutputFolder& folder, std::FILE* out, std::FILE* err) {
  for (const ReportWarning& w : warnings)
    Warn(err, WarningMessage(w));
  if (!folder.note.empty())
    Warn(err, folder.note);
  PrintSummary(result.summary, c.lines, c.rate, out);
  const size_t sheets = result.worst.entries.size();
  Say(out,
      "report: %s (frames.csv, report.svg, summary.json and %zu contact sheet%s of the worst "
      "frames)",
      c.settings.folder.c_str(), sheets, sheets == 1 ? "" : "s");
}

// Every frame worked, then (and only then) the folder and its files.
int WorkAndWrite(Context* c, system::OutputFolder* folder, Clock::time_point start, std::FILE* out,
                 std::FILE* err) {
  StreamResult result;
  result.summary = StartSummary(c->lines, c->settings.threshold, c->settings.failBelow);
  result.trace.lines = c->lines.size();
  std::string error;
  if (!OpenScratch(*c, *folder, &result, &error)) {
    system::CloseOutputFolder(folder);
    CloseScratch(&result);
    return Failed(err, error);
  }
  Progress progress = StartProgress(c->settings.quiet, err, c->source.file);
  bool ok = WorkStream(c, &progress, &result, &error);
  std::vector<ReportWarning> warnings;
  if (ok) {
    KeepOnlyFramesThatLost(&result.worst);
    const media::Y4mHeader& h = c->source.header;
    FinishSummary(&result.summary, static_cast<size_t>(h.width) * static_cast<size_t>(h.height),
                  c->lines);
    warnings = Warnings(*c, result.summary);
  }
  ok = ok && WriteReport(*c, result, warnings, Facts(*c, result, start), folder, &error);
  system::CloseOutputFolder(folder);
  CloseScratch(&result);
  if (!ok)
    return Failed(err, error);
  Tell(*c, result, warnings, *folder, out, err);
  return result.summary.failed ? 3 : 0;
}

}  // namespace
}  // namespace report

int RunReport(const ReportSettings& settings, const system::RunInputs& inputs,
              const ReportStream& source, const std::optional<ReportStream>& delivered,
              std::FILE* out, std::FILE* err, const host::StandInHost& plugin) {
  using namespace report;
  const auto start = Clock::now();
  std::string error;
  const std::vector<ReportedConversion> conversions = ChosenConversions(settings.options, &error);
  if (conversions.empty()) {
    Fail(err, error);
    return 2;
  }
  StreamFile s{source.name, source.file, {}, 0, 0};
  std::optional<StreamFile> d;
  if (delivered.has_value())
    d = StreamFile{delivered->name, delivered->file, {}, 0, 0};
  if (!ReadHeaders(&s, &d, &error))
    return Failed(err, error);
  std::string rateNote;
  media::Rate rate = media::StreamRate(s.header.line, &rateNote);
  if (!settings.startTimecode.empty() &&
      !media::ParseTimecode(settings.startTimecode, rate, &rate.start, &error)) {
    Fail(err, "--start-timecode " + settings.startTimecode + ": " + error);
    return 2;
  }
  if (!rateNote.empty())
    Note(err, s.name + ": " + rateNote);
  system::OutputFolder folder;
  if (!system::CheckOutputFolder(settings.folder, inputs, IsReportFile, &folder, &error))
    return Failed(err, error);
  if (!folder.note.empty())
    Note(err, folder.note);
  folder.note.clear();
  const double budget = MemoryBudget();
  const int32_t threads = ReportThreads(settings.threads, budget);
  tbb::enumerable_thread_specific<WorkerHost> hosts;
  tbb::task_arena arena(threads);
  const std::vector<ReportLine> lines =
      ReportLines(conversions, d.has_value() ? std::optional(d->name) : std::nullopt);
  Context c{settings, conversions, lines,  std::move(s), std::move(d), rate,
            plugin,   threads,     budget, arena,        hosts};
  if (settings.need != nullptr)
    *settings.need = MemoryNeed(c.source.header, c.Pictures(), threads);
  return WorkAndWrite(&c, &folder, start, out, err);
}

}  // namespace quillmote::preview

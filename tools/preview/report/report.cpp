#include "report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "budget.h"
#include "messages.h"
#include "metrics.h"
#include "option_names.h"
#include "output.h"
#include "picture.h"
#include "plugin_options.h"
#include "progress.h"
#include "conversions.h"
#include "sheet.h"
#include "text.h"
#include "y4m.h"

namespace quillmote::preview {

using colour::ColourSettings;
using colour::Range;
namespace {

constexpr int32_t kWindowW = 80, kWindowH = 60;  // the sheet's crop

// A mode of the report: a conversion and, for 4:2:0, a row pairing, as the sheet runs them.
struct Mode {
  const Conversion* sheet;
  std::string conversion;  // short name
};

// The modes the options (short names) ask for: the conversions named, all when none is, and
// only the progressive pairing when the progressive option is named.
std::vector<Mode> ChosenModes(const std::vector<std::string>& options, std::string* error) {
  const std::string progressive = kOptionNames[OptionProgressive].shortName;
  bool anyConversion = false, progressiveOnly = false;
  for (const std::string& o : options)
    (o == progressive ? progressiveOnly : anyConversion) = true;
  std::vector<Mode> modes;
  for (const Conversion& s : kConversions) {
    Mode m{&s, kOptionNames[s.conversion].shortName};
    bool named = !anyConversion;
    for (const std::string& o : options)
      named = named || o == m.conversion;
    if (progressiveOnly && s.pairing == RowPairing::Interlaced)
      named = false;
    if (named)
      modes.push_back(m);
  }
  if (modes.empty())
    *error = "no conversion of the report is named by the options given";
  return modes;
}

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

bool WriteSheet(std::FILE* file, const void* sheet) {
  return WritePng(file, *static_cast<const Image*>(sheet));
}

// A thread's own instance of the filter in the host: of the plug-in loaded once for the run,
// each mode's option states found by label as the host's user finds them, and the frame being
// worked.
struct WorkerHost {
  host::StandInHost h;
  bool loaded = false;
  std::vector<std::vector<int32_t>> states;
  std::vector<Pixel> working;
};

void ReadyHost(WorkerHost* w, const std::vector<Mode>& modes, const host::StandInHost& plugin) {
  if (w->loaded)
    return;
  host::ShareLoadedPlugin(plugin, &w->h);
  w->loaded = true;
  for (const Mode& m : modes) {
    std::string why;  // the run's options were found in this plug-in before it started
    TurnOnConversion(&w->h, *m.sheet, &why);
    w->states.emplace_back(w->h.optionStates, w->h.optionStates + w->h.optionCount);
  }
}

// One frame in flight through the pipeline: the source's samples and, with a delivered file,
// its frame's.
struct Token {
  int64_t number = 0;  // from 1
  std::vector<Pixel> pixels;
  std::vector<Pixel> delivered;
  std::vector<FrameFigures> figures;
  double score = 0;  // the lowest PSNR of the frame's conversions
};

// One line's figures of a frame: both PSNRs and the worst window in one pass.
FrameFigures Measure(const std::vector<Pixel>& original, const std::vector<Pixel>& result,
                     int32_t width, int32_t height) {
  FrameFigures f;
  double sumCb = 0, sumCr = 0;
  LargestErrorWindow(original, result, {}, width, height, kWindowW, kWindowH, &f.worstX, &f.worstY,
                     &sumCb, &sumCr);
  f.psnrCb = PsnrOfSum(sumCb, original.size());
  f.psnrCr = PsnrOfSum(sumCr, original.size());
  double sumY = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    const int32_t d = int32_t{original[i].luma} - result[i].luma;
    sumY += static_cast<double>(d) * d;
  }
  f.psnrY = PsnrOfSum(sumY, original.size());
  return f;
}

// The squared differences of Cb and Cr summed between a conversion's result and the delivered
// frame, the result first rounded to the delivered file's depth as its own output would be.
double DeliveredGap(const std::vector<Pixel>& result, const std::vector<Pixel>& delivered,
                    int32_t depth) {
  auto atDepth = [depth](int16_t sample) {
    return int32_t{CodeToSample(SampleToCode(sample, depth), depth)};
  };
  double sum = 0;
  for (size_t i = 0; i < result.size(); ++i) {
    const int32_t d1 = atDepth(result[i].chroma1) - delivered[i].chroma1;
    const int32_t d2 = atDepth(result[i].chroma2) - delivered[i].chroma2;
    sum += static_cast<double>(d1) * d1 + static_cast<double>(d2) * d2;
  }
  return sum;
}

// How much of the source's chroma detail the delivered frame lost, down the frame and across
// it (FrameFigures::Detail), seen on the means of runs of about kDetailRun columns (rows): a
// conversion across columns (4:2:2) moves chroma within a run and leaves the means of its
// columns, all of them for an average and the even ones for one that keeps the left sample,
// so what changes the means' differences down the frame is a conversion across rows (4:2:0);
// and the other way round. Coding noise changes both alike.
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

// Every conversion's figures of one frame, its output at the stream's `depth`, then the
// delivered file's (of depth `deliveredDepth`).
void WorkFrame(WorkerHost* w, const std::vector<Mode>& modes, int32_t width, int32_t height,
               int32_t depth, int32_t deliveredDepth, Token* t) {
  t->figures.clear();
  t->score = std::numeric_limits<double>::infinity();
  for (size_t m = 0; m < modes.size(); ++m) {
    for (int32_t i = 0; i < w->h.optionCount; ++i)
      host::SetOption(&w->h, i, w->states[m][static_cast<size_t>(i)]);
    w->working = t->pixels;
    host::RunFrame(&w->h, w->working.data(), width, height, width);
    // Measured as the tool would write it, at the stream's own depth.
    RoundToDepth(w->working.data(), w->working.size(), depth);
    t->figures.push_back(Measure(t->pixels, w->working, width, height));
    if (!t->delivered.empty())
      t->figures.back().deliveredGap = DeliveredGap(w->working, t->delivered, deliveredDepth);
    t->score = std::min({t->score, t->figures.back().psnrCb, t->figures.back().psnrCr});
  }
  if (!t->delivered.empty()) {
    t->figures.push_back(Measure(t->pixels, t->delivered, width, height));
    const FrameFigures& d = t->figures.back();
    t->figures.back().detail = DetailLost(t->pixels, t->delivered, width, height);
    // What is judged is what is worst: the delivered file, its luma too.
    t->score = std::min({d.psnrCb, d.psnrCr, d.psnrY});
  }
}

// Whether frame a is worse than frame b: a lower PSNR, or the same and earlier.
bool Worse(double scoreA, int64_t a, double scoreB, int64_t b) {
  return scoreA < scoreB || (scoreA == scoreB && a < b);
}

// The K worst frames so far, worst first, kept compactly: each frame's samples wait in a slot
// of a scratch file, not in memory, until their sheets are made at the end.
struct WorstFrames {
  struct Entry {
    double score;
    int64_t number;
    int64_t slot;
    std::vector<FrameFigures> figures;  // the frame's on every line
  };
  std::vector<Entry> entries;
  size_t kept = 0;
  std::FILE* scratch = nullptr;
  size_t frameBytes = 0;
  bool delivered = false;  // a slot holds the delivered file's frame after the source's
  off_t SlotAt(int64_t slot) const {
    return static_cast<off_t>(slot) * static_cast<off_t>(frameBytes) * (delivered ? 2 : 1);
  }
};

// The whole of `bytes` written or read at `at`, in as many calls as it takes; false with errno
// set (to EFBIG past a file-size limit, to EIO for a file that ends too soon).
template <typename Call, typename Buffer>
bool Transfer(Call call, int fd, Buffer* data, size_t bytes, off_t at) {
  auto* p = reinterpret_cast<unsigned char*>(data);
  while (bytes > 0) {
    const ssize_t n = call(fd, p, bytes, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      errno = n == 0 ? EIO : errno;
      return false;
    }
    p += n;
    at += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool KeepIfWorst(WorstFrames* w, const Token& t, std::string* error) {
  auto& e = w->entries;
  const bool room = e.size() < w->kept;
  if (w->kept == 0 || (!room && !Worse(t.score, t.number, e.back().score, e.back().number)))
    return true;
  const int64_t slot = room ? static_cast<int64_t>(e.size()) : e.back().slot;
  if (!room)
    e.pop_back();
  e.insert(std::find_if(e.begin(), e.end(),
                        [&](const WorstFrames::Entry& o) {
                          return Worse(t.score, t.number, o.score, o.number);
                        }),
           WorstFrames::Entry{t.score, t.number, slot, t.figures});
  const off_t at = w->SlotAt(slot);
  if (!Transfer(pwrite, fileno(w->scratch), const_cast<Pixel*>(t.pixels.data()), w->frameBytes,
                at) ||
      (w->delivered && !Transfer(pwrite, fileno(w->scratch), const_cast<Pixel*>(t.delivered.data()),
                                 w->frameBytes, at + static_cast<off_t>(w->frameBytes)))) {
    *error = std::string("cannot keep the worst frames in a scratch file: ") +
             (errno != 0 ? std::strerror(errno) : "the write failed");
    return false;
  }
  return true;
}

// A worst frame's samples back: the source's, and the delivered file's into `delivered`.
bool ReadWorst(const WorstFrames& w, const WorstFrames::Entry& e, std::vector<Pixel>* pixels,
               std::vector<Pixel>* delivered, std::string* error) {
  pixels->resize(w.frameBytes / sizeof(Pixel));
  delivered->resize(w.delivered ? pixels->size() : 0);
  const off_t at = w.SlotAt(e.slot);
  if (!Transfer(pread, fileno(w.scratch), pixels->data(), w.frameBytes, at) ||
      (w.delivered && !Transfer(pread, fileno(w.scratch), delivered->data(), w.frameBytes,
                                at + static_cast<off_t>(w.frameBytes)))) {
    *error = std::string("cannot read the worst frames back: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// What working the stream leaves, the same size whatever its length: the summary and the
// picture's points kept as the frames came, their CSV rows in a scratch file, the worst frames,
// and what the warnings need.
struct StreamResult {
  ReportSummary summary;
  Trace trace;
  std::FILE* csv = nullptr;  // frames.csv as it will be written
  WorstFrames worst;
  size_t aboveRange[2] = {0, 0};  // codes above the depth's range: source, delivered
  uint16_t highest[2] = {0, 0};
};

// The first failure of any stage, which stops the pipeline.
struct Failure {
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::string message;
  void Set(const std::string& why) {
    std::lock_guard<std::mutex> hold(lock);
    if (!failed.exchange(true))
      message = why;
  }
};

struct Context {
  const ReportSettings& settings;
  const std::vector<Mode>& modes;
  const Y4mHeader& header;
  const host::StandInHost& plugin;  // loaded for the run
  int32_t threads;
  double budget;  // bytes for the frames in flight, and for the sheets being made
  // The one arena of `threads` that every stage runs in: one pool of workers for the run, so
  // that no stage asks for threads while another's are still leaving (under a process-count
  // limit, a thread that cannot be made stalls oneTBB).
  tbb::task_arena& arena;
  tbb::enumerable_thread_specific<WorkerHost>& hosts;
  std::FILE* delivered;  // or null
  const Y4mHeader& deliveredHeader;
  const std::vector<ReportLine>& lines;  // the conversions', then the delivered file's
  const Rate& rate;                      // the source's, from its start timecode
};

// Reads the next frame of the delivered file into `pixels`; it must have one for every frame
// of the source.
bool ReadDelivered(const Context& c, int64_t number, Y4mFrame* frame, StreamResult* result,
                   std::vector<Pixel>* pixels, std::string* error) {
  std::string why;
  const FrameRead r = ReadY4mFrame(c.delivered, c.deliveredHeader, number, frame, &why);
  if (r != FrameRead::Frame) {
    *error = c.settings.deliveredName + ": " +
             (r == FrameRead::End ? "it has " + std::to_string(number - 1) +
                                        " frames, fewer than " + c.settings.inputName
                                  : why);
    return false;
  }
  result->aboveRange[1] +=
      CountAboveRange(c.deliveredHeader, frame->bytes.data(), &result->highest[1]);
  pixels->resize(static_cast<size_t>(c.header.width) * c.header.height);
  BytesToPixels(c.deliveredHeader, frame->bytes.data(), 0, c.header.height, pixels->data());
  return true;
}

constexpr const char* kCsvHeader =
    "frame,conversion,pairing,psnr_cb,psnr_cr,worst_x,worst_y,worst_width,worst_height,"
    "timecode,psnr_y\n";

// A frame's rows of frames.csv, one per line, onto the scratch file that becomes it.
bool AddCsvRows(const Context& c, int64_t number, const std::vector<FrameFigures>& frame,
                std::FILE* csv, std::string* error) {
  const int32_t ww = std::min(kWindowW, c.header.width), wh = std::min(kWindowH, c.header.height);
  const std::string timecode = Timecode(number - 1, c.rate);
  std::string rows;
  for (size_t m = 0; m < c.lines.size(); ++m) {
    const FrameFigures& v = frame[m];
    rows += std::to_string(number) + "," + c.lines[m].conversion + "," +
            PairingName(c.lines[m].pairing) + "," + Decimal(v.psnrCb, "%.4f") + "," +
            Decimal(v.psnrCr, "%.4f") + "," + std::to_string(v.worstX) + "," +
            std::to_string(v.worstY) + "," + std::to_string(ww) + "," + std::to_string(wh) + "," +
            timecode + "," + Decimal(v.psnrY, "%.4f") + "\n";
  }
  if (std::fwrite(rows.data(), 1, rows.size(), csv) == rows.size())
    return true;
  *error =
      std::string("cannot keep the frames' figures in a scratch file: ") + std::strerror(errno);
  return false;
}

// frames.csv, copied from the scratch file its rows went to.
bool CopyScratch(std::FILE* file, const void* scratch) {
  auto* from = static_cast<std::FILE*>(const_cast<void*>(scratch));
  if (std::fflush(from) != 0 || std::fseek(from, 0, SEEK_SET) != 0)
    return false;
  std::vector<char> buffer(1 << 16);
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) {
    if (std::fwrite(buffer.data(), 1, n, file) != n)
      return false;
  }
  return !std::ferror(from);
}

// Reads the frames in order (and the delivered file's beside them), works them on the threads
// and collects their figures in order: a pipeline whose tokens (the frames in flight) fit the
// memory budget.
bool WorkStream(const Context& c, std::FILE* in, Progress* progress, StreamResult* result,
                std::string* error) {
  const size_t pixels = static_cast<size_t>(c.header.width) * c.header.height;
  // A frame in flight, its working copy and, with a delivered file, that file's frame.
  const double frameCost =
      (c.delivered != nullptr ? 3.0 : 2.0) * static_cast<double>(pixels * sizeof(Pixel));
  const size_t tokens = static_cast<size_t>(
      std::clamp(c.budget / frameCost, 1.0, 2.0 * static_cast<double>(c.threads)));
  std::deque<Token> store;
  std::vector<Token*> spare;
  std::mutex spareLock;
  Failure failure;
  Y4mFrame frame, deliveredFrame;
  int64_t number = 0, worked = 0;
  auto read = [&](tbb::flow_control& fc) -> Token* {
    std::string why;
    const FrameRead r =
        failure.failed ? FrameRead::End : ReadY4mFrame(in, c.header, number + 1, &frame, &why);
    if (r != FrameRead::Frame) {
      if (r == FrameRead::Error)
        failure.Set(c.settings.inputName + ": " + why);
      fc.stop();
      return nullptr;
    }
    Token* t = nullptr;
    {
      std::lock_guard<std::mutex> hold(spareLock);
      if (!spare.empty()) {
        t = spare.back();
        spare.pop_back();
      }
    }
    if (t == nullptr)
      t = &store.emplace_back();  // only the input stage adds tokens
    t->number = ++number;
    t->pixels.resize(pixels);
    result->aboveRange[0] += CountAboveRange(c.header, frame.bytes.data(), &result->highest[0]);
    BytesToPixels(c.header, frame.bytes.data(), 0, c.header.height, t->pixels.data());
    if (c.delivered != nullptr &&
        !ReadDelivered(c, number, &deliveredFrame, result, &t->delivered, &why)) {
      failure.Set(why);
      fc.stop();
    }
    return t;
  };
  auto work = [&](Token* t) {
    WorkerHost& w = c.hosts.local();
    std::string why;
    if (failure.failed)
      return t;
    ReadyHost(&w, c.modes, c.plugin);
    WorkFrame(&w, c.modes, c.header.width, c.header.height, c.header.bitDepth,
              c.deliveredHeader.bitDepth, t);
    return t;
  };
  auto collect = [&](Token* t) {
    std::string why;
    if (!failure.failed) {
      AddToSummary(&result->summary, t->figures);
      AddToTrace(&result->trace, t->figures);
      if (!AddCsvRows(c, t->number, t->figures, result->csv, &why) ||
          !KeepIfWorst(&result->worst, *t, &why))
        failure.Set(why);
      ShowProgress(progress, ++worked, false);
    }
    std::lock_guard<std::mutex> hold(spareLock);
    spare.push_back(t);
  };
  c.arena.execute([&] {
    tbb::parallel_pipeline(
        tokens, tbb::make_filter<void, Token*>(tbb::filter_mode::serial_in_order, read) &
                    tbb::make_filter<Token*, Token*>(tbb::filter_mode::parallel, work) &
                    tbb::make_filter<Token*, void>(tbb::filter_mode::serial_in_order, collect));
  });
  if (!failure.failed && c.delivered != nullptr && std::getc(c.delivered) != EOF) {
    failure.Set(c.settings.deliveredName + ": it has more frames than " + c.settings.inputName +
                " (" + std::to_string(number) + ")");
  }
  if (failure.failed) {
    *error = failure.message;
    return false;
  }
  if (number == 0) {
    *error = c.settings.inputName + ": the stream has no frames";
    return false;
  }
  ShowProgress(progress, worked, true);
  return true;
}

// The worst frames to show are those that lost anything: a frame every conversion left
// unchanged is never called worst, so a programme nothing changes has none, and one that is
// damaged alike throughout shows its earliest.
void KeepOnlyFramesThatLost(WorstFrames* worst) {
  auto& e = worst->entries;
  e.erase(std::remove_if(e.begin(), e.end(),
                         [](const WorstFrames::Entry& w) { return std::isinf(w.score); }),
          e.end());
}

// The line a worst frame is shown for: the delivered file's, when it is judged; else the
// conversion that loses most there, the lowest figure of either plane, the first on a tie.
size_t LosesMost(const Context& c, const std::vector<FrameFigures>& frame) {
  if (c.delivered != nullptr)
    return c.modes.size();
  size_t worst = 0;
  for (size_t m = 0; m < c.modes.size(); ++m) {
    if (std::min(frame[m].psnrCb, frame[m].psnrCr) <
        std::min(frame[worst].psnrCb, frame[worst].psnrCr)) {
      worst = m;
    }
  }
  return worst;
}

// The most characters of the source's name a sheet's title shows.
constexpr size_t kTitleName = 64;

// A worst frame's sheet says what it shows: the source, the frame, its timecode and the
// conversion that loses most there, or the delivered file's figures (its luma's too, when it
// changed).
std::string SheetTitle(const Context& c, const std::vector<FrameFigures>& frame, int64_t number) {
  const size_t worst = LosesMost(c, frame);
  const FrameFigures& f = frame[worst];
  const std::string timecode = Timecode(number - 1, c.rate);
  // A long path is shortened in the middle, so that the title stays readable beside the sheet.
  return ShortenedInTheMiddle(c.settings.inputName, kTitleName) + ", frame " +
         std::to_string(number) + (timecode.empty() ? "" : " (" + timecode + ")") + ": " +
         (c.delivered != nullptr ? "delivered" : "worst " + c.lines[worst].Name()) + ", Cb " +
         Decibels(f.psnrCb) + " dB, Cr " + Decibels(f.psnrCr) + " dB" +
         (c.delivered != nullptr && std::isfinite(f.psnrY) ? ", Y " + Decibels(f.psnrY) + " dB"
                                                           : "");
}

// The worst frames' contact sheets, into the folder: made on the threads as many at a time as
// the memory budget allows (at least one), each written once made.
bool WriteSheets(const Context& c, const ColourSettings& colour, const WorstFrames& worst,
                 const ReportSummary& summary, OutputFolder* folder, std::string* error) {
  const double pixels = static_cast<double>(c.header.width) * c.header.height;
  // A sheet costs about 15 bytes a pixel beside the frame's own 6 and its working copy (and
  // the delivered file's 6 and its row).
  const size_t batch =
      static_cast<size_t>(std::clamp(c.budget / (pixels * (c.delivered != nullptr ? 33.0 : 27.0)),
                                     1.0, static_cast<double>(c.threads)));
  for (size_t from = 0; from < worst.entries.size(); from += batch) {
    const size_t n = std::min(batch, worst.entries.size() - from);
    std::vector<Image> sheets(n);
    std::vector<std::string> errors(n);
    c.arena.execute([&] {
      tbb::parallel_for(size_t{0}, n, [&](size_t i) {
        WorkerHost& w = c.hosts.local();
        const WorstFrames::Entry& entry = worst.entries[from + i];
        SheetInput input;
        input.width = c.header.width;
        input.height = c.header.height;
        input.colour = colour;
        input.depth = c.header.bitDepth;
        input.title = SheetTitle(c, entry.figures, entry.number);
        input.deliveredName = ShortenedInTheMiddle(c.settings.deliveredName, kTitleName);
        if (summary.nearest >= 0)
          input.nearest = static_cast<int32_t>(c.modes[static_cast<size_t>(summary.nearest)].sheet -
                                               kConversions);
        std::vector<SheetFigures> sheetFigures;
        ReadyHost(&w, c.modes, c.plugin);
        if (!ReadWorst(worst, entry, &input.original, &input.delivered, &errors[i]) ||
            !RenderSheet(&w.h, input, &sheets[i], &sheetFigures, &errors[i])) {
          if (errors[i].empty())
            errors[i] = "the contact sheet could not be made";
        }
      });
    });
    for (size_t i = 0; i < n; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "worst-%05lld.png",
                    static_cast<long long>(worst.entries[from + i].number));
      if (!errors[i].empty()) {
        *error = errors[i];
        return false;
      }
      if (!WriteFolderFile(folder, file, WriteSheet, &sheets[i], error))
        return false;
    }
  }
  return true;
}

// What summary.json says of the source and the run: `in` is the source as opened, `start` when
// the run began.
SourceFacts Facts(const Context& c, const StreamResult& result, std::FILE* in,
                  std::chrono::steady_clock::time_point start) {
  const int64_t frames = result.summary.frames;
  SourceFacts s;
  struct stat st {};
  if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode))
    s.bytes = st.st_size;
  s.commandLine = c.settings.commandLine;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const WorstFrames::Entry& e : result.worst.entries) {
    const size_t worst = LosesMost(c, e.figures);
    char sheet[32];
    std::snprintf(sheet, sizeof sheet, "worst-%05lld.png", static_cast<long long>(e.number));
    s.worst.push_back({e.number, e.score, worst, sheet});
  }
  s.name = c.settings.inputName;
  s.width = c.header.width;
  s.height = c.header.height;
  s.depth = c.header.bitDepth;
  s.rate = c.rate;  // with its start
  const size_t at = c.header.line.find(" I");
  if (at != std::string::npos)
    s.interlacing = c.header.line.substr(at + 2, 1);
  s.frames = frames;
  s.deliveredName = c.settings.deliveredName;
  return s;
}

// The report's files, built in a new folder that replaces the target whole.
bool WriteReport(const Context& c, const ColourSettings& colour, const StreamResult& result,
                 const std::vector<ReportWarning>& warnings, const SourceFacts& facts,
                 OutputFolder* folder, std::string* error) {
  std::vector<int64_t> worstFrames;
  for (const WorstFrames::Entry& w : result.worst.entries)
    worstFrames.push_back(w.number);
  const std::string svg =
      ReportSvg(result.trace, c.lines, result.summary, c.settings.inputName, worstFrames, c.rate);
  const std::string json = SummaryJson(result.summary, c.lines, facts, warnings);
  const bool ok = BeginOutputFolder(folder, error) &&
                  WriteFolderFile(folder, "frames.csv", CopyScratch, result.csv, error) &&
                  WriteFolderFile(folder, "report.svg", WriteText, &svg, error) &&
                  WriteFolderFile(folder, "summary.json", WriteText, &json, error) &&
                  WriteSheets(c, colour, result.worst, result.summary, folder, error);
  std::string ignored;
  return FinishOutputFolder(folder, ok, ok ? error : &ignored) && ok;
}

// Codes above a stream's depth, which were read as its largest.
void ClippedWarnings(const Context& c, const StreamResult& result,
                     std::vector<ReportWarning>* warnings) {
  const Y4mHeader* headers[2] = {&c.header, &c.deliveredHeader};
  const std::string names[2] = {c.settings.inputName, c.settings.deliveredName};
  for (int i = 0; i < 2; ++i) {
    if (result.aboveRange[i] == 0)
      continue;
    const int depth = headers[i]->bitDepth;
    warnings->push_back(
        {"codes_above_range",
         names[i] + ": " + std::to_string(result.aboveRange[i]) + " code" +
             (result.aboveRange[i] == 1 ? "" : "s") + " above the " + std::to_string(depth) +
             "-bit range (up to " + std::to_string(result.highest[i]) + ") were read as " +
             std::to_string((1 << depth) - 1),
         names[i],
         "\"codes\": " + std::to_string(result.aboveRange[i]) + ", \"highest\": " +
             std::to_string(result.highest[i]) + ", \"depth\": " + std::to_string(depth)});
  }
  for (int i = 0; i < 2; ++i) {
    if (!names[i].empty() && !IsValidUtf8(names[i])) {
      warnings->push_back({"name_not_utf8",
                           "the name " + names[i] +
                               " is not UTF-8: summary.json and report.svg show each byte that "
                               "is not as U+FFFD",
                           names[i], ""});
    }
  }
}

// Luma: a delivery may change it (a grade, a wrong matrix), a conversion never should.
void LumaWarnings(const Context& c, const StreamResult& result,
                  std::vector<ReportWarning>* warnings) {
  const size_t lineCount = result.summary.lines.size();
  for (size_t m = 0; m < lineCount; ++m) {
    const double worst = result.summary.lines[m].y.worst;
    const int64_t at = result.summary.lines[m].y.worstFrame;
    if (std::isinf(worst))
      continue;
    const bool isDelivered = c.delivered != nullptr && m + 1 == lineCount;
    const std::string file = isDelivered ? c.settings.deliveredName : c.settings.inputName;
    warnings->push_back(
        {"luma_changed",
         (isDelivered ? c.settings.deliveredName : "the conversion " + c.modes[m].conversion) +
             ": its luma differs from the source's (worst " + Decimal(worst) + " dB, at frame " +
             std::to_string(at) + ")",
         file,
         "\"line\": " + JsonString(c.lines[m].Name()) + ", \"worst\": " + JsonNumber(worst) +
             ", \"frame\": " + std::to_string(at)});
  }
}

// An interlacing tag that no reported pairing matches.
void PairingWarning(const Context& c, std::vector<ReportWarning>* warnings) {
  bool anyPairing = false, matching = false;
  const Interlacing tag = c.header.interlacing;
  const bool fields = tag == Interlacing::TopFieldFirst || tag == Interlacing::BottomFieldFirst;
  for (const Mode& m : c.modes) {
    if (!m.sheet->pairing.has_value())
      continue;
    anyPairing = true;
    matching = matching || (m.sheet->pairing == RowPairing::Interlaced) == fields;
  }
  if (anyPairing && !matching && (fields || tag == Interlacing::Progressive)) {
    warnings->push_back(
        {"pairing_contradicts_tag",
         c.settings.inputName + " is tagged " + (fields ? "interlaced" : "progressive") +
             ", but the 4:2:0 figures reported pair its rows " +
             (fields ? "progressively" : "as fields"),
         c.settings.inputName,
         std::string("\"tagged\": ") + (fields ? "\"interlaced\"" : "\"progressive\"")});
  }
}

// A header tag's value ("F", "I", "XCOLORRANGE="), or "none".
std::string TagValue(const std::string& line, const std::string& tag) {
  const size_t at = line.find(" " + tag);
  if (at == std::string::npos)
    return "none";
  const size_t from = at + 1 + tag.size();
  return line.substr(from, line.find(' ', from) - from);
}

// The delivered file tagged with another rate, interlacing or range than the source: it may be
// another programme, or the tags were lost on the way.
void DeliveredTagWarnings(const Context& c, std::vector<ReportWarning>* warnings) {
  if (c.delivered == nullptr)
    return;
  const Rate a = StreamRate(c.header.line), b = StreamRate(c.deliveredHeader.line);
  struct Tag {
    const char* name;  // as the warning names it
    const char* tag;
    bool differs;
  } tags[] = {
      {"rate", "F", a.num * b.den != b.num * a.den || a.Known() != b.Known()},
      {"interlacing", "I", c.header.interlacing != c.deliveredHeader.interlacing},
      {"range", "XCOLORRANGE=", TaggedFullRange(c.header) != TaggedFullRange(c.deliveredHeader)},
  };
  for (const Tag& t : tags) {
    if (!t.differs)
      continue;
    const std::string source = TagValue(c.header.line, t.tag);
    const std::string delivered = TagValue(c.deliveredHeader.line, t.tag);
    warnings->push_back({"delivered_tag_differs",
                         c.settings.deliveredName + ": its " + t.name + " tag (" + delivered +
                             ") differs from the source's (" + source + ")",
                         c.settings.deliveredName,
                         std::string("\"tag\": \"") + t.name + "\", \"source\": " +
                             JsonString(source) + ", \"delivered\": " + JsonString(delivered)});
  }
}

// What the user should know of the figures, as printed and as summary.json gives it.
std::vector<ReportWarning> Warnings(const Context& c, const StreamResult& result) {
  std::vector<ReportWarning> warnings;
  ClippedWarnings(c, result, &warnings);
  LumaWarnings(c, result, &warnings);
  PairingWarning(c, &warnings);
  DeliveredTagWarnings(c, &warnings);
  return warnings;
}

}  // namespace

int RunReport(const ReportSettings& settings, const RunInputs& inputs, std::FILE* in,
              std::FILE* delivered, std::FILE* out, std::FILE* err,
              const host::StandInHost& plugin) {
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  const std::vector<Mode> modes = ChosenModes(settings.options, &error);
  if (modes.empty()) {
    Fail(err, error);
    return 2;
  }
  auto fail = [&](const std::string& message) {
    Fail(err, message);
    return 1;
  };
  // The streams' headers first: a bad stream is refused before the folder is looked at; the
  // folder, and every file it holds, before any frame is read.
  Y4mHeader header, deliveredHeader;
  if (!ReadY4mHeader(in, &header, &error))
    return fail(settings.inputName + ": " + error);
  if (delivered != nullptr) {
    if (!ReadY4mHeader(delivered, &deliveredHeader, &error))
      return fail(settings.deliveredName + ": " + error);
    if (deliveredHeader.width != header.width || deliveredHeader.height != header.height) {
      return fail(settings.deliveredName + ": its frames are " +
                  std::to_string(deliveredHeader.width) + "x" +
                  std::to_string(deliveredHeader.height) + ", the source's " +
                  std::to_string(header.width) + "x" + std::to_string(header.height) +
                  "; decode it back to 4:4:4 at the source's size");
    }
  }
  Rate rate = StreamRate(header.line);
  if (!settings.startTimecode.empty() &&
      !ParseTimecode(settings.startTimecode, rate, &rate.start, &error)) {
    Fail(err, "--start-timecode " + settings.startTimecode + ": " + error);
    return 2;
  }
  OutputFolder folder;
  if (!CheckOutputFolder(settings.folder, inputs, IsReportFile, &folder, &error))
    return fail(error);
  if (!folder.note.empty())
    Note(err, folder.note);
  folder.note.clear();
  ColourSettings colour = settings.colour;
  if (!settings.rangeGiven && TaggedFullRange(header))
    colour.range = Range::Full;
  const double budget = MemoryBudget();
  const int32_t threads = ReportThreads(settings.threads, budget);
  if (settings.need != nullptr) {
    const double frame = 6.0 * header.width * header.height;
    *settings.need = "each frame of " + std::to_string(header.width) + "x" +
                     std::to_string(header.height) + " in flight takes " +
                     Megabytes((delivered != nullptr ? 3 : 2) * frame) + " (up to " +
                     std::to_string(2 * threads) + " at once), each thread's working copy " +
                     Megabytes(frame) + " (" + std::to_string(threads) + " thread" +
                     (threads == 1 ? "" : "s") + "), a contact sheet " + Megabytes(27 * frame / 6);
  }
  tbb::enumerable_thread_specific<WorkerHost> hosts;
  tbb::task_arena arena(threads);
  std::vector<ReportLine> lines;
  for (const Mode& m : modes)
    lines.push_back({m.conversion, m.sheet->pairing, ConversionLabel(*m.sheet)});
  if (delivered != nullptr)
    lines.push_back({"delivered", std::nullopt, settings.deliveredName});
  const Context c{settings, modes, header,    plugin,          threads, budget,
                  arena,    hosts, delivered, deliveredHeader, lines,   rate};
  StreamResult result;
  result.summary =
      StartSummary(lines.size(), delivered != nullptr, settings.threshold, settings.failBelow);
  result.trace.lines = lines.size();
  result.worst.kept = static_cast<size_t>(settings.worst);
  result.worst.frameBytes = static_cast<size_t>(header.width) * header.height * sizeof(Pixel);
  result.worst.delivered = delivered != nullptr;
  auto closeScratch = [&] {
    for (std::FILE* f : {result.worst.scratch, result.csv}) {
      if (f != nullptr)
        std::fclose(f);
    }
  };
  if ((settings.worst > 0 &&
       (result.worst.scratch = ScratchFileBeside(folder, &error)) == nullptr) ||
      (result.csv = ScratchFileBeside(folder, &error)) == nullptr ||
      std::fputs(kCsvHeader, result.csv) < 0) {
    CloseOutputFolder(&folder);
    closeScratch();
    return fail(error.empty() ? "cannot write a scratch file: " + std::string(std::strerror(errno))
                              : error);
  }
  Progress progress = StartProgress(settings.quiet, err, in);
  bool ok = WorkStream(c, in, &progress, &result, &error);
  const ReportSummary& summary = result.summary;
  std::vector<ReportWarning> warnings;
  if (ok) {
    KeepOnlyFramesThatLost(&result.worst);
    FinishSummary(&result.summary,
                  static_cast<size_t>(header.width) * static_cast<size_t>(header.height), lines);
    warnings = Warnings(c, result);
  }
  // Every frame worked: now, and only now, the folder and its files.
  ok = ok && WriteReport(c, colour, result, warnings, Facts(c, result, in, start), &folder, &error);
  CloseOutputFolder(&folder);
  closeScratch();
  if (!ok)
    return fail(error);
  for (const ReportWarning& w : warnings)
    Warn(err, w.message);
  if (!folder.note.empty())
    Warn(err, folder.note);
  PrintSummary(summary, lines, rate, out);
  std::fprintf(out,
               "report: %s (frames.csv, report.svg, summary.json and %zu contact sheet%s of the "
               "worst frames)\n",
               settings.folder.c_str(), result.worst.entries.size(),
               result.worst.entries.size() == 1 ? "" : "s");
  return summary.failed ? 3 : 0;
}

}  // namespace quillmote::preview

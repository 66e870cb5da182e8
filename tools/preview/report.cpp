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

#include "messages.h"
#include "output.h"
#include "picture.h"
#include "sheet.h"
#include "y4m.h"

namespace quillmote::preview {
namespace {

constexpr int32_t kWindowW = 80, kWindowH = 60;  // the sheet's crop

// A mode of the report: a conversion and, for 4:2:0, a row pairing, as the sheet runs them.
struct Mode {
  const SheetMode* sheet;
  std::string conversion;  // short name
  std::string pairing;     // "progressive", "interlaced", or "none" for 4:2:2
};

// The modes the options (short names) ask for: the conversions named, all when none is, and
// only the progressive pairing when "progressive" is named.
std::vector<Mode> ChosenModes(const std::vector<std::string>& options, std::string* error) {
  bool anyConversion = false, progressiveOnly = false;
  for (const std::string& o : options)
    (o == "progressive" ? progressiveOnly : anyConversion) = true;
  std::vector<Mode> modes;
  for (const SheetMode& s : kSheetModes) {
    Mode m{&s, s.options[0], ""};
    const bool is420 = m.conversion.rfind("420", 0) == 0;
    m.pairing = !is420 ? "none" : s.options[1] != nullptr ? "progressive" : "interlaced";
    bool named = !anyConversion;
    for (const std::string& o : options)
      named = named || o == m.conversion;
    if (progressiveOnly && m.pairing == "interlaced")
      named = false;
    if (named)
      modes.push_back(m);
  }
  if (modes.empty())
    *error = "no conversion of the report is named by the options given";
  return modes;
}

// The stream's frame rate from its F tag, or 0 when it has none.
double FrameRate(const std::string& line) {
  const size_t at = line.find(" F");
  if (at == std::string::npos)
    return 0;
  long long num = 0, den = 0;
  if (std::sscanf(line.c_str() + at + 2, "%lld:%lld", &num, &den) != 2 || num <= 0 || den <= 0)
    return 0;
  return static_cast<double>(num) / static_cast<double>(den);
}

std::string Number(double v, const char* format = "%.4f") {
  if (std::isinf(v))
    return "inf";
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The memory the frames in flight and the worst frames' sheets may take at once, whatever the
// threads and the frame size; at least one frame (or one sheet) is always worked.
constexpr double kMemoryBudget = 1024.0 * 1024 * 1024;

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

// A thread's own host for the report: the plug-in loaded once per thread, each mode's option
// states found by label as the host's user finds them, and the frame being worked.
struct WorkerHost {
  WorkerHost() = default;
  WorkerHost(const WorkerHost&) = delete;
  ~WorkerHost() {
    if (loaded)
      host::UnloadPlugin(&h);
  }
  host::StandInHost h;
  bool loaded = false;
  std::vector<std::vector<int32_t>> states;
  std::vector<Pixel> working;
};

bool ReadyHost(WorkerHost* w, const std::vector<Mode>& modes, const ReportSettings& settings,
               int32_t (*optionIndex)(const host::StandInHost&, const char*), std::string* error) {
  if (w->loaded)
    return true;
  if (!host::LoadPlugin(settings.plugin, &w->h, error))
    return false;
  w->loaded = true;
  for (const Mode& m : modes) {
    std::vector<int32_t> s(static_cast<size_t>(w->h.optionCount), 0);
    for (const char* name : m.sheet->options) {
      const int32_t index = name != nullptr ? optionIndex(w->h, name) : -1;
      if (index >= 0)
        s[static_cast<size_t>(index)] = 1;
    }
    w->states.push_back(std::move(s));
  }
  return true;
}

// One frame in flight through the pipeline.
struct Token {
  int64_t number = 0;  // from 1
  std::vector<Pixel> pixels;
  std::vector<FrameFigures> figures;
  double score = 0;  // the lowest PSNR of the frame's conversions
};

// Every conversion's figures of one frame: both PSNRs and the worst window in one pass.
void WorkFrame(WorkerHost* w, const std::vector<Mode>& modes, int32_t width, int32_t height,
               Token* t) {
  t->figures.assign(modes.size(), FrameFigures{});
  t->score = std::numeric_limits<double>::infinity();
  for (size_t m = 0; m < modes.size(); ++m) {
    for (int32_t i = 0; i < w->h.optionCount; ++i)
      host::SetOption(&w->h, i, w->states[m][static_cast<size_t>(i)]);
    w->working = t->pixels;
    host::RunFrame(&w->h, w->working.data(), width, height, width);
    FrameFigures& f = t->figures[m];
    double sumCb = 0, sumCr = 0;
    LargestErrorWindow(t->pixels, w->working, {}, width, height, kWindowW, kWindowH, &f.worstX,
                       &f.worstY, &sumCb, &sumCr);
    f.psnrCb = PsnrOfSum(sumCb, t->pixels.size());
    f.psnrCr = PsnrOfSum(sumCr, t->pixels.size());
    t->score = std::min({t->score, f.psnrCb, f.psnrCr});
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
  };
  std::vector<Entry> entries;
  size_t kept = 0;
  std::FILE* scratch = nullptr;
  size_t frameBytes = 0;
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
           WorstFrames::Entry{t.score, t.number, slot});
  const off_t at = static_cast<off_t>(slot) * static_cast<off_t>(w->frameBytes);
  if (!Transfer(pwrite, fileno(w->scratch), const_cast<Pixel*>(t.pixels.data()), w->frameBytes,
                at)) {
    *error = std::string("cannot keep the worst frames in a scratch file: ") +
             (errno != 0 ? std::strerror(errno) : "the write failed");
    return false;
  }
  return true;
}

bool ReadWorst(const WorstFrames& w, const WorstFrames::Entry& e, std::vector<Pixel>* pixels,
               std::string* error) {
  pixels->resize(w.frameBytes / sizeof(Pixel));
  const off_t at = static_cast<off_t>(e.slot) * static_cast<off_t>(w.frameBytes);
  if (!Transfer(pread, fileno(w.scratch), pixels->data(), w.frameBytes, at)) {
    *error = std::string("cannot read the worst frames back: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string ReportSvg(const std::vector<std::vector<FrameFigures>>& figures,
                      const std::vector<std::string>& names, const std::vector<std::string>& labels,
                      const std::vector<int64_t>& worstFrames, double fps) {
  const size_t frames = figures.size();
  const size_t modes = names.size();
  const double width = 1200, left = 70, right = 430, top = 50, panel = 230, gap = 60;
  const double plotW = width - left - right;
  const double height = top + 2 * panel + gap + 70;
  // The decibel scale: the finite figures' range, with unchanged frames drawn at its top.
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (const auto& frame : figures) {
    for (const FrameFigures& f : frame) {
      for (double v : {f.psnrCb, f.psnrCr}) {
        if (std::isfinite(v)) {
          low = std::min(low, v);
          high = std::max(high, v);
        }
      }
    }
  }
  if (!std::isfinite(low)) {
    low = 0;
    high = 100;
  }
  low = std::floor(low / 5) * 5;
  high = std::max(low + 5, std::ceil(high / 5) * 5 + 5);
  const char* colours[] = {"#e6194b", "#f58231", "#3cb44b", "#42d4f4", "#4363d8", "#911eb4"};
  auto x = [&](double frame) {  // frame from 1
    return left + (frames > 1 ? (frame - 1) / static_cast<double>(frames - 1) : 0.5) * plotW;
  };
  auto y = [&](double db, int panelIndex) {
    const double v = std::isinf(db) ? high : std::clamp(db, low, high);
    return top + panelIndex * (panel + gap) + (high - v) / (high - low) * panel;
  };
  auto escape = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else if (c == '&')
        out += "&amp;";
      else if (c == '"')
        out += "&quot;";
      else
        out += c;
    }
    return out;
  };
  std::string s;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
                width, height, width, height);
  s += buf;
  std::snprintf(buf, sizeof buf,
                "<text x=\"%.0f\" y=\"24\" font-size=\"16\" font-weight=\"bold\">Chroma PSNR of "
                "each conversion over %zu frame%s (dB; unchanged frames at the top)</text>\n",
                left, frames, frames == 1 ? "" : "s");
  s += buf;
  // Buckets of frames, so that a long programme draws a few thousand points: each the worst
  // figure of its frames, since the worst is what the report is for.
  const size_t buckets = std::min<size_t>(frames, 2000);
  for (int p = 0; p < 2; ++p) {
    const double py = top + p * (panel + gap);
    std::snprintf(
        buf, sizeof buf,
        "<g><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
        "stroke=\"#888888\"/>\n<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">%s</text>\n",
        left, py, plotW, panel, left, py - 6, p == 0 ? "Cb" : "Cr");
    s += buf;
    for (double db = low; db <= high + 1e-9; db += 5) {
      std::snprintf(buf, sizeof buf,
                    "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
                    "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n",
                    left, left + plotW, y(db, p), y(db, p), left - 6, y(db, p) + 4, db);
      s += buf;
    }
    // Frame numbers (and times) along the axis.
    for (int t = 0; t <= 5; ++t) {
      const double frame = 1 + (frames > 1 ? (frames - 1) * t / 5.0 : 0);
      const int64_t n = static_cast<int64_t>(std::llround(frame));
      std::string label = std::to_string(n);
      if (fps > 0) {
        const double seconds = (n - 1) / fps;
        std::snprintf(buf, sizeof buf, " (%d:%05.2f)", static_cast<int>(seconds / 60),
                      std::fmod(seconds, 60.0));
        label += buf;
      }
      std::snprintf(buf, sizeof buf,
                    "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", x(n),
                    py + panel + 16, label.c_str());
      s += buf;
    }
    for (size_t m = 0; m < modes; ++m) {
      s += "<polyline fill=\"none\" stroke-width=\"1.5\" stroke=\"";
      s += colours[m % 6];
      s += "\" points=\"";
      for (size_t b = 0; b < buckets; ++b) {
        const size_t from = b * frames / buckets,
                     to = std::max(from + 1, (b + 1) * frames / buckets);
        double worst = std::numeric_limits<double>::infinity();
        size_t at = from;
        for (size_t f = from; f < to; ++f) {
          const double v = p == 0 ? figures[f][m].psnrCb : figures[f][m].psnrCr;
          if (v < worst || f == from) {
            worst = v;
            at = f;
          }
        }
        std::snprintf(buf, sizeof buf, "%.1f,%.1f ", x(static_cast<double>(at + 1)), y(worst, p));
        s += buf;
      }
      s += "\"/>\n";
    }
    s += "</g>\n";
  }
  std::snprintf(buf, sizeof buf,
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">frame%s</text>\n",
                left + plotW / 2, top + 2 * panel + gap + 36, fps > 0 ? " (minutes:seconds)" : "");
  s += buf;
  // The worst frames, marked across both panels and numbered; marks close together are
  // stacked down the panel so that every number stays readable.
  std::vector<double> placed;
  for (size_t i = 0; i < worstFrames.size(); ++i) {
    const double wx = x(static_cast<double>(worstFrames[i]));
    const int level = static_cast<int>(std::count_if(
        placed.begin(), placed.end(), [&](double other) { return std::fabs(other - wx) < 20; }));
    placed.push_back(wx);
    const double cy = top + 12 + 20.0 * level;
    std::snprintf(buf, sizeof buf,
                  "<g><line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\" "
                  "stroke-dasharray=\"4 3\"/><circle cx=\"%.1f\" cy=\"%.1f\" r=\"9\" "
                  "fill=\"#000000\"/><text x=\"%.1f\" y=\"%.1f\" fill=\"#ffffff\" "
                  "text-anchor=\"middle\" font-size=\"11\">%zu</text><title>worst %zu: frame "
                  "%lld</title></g>\n",
                  wx, wx, top, top + 2 * panel + gap, wx, cy, wx, cy + 4, i + 1, i + 1,
                  static_cast<long long>(worstFrames[i]));
    s += buf;
  }
  // The legend: each conversion by its short name and its host label.
  const double lx = left + plotW + 20;
  for (size_t m = 0; m < modes; ++m) {
    const double ly = top + 10 + m * 40.0;
    std::snprintf(buf, sizeof buf,
                  "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                  "stroke-width=\"3\"/>\n",
                  lx, lx + 24, ly, ly, colours[m % 6]);
    s += buf;
    std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", lx + 30, ly + 4,
                  escape(names[m]).c_str());
    s += buf;
    std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#444444\">%s</text>\n",
                  lx + 30, ly + 19, escape(labels[m]).c_str());
    s += buf;
  }
  if (!worstFrames.empty()) {
    std::string list;
    for (size_t i = 0; i < worstFrames.size(); ++i)
      list += (i ? ", " : "") + std::to_string(i + 1) + ": frame " + std::to_string(worstFrames[i]);
    std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%.1f\">Worst frames: %s</text>\n", left,
                  height - 12, escape(list).c_str());
    s += buf;
  }
  s += "</svg>\n";
  return s;
}

namespace {

// What working the stream leaves: every frame's figures and the worst frames.
struct StreamResult {
  std::deque<std::vector<FrameFigures>> figures;  // by frame - 1
  WorstFrames worst;
};

// Progress on a terminal: frames, speed and, for a file, the time left.
struct Progress {
  bool shown = false;
  std::FILE* err = nullptr;
  std::FILE* in = nullptr;
  int64_t size = 0;
  std::chrono::steady_clock::time_point start, last;
};

void ShowProgress(Progress* p, int64_t worked, bool last) {
  const auto now = std::chrono::steady_clock::now();
  if (!p->shown || (!last && now - p->last < std::chrono::milliseconds(500)))
    return;
  p->last = now;
  const double seconds = std::chrono::duration<double>(now - p->start).count();
  const double fps = seconds > 0 ? worked / seconds : 0;
  std::fprintf(p->err, "\rframes %lld, %.1f fps", static_cast<long long>(worked), fps);
  if (p->size > 0 && !last) {
    const double done = static_cast<double>(ftell(p->in)) / static_cast<double>(p->size);
    const double left = done > 0 ? seconds * (1 - done) / done : 0;
    std::fprintf(p->err, ", %.0f%%, %d:%02d left", done * 100, static_cast<int>(left / 60),
                 static_cast<int>(left) % 60);
  }
  std::fprintf(p->err, last ? "\n" : "   ");
}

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
  int32_t (*optionIndex)(const host::StandInHost&, const char*);
  int32_t threads;
  tbb::enumerable_thread_specific<WorkerHost>& hosts;
};

// Reads the frames in order, works them on the threads and collects their figures in order:
// a pipeline whose tokens (the frames in flight) fit the memory budget.
bool WorkStream(const Context& c, std::FILE* in, Progress* progress, StreamResult* result,
                std::string* error) {
  const size_t pixels = static_cast<size_t>(c.header.width) * c.header.height;
  const double frameCost = 2.0 * static_cast<double>(pixels * sizeof(Pixel));  // and a working copy
  const size_t tokens = static_cast<size_t>(
      std::clamp(kMemoryBudget / frameCost, 1.0, 2.0 * static_cast<double>(c.threads)));
  std::deque<Token> store;
  std::vector<Token*> spare;
  std::mutex spareLock;
  Failure failure;
  Y4mFrame frame;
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
    BytesToPixels(c.header, frame.bytes.data(), 0, c.header.height, t->pixels.data());
    return t;
  };
  auto work = [&](Token* t) {
    WorkerHost& w = c.hosts.local();
    std::string why;
    if (failure.failed)
      return t;
    if (ReadyHost(&w, c.modes, c.settings, c.optionIndex, &why))
      WorkFrame(&w, c.modes, c.header.width, c.header.height, t);
    else
      failure.Set(why);
    return t;
  };
  auto collect = [&](Token* t) {
    std::string why;
    if (!failure.failed) {
      result->figures.push_back(std::move(t->figures));
      if (!KeepIfWorst(&result->worst, *t, &why))
        failure.Set(why);
      ShowProgress(progress, ++worked, false);
    }
    std::lock_guard<std::mutex> hold(spareLock);
    spare.push_back(t);
  };
  tbb::task_arena arena(static_cast<int>(std::min<size_t>(c.threads, tokens)));
  arena.execute([&] {
    tbb::parallel_pipeline(
        tokens, tbb::make_filter<void, Token*>(tbb::filter_mode::serial_in_order, read) &
                    tbb::make_filter<Token*, Token*>(tbb::filter_mode::parallel, work) &
                    tbb::make_filter<Token*, void>(tbb::filter_mode::serial_in_order, collect));
  });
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

// The worst frames' contact sheets, into the folder: made on the threads as many at a time as
// the memory budget allows (at least one), each written once made.
bool WriteSheets(const Context& c, const ColourSettings& colour, const WorstFrames& worst,
                 OutputFolder* folder, std::string* error) {
  const double pixels = static_cast<double>(c.header.width) * c.header.height;
  // A sheet costs about 15 bytes a pixel beside the frame's own 6 and its working copy.
  const size_t batch = static_cast<size_t>(
      std::clamp(kMemoryBudget / (pixels * 27.0), 1.0, static_cast<double>(c.threads)));
  for (size_t from = 0; from < worst.entries.size(); from += batch) {
    const size_t n = std::min(batch, worst.entries.size() - from);
    std::vector<Image> sheets(n);
    std::vector<std::string> errors(n);
    tbb::task_arena arena(static_cast<int>(n));
    arena.execute([&] {
      tbb::parallel_for(size_t{0}, n, [&](size_t i) {
        WorkerHost& w = c.hosts.local();
        SheetInput input;
        input.width = c.header.width;
        input.height = c.header.height;
        input.colour = colour;
        std::vector<SheetFigures> figures;
        if (!ReadWorst(worst, worst.entries[from + i], &input.original, &errors[i]) ||
            !ReadyHost(&w, c.modes, c.settings, c.optionIndex, &errors[i]) ||
            !RenderSheet(&w.h, input, c.optionIndex, &sheets[i], &figures, &errors[i])) {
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

std::string Csv(const std::vector<std::vector<FrameFigures>>& figures,
                const std::vector<Mode>& modes, const Y4mHeader& header) {
  std::string csv =
      "frame,conversion,pairing,psnr_cb,psnr_cr,worst_x,worst_y,worst_width,worst_height\n";
  const int32_t ww = std::min(kWindowW, header.width), wh = std::min(kWindowH, header.height);
  for (size_t f = 0; f < figures.size(); ++f) {
    for (size_t m = 0; m < modes.size(); ++m) {
      const FrameFigures& v = figures[f][m];
      csv += std::to_string(f + 1) + "," + modes[m].conversion + "," + modes[m].pairing + "," +
             Number(v.psnrCb) + "," + Number(v.psnrCr) + "," + std::to_string(v.worstX) + "," +
             std::to_string(v.worstY) + "," + std::to_string(ww) + "," + std::to_string(wh) + "\n";
    }
  }
  return csv;
}

// The summary: per conversion, the mean (the PSNR of the mean squared error over the frames)
// and the worst PSNR of each plane, and where it occurs.
void PrintSummary(const std::vector<std::vector<FrameFigures>>& figures,
                  const std::vector<std::string>& names, std::FILE* out) {
  std::fprintf(out, "%-32s %10s %10s %12s %8s\n", "conversion", "mean Cb", "mean Cr", "worst (dB)",
               "frame");
  for (size_t m = 0; m < names.size(); ++m) {
    double mse[2] = {0, 0}, worst = std::numeric_limits<double>::infinity();
    int64_t worstAt = 1;
    for (size_t f = 0; f < figures.size(); ++f) {
      const double v[2] = {figures[f][m].psnrCb, figures[f][m].psnrCr};
      for (int p = 0; p < 2; ++p) {
        if (std::isfinite(v[p]))
          mse[p] += 65535.0 * 65535.0 / std::pow(10.0, v[p] / 10);
        if (v[p] < worst) {
          worst = v[p];
          worstAt = static_cast<int64_t>(f + 1);
        }
      }
    }
    auto mean = [&](double sum) {
      return sum == 0 ? std::numeric_limits<double>::infinity()
                      : 10 * std::log10(65535.0 * 65535.0 / (sum / figures.size()));
    };
    std::fprintf(out, "%-32s %10s %10s %12s %8s\n", names[m].c_str(),
                 Number(mean(mse[0]), "%.2f").c_str(), Number(mean(mse[1]), "%.2f").c_str(),
                 Number(worst, "%.2f").c_str(),
                 std::isinf(worst) ? "-" : std::to_string(worstAt).c_str());
  }
}

// The report's files, built in a new folder that replaces the target whole.
bool WriteReport(const Context& c, const ColourSettings& colour, const StreamResult& result,
                 const std::vector<std::vector<FrameFigures>>& figures,
                 const std::vector<std::string>& names, OutputFolder* folder, std::string* error) {
  std::vector<int64_t> worstFrames;
  for (const WorstFrames::Entry& w : result.worst.entries)
    worstFrames.push_back(w.number);
  std::vector<std::string> labels;
  for (const Mode& m : c.modes)
    labels.push_back(m.sheet->label);
  const std::string csv = Csv(figures, c.modes, c.header);
  const std::string svg = ReportSvg(figures, names, labels, worstFrames, FrameRate(c.header.line));
  const bool ok = BeginOutputFolder(folder, error) &&
                  WriteFolderFile(folder, "frames.csv", WriteText, &csv, error) &&
                  WriteFolderFile(folder, "report.svg", WriteText, &svg, error) &&
                  WriteSheets(c, colour, result.worst, folder, error);
  std::string ignored;
  return FinishOutputFolder(folder, ok, ok ? error : &ignored) && ok;
}

}  // namespace

int RunReport(const ReportSettings& settings, const RunInputs& inputs, std::FILE* in,
              std::FILE* out, std::FILE* err,
              int32_t (*optionIndex)(const host::StandInHost&, const char*)) {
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
  // The stream's header first: a bad stream is refused before the folder is looked at; the
  // folder, and every file it holds, before any frame is read.
  Y4mHeader header;
  if (!ReadY4mHeader(in, &header, &error))
    return fail(settings.inputName + ": " + error);
  OutputFolder folder;
  if (!CheckOutputFolder(settings.folder, inputs, IsReportFile, &folder, &error))
    return fail(error);
  ColourSettings colour = settings.colour;
  if (!settings.rangeGiven && TaggedFullRange(header))
    colour.range = Range::Full;
  const int32_t threads =
      settings.threads > 0 ? settings.threads
                           : std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
  tbb::enumerable_thread_specific<WorkerHost> hosts;
  const Context c{settings, modes, header, optionIndex, threads, hosts};
  StreamResult result;
  result.worst.kept = static_cast<size_t>(settings.worst);
  result.worst.frameBytes = static_cast<size_t>(header.width) * header.height * sizeof(Pixel);
  if (settings.worst > 0 && (result.worst.scratch = ScratchFileBeside(folder, &error)) == nullptr)
    return fail(error);
  struct stat st {};
  Progress progress;
  progress.shown = !settings.quiet && isatty(fileno(err));
  progress.err = err;
  progress.in = in;
  progress.size = fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  progress.start = progress.last = std::chrono::steady_clock::now();
  std::vector<std::string> names;
  for (const Mode& m : modes)
    names.push_back(m.conversion + (m.pairing == "none" ? "" : ", " + m.pairing));
  bool ok = WorkStream(c, in, &progress, &result, &error);
  const std::vector<std::vector<FrameFigures>> figures(result.figures.begin(),
                                                       result.figures.end());
  // Every frame worked: now, and only now, the folder and its files.
  ok = ok && WriteReport(c, colour, result, figures, names, &folder, &error);
  if (result.worst.scratch != nullptr)
    std::fclose(result.worst.scratch);
  if (!ok)
    return fail(error);
  PrintSummary(figures, names, out);
  std::fprintf(out,
               "report: %s (frames.csv, report.svg and %zu contact sheet%s of the worst frames)\n",
               settings.folder.c_str(), result.worst.entries.size(),
               result.worst.entries.size() == 1 ? "" : "s");
  return 0;
}

}  // namespace quillmote::preview

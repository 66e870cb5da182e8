#include "report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "output.h"
#include "picture.h"
#include "sheet.h"
#include "y4m.h"

namespace quillmote::preview {
namespace {

constexpr const char* kTool = "quillmote-preview";
constexpr int32_t kWindowW = 80, kWindowH = 60;  // the sheet's crop

void Fail(std::FILE* err, const std::string& message) {
  std::fprintf(err, "%s: %s\n", kTool, message.c_str());
}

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

// Where the report goes: an existing folder the user may write, or a new one whose parent is.
bool CheckFolder(const std::string& folder, bool* exists, std::string* error) {
  struct stat st {};
  *exists = stat(folder.c_str(), &st) == 0;
  if (*exists) {
    if (!S_ISDIR(st.st_mode)) {
      *error = "cannot write the report to " + folder + ": it is a file, not a folder";
      return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
      *error = "cannot write the report to " + folder + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  std::string parent = folder;
  while (parent.size() > 1 && parent.back() == '/')
    parent.pop_back();
  const size_t slash = parent.find_last_of('/');
  parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "cannot write the report to " + folder + ": the folder " + parent + " does not exist";
    return false;
  }
  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot make the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Writes one file of the report through the tool's output rules (a temporary file renamed over
// the target when complete).
bool WriteReportFile(const std::string& path, const std::string& bytes, std::string* error) {
  Output output;
  if (!OpenOutput(path, nullptr, &output, error))
    return false;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), output.file) != bytes.size()) {
    *error = WriteError(output, errno);
    FinishOutput(&output, false, error);
    return false;
  }
  return FinishOutput(&output, true, error);
}

bool WriteSheetFile(const std::string& path, const Image& sheet, std::string* error) {
  Output output;
  if (!OpenOutput(path, nullptr, &output, error))
    return false;
  errno = 0;
  if (!WritePng(output.file, sheet)) {
    *error = WriteError(output, errno);
    std::string ignored;
    FinishOutput(&output, false, &ignored);
    return false;
  }
  return FinishOutput(&output, true, error);
}

// The frames waiting to be worked, and the frames' buffers to fill next: bounded, so that memory
// is a few frames per thread whatever the stream's length.
struct Job {
  int64_t number = 0;  // from 1
  std::vector<Pixel> pixels;
};

struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Job> waiting;
  std::vector<std::vector<Pixel>> spare;
  bool done = false;
  bool failed = false;
  std::string failure;
  std::deque<std::vector<FrameFigures>> figures;  // by frame - 1
  int64_t worked = 0;
  // The worst frames so far, worst first: score (the lowest PSNR), frame, its samples.
  struct Worst {
    double score;
    int64_t number;
    std::vector<Pixel> pixels;
  };
  std::vector<Worst> worst;
};

// Whether frame a is worse than frame b: a lower PSNR, or the same and earlier.
bool Worse(double scoreA, int64_t a, double scoreB, int64_t b) {
  return scoreA < scoreB || (scoreA == scoreB && a < b);
}

void Work(Shared* shared, const std::vector<Mode>& modes, const ReportSettings& settings,
          int32_t (*optionIndex)(const host::StandInHost&, const char*), int32_t width,
          int32_t height) {
  host::StandInHost h;
  std::string error;
  if (!host::LoadPlugin(settings.plugin, &h, &error)) {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->failed = true;
    shared->failure = error;
    shared->changed.notify_all();
    return;
  }
  // Each mode's option states, found by label as the host's user finds them.
  std::vector<std::vector<int32_t>> states;
  for (const Mode& m : modes) {
    std::vector<int32_t> s(static_cast<size_t>(h.optionCount), 0);
    for (const char* name : m.sheet->options) {
      const int32_t index = name != nullptr ? optionIndex(h, name) : -1;
      if (index >= 0)
        s[static_cast<size_t>(index)] = 1;
    }
    states.push_back(std::move(s));
  }
  std::vector<Pixel> working;
  const size_t worstKept = static_cast<size_t>(settings.worst);
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(shared->lock);
      shared->changed.wait(
          hold, [&] { return !shared->waiting.empty() || shared->done || shared->failed; });
      if (shared->waiting.empty() || shared->failed)
        break;
      job = std::move(shared->waiting.front());
      shared->waiting.pop_front();
      shared->changed.notify_all();
    }
    std::vector<FrameFigures> figures(modes.size());
    double score = std::numeric_limits<double>::infinity();
    for (size_t m = 0; m < modes.size(); ++m) {
      for (int32_t i = 0; i < h.optionCount; ++i)
        host::SetOption(&h, i, states[m][static_cast<size_t>(i)]);
      working = job.pixels;
      host::RunFrame(&h, working.data(), width, height, width);
      // Both PSNRs and the worst window in one pass over the frame.
      FrameFigures& f = figures[m];
      double sumCb = 0, sumCr = 0;
      LargestErrorWindow(job.pixels, working, {}, width, height, kWindowW, kWindowH, &f.worstX,
                         &f.worstY, &sumCb, &sumCr);
      f.psnrCb = PsnrOfSum(sumCb, job.pixels.size());
      f.psnrCr = PsnrOfSum(sumCr, job.pixels.size());
      score = std::min({score, f.psnrCb, f.psnrCr});
    }
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->figures[static_cast<size_t>(job.number - 1)] = std::move(figures);
    ++shared->worked;
    auto& worst = shared->worst;
    const bool room = worst.size() < worstKept;
    if (worstKept > 0 &&
        (room || Worse(score, job.number, worst.back().score, worst.back().number))) {
      if (!room)
        worst.pop_back();
      auto at = std::find_if(worst.begin(), worst.end(), [&](const Shared::Worst& w) {
        return Worse(score, job.number, w.score, w.number);
      });
      worst.insert(at, Shared::Worst{score, job.number, job.pixels});
    }
    shared->spare.push_back(std::move(job.pixels));
    shared->changed.notify_all();
  }
  host::UnloadPlugin(&h);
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

int RunReport(const ReportSettings& settings, std::FILE* in, std::FILE* out, std::FILE* err,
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
  // The stream's header first: a bad stream is refused before the folder is touched.
  Y4mHeader header;
  if (!ReadY4mHeader(in, &header, &error))
    return fail(error);
  bool folderExists = false;
  if (!CheckFolder(settings.folder, &folderExists, &error))
    return fail(error);
  ColourSettings colour = settings.colour;
  if (!settings.rangeGiven && TaggedFullRange(header))
    colour.range = Range::Full;

  // The frames, read here and worked on every thread.
  const int32_t threads =
      settings.threads > 0 ? settings.threads
                           : std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
  Shared shared;
  std::vector<std::thread> workers;
  for (int32_t t = 0; t < threads; ++t) {
    workers.emplace_back(Work, &shared, std::cref(modes), std::cref(settings), optionIndex,
                         header.width, header.height);
  }
  struct stat st {};
  const int64_t size = fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  const bool progress = !settings.quiet && isatty(fileno(err));
  const auto start = std::chrono::steady_clock::now();
  auto lastReport = start;
  auto report = [&](bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (!progress || (!last && now - lastReport < std::chrono::milliseconds(500)))
      return;
    lastReport = now;
    int64_t worked;
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      worked = shared.worked;
    }
    const double seconds = std::chrono::duration<double>(now - start).count();
    const double fps = seconds > 0 ? worked / seconds : 0;
    std::fprintf(err, "\rframes %lld, %.1f fps", static_cast<long long>(worked), fps);
    if (size > 0 && !last) {
      const double done = static_cast<double>(ftell(in)) / static_cast<double>(size);
      const double left = done > 0 ? seconds * (1 - done) / done : 0;
      std::fprintf(err, ", %.0f%%, %d:%02d left", done * 100, static_cast<int>(left / 60),
                   static_cast<int>(left) % 60);
    }
    std::fprintf(err, last ? "\n" : "   ");
  };
  Y4mFrame frame;
  const size_t pixels = static_cast<size_t>(header.width) * header.height;
  const size_t queued = static_cast<size_t>(threads) * 2;
  int64_t number = 0;
  bool readFailed = false;
  for (;;) {
    const FrameRead r = ReadY4mFrame(in, header, number + 1, &frame, &error);
    if (r == FrameRead::End)
      break;
    if (r == FrameRead::Error) {
      readFailed = true;
      break;
    }
    ++number;
    std::vector<Pixel> samples;
    {
      std::unique_lock<std::mutex> hold(shared.lock);
      shared.changed.wait(hold, [&] { return shared.waiting.size() < queued || shared.failed; });
      if (shared.failed)
        break;
      if (!shared.spare.empty()) {
        samples = std::move(shared.spare.back());
        shared.spare.pop_back();
      }
      shared.figures.emplace_back();
    }
    samples.resize(pixels);
    BytesToPixels(header, frame.bytes.data(), 0, header.height, samples.data());
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      shared.waiting.push_back(Job{number, std::move(samples)});
      shared.changed.notify_all();
    }
    report(false);
  }
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.done = true;
    shared.changed.notify_all();
  }
  for (std::thread& w : workers)
    w.join();
  if (readFailed)
    return fail(error);
  if (shared.failed)
    return fail(shared.failure);
  if (number == 0)
    return fail(settings.inputName + ": the stream has no frames");
  report(true);

  // Every frame worked: now, and only now, the folder and its files.
  if (!folderExists && mkdir(settings.folder.c_str(), 0777) != 0 && errno != EEXIST) {
    Fail(err, "cannot make the folder " + settings.folder + ": " + std::strerror(errno));
    return 1;
  }
  const std::string dir = settings.folder + (settings.folder.back() == '/' ? "" : "/");
  std::string csv =
      "frame,conversion,pairing,psnr_cb,psnr_cr,worst_x,worst_y,worst_width,worst_height\n";
  const int32_t ww = std::min(kWindowW, header.width), wh = std::min(kWindowH, header.height);
  std::vector<std::vector<FrameFigures>> figures(shared.figures.begin(), shared.figures.end());
  for (size_t f = 0; f < figures.size(); ++f) {
    for (size_t m = 0; m < modes.size(); ++m) {
      const FrameFigures& v = figures[f][m];
      csv += std::to_string(f + 1) + "," + modes[m].conversion + "," + modes[m].pairing + "," +
             Number(v.psnrCb) + "," + Number(v.psnrCr) + "," + std::to_string(v.worstX) + "," +
             std::to_string(v.worstY) + "," + std::to_string(ww) + "," + std::to_string(wh) + "\n";
    }
  }
  std::vector<int64_t> worstFrames;
  for (const Shared::Worst& w : shared.worst)
    worstFrames.push_back(w.number);
  std::vector<std::string> names, labels;
  for (const Mode& m : modes) {
    names.push_back(m.conversion + (m.pairing == "none" ? "" : ", " + m.pairing));
    labels.push_back(m.sheet->label);
  }
  if (!WriteReportFile(dir + "frames.csv", csv, &error) ||
      !WriteReportFile(dir + "report.svg",
                       ReportSvg(figures, names, labels, worstFrames, FrameRate(header.line)),
                       &error)) {
    Fail(err, error);
    return 1;
  }
  // The worst frames' contact sheets, made at once on as many threads, each with its own host.
  std::vector<std::string> sheetErrors(shared.worst.size());
  std::vector<Image> sheets(shared.worst.size());
  std::vector<std::thread> makers;
  std::mutex next;
  size_t taken = 0;
  for (int32_t t = 0; t < std::min<int32_t>(threads, static_cast<int32_t>(shared.worst.size()));
       ++t) {
    makers.emplace_back([&] {
      host::StandInHost h;
      std::string why;
      const bool loaded = host::LoadPlugin(settings.plugin, &h, &why);
      for (;;) {
        size_t i;
        {
          std::lock_guard<std::mutex> hold(next);
          if (taken == shared.worst.size())
            break;
          i = taken++;
        }
        if (!loaded) {
          sheetErrors[i] = why;
          continue;
        }
        SheetInput input;
        input.original = shared.worst[i].pixels;
        input.width = header.width;
        input.height = header.height;
        input.colour = colour;
        std::vector<SheetFigures> sheetFigures;
        if (!RenderSheet(&h, input, optionIndex, &sheets[i], &sheetFigures, &sheetErrors[i]) &&
            sheetErrors[i].empty()) {
          sheetErrors[i] = "the contact sheet could not be made";
        }
      }
      if (loaded)
        host::UnloadPlugin(&h);
    });
  }
  for (std::thread& m : makers)
    m.join();
  for (size_t i = 0; i < shared.worst.size(); ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "worst-%05lld.png",
                  static_cast<long long>(shared.worst[i].number));
    if (!sheetErrors[i].empty() || !WriteSheetFile(dir + file, sheets[i], &error)) {
      Fail(err, sheetErrors[i].empty() ? error : sheetErrors[i]);
      return 1;
    }
  }

  // The summary: per conversion, the mean (the PSNR of the mean squared error over the frames)
  // and the worst PSNR of each plane, and where it occurs.
  std::fprintf(out, "%-32s %10s %10s %12s %8s\n", "conversion", "mean Cb", "mean Cr", "worst (dB)",
               "frame");
  for (size_t m = 0; m < modes.size(); ++m) {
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
  std::fprintf(out,
               "report: %s (frames.csv, report.svg and %zu contact sheet%s of the worst frames)\n",
               settings.folder.c_str(), shared.worst.size(), shared.worst.size() == 1 ? "" : "s");
  return 0;
}

}  // namespace quillmote::preview

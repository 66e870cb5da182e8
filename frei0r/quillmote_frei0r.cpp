// The filter as a frei0r plug-in, for the hosts that load frei0r effects at run time (ffmpeg's
// frei0r filter, MLT and the editors built on it). Each frame arrives as 8-bit R'G'B'A; it goes
// to Y'CbCr 4:4:4 at 16 bits through the same colour pipeline as the preview tool's stills, in
// bands of rows that stay in the cache, through the frame routine exactly as the host calls it
// (the filter table's routine, a record of the host's with the five option states, a frame
// record per band), and back, alpha copied untouched. It builds on the filter table and the
// engine's choice of mode (plugin/, engine/), the colour pipeline (media/) and the system layer
// (system/).
//
// Parameters, by index (hosts address them so; MLT also by name): the five options in the
// host's order, then the matrix and the range. frei0r has no way to report an error, so what
// cannot be done is said in one line on standard error: a matrix or range the plug-in does not
// know (the parameter keeps its value), and a frame it has no memory for (it passes
// unchanged).
//
// The bands of a frame are worked on the threads of oneTBB's one pool for the whole process,
// shared by every instance (and every other user of the pool in the host), so that several
// instances do not oversubscribe the processor. Each thread keeps one set of band buffers for
// every instance of the process (they hold nothing between bands), made on its first band of a
// frame of that size: memory grows with the pool's threads, not with instances times threads.
// With no conversion on, a frame is copied through untouched (or left, when the host's output
// is its input), with no work at all.
//
// Each cause is said once per process, in one line, its text escaped and a long one shortened:
// a host that makes an instance per render thread, and sets every parameter at every frame,
// says it once. MLT's threads property on the filter cuts each frame into slices, each worked
// by an instance of its own as a frame of the slice's height: 4:2:0 then pairs rows within each
// slice, which is the whole frame's result only where slices start on rows the pairing starts
// on. The plug-in sees the slices (the same frame time, one slice's rows right after another's)
// and says so at the first sliced frame where they differ.
// The interface header declares C functions without saying so.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "budget.h"
#include "colour.h"
#include "filter_table.h"
#include "host_records.h"
#include "mode_selection.h"
#include "option_names.h"
#include "text.h"

// Under ThreadSanitizer the bands run in order on the calling thread: the pool hands its tasks
// over inside its own library, which the sanitizer cannot see, and it would report every band.
// The instances' own sharing (their records, their band buffers, the host's threads) is what
// the sanitizer build tests.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLMOTE_BANDS_IN_ORDER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUILLMOTE_BANDS_IN_ORDER 1
#endif
#ifndef QUILLMOTE_BANDS_IN_ORDER
#define QUILLMOTE_BANDS_IN_ORDER 0
#endif

namespace quillmote {
namespace {

using colour::BandFilter;
using colour::ColourSettings;

// Any frame a host can hold: up to 2^20 pixels a side and 2^31 bytes of R'G'B'A.
constexpr unsigned kMaxSide = 1u << 20;
constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 31;

struct Parameter {
  const char* name;
  int type;
  const char* explanation;
};

// A parameter's explanation, made at compile time: an option's is its label as the host shows
// it, then what it does.
struct Explanation {
  char text[320];
};

constexpr Explanation Explain(const OptionName& o, const char* more) {
  Explanation e{};
  size_t n = 0;
  for (const char* part : {o.label, ": ", o.what, more}) {
    for (const char* p = part; *p != '\0' && n + 1 < sizeof e.text; ++p)
      e.text[n++] = *p;
  }
  return e;
}

constexpr const char* kWhenSeveral = ". When several conversions are on, the first wins";
constexpr Explanation kOptionExplanations[kOptionCount] = {
    Explain(kOptionNames[0], ""),           Explain(kOptionNames[1], ""),
    Explain(kOptionNames[2], ""),           Explain(kOptionNames[3], ""),
    Explain(kOptionNames[4], kWhenSeveral),
};

// In this order: hosts address parameters by index. The five options first, by the short names
// the preview tool uses.
constexpr Parameter kParameters[] = {
    {kOptionNames[0].shortName, F0R_PARAM_BOOL, kOptionExplanations[0].text},
    {kOptionNames[1].shortName, F0R_PARAM_BOOL, kOptionExplanations[1].text},
    {kOptionNames[2].shortName, F0R_PARAM_BOOL, kOptionExplanations[2].text},
    {kOptionNames[3].shortName, F0R_PARAM_BOOL, kOptionExplanations[3].text},
    {kOptionNames[4].shortName, F0R_PARAM_BOOL, kOptionExplanations[4].text},
    {"matrix", F0R_PARAM_STRING,
     "R'G'B' to Y'CbCr matrix: bt601, bt709 (default) or bt2020 (or 601, 709, 2020; any case)"},
    {"range", F0R_PARAM_STRING, "Y'CbCr range: limited (default) or full (or tv, pc; any case)"},
};
constexpr int kParameterCount = static_cast<int>(sizeof kParameters / sizeof kParameters[0]);
constexpr int kOptionParameters = kOptionCount;

// A thread's band buffers, for every instance's frames of one size: made on its first band of
// that size, or left empty (and the band passed unchanged) when there is no memory for them.
struct ThreadBands {
  std::unique_ptr<BandFilter> filter;
  int32_t width = 0, height = 0;
  bool tried = false;
};

// One instance: its own option states and host record, its colour settings and each thread's
// band buffers. Instances share nothing writable.
struct Instance {
  int32_t width = 0;
  int32_t height = 0;
  int32_t optionStates[kOptionCount] = {};
  FilterInstance record{};
  const FilterTable* table = nullptr;
  ColourSettings colour;
  char matrixName[8] = "bt709";
  char rangeName[8] = "limited";
};

std::mutex& SayLock() {
  static std::mutex lock;
  return lock;
}

// One line on standard error, whole even when several threads speak at once.
void Say(const std::string& line) {
  std::lock_guard<std::mutex> hold(SayLock());
  std::fprintf(stderr, "quillmote: %s\n", line.c_str());
}

// The same, once per process for each `cause`.
void SayOnce(const std::string& cause, const std::string& line) {
  static std::set<std::string> said;
  {
    std::lock_guard<std::mutex> hold(SayLock());
    if (!said.insert(cause).second)
      return;
  }
  Say(line);
}

// A text a user typed, as one line shows it: past 48 bytes its start and end around an
// ellipsis (never inside a UTF-8 character), then escaped as the preview tool escapes its
// messages (controls, bidirectional controls and invalid UTF-8).
std::string Shown(const char* text) {
  std::string s(text);
  constexpr size_t kMost = 48, kEnd = 16;
  if (s.size() > kMost) {
    size_t head = kMost - kEnd - 3, tail = s.size() - kEnd;
    while (head > 0 && (static_cast<unsigned char>(s[head]) & 0xc0) == 0x80)
      --head;
    while (tail < s.size() && (static_cast<unsigned char>(s[tail]) & 0xc0) == 0x80)
      ++tail;
    s = s.substr(0, head) + "\u2026" + s.substr(tail);
  }
  return system::Printable(s);
}

std::string Lower(const char* text) {
  std::string s;
  for (const char* c = text; *c != '\0'; ++c)
    s += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return s;
}

// The names users type: any case, the matrices also by number, the ranges also as TV and PC.
bool NamedMatrix(const std::string& s, colour::Matrix* m) {
  if (s == "601" || s == "709" || s == "2020")
    return colour::ParseMatrix("bt" + s, m);
  return colour::ParseMatrix(s, m);
}

bool NamedRange(const std::string& s, colour::Range* r) {
  return colour::ParseRange(s == "tv" ? "limited" : s == "pc" ? "full" : s, r);
}

// The calling thread's band buffers for frames of `instance`'s size, or null (said once) when
// there is no memory for them. Shared by every instance: a band leaves nothing in them.
BandFilter* BandsHere(Instance* instance) {
  thread_local ThreadBands here;
  if (here.width != instance->width || here.height != instance->height) {
    here = ThreadBands{};
    here.width = instance->width;
    here.height = instance->height;
  }
  if (!here.tried) {
    here.tried = true;
    std::string error;
    auto filter = std::unique_ptr<BandFilter>(new (std::nothrow) BandFilter);
    if (filter != nullptr &&
        colour::MakeBandFilter(instance->width, instance->height, 8, filter.get(), &error)) {
      here.filter = std::move(filter);
    } else {
      const std::string size =
          std::to_string(instance->width) + "x" + std::to_string(instance->height);
      SayOnce("memory " + size, "no memory for a " + size +
                                    " frame's work: its bands pass unchanged" +
                                    (error.empty() ? "" : " (" + error + ")"));
    }
  }
  return here.filter.get();
}

// Whether any of the four conversions is on, as the frame routine chooses.
bool AnyConversion(const Instance& instance) {
  return SelectMode(instance.optionStates).mode != ConversionMode::None;
}

// The rows that 4:2:0 pairs together as one group, or 0 when 4:2:2 (or nothing) runs, as the
// frame routine chooses.
int32_t PairingRows(const Instance& instance) {
  const SelectedMode s = SelectMode(instance.optionStates);
  if (!PairsRows(s.mode))
    return 0;
  return s.pairing == RowPairing::Progressive ? 2 : 4;
}

// A host that cuts each frame into slices, each updated as a frame of its own: recent updates
// (their time, rows and size) are kept, and one whose rows begin where another's of the same
// time end is the next slice. Slices that start off the pairing's groups give other 4:2:0
// results than the whole frame: said once.
void NoteSlices(const Instance& instance, double time, const uint8_t* in) {
  const int32_t group = PairingRows(instance);
  if (group == 0)
    return;
  struct Update {
    double time;
    const uint8_t* in;
    int32_t width, height;
  };
  static Update recent[64];
  static size_t next = 0;
  static std::mutex lock;
  const size_t rowBytes = static_cast<size_t>(instance.width) * 4;
  int32_t sliceRows = 0;
  {
    std::lock_guard<std::mutex> hold(lock);
    for (const Update& u : recent) {
      if (u.in == nullptr || u.time != time || u.width != instance.width)
        continue;
      if (u.in + static_cast<size_t>(u.height) * rowBytes == in)
        sliceRows = u.height;
      else if (in + static_cast<size_t>(instance.height) * rowBytes == u.in)
        sliceRows = instance.height;
    }
    recent[next++ % 64] = Update{time, in, instance.width, instance.height};
  }
  if (sliceRows > 0 && sliceRows % group != 0) {
    SayOnce("slices", "the host cuts each frame into slices of " + std::to_string(sliceRows) +
                          " rows (in MLT, the threads property on the filter), and 4:2:0 pairs "
                          "rows within each slice: rows at the slices' edges differ from the "
                          "whole frame's; leave threads unset on this filter");
  }
}

// The frame routine on one band, called as the host calls it: its record for the filter, and a
// frame record for the band's pixels.
bool RunBand(void* context, Pixel* pixels, int32_t width, int32_t rows) {
  auto* instance = static_cast<Instance*>(context);
  const FrameInfo frame = FrameRecord(pixels, width, rows, width);
  return instance->table->processFrame(&instance->record, &frame) == 1;
}

// R'G'B'A rows and the band's planes, each way in one pass.

QUILLMOTE_VECTOR_CLONES void Unpack(const uint8_t* rgba, size_t n, uint8_t* r, uint8_t* g,
                                    uint8_t* b) {
  for (size_t x = 0; x < n; ++x) {
    r[x] = rgba[4 * x];
    g[x] = rgba[4 * x + 1];
    b[x] = rgba[4 * x + 2];
  }
}

// The alpha comes from the input row, untouched.
QUILLMOTE_VECTOR_CLONES void Pack(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                  const uint8_t* inRgba, size_t n, uint8_t* outRgba) {
  for (size_t x = 0; x < n; ++x) {
    outRgba[4 * x] = r[x];
    outRgba[4 * x + 1] = g[x];
    outRgba[4 * x + 2] = b[x];
    outRgba[4 * x + 3] = inRgba[4 * x + 3];
  }
}

// One band of a frame, on whichever thread runs it: through the colour pipeline and the frame
// routine, or (when it cannot be worked) copied unchanged.
void UpdateBand(Instance* instance, int32_t band, const uint8_t* in, uint8_t* out) {
  const size_t width = static_cast<size_t>(instance->width);
  const int32_t top = band * colour::kBandRows;
  const int32_t rows = std::min(colour::kBandRows, instance->height - top);
  const size_t at = static_cast<size_t>(top) * width * 4;
  BandFilter* bands = BandsHere(instance);
  std::string error;
  if (bands != nullptr) {
    for (int32_t y = 0; y < rows; ++y) {
      Unpack(in + at + static_cast<size_t>(y) * width * 4, width, colour::BandRgbRow(bands, 0, y),
             colour::BandRgbRow(bands, 1, y), colour::BandRgbRow(bands, 2, y));
    }
  }
  if (bands == nullptr ||
      !colour::FilterBand(bands, instance->colour, top, RunBand, instance, &error)) {
    std::memcpy(out + at, in + at, static_cast<size_t>(rows) * width * 4);
    return;
  }
  for (int32_t y = 0; y < rows; ++y) {
    const size_t row = at + static_cast<size_t>(y) * width * 4;
    Pack(colour::BandRgbRow(bands, 0, y), colour::BandRgbRow(bands, 1, y),
         colour::BandRgbRow(bands, 2, y), in + row, width, out + row);
  }
}

// The bands one by one on the calling thread; a band that cannot be worked (no memory even
// for its buffers) and those after it pass unchanged. Nothing is thrown to the host.
void BandsOnThisThread(Instance* instance, int32_t bandCount, const uint8_t* in, uint8_t* out) {
  int32_t band = 0;
  try {
    for (; band < bandCount; ++band)
      UpdateBand(instance, band, in, out);
  } catch (...) {
    const size_t rowBytes = static_cast<size_t>(instance->width) * 4;
    const size_t from = static_cast<size_t>(band) * colour::kBandRows * rowBytes;
    const size_t all = static_cast<size_t>(instance->height) * rowBytes;
    if (out != in)
      std::memmove(out + from, in + from, all - from);
  }
}

// Runs `work` on the process's pool, or, under an address-space limit (ulimit -v), in an arena
// of no more threads than the limit leaves room for: oneTBB makes its workers from its own
// threads, where one that cannot be made would end the host.
template <typename Work>
void InPool(Work&& work) {
  static const int32_t allowed = system::ThreadsTheAddressSpaceAllows(
      static_cast<int32_t>(tbb::this_task_arena::max_concurrency()));
  if (allowed >= tbb::this_task_arena::max_concurrency()) {
    work();
    return;
  }
  static tbb::task_arena arena(allowed);
  arena.execute(work);
}

}  // namespace
}  // namespace quillmote

using quillmote::Instance;

// The interface's functions are the library's only exports (the build hides everything else).
#pragma GCC visibility push(default)
extern "C" {

int f0r_init(void) {
  return 1;
}

void f0r_deinit(void) {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "quillmote";
  info->author = "the quillmote developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 0;
  info->minor_version = 2;
  info->num_params = quillmote::kParameterCount;
  info->explanation =
      "Shows what 4:2:2 or 4:2:0 chroma subsampling does to the picture while every pixel keeps "
      "its place: only Cb and Cr change. Matrix bt601, bt709 or bt2020; range limited or full";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (index < 0 || index >= quillmote::kParameterCount)
    return;
  info->name = quillmote::kParameters[index].name;
  info->type = quillmote::kParameters[index].type;
  info->explanation = quillmote::kParameters[index].explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  if (width == 0 || height == 0 || width > quillmote::kMaxSide || height > quillmote::kMaxSide ||
      uint64_t{width} * height * 4 > quillmote::kMaxFrameBytes) {
    quillmote::Say("a frame of " + std::to_string(width) + "x" + std::to_string(height) +
                   " is not one the plug-in can take");
    return nullptr;
  }
  // The instance's per-thread bands allocate through oneTBB, which throws when memory runs out.
  Instance* instance = nullptr;
  try {
    instance = new Instance;
  } catch (...) {
    return nullptr;
  }
  instance->width = static_cast<int32_t>(width);
  instance->height = static_cast<int32_t>(height);
  // The host's record starts as its copy of the table; word 18 then points to the states this
  // instance keeps. All options start as the table says (off).
  instance->table = GetFilterTable();
  quillmote::StartFilterRecord(*instance->table, instance->optionStates, quillmote::kOptionCount,
                               &instance->record);
  return instance;
}

void f0r_destruct(f0r_instance_t handle) {
  delete static_cast<Instance*>(handle);
}

void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr || param == nullptr || index < 0 || index >= quillmote::kParameterCount)
    return;
  if (index < quillmote::kOptionParameters) {
    // frei0r's booleans are doubles: above one half is on.
    instance->optionStates[index] = *static_cast<const f0r_param_bool*>(param) > 0.5 ? 1 : 0;
    return;
  }
  const char* text = *static_cast<const f0r_param_string*>(param);
  if (text == nullptr)
    return;
  const std::string value = quillmote::Lower(text);
  const bool isMatrix = index == quillmote::kOptionParameters;
  quillmote::colour::Matrix matrix;
  quillmote::colour::Range range;
  if (isMatrix && quillmote::NamedMatrix(value, &matrix)) {
    instance->colour.matrix = matrix;
    std::strcpy(instance->matrixName, quillmote::colour::MatrixName(matrix));
  } else if (!isMatrix && quillmote::NamedRange(value, &range)) {
    instance->colour.range = range;
    std::strcpy(instance->rangeName, quillmote::colour::RangeName(range));
  } else {
    // Hosts may set a parameter at every frame, in every instance: the same text is said once.
    const std::string what = isMatrix ? "matrix" : "range";
    quillmote::SayOnce(what + " " + text,
                       what + " '" + quillmote::Shown(text) + "' is not known: " +
                           (isMatrix ? "use bt601, bt709 or bt2020 (or 601, 709, 2020)"
                                     : "use limited or full (or tv, pc)") +
                           "; it stays " + (isMatrix ? instance->matrixName : instance->rangeName));
  }
}

void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr || param == nullptr || index < 0 || index >= quillmote::kParameterCount)
    return;
  if (index < quillmote::kOptionParameters) {
    *static_cast<f0r_param_bool*>(param) = instance->optionStates[index] != 0 ? 1.0 : 0.0;
  } else {
    *static_cast<f0r_param_string*>(param) =
        index == quillmote::kOptionParameters ? instance->matrixName : instance->rangeName;
  }
}

void f0r_update(f0r_instance_t handle, double time, const uint32_t* inframe, uint32_t* outframe) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr || inframe == nullptr || outframe == nullptr)
    return;
  const auto* in = reinterpret_cast<const uint8_t*>(inframe);
  auto* out = reinterpret_cast<uint8_t*>(outframe);
  if (!quillmote::AnyConversion(*instance)) {
    // Nothing to convert: the frame as it came, at the cost of a copy at most.
    if (out != in)
      std::memmove(out, in, static_cast<size_t>(instance->width) * instance->height * 4);
    return;
  }
  quillmote::NoteSlices(*instance, time, in);
  const int32_t bandCount =
      (instance->height + quillmote::colour::kBandRows - 1) / quillmote::colour::kBandRows;
#if QUILLMOTE_BANDS_IN_ORDER
  quillmote::BandsOnThisThread(instance, bandCount, in, out);
#else
  // A task a band: bands are few and even, so nothing is gained by the partitioners that
  // measure how work is stolen.
  auto bands = [&] {
    tbb::parallel_for(
        tbb::blocked_range<int32_t>(0, bandCount, 1),
        [&](const tbb::blocked_range<int32_t>& range) {
          for (int32_t band = range.begin(); band != range.end(); ++band)
            quillmote::UpdateBand(instance, band, in, out);
        },
        tbb::simple_partitioner());
  };
  // No exception may reach the host, which is C. When the pool cannot get its memory or its
  // threads, this thread works the bands one by one (each writes its rows of `out` from `in`).
  try {
    quillmote::InPool(bands);
  } catch (...) {
    quillmote::SayOnce("pool", "the thread pool failed; bands run on the host's thread");
    quillmote::BandsOnThisThread(instance, bandCount, in, out);
  }
#endif
}

}  // extern "C"
#pragma GCC visibility pop

// The filter as a frei0r plug-in, for the hosts that load frei0r effects at run time (ffmpeg's
// frei0r filter, MLT and the editors built on it). Each frame arrives as 8-bit R'G'B'A; it goes
// to Y'CbCr 4:4:4 at 16 bits through the same colour pipeline as the preview tool's stills, in
// bands of rows that stay in the cache, through the frame routine exactly as the host calls it
// (the filter table's routine, a record of the host's with the five option states, a frame
// record per band), and back, alpha copied untouched.
//
// Parameters, by index (hosts address them so; MLT also by name): the five options in the
// host's order, then the matrix and the range. frei0r has no way to report an error: a string
// that names no matrix or range leaves the parameter as it was.
// The interface header declares C functions without saying so.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "colour.h"
#include "filter_table.h"

namespace quillmote {
namespace {

using colour::BandFilter;
using colour::ColourSettings;

constexpr unsigned kMaxSide = 16384;

struct Parameter {
  const char* name;
  int type;
  const char* explanation;
};

// In this order: hosts address parameters by index.
constexpr Parameter kParameters[] = {
    {"422-left", F0R_PARAM_BOOL,
     "4:4:4->4:2:2 左ピクセル: each horizontal pixel pair takes the left pixel's Cb and Cr"},
    {"422-average", F0R_PARAM_BOOL,
     "4:4:4->4:2:2 平均: each horizontal pixel pair takes the averages of its Cb and of its Cr"},
    {"420-top-left", F0R_PARAM_BOOL,
     "4:4:4->4:2:0 左上ピクセル: each 2x2 block takes the Cb of its lower-left pixel and the Cr of "
     "its upper-left pixel"},
    {"420-average", F0R_PARAM_BOOL,
     "4:4:4->4:2:0 平均: each 2x2 block takes the Cb averaged along its lower row and the Cr "
     "along its upper row"},
    {"progressive", F0R_PARAM_BOOL,
     "プログレッシブ: on, 4:2:0 pairs adjacent rows (progressive footage); off, rows of the same "
     "field (interlaced footage). When several conversions are on, the first wins"},
    {"matrix", F0R_PARAM_STRING,
     "R'G'B' to Y'CbCr matrix: bt601, bt709 (default) or bt2020; any other text is ignored"},
    {"range", F0R_PARAM_STRING,
     "Y'CbCr range: limited (default) or full; any other text is ignored"},
};
constexpr int kParameterCount = static_cast<int>(sizeof kParameters / sizeof kParameters[0]);
constexpr int kOptionParameters = 5;

// One instance: its own option states and host record, its colour settings and its band
// buffers, all made at construction. Instances share nothing writable.
struct Instance {
  int32_t width = 0;
  int32_t height = 0;
  int32_t optionStates[kOptionCount] = {};
  FilterInstance record{};
  const FilterTable* table = nullptr;
  ColourSettings colour;
  char matrixName[8] = "bt709";
  char rangeName[8] = "limited";
  BandFilter bands;
};

// The frame routine on one band, called as the host calls it: its record for the filter, and a
// frame record for the band's pixels.
bool RunBand(void* context, Pixel* pixels, int32_t width, int32_t rows) {
  auto* instance = static_cast<Instance*>(context);
  FrameInfo frame{};
  frame.samples = pixels;
  frame.width = width;
  frame.height = rows;
  frame.pitch = width;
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
  if (width == 0 || height == 0 || width > quillmote::kMaxSide || height > quillmote::kMaxSide)
    return nullptr;
  auto* instance = new (std::nothrow) Instance;
  if (instance == nullptr)
    return nullptr;
  instance->width = static_cast<int32_t>(width);
  instance->height = static_cast<int32_t>(height);
  // The host's record starts as its copy of the table; word 18 then points to the states this
  // instance keeps. All options start as the table says (off).
  instance->table = GetFilterTable();
  std::memcpy(&instance->record, instance->table, sizeof instance->record);
  for (int32_t i = 0; i < quillmote::kOptionCount; ++i)
    instance->optionStates[i] = instance->table->optionDefaults[i];
  instance->record.optionStates = instance->optionStates;
  std::string error;
  if (!quillmote::colour::MakeBandFilter(instance->width, instance->height, 8, &instance->bands,
                                         &error)) {
    delete instance;
    return nullptr;
  }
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
  const std::string value(text);
  if (index == quillmote::kOptionParameters) {
    quillmote::colour::Matrix matrix;
    if (quillmote::colour::ParseMatrix(value, &matrix)) {
      instance->colour.matrix = matrix;
      std::strcpy(instance->matrixName, quillmote::colour::MatrixName(matrix));
    }
  } else {
    quillmote::colour::Range range;
    if (quillmote::colour::ParseRange(value, &range)) {
      instance->colour.range = range;
      std::strcpy(instance->rangeName, quillmote::colour::RangeName(range));
    }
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

void f0r_update(f0r_instance_t handle, double, const uint32_t* inframe, uint32_t* outframe) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr || inframe == nullptr || outframe == nullptr)
    return;
  const auto* in = reinterpret_cast<const uint8_t*>(inframe);
  auto* out = reinterpret_cast<uint8_t*>(outframe);
  const size_t width = static_cast<size_t>(instance->width);
  quillmote::colour::BandFilter* bands = &instance->bands;
  for (int32_t top = 0; top < instance->height; top += quillmote::colour::kBandRows) {
    const int32_t rows = std::min(quillmote::colour::kBandRows, instance->height - top);
    for (int32_t y = 0; y < rows; ++y) {
      quillmote::Unpack(in + static_cast<size_t>(top + y) * width * 4, width,
                        quillmote::colour::BandRgbRow(bands, 0, y),
                        quillmote::colour::BandRgbRow(bands, 1, y),
                        quillmote::colour::BandRgbRow(bands, 2, y));
    }
    std::string error;
    if (!quillmote::colour::FilterBand(bands, instance->colour, top, quillmote::RunBand, instance,
                                       &error)) {
      // Nothing to report to: the band passes unchanged.
      std::memcpy(out + static_cast<size_t>(top) * width * 4,
                  in + static_cast<size_t>(top) * width * 4, static_cast<size_t>(rows) * width * 4);
      continue;
    }
    for (int32_t y = 0; y < rows; ++y) {
      const size_t at = static_cast<size_t>(top + y) * width * 4;
      quillmote::Pack(quillmote::colour::BandRgbRow(bands, 0, y),
                      quillmote::colour::BandRgbRow(bands, 1, y),
                      quillmote::colour::BandRgbRow(bands, 2, y), in + at, width, out + at);
    }
  }
}

}  // extern "C"
#pragma GCC visibility pop

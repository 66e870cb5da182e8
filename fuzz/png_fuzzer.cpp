// Fuzzes the preview tool's PNG reader: any bytes as a still. Reading must end in a picture or a
// one-line error, never a crash or a read outside what arrived; a picture read must have the
// size it claims, and a small one must go through the colour pipeline to the filter's samples
// and back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "colour.h"
#include "still.h"

using namespace quillmote;
using namespace quillmote::media;
using namespace quillmote::colour;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (in == nullptr)
    return 0;
  RgbPicture picture;
  std::string error;
  const bool ok = media::ReadPng(in, &picture, &error);
  std::fclose(in);
  if (!ok) {
    if (error.empty() || error.find('\n') != std::string::npos)
      __builtin_trap();
    return 0;
  }
  const size_t n = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  if (picture.width <= 0 || picture.height <= 0 || picture.r.size() != n || picture.g.size() != n ||
      picture.b.size() != n || picture.a.size() != (picture.hasAlpha ? n : 0) ||
      (picture.bitDepth != 8 && picture.bitDepth != 16)) {
    __builtin_trap();
  }
  if (n <= 4096) {
    std::vector<Pixel> samples;
    if (!RgbToSamples(picture, {}, &samples, &error) || samples.size() != n)
      __builtin_trap();
    if (!SamplesToRgb(samples, {}, &picture, &error) || picture.r.size() != n)
      __builtin_trap();
  }
  return 0;
}

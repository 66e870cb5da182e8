// Fuzzes the preview tool's Y4M reader: any bytes as a stream. Reading must end in a frame, a
// clean end or a one-line error, never a crash or an allocation beyond the bytes that arrived;
// every frame read must map to the filter's samples and back unchanged, and write and read back
// as the same stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "y4m.h"

using namespace quillmote;
using namespace quillmote::preview;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (in == nullptr)
    return 0;
  Y4mHeader header;
  std::string error;
  if (!ReadY4mHeader(in, &header, &error)) {
    if (error.empty() || error.find('\n') != std::string::npos)
      __builtin_trap();
    std::fclose(in);
    return 0;
  }
  char* written = nullptr;
  size_t writtenSize = 0;
  std::FILE* out = open_memstream(&written, &writtenSize);
  WriteY4mHeader(out, header);
  std::vector<std::vector<uint16_t>> frames;
  std::vector<uint16_t> planes, back;
  std::vector<Pixel> pixels;
  for (int64_t n = 1; n <= 8; ++n) {
    const FrameRead r = ReadY4mFrame(in, header, n, &planes, &error);
    if (r == FrameRead::Error && (error.empty() || error.find('\n') != std::string::npos)) {
      __builtin_trap();
    }
    if (r != FrameRead::Frame)
      break;
    PlanesToPixels(planes, header.bitDepth, &pixels);
    PixelsToPlanes(pixels, header.bitDepth, &back);
    if (back != planes)
      __builtin_trap();  // copied values must come back exactly
    WriteY4mFrame(out, header, planes);
    frames.push_back(planes);
  }
  std::fclose(in);
  std::fclose(out);

  // What was written reads back as the same header and frames.
  std::FILE* again = fmemopen(written, writtenSize, "rb");
  Y4mHeader reread;
  if (!ReadY4mHeader(again, &reread, &error) || reread.width != header.width ||
      reread.height != header.height || reread.bitDepth != header.bitDepth) {
    __builtin_trap();
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    if (ReadY4mFrame(again, reread, static_cast<int64_t>(i) + 1, &planes, &error) !=
            FrameRead::Frame ||
        planes != frames[i]) {
      __builtin_trap();
    }
  }
  std::fclose(again);
  std::free(written);
  return 0;
}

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
using namespace quillmote::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (in == nullptr)
    return 0;
  media::Y4mHeader header;
  std::string error;
  if (!media::ReadY4mHeader(in, &header, &error)) {
    if (error.empty() || error.find('\n') != std::string::npos)
      __builtin_trap();
    std::fclose(in);
    return 0;
  }
  char* written = nullptr;
  size_t writtenSize = 0;
  std::FILE* out = open_memstream(&written, &writtenSize);
  media::WriteY4mHeader(out, header);
  std::vector<media::Y4mFrame> frames;
  media::Y4mFrame frame;
  std::vector<Pixel> pixels;
  std::vector<uint8_t> back;
  for (int64_t n = 1; n <= 8; ++n) {
    const media::FrameRead r = media::ReadY4mFrame(in, header, n, &frame, &error);
    if (r == media::FrameRead::Error && (error.empty() || error.find('\n') != std::string::npos)) {
      __builtin_trap();
    }
    if (r != media::FrameRead::Frame)
      break;
    if (frame.bytes.size() != media::FrameBytes(header))
      __builtin_trap();
    pixels.resize(static_cast<size_t>(header.width) * static_cast<size_t>(header.height));
    back.resize(frame.bytes.size());
    media::BytesToPixels(header, frame.bytes.data(), 0, header.height, pixels.data());
    media::PixelsToBytes(header, pixels.data(), 0, header.height, back.data());
    // Copied values come back exactly, but for code values above the depth, clipped to it.
    std::vector<uint8_t> clipped = frame.bytes;
    if (header.bitDepth > 8) {
      const unsigned limit = (1u << header.bitDepth) - 1;
      for (size_t i = 0; i + 1 < clipped.size(); i += 2) {
        if ((clipped[i] | (clipped[i + 1] << 8)) > static_cast<int>(limit)) {
          clipped[i] = static_cast<uint8_t>(limit);
          clipped[i + 1] = static_cast<uint8_t>(limit >> 8);
        }
      }
    }
    if (back != clipped)
      __builtin_trap();
    media::WriteY4mFrame(out, frame);
    frames.push_back(frame);
  }
  std::fclose(in);
  std::fclose(out);

  // What was written reads back as the same header and frames.
  std::FILE* again = fmemopen(written, writtenSize, "rb");
  media::Y4mHeader reread;
  if (!media::ReadY4mHeader(again, &reread, &error) || reread.width != header.width ||
      reread.height != header.height || reread.bitDepth != header.bitDepth) {
    __builtin_trap();
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    media::Y4mFrame reading;
    if (media::ReadY4mFrame(again, reread, static_cast<int64_t>(i) + 1, &reading, &error) !=
            media::FrameRead::Frame ||
        reading.line != frames[i].line || reading.bytes != frames[i].bytes) {
      __builtin_trap();
    }
  }
  std::fclose(again);
  std::free(written);
  return 0;
}

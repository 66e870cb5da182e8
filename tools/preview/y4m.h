// YUV4MPEG2 (Y4M) streams of 4:4:4 video, 8 to 16 bits per sample, read and written one frame
// at a time so that memory stays bounded by a frame whatever the stream's length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chroma.h"

namespace quillmote::preview {

// Frames larger than this are refused as implausible (a 16K frame is 268 million pixels).
constexpr int32_t kMaxDimension = 16384;
constexpr int64_t kMaxPixels = int64_t{16384} * 8640;

enum class Interlacing { Unknown, Progressive, TopFieldFirst, BottomFieldFirst, Mixed };

struct Y4mHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitDepth = 8;
  Interlacing interlacing = Interlacing::Unknown;
  std::string colourSpace;  // the C tag's value as written
  std::string line;         // the whole header line as read, written back unchanged
};

// Reads and checks the stream header. On failure returns false with a one-line reason.
bool ReadY4mHeader(std::FILE* in, Y4mHeader* header, std::string* error);

enum class FrameRead { Frame, End, Error };

// Reads the next frame's samples into `planes` (Y, Cb, Cr planes of width * height code
// values). End at a clean end of stream; Error with a reason for a malformed frame header or a
// truncated frame. `frameNumber` (from 1) names the frame in the reason.
FrameRead ReadY4mFrame(std::FILE* in, const Y4mHeader& header, int64_t frameNumber,
                       std::vector<uint16_t>* planes, std::string* error);

bool WriteY4mHeader(std::FILE* out, const Y4mHeader& header);
bool WriteY4mFrame(std::FILE* out, const Y4mHeader& header, const std::vector<uint16_t>& planes);

// Code values of `bitDepth` bits and the filter's signed 16-bit samples. A code value is scaled
// to 16 bits and centred: sample = (code << (16 - bitDepth)) - 32768, so the neutral chroma code
// (2^(bitDepth - 1)) is sample 0 and the full code range spans the full sample range. Back, the
// low bits are dropped: code = (sample + 32768) >> (16 - bitDepth). A value the filter only
// copies comes back exactly as it went in; an average comes back as the average of the two code
// values rounded down (exactly the filter's average for 16-bit streams).
int16_t CodeToSample(uint16_t code, int32_t bitDepth);
uint16_t SampleToCode(int16_t sample, int32_t bitDepth);

// Planar code values to the host's interleaved frame and back.
void PlanesToPixels(const std::vector<uint16_t>& planes, int32_t bitDepth,
                    std::vector<Pixel>* pixels);
void PixelsToPlanes(const std::vector<Pixel>& pixels, int32_t bitDepth,
                    std::vector<uint16_t>* planes);

}  // namespace quillmote::preview

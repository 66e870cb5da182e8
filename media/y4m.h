// YUV4MPEG2 (Y4M) streams of 4:4:4 video, 8 to 16 bits per sample, read and written one frame
// at a time so that memory stays bounded by a frame whatever the stream's length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chroma.h"

namespace quillmote::media {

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

// One frame as it lies in the stream: its FRAME line (parameters included, without the newline)
// and its bytes, the Y, Cb and Cr planes of width * height code values each, one byte per value
// up to 8 bits and two (little-endian) above.
struct Y4mFrame {
  std::string line;
  std::vector<uint8_t> bytes;
};

// Bytes of one frame's samples.
size_t FrameBytes(const Y4mHeader& header);

// Reads the next frame. End at a clean end of stream; Error with a reason for a malformed frame
// header or a truncated frame. `frameNumber` (from 1) names the frame in the reason. A buffer
// kept from an earlier frame is reused; a new one grows only as the bytes arrive, so a header
// that promises a huge frame costs memory only for what the stream holds.
FrameRead ReadY4mFrame(std::FILE* in, const Y4mHeader& header, int64_t frameNumber, Y4mFrame* frame,
                       std::string* error);

bool WriteY4mHeader(std::FILE* out, const Y4mHeader& header);

// Whether the header says the stream is full range (XCOLORRANGE=FULL).
bool TaggedFullRange(const Y4mHeader& header);

// The codes of a frame (as read, before conversion) above the stream's depth's largest, which
// the conversion to the host's samples clips to it; the highest such code in *highest.
size_t CountAboveRange(const Y4mHeader& header, const uint8_t* bytes, uint16_t* highest);
// The frame's line as it came, then its bytes.
bool WriteY4mFrame(std::FILE* out, const Y4mFrame& frame);

// Code values of `bitDepth` bits and the filter's signed 16-bit samples. A code value is scaled
// to 16 bits and centred: sample = (code << (16 - bitDepth)) - 32768, so the neutral chroma code
// (2^(bitDepth - 1)) is sample 0 and the full code range spans the full sample range. Back, the
// low bits are dropped: code = (sample + 32768) >> (16 - bitDepth). A value the filter only
// copies comes back exactly as it went in; an average comes back as the average of the two code
// values rounded down (exactly the filter's average for 16-bit streams). Code values above the
// depth are clipped to it on the way in.
int16_t CodeToSample(uint16_t code, int32_t bitDepth);
uint16_t SampleToCode(int16_t sample, int32_t bitDepth);

// The samples as a stream of `bitDepth` bits holds them: each written as its code value and
// read back, so that what is measured is what the tool would write (the low bits dropped;
// nothing changes at 16 bits).
void RoundToDepth(Pixel* pixels, size_t count, int32_t bitDepth);

// Rows firstRow .. firstRow + rows - 1 of a frame's planar bytes to the host's interleaved
// pixels (width * rows of them, one row after another) and back, in one pass each way.
void BytesToPixels(const Y4mHeader& header, const uint8_t* bytes, int32_t firstRow, int32_t rows,
                   Pixel* pixels);
void PixelsToBytes(const Y4mHeader& header, const Pixel* pixels, int32_t firstRow, int32_t rows,
                   uint8_t* bytes);

}  // namespace quillmote::media

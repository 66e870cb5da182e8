/*
 * Parses and writes Y4M streams and converts their planar code values to and from the filter's
 * interleaved signed samples. ReadY4mHeader comes first: the size and depth it accepts tell
 * ReadY4mFrame how many samples to expect and whether each takes one byte or two. PlanesToPixels
 * and PixelsToPlanes then convert whole frames through CodeToSample and SampleToCode, and need the
 * same bit depth both ways. No state is kept here between calls apart from the position of the
 * FILE.
 */
#include "y4m.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quillmote::preview {
namespace {

constexpr char kMagic[] = "YUV4MPEG2";
// Bounds the memory spent on input that never sends a newline.
constexpr size_t kMaxHeaderLine = 4096;

// One header line without its newline; false at end of input or past the length limit.
bool ReadLine(std::FILE* in, std::string* line, bool* sawNewline) {
  line->clear();
  *sawNewline = false;
  for (;;) {
    const int c = std::fgetc(in);
    // Text cut off by the end of input still counts as a line, with *sawNewline left false so that
    // callers can tell it from a finished one.
    if (c == EOF)
      return !line->empty();
    if (c == '\n') {
      *sawNewline = true;
      return true;
    }
    // Tested after the newline, so a line of exactly 4096 characters is still accepted.
    if (line->size() >= kMaxHeaderLine)
      return false;
    line->push_back(static_cast<char>(c));
  }
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < line.size()) {
    const size_t space = line.find(' ', at);
    const size_t end = space == std::string::npos ? line.size() : space;
    // Runs of spaces yield no empty tokens, which lets the header parser read token[0] unchecked:
    // " W4  H2" gives "W4" and "H2".
    if (end > at)
      tokens.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return tokens;
}

bool ParseDimension(const std::string& digits, int32_t* value) {
  // Nine digits at most, so the largest value, 999999999, fits an int32_t and atoi cannot
  // overflow. Signs are refused below; zero passes and is left to the caller.
  if (digits.empty() || digits.size() > 9)
    return false;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return false;
  }
  *value = std::atoi(digits.c_str());
  return true;
}

// "444" is 8 bits; "444pN" is N bits. Anything else is not 4:4:4 (or not supported).
bool ParseColourSpace(const std::string& tag, int32_t* bitDepth) {
  if (tag == "444") {
    *bitDepth = 8;
    return true;
  }
  if (tag.rfind("444p", 0) == 0) {
    int32_t bits = 0;
    // "444p10" gives 10 bits; "444p" alone fails as an empty number, and "444p17" fails on the
    // range.
    if (!ParseDimension(tag.substr(4), &bits) || bits < 8 || bits > 16)
      return false;
    *bitDepth = bits;
    return true;
  }
  return false;
}

size_t BytesPerSample(int32_t bitDepth) {
  return bitDepth > 8 ? 2 : 1;
}

}  // namespace

bool ReadY4mHeader(std::FILE* in, Y4mHeader* header, std::string* error) {
  *header = Y4mHeader{};
  std::string line;
  bool newline = false;
  // The character after the magic must be a space or the end of the line, so "YUV4MPEG2X" is
  // refused.
  if (!ReadLine(in, &line, &newline) || line.compare(0, 9, kMagic) != 0 ||
      (line.size() > 9 && line[9] != ' ')) {
    *error = "not a YUV4MPEG2 (Y4M) stream: it does not start with \"YUV4MPEG2 \"";
    return false;
  }
  if (!newline) {
    *error = "the Y4M stream header is incomplete or longer than " +
             std::to_string(kMaxHeaderLine) + " bytes";
    return false;
  }
  // Kept whole because WriteY4mHeader sends this text out again, including the tags that the loop
  // below skips.
  header->line = line;
  bool haveColourSpace = false;
  // A line holding just the magic is 9 characters long; substr(9) is then empty and there are no
  // tokens.
  const std::vector<std::string> tokens = Split(line.substr(9));
  for (const std::string& token : tokens) {
    const char tag = token[0];
    const std::string value = token.substr(1);
    // If a tag is repeated, the later value replaces the earlier one.
    if (tag == 'W' || tag == 'H') {
      int32_t v = 0;
      if (!ParseDimension(value, &v)) {
        *error = std::string("the Y4M header has a malformed ") +
                 (tag == 'W' ? "width" : "height") + " '" + token + "'";
        return false;
      }
      (tag == 'W' ? header->width : header->height) = v;
    } else if (tag == 'C') {
      haveColourSpace = true;
      header->colourSpace = value;
      if (!ParseColourSpace(value, &header->bitDepth)) {
        *error = "unsupported colour space C" + value +
                 ": only 4:4:4 streams (C444, C444p9 ... C444p16) can be filtered; convert with "
                 "-pix_fmt yuv444p (or yuv444p10le, ...)";
        return false;
      }
    } else if (tag == 'I') {
      header->interlacing = value == "p"   ? Interlacing::Progressive
                            : value == "t" ? Interlacing::TopFieldFirst
                            : value == "b" ? Interlacing::BottomFieldFirst
                            : value == "m" ? Interlacing::Mixed
                                           : Interlacing::Unknown;
    }
  }
  if (!haveColourSpace) {
    *error =
        "unsupported colour space: the Y4M header names none, which means 4:2:0; only 4:4:4 "
        "streams (C444, C444p9 ... C444p16) can be filtered";
    return false;
  }
  // Fields start at 0, so this catches a missing tag as well as an explicit W0 or H0.
  if (header->width <= 0 || header->height <= 0) {
    *error = "the Y4M header lacks a positive width (W) and height (H)";
    return false;
  }
  // Widened to 64 bits before multiplying. A 16384x16384 frame passes both side limits, but its
  // 268435456 pixels exceed the 141557760 allowed.
  if (header->width > kMaxDimension || header->height > kMaxDimension ||
      int64_t{header->width} * header->height > kMaxPixels) {
    *error = "frame dimensions " + std::to_string(header->width) + "x" +
             std::to_string(header->height) + " are beyond the limit of " +
             std::to_string(kMaxDimension) + " per side and " + std::to_string(kMaxPixels) +
             " pixels";
    return false;
  }
  return true;
}

FrameRead ReadY4mFrame(std::FILE* in, const Y4mHeader& header, int64_t frameNumber,
                       std::vector<uint16_t>* planes, std::string* error) {
  const std::string where = "frame " + std::to_string(frameNumber);
  std::string line;
  bool newline = false;
  // One character is read ahead to tell a stream that ends between frames from one that breaks off
  // inside a frame header; it is then pushed back so that ReadLine sees the whole line.
  const int first = std::fgetc(in);
  if (first == EOF)
    return FrameRead::End;
  std::ungetc(first, in);
  if (!ReadLine(in, &line, &newline) || !newline || line.compare(0, 5, "FRAME") != 0 ||
      (line.size() > 5 && line[5] != ' ')) {
    *error = where + ": missing or malformed frame header (expected \"FRAME\")";
    return FrameRead::Error;
  }
  // Read in chunks, so that a header that promises a huge frame costs memory only for the
  // bytes that actually arrive.
  const size_t samples = static_cast<size_t>(header.width) * header.height * 3;
  const size_t width = BytesPerSample(header.bitDepth);
  // The highest code of the depth: 1023 for 10 bits, 65535 for 16, which still fits the type.
  const uint16_t limit = static_cast<uint16_t>((1u << header.bitDepth) - 1);
  constexpr size_t kChunk = size_t{1} << 20;
  std::vector<uint8_t> raw(std::min(samples, kChunk) * width);
  // Emptying the vector keeps its capacity, so a caller that passes the same one for each frame
  // avoids reallocating.
  planes->resize(0);
  size_t done = 0;
  // A 1920x1080 frame has 6220800 samples and takes six reads: five full chunks of 1048576 and a
  // last one of 977920.
  while (done < samples) {
    const size_t want = std::min(samples - done, kChunk);
    const size_t got = std::fread(raw.data(), width, want, in);
    planes->resize(done + got);
    for (size_t i = 0; i < got; ++i) {
      // Samples of more than 8 bits are two bytes, little-endian; out-of-range code values are
      // clipped to the stream's depth.
      const uint16_t v =
          width == 1 ? raw[i] : static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
      (*planes)[done + i] = v > limit ? limit : v;
    }
    done += got;
    // fread counts whole samples, so half of a two-byte sample at the cut is not in the reported
    // byte count. The planes then hold just the part that arrived.
    if (got != want) {
      *error = where + ": truncated, " + std::to_string(done * width) + " of " +
               std::to_string(samples * width) + " bytes";
      return FrameRead::Error;
    }
  }
  return FrameRead::Frame;
}

// Only header.line is written; changing the other fields does not alter the output.
bool WriteY4mHeader(std::FILE* out, const Y4mHeader& header) {
  // The filter keeps the frame's size, format and depth: the header goes out as it came in, its
  // tags in their order.
  const std::string line = header.line + "\n";
  return std::fwrite(line.data(), 1, line.size(), out) == line.size();
}

// Writes however many values the planes hold, so the caller must pass exactly width * height * 3.
// Parameters that followed FRAME in the input are not carried over.
bool WriteY4mFrame(std::FILE* out, const Y4mHeader& header, const std::vector<uint16_t>& planes) {
  if (std::fwrite("FRAME\n", 1, 6, out) != 6)
    return false;
  if (header.bitDepth <= 8) {
    std::vector<uint8_t> raw(planes.size());
    // Narrowing loses nothing as long as the codes stay within 255, as those from ReadY4mFrame do
    // at this depth.
    for (size_t i = 0; i < planes.size(); ++i)
      raw[i] = static_cast<uint8_t>(planes[i]);
    return std::fwrite(raw.data(), 1, raw.size(), out) == raw.size();
  }
  std::vector<uint8_t> raw(planes.size() * 2);
  for (size_t i = 0; i < planes.size(); ++i) {
    // Low byte first, matching the reader: 0x0312 goes out as 0x12, 0x03.
    raw[2 * i] = static_cast<uint8_t>(planes[i] & 0xff);
    raw[2 * i + 1] = static_cast<uint8_t>(planes[i] >> 8);
  }
  return std::fwrite(raw.data(), 1, raw.size(), out) == raw.size();
}

int16_t CodeToSample(uint16_t code, int32_t bitDepth) {
  // Worked in 32 bits, since the scaled code can reach 65535. At 10 bits, code 512 becomes 32768
  // and then sample 0; code 1023 becomes 65472 and then 32704.
  const int32_t scaled = static_cast<int32_t>(code) << (16 - bitDepth);
  return static_cast<int16_t>(scaled - 32768);
}

uint16_t SampleToCode(int16_t sample, int32_t bitDepth) {
  // Adding 32768 first makes the value non-negative, so the shift rounds down: at 8 bits, sample
  // -1 becomes 32767 and then code 127.
  return static_cast<uint16_t>((static_cast<int32_t>(sample) + 32768) >> (16 - bitDepth));
}

void PlanesToPixels(const std::vector<uint16_t>& planes, int32_t bitDepth,
                    std::vector<Pixel>* pixels) {
  // The three planes lie end to end at equal length: with n = 4, pixel 1 is built from entries 1,
  // 5 and 9.
  const size_t n = planes.size() / 3;
  pixels->resize(n);
  for (size_t i = 0; i < n; ++i) {
    (*pixels)[i] = Pixel{CodeToSample(planes[i], bitDepth), CodeToSample(planes[n + i], bitDepth),
                         CodeToSample(planes[2 * n + i], bitDepth)};
  }
}

void PixelsToPlanes(const std::vector<Pixel>& pixels, int32_t bitDepth,
                    std::vector<uint16_t>* planes) {
  // Sizes the output from the pixels alone and lays the planes out in the order that
  // PlanesToPixels and WriteY4mFrame expect.
  const size_t n = pixels.size();
  planes->resize(3 * n);
  for (size_t i = 0; i < n; ++i) {
    (*planes)[i] = SampleToCode(pixels[i].luma, bitDepth);
    (*planes)[n + i] = SampleToCode(pixels[i].chroma1, bitDepth);
    (*planes)[2 * n + i] = SampleToCode(pixels[i].chroma2, bitDepth);
  }
}

}  // namespace quillmote::preview

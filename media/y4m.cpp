#include "y4m.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "numbers.h"

namespace quillmote::media {
namespace {

constexpr char kMagic[] = "YUV4MPEG2";
constexpr size_t kMaxHeaderLine = 4096;

enum class Line { Complete, Unterminated, TooLong };

// One header line without its newline: Complete at its newline, Unterminated when the input ends
// (or fails) first, TooLong past the length limit.
Line ReadLine(std::FILE* in, std::string* line) {
  line->clear();
  for (;;) {
    const int c = std::getc(in);
    if (c == EOF)
      return Line::Unterminated;
    if (c == '\n')
      return Line::Complete;
    if (line->size() >= kMaxHeaderLine)
      return Line::TooLong;
    line->push_back(static_cast<char>(c));
  }
}

bool StartsWithTag(const std::string& line, const char* tag, size_t length) {
  return line.compare(0, length, tag) == 0 && (line.size() == length || line[length] == ' ');
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < line.size()) {
    const size_t space = line.find(' ', at);
    const size_t end = space == std::string::npos ? line.size() : space;
    if (end > at)
      tokens.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return tokens;
}

// Up to nine digits, so that a malformed size is told from one past the limit.
bool ParseDimension(const std::string& digits, int32_t* value) {
  int64_t n = 0;
  if (digits.size() > 9 || !ParseDigits(digits, 999999999, &n))
    return false;
  *value = static_cast<int32_t>(n);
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
  const Line read = ReadLine(in, &line);
  if (read == Line::Unterminated && std::ferror(in)) {
    *error = std::string("cannot read the input: ") + std::strerror(errno);
    return false;
  }
  if (!StartsWithTag(line, kMagic, 9)) {
    *error = "not a YUV4MPEG2 (Y4M) stream: it does not start with \"YUV4MPEG2 \"";
    return false;
  }
  if (read == Line::TooLong) {
    *error = "the Y4M stream header is longer than " + std::to_string(kMaxHeaderLine) + " bytes";
    return false;
  }
  if (read == Line::Unterminated) {
    *error = "the Y4M stream header is incomplete: the input ends before its newline";
    return false;
  }
  header->line = line;
  bool haveColourSpace = false;
  const std::vector<std::string> tokens = Split(line.substr(9));
  for (const std::string& token : tokens) {
    const char tag = token[0];
    const std::string value = token.substr(1);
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
                 "ffmpeg -pix_fmt yuv444p (or yuv444p10le, ... with -strict -1)";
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
  if (header->width <= 0 || header->height <= 0) {
    *error = "the Y4M header lacks a positive width (W) and height (H)";
    return false;
  }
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

size_t FrameBytes(const Y4mHeader& header) {
  return static_cast<size_t>(header.width) * static_cast<size_t>(header.height) * 3 *
         BytesPerSample(header.bitDepth);
}

FrameRead ReadY4mFrame(std::FILE* in, const Y4mHeader& header, int64_t frameNumber, Y4mFrame* frame,
                       std::string* error) {
  const std::string where = "frame " + std::to_string(frameNumber);
  const int first = std::getc(in);
  if (first == EOF) {
    if (std::ferror(in)) {
      *error = where + ": cannot read the input: " + std::strerror(errno);
      return FrameRead::Error;
    }
    return FrameRead::End;
  }
  std::ungetc(first, in);
  const Line read = ReadLine(in, &frame->line);
  if (read != Line::Complete || !StartsWithTag(frame->line, "FRAME", 5)) {
    *error = where + ": missing or malformed frame header (expected \"FRAME\")";
    return FrameRead::Error;
  }
  const size_t total = FrameBytes(header);
  // A buffer that an earlier frame filled is read into whole; a new one grows by chunks as the
  // bytes arrive.
  constexpr size_t kChunk = size_t{1} << 22;
  size_t done = 0;
  while (done < total) {
    const size_t want =
        frame->bytes.size() >= total ? total - done : std::min(total - done, kChunk);
    if (frame->bytes.size() < done + want)
      frame->bytes.resize(done + want);
    const size_t got = std::fread(frame->bytes.data() + done, 1, want, in);
    done += got;
    if (got != want) {
      *error = where + ": truncated, " + std::to_string(done) + " of " + std::to_string(total) +
               " bytes" + (std::ferror(in) ? std::string(": ") + std::strerror(errno) : "");
      return FrameRead::Error;
    }
  }
  frame->bytes.resize(total);
  return FrameRead::Frame;
}

bool WriteY4mHeader(std::FILE* out, const Y4mHeader& header) {
  // The filter keeps the frame's size, format and depth: the header goes out as it came in, its
  // tags in their order.
  const std::string line = header.line + "\n";
  return std::fwrite(line.data(), 1, line.size(), out) == line.size();
}

bool WriteY4mFrame(std::FILE* out, const Y4mFrame& frame) {
  const std::string line = frame.line + "\n";
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() &&
         std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), out) == frame.bytes.size();
}

int16_t CodeToSample(uint16_t code, int32_t bitDepth) {
  const int32_t scaled = static_cast<int32_t>(code) << (16 - bitDepth);
  return static_cast<int16_t>(scaled - 32768);
}

uint16_t SampleToCode(int16_t sample, int32_t bitDepth) {
  return static_cast<uint16_t>((static_cast<int32_t>(sample) + 32768) >> (16 - bitDepth));
}

void RoundToDepth(Pixel* pixels, size_t count, int32_t bitDepth) {
  if (bitDepth >= 16)
    return;  // every sample is a code
  // The centring offset is a multiple of every step, so dropping the low bits of the code is
  // dropping them of the sample.
  const auto mask = static_cast<int16_t>(~((1 << (16 - bitDepth)) - 1));
  for (size_t i = 0; i < count; ++i) {
    pixels[i].luma = static_cast<int16_t>(pixels[i].luma & mask);
    pixels[i].chroma1 = static_cast<int16_t>(pixels[i].chroma1 & mask);
    pixels[i].chroma2 = static_cast<int16_t>(pixels[i].chroma2 & mask);
  }
}

// The loops below are written for the compiler to vectorise: a code value scaled to 16 bits,
// minus 32768, is the same 16 bits with the top bit flipped. Interleaving three planes into
// pixels takes byte shuffles that SSE2 lacks, so each loop is also compiled for AVX2 and the
// processor's best copy is chosen when the program loads.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define QUILLMOTE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILLMOTE_VECTOR_CLONES
#endif

namespace {

// Two-byte code values read and written in place in the frame's byte buffer.
using Word = uint16_t __attribute__((may_alias));

QUILLMOTE_VECTOR_CLONES void Bytes8ToPixels(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                            size_t n, Pixel* pixels) {
  for (size_t i = 0; i < n; ++i) {
    pixels[i].luma = static_cast<int16_t>((y[i] << 8) ^ 0x8000);
    pixels[i].chroma1 = static_cast<int16_t>((cb[i] << 8) ^ 0x8000);
    pixels[i].chroma2 = static_cast<int16_t>((cr[i] << 8) ^ 0x8000);
  }
}

// Two-byte code values, little-endian as the stream stores them (and as x86 loads them).
QUILLMOTE_VECTOR_CLONES void Bytes16ToPixels(const Word* y, const Word* cb, const Word* cr,
                                             size_t n, int shift, uint16_t limit, Pixel* pixels) {
  for (size_t i = 0; i < n; ++i) {
    const uint16_t a = y[i] < limit ? y[i] : limit;
    const uint16_t b = cb[i] < limit ? cb[i] : limit;
    const uint16_t c = cr[i] < limit ? cr[i] : limit;
    pixels[i].luma = static_cast<int16_t>(static_cast<uint16_t>(a << shift) ^ 0x8000);
    pixels[i].chroma1 = static_cast<int16_t>(static_cast<uint16_t>(b << shift) ^ 0x8000);
    pixels[i].chroma2 = static_cast<int16_t>(static_cast<uint16_t>(c << shift) ^ 0x8000);
  }
}

QUILLMOTE_VECTOR_CLONES void PixelsToBytes8(const Pixel* pixels, size_t n, uint8_t* y, uint8_t* cb,
                                            uint8_t* cr) {
  for (size_t i = 0; i < n; ++i) {
    y[i] = static_cast<uint8_t>((static_cast<uint16_t>(pixels[i].luma) ^ 0x8000) >> 8);
    cb[i] = static_cast<uint8_t>((static_cast<uint16_t>(pixels[i].chroma1) ^ 0x8000) >> 8);
    cr[i] = static_cast<uint8_t>((static_cast<uint16_t>(pixels[i].chroma2) ^ 0x8000) >> 8);
  }
}

QUILLMOTE_VECTOR_CLONES void PixelsToBytes16(const Pixel* pixels, size_t n, int shift, Word* y,
                                             Word* cb, Word* cr) {
  for (size_t i = 0; i < n; ++i) {
    y[i] = static_cast<uint16_t>((static_cast<uint16_t>(pixels[i].luma) ^ 0x8000) >> shift);
    cb[i] = static_cast<uint16_t>((static_cast<uint16_t>(pixels[i].chroma1) ^ 0x8000) >> shift);
    cr[i] = static_cast<uint16_t>((static_cast<uint16_t>(pixels[i].chroma2) ^ 0x8000) >> shift);
  }
}

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "two-byte code values are read as the processor's own 16-bit words: little-endian only"
#endif

}  // namespace

void BytesToPixels(const Y4mHeader& header, const uint8_t* bytes, int32_t firstRow, int32_t rows,
                   Pixel* pixels) {
  const size_t plane = static_cast<size_t>(header.width) * static_cast<size_t>(header.height);
  const size_t at = static_cast<size_t>(firstRow) * static_cast<size_t>(header.width);
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(header.width);
  if (header.bitDepth <= 8) {
    Bytes8ToPixels(bytes + at, bytes + plane + at, bytes + 2 * plane + at, n, pixels);
    return;
  }
  // The frame's buffer comes from a vector of bytes, whose storage is aligned for any type.
  const auto* words = reinterpret_cast<const Word*>(bytes);
  Bytes16ToPixels(words + at, words + plane + at, words + 2 * plane + at, n, 16 - header.bitDepth,
                  static_cast<uint16_t>((1u << header.bitDepth) - 1), pixels);
}

void PixelsToBytes(const Y4mHeader& header, const Pixel* pixels, int32_t firstRow, int32_t rows,
                   uint8_t* bytes) {
  const size_t plane = static_cast<size_t>(header.width) * static_cast<size_t>(header.height);
  const size_t at = static_cast<size_t>(firstRow) * static_cast<size_t>(header.width);
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(header.width);
  if (header.bitDepth <= 8) {
    PixelsToBytes8(pixels, n, bytes + at, bytes + plane + at, bytes + 2 * plane + at);
    return;
  }
  auto* words = reinterpret_cast<Word*>(bytes);
  PixelsToBytes16(pixels, n, 16 - header.bitDepth, words + at, words + plane + at,
                  words + 2 * plane + at);
}

bool TaggedFullRange(const Y4mHeader& header) {
  return header.line.find(" XCOLORRANGE=FULL") != std::string::npos;
}

namespace {

// Branch-free, so that the compiler vectorizes it: a pass at memory speed beside the read.
QUILLMOTE_VECTOR_CLONES size_t CountAbove(const Word* words, size_t n, uint16_t limit,
                                          uint16_t* highest) {
  size_t count = 0;
  uint16_t top = 0;
  for (size_t i = 0; i < n; ++i) {
    count += words[i] > limit ? 1 : 0;
    top = std::max(top, static_cast<uint16_t>(words[i]));
  }
  *highest = std::max(*highest, top);
  return count;
}

}  // namespace

size_t CountAboveRange(const Y4mHeader& header, const uint8_t* bytes, uint16_t* highest) {
  if (header.bitDepth <= 8 || header.bitDepth >= 16)
    return 0;  // every code of 8 or 16 bits is in range
  const uint16_t limit = static_cast<uint16_t>((1u << header.bitDepth) - 1);
  const size_t n = 3 * static_cast<size_t>(header.width) * static_cast<size_t>(header.height);
  uint16_t top = 0;
  const size_t count = CountAbove(reinterpret_cast<const Word*>(bytes), n, limit, &top);
  if (count > 0)
    *highest = std::max(*highest, top);
  return count;
}

}  // namespace quillmote::media

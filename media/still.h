// PNG stills: a user's title card or graphic, read into R'G'B' planes and written back. Grey,
// palette, RGB and RGBA pictures of 1 to 16 bits are read, interlaced ones too; pictures of more
// than 8 bits per channel are kept at 16, the others at 8. Alpha is carried through untouched.
//
// A picture is read and written in bands of rows, so that converting one needs memory for a
// band, not for the picture (an interlaced picture is decoded whole once, as its passes
// require). What the picture says about itself travels with it: its colour chunks (gAMA, cHRM,
// sRGB, iCCP, cICP), every chunk marked safe to copy (text, pHYs, eXIf, ...) where it stood,
// before or after the image data, and sBIT where the depth stays. Chunks that describe data the
// tool rewrites (an animation's frames, a background colour in the old format, a palette
// histogram, the time of the last change) are dropped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "colour.h"

namespace quillmote::media {

// The colour pipeline's pictures, settings and conversions, by their own names.

// One chunk carried from the input to the output, as it was read.
struct PngChunk {
  char name[5] = {};
  std::vector<uint8_t> data;
  bool afterImage = false;  // stood after the image data
};

// What a PNG is and says about itself.
struct PngFacts {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitDepth = 8;  // as worked and written: 8 or 16
  bool hasAlpha = false;
  bool interlaced = false;
  bool animated = false;      // an APNG: only its default image is read
  std::string declaredSpace;  // the colour space its chunks declare, in words, or empty
  colour::Matrix declaredMatrix =
      colour::Matrix::Bt709;        // the matrix whose space that is, when it is one
  bool declaresKnownSpace = false;  // declaredSpace names one of the three matrices' spaces
  bool hasSbit = false;
  uint8_t sbit[4] = {};  // significant bits of R, G, B, A as written (when hasSbit)
  std::vector<PngChunk> chunks;
  std::vector<std::string> notes;  // what of the picture could not be carried, in words
  std::string title;               // written as an iTXt "Title" (UTF-8), when not empty
};

// The reading of one PNG, band after band. Plain state handed between the calls below.
struct PngReader {
  void* png = nullptr;   // png_structp
  void* info = nullptr;  // png_infop
  std::FILE* file = nullptr;
  std::string name;  // the file as the user named it, for messages
  bool truncated = false;
  int readErrno = 0;
  char message[256] = {};
  size_t channels = 0;
  size_t rowBytes = 0;
  int32_t nextRow = 0;
  std::vector<uint8_t> bytes;  // a band's rows, or the whole picture when interlaced
  std::vector<uint8_t*> rows;
  // The chunks read raw since they were last taken, each as libpng handed it over, and whether
  // libpng had just warned of a wrong CRC in it.
  struct RawChunk {
    PngChunk chunk;
    bool damaged = false;
  };
  std::vector<RawChunk> raw;
  char damagedName[5] = {};  // the chunk libpng last warned of a wrong CRC in, until it arrives
  std::vector<std::string> notes;  // moved to the facts as the chunks are taken
  char critical[5] = {};           // an unknown critical chunk, which refuses the picture
};

// The largest ancillary chunk carried (an eXIf, a profile, a private chunk); a larger one is
// dropped with a note. Any number of chunks is carried.
constexpr size_t kMaxChunkBytes = size_t{64} << 20;

// Reads the signature and every chunk before the image data. False with a one-line reason,
// naming the file, for anything that is not a PNG the tool can take: a picture of more than
// kMaxPixels (y4m.h) is refused here, before any of its memory is allocated.
bool BeginPngRead(std::FILE* file, const std::string& name, PngReader* reader, PngFacts* facts,
                  std::string* error);
// The next `rows` rows (fewer at the end) as a picture of that height; false with a reason.
bool ReadPngBand(PngReader* reader, int32_t rows, colour::RgbPicture* band, std::string* error);
// Reads what follows the image data and adds its chunks to `facts`.
bool EndPngRead(PngReader* reader, PngFacts* facts, std::string* error);
void DiscardPngReader(PngReader* reader);

struct PngWriter {
  void* png = nullptr;
  void* info = nullptr;
  std::FILE* file = nullptr;
  int writeErrno = 0;
  char message[256] = {};
  std::vector<uint8_t> row;
};

// Starts a PNG of the facts' size, depth and alpha with the chunks that stood before the image
// data; then bands of rows in order; then the chunks after it. False on failure, with
// *errnoValue set when a write failed (0 otherwise) and the reason in *error.
bool BeginPngWrite(std::FILE* file, const PngFacts& facts, PngWriter* writer, int* errnoValue,
                   std::string* error);
bool WritePngBand(PngWriter* writer, const colour::RgbPicture& band, int* errnoValue,
                  std::string* error);
bool EndPngWrite(PngWriter* writer, const PngFacts& facts, int* errnoValue, std::string* error);
void DiscardPngWriter(PngWriter* writer);

// A whole picture at once (for small pictures and the sheet's own output). ReadPng drops the
// chunks; WritePng writes none but the Title.
bool ReadPng(std::FILE* file, colour::RgbPicture* picture, std::string* error);
// `title`, when not empty, is written as the PNG's Title.
bool WritePng(std::FILE* file, const colour::RgbPicture& picture, const std::string& title = "");

}  // namespace quillmote::media

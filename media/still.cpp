#include "still.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "y4m.h"  // the frame size limits every reader keeps to

namespace quillmote::media {

using colour::Matrix;
using colour::RgbPicture;
namespace {

// libpng reports errors by a jump back to the call that set its jump buffer. Every function
// below that calls libpng sets one first and keeps its state in the reader or writer record,
// never in local objects with destructors, which a jump would skip.

extern "C" void OnReadError(png_structp png, png_const_charp message) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message);
  png_longjmp(png, 1);
}

extern "C" void OnWriteError(png_structp png, png_const_charp message) {
  auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
  std::snprintf(writer->message, sizeof writer->message, "%s", message);
  png_longjmp(png, 1);
}

extern "C" void OnWarning(png_structp, png_const_charp) {}

// What libpng drops while reading, as a note for the user: a chunk past the size limit, and a
// chunk whose CRC is wrong (which libpng keeps, when it keeps the chunk raw, and the tool
// drops, so that the damage is not copied out under a fresh CRC).
extern "C" void OnReadWarning(png_structp png, png_const_charp message) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  const png_uint_32 type = png_get_io_chunk_type(png);
  char name[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                  static_cast<char>(type >> 8), static_cast<char>(type), '\0'};
  if (std::strstr(message, "CRC error") != nullptr &&
      (std::strcmp(name, "tRNS") == 0 || std::strcmp(name, "sBIT") == 0)) {
    // Chunks libpng reads itself, and drops when damaged: what the picture loses is said.
    reader->notes.push_back(std::string(name) + " chunk dropped: its CRC is wrong, so " +
                            (name[0] == 't' ? "the picture's transparency is lost"
                                            : "the output does not say which bits are "
                                              "significant"));
  } else if (std::strstr(message, "CRC error") != nullptr) {
    std::memcpy(reader->damagedName, name, 5);  // the chunk arrives next, in OnRawChunk
  } else if (std::strstr(message, "too large") != nullptr ||
             std::strstr(message, "exceeds") != nullptr) {
    const std::string note = std::string(name) + " chunk dropped: larger than " +
                             std::to_string(kMaxChunkBytes >> 20) + " MiB";
    if (reader->notes.empty() || reader->notes.back() != note)  // libpng may say it twice
      reader->notes.push_back(note);
  }
}

// Each chunk libpng reads raw, kept as it arrives: libpng's own list of them is copied whole at
// every chunk it adds, a time that grows with the square of the chunk count.
extern "C" int OnRawChunk(png_structp png, png_unknown_chunkp chunk) {
  auto* reader = static_cast<PngReader*>(png_get_user_chunk_ptr(png));
  PngReader::RawChunk raw;
  std::memcpy(raw.chunk.name, chunk->name, 4);
  raw.chunk.name[4] = '\0';
  raw.damaged = std::memcmp(reader->damagedName, raw.chunk.name, 5) == 0;
  reader->damagedName[0] = '\0';
  raw.chunk.data.assign(chunk->data, chunk->data + chunk->size);
  reader->raw.push_back(std::move(raw));
  return 1;  // handled: libpng keeps nothing of it
}

// Reads through stdio, telling a file that ends too soon from one that cannot be read.
extern "C" void ReadData(png_structp png, png_bytep data, size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fread(data, 1, length, reader->file) != length) {
    reader->truncated = std::feof(reader->file) != 0;
    reader->readErrno = reader->truncated ? 0 : errno;
    png_error(png, reader->truncated ? "truncated" : "read failed");
  }
}

extern "C" void WriteData(png_structp png, png_bytep data, size_t length) {
  auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, length, writer->file) != length) {
    writer->writeErrno = errno;
    png_error(png, "write failed");
  }
}

extern "C" void FlushData(png_structp png) {
  auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fflush(writer->file) != 0) {
    writer->writeErrno = errno;
    png_error(png, "write failed");
  }
}

std::string ReadFailure(const PngReader& r) {
  std::string why;
  if (r.truncated) {
    why = "truncated: the file ends before the picture does";
  } else if (r.readErrno != 0) {
    why = std::strerror(r.readErrno);
  } else {
    why = r.message;
  }
  return r.name + ": cannot read the PNG: " + why;
}

png_structp Png(void* p) {
  return static_cast<png_structp>(p);
}
png_infop Info(void* p) {
  return static_cast<png_infop>(p);
}

// Chunks libpng knows that are read raw and carried as they are: the colour space, text and
// physical size, and the rest that a conversion does not make untrue or that must be dropped.
constexpr png_byte kRawChunks[] =
    "gAMA\0cHRM\0sRGB\0iCCP\0pHYs\0tEXt\0zTXt\0iTXt\0tIME\0bKGD\0hIST\0sPLT\0eXIf\0oFFs\0"
    "pCAL\0sCAL";
constexpr int kRawChunkCount = 16;

// Whether a chunk reaches the output. The colour chunks do, since the R'G'B' samples keep their
// space; any other only when marked safe to copy (a lower-case fourth letter), as PNG asks of
// an editor that changes the image data; an animation's control and frames never.
bool Carried(const char* name) {
  for (const char* colour : {"gAMA", "cHRM", "sRGB", "iCCP", "cICP"}) {
    if (std::strcmp(name, colour) == 0)
      return true;
  }
  for (const char* animation : {"acTL", "fcTL", "fdAT"}) {
    if (std::strcmp(name, animation) == 0)
      return false;
  }
  return (name[3] & 0x20) != 0;
}

uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The colour space a picture's chunks declare, strongest first as PNG ranks them: cICP, iCCP,
// sRGB, cHRM.
void DeclaredSpace(const std::vector<PngChunk>& chunks, PngFacts* facts) {
  const PngChunk* found[4] = {};
  const char* order[4] = {"cICP", "iCCP", "sRGB", "cHRM"};
  for (const PngChunk& c : chunks) {
    for (int i = 0; i < 4; ++i) {
      if (std::strcmp(c.name, order[i]) == 0 && found[i] == nullptr)
        found[i] = &c;
    }
  }
  auto known = [&](Matrix m, const std::string& words) {
    facts->declaredSpace = words;
    facts->declaredMatrix = m;
    facts->declaresKnownSpace = true;
  };
  if (found[0] != nullptr && !found[0]->data.empty()) {
    const int primaries = found[0]->data[0];
    if (primaries == 1)
      return known(Matrix::Bt709, "BT.709 primaries (cICP)");
    if (primaries == 9)
      return known(Matrix::Bt2020, "BT.2020 primaries (cICP)");
    if (primaries == 5 || primaries == 6)
      return known(Matrix::Bt601, "BT.601 primaries (cICP)");
    facts->declaredSpace = "colour primaries " + std::to_string(primaries) + " (cICP)";
    return;
  }
  if (found[1] != nullptr) {
    const std::string profile(
        reinterpret_cast<const char*>(found[1]->data.data()),
        strnlen(reinterpret_cast<const char*>(found[1]->data.data()), found[1]->data.size()));
    std::string lower = profile;
    for (char& ch : lower)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string words = "an ICC profile, '" + profile + "' (iCCP)";
    if (lower.find("srgb") != std::string::npos || lower.find("709") != std::string::npos)
      return known(Matrix::Bt709, words);
    if (lower.find("2020") != std::string::npos)
      return known(Matrix::Bt2020, words);
    facts->declaredSpace = words;
    return;
  }
  if (found[2] != nullptr)
    return known(Matrix::Bt709, "sRGB, with BT.709 primaries (sRGB)");
  if (found[3] != nullptr && found[3]->data.size() == 32) {
    double v[8];
    for (int i = 0; i < 8; ++i)
      v[i] = Big32(found[3]->data.data() + 4 * i) / 100000.0;
    // White point, then red, green and blue, each x and y.
    struct Primaries {
      Matrix matrix;
      const char* name;
      double xy[8];
    };
    const Primaries sets[] = {
        {Matrix::Bt709, "BT.709", {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06}},
        {Matrix::Bt2020, "BT.2020", {0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046}},
        {Matrix::Bt601, "BT.601 (625 lines)", {0.3127, 0.3290, 0.64, 0.33, 0.29, 0.60, 0.15, 0.06}},
        {Matrix::Bt601,
         "BT.601 (525 lines)",
         {0.3127, 0.3290, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070}},
    };
    for (const Primaries& s : sets) {
      bool same = true;
      for (int i = 0; i < 8; ++i)
        same = same && std::fabs(v[i] - s.xy[i]) < 0.0051;
      if (same)
        return known(s.matrix, std::string(s.name) + " primaries (cHRM)");
    }
    char words[160];
    std::snprintf(words, sizeof words,
                  "primaries red %.3f,%.3f green %.3f,%.3f blue %.3f,%.3f (cHRM)", v[2], v[3], v[4],
                  v[5], v[6], v[7]);
    facts->declaredSpace = words;
  }
}

// Appends the raw chunks read since they were last taken, those the output carries, and the
// notes of what was dropped. An unknown critical chunk ends the reading: PNG forbids a decoder
// to go on without it.
void TakeChunks(png_structp png, bool afterImage, PngReader* r, PngFacts* facts) {
  for (PngReader::RawChunk& raw : r->raw) {
    PngChunk& chunk = raw.chunk;
    if ((chunk.name[0] & 0x20) == 0) {
      std::memcpy(r->critical, chunk.name, 5);
      std::snprintf(r->message, sizeof r->message,
                    "it holds the critical chunk %s, which this tool does not know", chunk.name);
      r->raw.clear();
      png_longjmp(png, 1);
    }
    if (std::strcmp(chunk.name, "acTL") == 0)
      facts->animated = true;
    if (raw.damaged)
      r->notes.push_back(std::string(chunk.name) + " chunk dropped: its CRC is wrong");
    if (raw.damaged || !Carried(chunk.name))
      continue;
    chunk.afterImage = afterImage;
    facts->chunks.push_back(std::move(chunk));
  }
  r->raw.clear();
  for (const std::string& note : r->notes)
    facts->notes.push_back(r->name + ": " + note);
  r->notes.clear();
}

}  // namespace

bool BeginPngRead(std::FILE* file, const std::string& name, PngReader* r, PngFacts* facts,
                  std::string* error) {
  r->file = file;
  r->name = name;
  *facts = PngFacts{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, OnReadError, OnReadWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  r->png = png;
  r->info = info;
  if (png == nullptr || info == nullptr) {
    *error = name + ": cannot read the PNG: out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    *error = ReadFailure(*r);
    return false;
  }
  // libpng's own limit is far past the tool's, which is checked below with a message that says
  // what it is.
  png_set_user_limits(png, PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX);
  png_set_chunk_cache_max(png, 0);  // no limit on the number of chunks
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_read_fn(png, r, ReadData);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kRawChunks, kRawChunkCount);
  png_set_read_user_chunk_fn(png, r, OnRawChunk);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
  if (width > static_cast<png_uint_32>(kMaxDimension) ||
      height > static_cast<png_uint_32>(kMaxDimension)) {
    std::snprintf(r->message, sizeof r->message, "%ux%u pixels is beyond the limit of %d a side",
                  width, height, static_cast<int>(kMaxDimension));
    png_longjmp(png, 1);
  }
  if (static_cast<int64_t>(width) * height > kMaxPixels) {
    std::snprintf(r->message, sizeof r->message, "%ux%u pixels is beyond the limit of %lld pixels",
                  width, height, static_cast<long long>(kMaxPixels));
    png_longjmp(png, 1);
  }
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || trns;
  png_color_8p sbit = nullptr;
  const bool hasSbit = png_get_sBIT(png, info, &sbit) != 0 && sbit != nullptr;
  if (colourType == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (trns)
    png_set_tRNS_to_alpha(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (depth == 16)
    png_set_swap(png);  // the host's own byte order for 16-bit channels
  if (interlace != PNG_INTERLACE_NONE)
    png_set_interlace_handling(png);
  png_read_update_info(png, info);
  r->channels = png_get_channels(png, info);
  r->rowBytes = png_get_rowbytes(png, info);

  facts->width = static_cast<int32_t>(width);
  facts->height = static_cast<int32_t>(height);
  facts->bitDepth = depth == 16 ? 16 : 8;
  facts->hasAlpha = alpha && r->channels == 4;
  facts->interlaced = interlace != PNG_INTERLACE_NONE;
  // sBIT stays true only where the samples keep their depth: a palette's entries and 8- and
  // 16-bit channels do; grey of 1, 2 or 4 bits is widened to 8, so its sBIT is dropped.
  const int sampleDepth = colourType == PNG_COLOR_TYPE_PALETTE ? 8 : depth;
  if (hasSbit && sampleDepth == facts->bitDepth) {
    const bool grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
    facts->hasSbit = true;
    facts->sbit[0] = grey ? sbit->gray : sbit->red;
    facts->sbit[1] = grey ? sbit->gray : sbit->green;
    facts->sbit[2] = grey ? sbit->gray : sbit->blue;
    facts->sbit[3] =
        (colourType & PNG_COLOR_MASK_ALPHA) != 0 ? sbit->alpha : static_cast<uint8_t>(sampleDepth);
  }
  TakeChunks(png, false, r, facts);
  DeclaredSpace(facts->chunks, facts);
  r->nextRow = 0;
  return true;
}

bool ReadPngBand(PngReader* r, int32_t rows, RgbPicture* band, std::string* error) {
  png_structp png = Png(r->png);
  png_infop info = Info(r->info);
  const int32_t height = static_cast<int32_t>(png_get_image_height(png, info));
  const int32_t width = static_cast<int32_t>(png_get_image_width(png, info));
  const int32_t n = std::min(rows, height - r->nextRow);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  // The buffers first, outside the reach of a jump.
  if (interlaced && r->rows.empty()) {
    r->bytes.resize(r->rowBytes * static_cast<size_t>(height));
    r->rows.resize(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
      r->rows[y] = r->bytes.data() + static_cast<size_t>(y) * r->rowBytes;
  } else if (!interlaced) {
    r->bytes.resize(r->rowBytes * static_cast<size_t>(n));
    r->rows.resize(static_cast<size_t>(n));
    for (int32_t y = 0; y < n; ++y)
      r->rows[y] = r->bytes.data() + static_cast<size_t>(y) * r->rowBytes;
  }
  if (setjmp(png_jmpbuf(png))) {
    *error = ReadFailure(*r);
    return false;
  }
  const uint8_t* first = nullptr;
  if (interlaced) {
    if (r->nextRow == 0)
      png_read_image(png, r->rows.data());
    first = r->bytes.data() + static_cast<size_t>(r->nextRow) * r->rowBytes;
  } else {
    png_read_rows(png, r->rows.data(), nullptr, static_cast<png_uint_32>(n));
    first = r->bytes.data();
  }
  const size_t channels = r->channels;
  const bool wide = png_get_bit_depth(png, info) == 16;
  band->width = width;
  band->height = n;
  band->bitDepth = wide ? 16 : 8;
  band->hasAlpha = channels == 4;
  const size_t count = static_cast<size_t>(width) * n;
  std::vector<uint16_t>* planes[4] = {&band->r, &band->g, &band->b, &band->a};
  for (size_t c = 0; c < 4; ++c)
    planes[c]->resize(c < channels ? count : 0);
  for (int32_t y = 0; y < n; ++y) {
    const uint8_t* row = first + static_cast<size_t>(y) * r->rowBytes;
    const size_t at = static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        uint16_t v = 0;
        if (wide) {
          std::memcpy(&v, row + 2 * (x * channels + c), 2);
        } else {
          v = row[x * channels + c];
        }
        (*planes[c])[at + x] = v;
      }
    }
  }
  r->nextRow += n;
  if (interlaced && r->nextRow >= height) {
    r->bytes.clear();
    r->bytes.shrink_to_fit();
  }
  return true;
}

bool EndPngRead(PngReader* r, PngFacts* facts, std::string* error) {
  png_structp png = Png(r->png);
  png_infop info = Info(r->info);
  if (setjmp(png_jmpbuf(png))) {
    *error = ReadFailure(*r);
    return false;
  }
  png_read_end(png, info);
  TakeChunks(png, true, r, facts);
  return true;
}

void DiscardPngReader(PngReader* r) {
  png_structp png = Png(r->png);
  png_infop info = Info(r->info);
  if (png != nullptr)
    png_destroy_read_struct(&png, &info, nullptr);
  r->png = nullptr;
  r->info = nullptr;
}

namespace {

// Hands libpng the carried chunks of one place (before or after the image data) in one call:
// one call each would copy libpng's growing list every time, a time growing with the square of
// the chunk count.
void SetChunks(png_structp png, png_infop info, const std::vector<PngChunk>& chunks,
               bool afterImage) {
  std::vector<png_unknown_chunk> entries;
  for (const PngChunk& chunk : chunks) {
    if (chunk.afterImage != afterImage)
      continue;
    png_unknown_chunk one;
    std::memset(&one, 0, sizeof one);
    std::memcpy(one.name, chunk.name, 5);
    one.data = const_cast<png_bytep>(chunk.data.data());
    one.size = chunk.data.size();
    one.location = afterImage ? PNG_AFTER_IDAT : PNG_HAVE_IHDR;
    entries.push_back(one);
  }
  if (entries.empty())
    return;
  png_unknown_chunkp kept = nullptr;
  const int before = png_get_unknown_chunks(png, info, &kept);
  png_set_unknown_chunks(png, info, entries.data(), static_cast<int>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    png_set_unknown_chunk_location(png, info, before + static_cast<int>(i), entries[i].location);
}

bool WriteFailure(const PngWriter& w, int* errnoValue, std::string* error) {
  *errnoValue = w.writeErrno;
  *error = w.writeErrno != 0 ? std::strerror(w.writeErrno) : w.message;
  return false;
}

}  // namespace

bool BeginPngWrite(std::FILE* file, const PngFacts& facts, PngWriter* w, int* errnoValue,
                   std::string* error) {
  w->file = file;
  const size_t channels = facts.hasAlpha ? 4 : 3;
  w->row.resize(static_cast<size_t>(facts.width) * channels * (facts.bitDepth > 8 ? 2 : 1));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, OnWriteError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  w->png = png;
  w->info = info;
  if (png == nullptr || info == nullptr) {
    *errnoValue = ENOMEM;
    *error = std::strerror(ENOMEM);
    return false;
  }
  if (setjmp(png_jmpbuf(png)))
    return WriteFailure(*w, errnoValue, error);
  png_set_write_fn(png, w, WriteData, FlushData);
  // The carried chunks are written as they were read, the colour chunks among them.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_IHDR(png, info, static_cast<png_uint_32>(facts.width),
               static_cast<png_uint_32>(facts.height), facts.bitDepth > 8 ? 16 : 8,
               facts.hasAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (facts.hasSbit) {
    png_color_8 sbit{};
    sbit.red = facts.sbit[0];
    sbit.green = facts.sbit[1];
    sbit.blue = facts.sbit[2];
    sbit.alpha = facts.sbit[3];
    png_set_sBIT(png, info, &sbit);
  }
  SetChunks(png, info, facts.chunks, false);
  if (!facts.title.empty()) {
    png_text text{};
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Title");
    text.text = const_cast<char*>(facts.title.c_str());
    text.itxt_length = facts.title.size();
    text.lang = const_cast<char*>("");
    text.lang_key = const_cast<char*>("");
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  if (facts.bitDepth > 8)
    png_set_swap(png);
  return true;
}

bool WritePngBand(PngWriter* w, const RgbPicture& band, int* errnoValue, std::string* error) {
  png_structp png = Png(w->png);
  if (setjmp(png_jmpbuf(png)))
    return WriteFailure(*w, errnoValue, error);
  const size_t channels = band.hasAlpha ? 4 : 3;
  const size_t bytes = band.bitDepth > 8 ? 2 : 1;
  const size_t width = static_cast<size_t>(band.width);
  const std::vector<uint16_t>* planes[4] = {&band.r, &band.g, &band.b, &band.a};
  for (int32_t y = 0; y < band.height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        const uint16_t v = (*planes[c])[static_cast<size_t>(y) * width + x];
        uint8_t* at = w->row.data() + (x * channels + c) * bytes;
        if (bytes == 2) {
          std::memcpy(at, &v, 2);
        } else {
          *at = static_cast<uint8_t>(v);
        }
      }
    }
    png_write_row(png, w->row.data());
  }
  return true;
}

bool EndPngWrite(PngWriter* w, const PngFacts& facts, int* errnoValue, std::string* error) {
  png_structp png = Png(w->png);
  png_infop info = Info(w->info);
  if (setjmp(png_jmpbuf(png)))
    return WriteFailure(*w, errnoValue, error);
  SetChunks(png, info, facts.chunks, true);
  png_write_end(png, info);
  if (std::ferror(w->file)) {
    *errnoValue = errno;
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

void DiscardPngWriter(PngWriter* w) {
  png_structp png = Png(w->png);
  png_infop info = Info(w->info);
  if (png != nullptr)
    png_destroy_write_struct(&png, &info);
  w->png = nullptr;
  w->info = nullptr;
}

bool ReadPng(std::FILE* file, RgbPicture* picture, std::string* error) {
  PngReader reader;
  PngFacts facts;
  const bool ok = BeginPngRead(file, "the picture", &reader, &facts, error) &&
                  ReadPngBand(&reader, facts.height, picture, error) &&
                  EndPngRead(&reader, &facts, error);
  DiscardPngReader(&reader);
  return ok;
}

bool WritePng(std::FILE* file, const RgbPicture& picture, const std::string& title) {
  PngFacts facts;
  facts.title = title;
  facts.width = picture.width;
  facts.height = picture.height;
  facts.bitDepth = picture.bitDepth;
  facts.hasAlpha = picture.hasAlpha;
  PngWriter writer;
  int errnoValue = 0;
  std::string error;
  const bool ok = BeginPngWrite(file, facts, &writer, &errnoValue, &error) &&
                  WritePngBand(&writer, picture, &errnoValue, &error) &&
                  EndPngWrite(&writer, facts, &errnoValue, &error);
  DiscardPngWriter(&writer);
  errno = errnoValue;
  return ok;
}

}  // namespace quillmote::media

// frames.csv's rows: frame, line, pairing, PSNRs with four decimals, the worst window, the
// timecode and the luma's PSNR.
#include "frames_csv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "metrics.h"

namespace quillmote::preview::report {

// Turns the figures of each frame into CSV text on a scratch stream, then copies that text to its
// final file. StartCsv has to come first so that the header leads; AddCsvRows then appends in call
// order, which the pipeline's serial last stage keeps by frame. CopyScratch rewinds the same
// stream, so it comes after the last row.
bool StartCsv(std::FILE* csv) {
  return std::fputs(
             "frame,conversion,pairing,psnr_cb,psnr_cr,worst_x,worst_y,worst_width,"
             "worst_height,timecode,psnr_y\n",
             csv) >= 0;
}

bool AddCsvRows(const Context& c, int64_t number, const std::vector<FrameFigures>& frame,
                std::FILE* csv, std::string* error) {
  const media::Y4mHeader& h = c.source.header;
  const int32_t ww = std::min(kWindowW, h.width), wh = std::min(kWindowH, h.height);
  // Frames are numbered from 1 but passed here counted from 0, so frame 1 goes in as 0.
  const std::string timecode = media::Timecode(number - 1, c.rate);
  std::string rows;
  // `frame` needs an entry for each line, in the same order, as WorkFrame pushes them.
  for (size_t m = 0; m < c.lines.size(); ++m) {
    const FrameFigures& v = frame[m];
    rows += std::to_string(number) + "," + c.lines[m].conversion + "," +
            PairingName(c.lines[m].pairing) + "," + media::Decimal(v.psnrCb, 4) + "," +
            media::Decimal(v.psnrCr, 4) + "," + std::to_string(v.worstX) + "," +
            std::to_string(v.worstY) + "," + std::to_string(ww) + "," + std::to_string(wh) + "," +
            timecode + "," + media::Decimal(v.psnrY, 4) + "\n";
  }
  if (std::fwrite(rows.data(), 1, rows.size(), csv) == rows.size())
    return true;
  *error =
      std::string("cannot keep the frames' figures in a scratch file: ") + std::strerror(errno);
  return false;
}

bool CopyScratch(std::FILE* file, const void* scratch) {
  auto* from = static_cast<std::FILE*>(const_cast<void*>(scratch));
  // The seek is also what lets a stream just written be read.
  if (std::fflush(from) != 0 || std::fseek(from, 0, SEEK_SET) != 0)
    return false;
  std::vector<char> buffer(1 << 16);
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) {
    if (std::fwrite(buffer.data(), 1, n, file) != n)
      return false;
  }
  // A zero from fread means either the end or a read error; only ferror tells them apart.
  return !std::ferror(from);
}

}  // namespace quillmote::preview::report

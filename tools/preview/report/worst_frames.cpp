// The K worst frames, worst first (the earlier on a tie), their samples in slots of a scratch
// file written and read back whole.
#include "worst_frames.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace quillmote::preview::report {
namespace {

// Whether frame a is worse than frame b: a lower PSNR, or the same and earlier.
bool Worse(double scoreA, int64_t a, double scoreB, int64_t b) {
  return scoreA < scoreB || (scoreA == scoreB && a < b);
}

// The whole of `bytes` written or read at `at`, in as many calls as it takes; false with errno
// set (to EFBIG past a file-size limit, to EIO for a file that ends too soon).
template <typename Call, typename Buffer>
bool Transfer(Call call, int fd, Buffer* data, size_t bytes, off_t at) {
  auto* p = reinterpret_cast<unsigned char*>(data);
  while (bytes > 0) {
    const ssize_t n = call(fd, p, bytes, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      errno = n == 0 ? EIO : errno;
      return false;
    }
    p += n;
    at += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool KeepIfWorst(WorstFrames* w, double score, int64_t number,
                 const std::vector<FrameFigures>& figures, const std::vector<Pixel>& source,
                 const std::vector<Pixel>& delivered, std::string* error) {
  auto& e = w->entries;
  const bool room = e.size() < w->kept;
  if (w->kept == 0 || (!room && !Worse(score, number, e.back().score, e.back().number)))
    return true;
  const int64_t slot = room ? static_cast<int64_t>(e.size()) : e.back().slot;
  if (!room)
    e.pop_back();
  e.insert(std::find_if(e.begin(), e.end(),
                        [&](const WorstFrames::Entry& o) {
                          return Worse(score, number, o.score, o.number);
                        }),
           WorstFrames::Entry{score, number, slot, figures});
  const std::vector<Pixel>* pictures[] = {&source, &delivered};
  for (size_t k = 0; k < w->pictures; ++k) {
    const off_t at = w->SlotAt(slot) + static_cast<off_t>(k * w->frameBytes);
    if (!Transfer(pwrite, fileno(w->scratch), const_cast<Pixel*>(pictures[k]->data()),
                  w->frameBytes, at)) {
      *error = std::string("cannot keep the worst frames in a scratch file: ") +
               (errno != 0 ? std::strerror(errno) : "the write failed");
      return false;
    }
  }
  return true;
}

bool ReadWorst(const WorstFrames& w, const WorstFrames::Entry& e, std::vector<Pixel>* source,
               std::vector<Pixel>* delivered, std::string* error) {
  source->resize(w.frameBytes / sizeof(Pixel));
  delivered->resize(w.pictures == 2 ? source->size() : 0);
  std::vector<Pixel>* pictures[] = {source, delivered};
  for (size_t k = 0; k < w.pictures; ++k) {
    const off_t at = w.SlotAt(e.slot) + static_cast<off_t>(k * w.frameBytes);
    if (!Transfer(pread, fileno(w.scratch), pictures[k]->data(), w.frameBytes, at)) {
      *error = std::string("cannot read the worst frames back: ") + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void KeepOnlyFramesThatLost(WorstFrames* worst) {
  auto& e = worst->entries;
  e.erase(std::remove_if(e.begin(), e.end(),
                         [](const WorstFrames::Entry& w) { return std::isinf(w.score); }),
          e.end());
}

std::string SheetFileName(int64_t frame) {
  char file[32];
  std::snprintf(file, sizeof file, "worst-%05lld.png", static_cast<long long>(frame));
  return file;
}

}  // namespace quillmote::preview::report

namespace quillmote::preview::report {

size_t LosesMost(const ReportSummary& summary, const std::vector<FrameFigures>& frame) {
  if (summary.judgesDelivered)
    return *summary.delivered;
  size_t worst = 0;
  for (size_t m = 0; m < frame.size(); ++m) {
    if (std::min(frame[m].psnrCb, frame[m].psnrCr) <
        std::min(frame[worst].psnrCb, frame[worst].psnrCr)) {
      worst = m;
    }
  }
  return worst;
}

}  // namespace quillmote::preview::report

// The K worst frames of a report, kept as the frames come: worst first, each frame's samples
// (the source's and, with one, the delivered file's) waiting in a slot of a scratch file, not
// in memory, until their sheets are made at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chroma.h"
#include "report_summary.h"

namespace quillmote::preview::report {

struct WorstFrames {
  struct Entry {
    double score;  // the lowest PSNR there of what is judged
    int64_t number;
    int64_t slot;
    std::vector<FrameFigures> figures;  // the frame's on every line
  };
  std::vector<Entry> entries;
  size_t kept = 0;  // K
  std::FILE* scratch = nullptr;
  size_t frameBytes = 0;
  size_t pictures = 1;  // a slot's: the source's frame, then the delivered file's when there is one
  off_t SlotAt(int64_t slot) const {
    return static_cast<off_t>(slot) * static_cast<off_t>(frameBytes) * static_cast<off_t>(pictures);
  }
};

// Keeps a frame when it is among the K worst so far; `delivered` is the delivered file's
// picture, when a slot holds one. False, with the reason, when the scratch file fails.
bool KeepIfWorst(WorstFrames* w, double score, int64_t number,
                 const std::vector<FrameFigures>& figures, const std::vector<Pixel>& source,
                 const std::vector<Pixel>& delivered, std::string* error);

// A worst frame's samples back: the source's, and the delivered file's into `delivered` (left
// empty without one).
bool ReadWorst(const WorstFrames& w, const WorstFrames::Entry& e, std::vector<Pixel>* source,
               std::vector<Pixel>* delivered, std::string* error);

// The worst frames to show are those that lost anything: a frame every conversion left
// unchanged is never called worst, so a programme nothing changes has none, and one that is
// damaged alike throughout shows its earliest.
void KeepOnlyFramesThatLost(WorstFrames* worst);

// A worst frame's sheet's file name: worst-NNNNN.png.
std::string SheetFileName(int64_t frame);

}  // namespace quillmote::preview::report

namespace quillmote::preview::report {

// The line a worst frame is shown for: the delivered file's, when it is judged; else the
// conversion that loses most there, the lowest figure of either plane, the first on a tie.
size_t LosesMost(const ReportSummary& summary, const std::vector<FrameFigures>& frame);

}  // namespace quillmote::preview::report

// What the user should know of the figures, as records of their kinds and facts: printed on
// standard error (WarningMessage) and written in summary.json (summary_json.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "report_context.h"

namespace quillmote::preview::report {

// Codes above a stream's depth, which were read as its largest.
struct CodesAboveRange {
  std::string file;
  size_t codes = 0;
  uint16_t highest = 0;  // the largest code read
  int32_t depth = 8;
};

// A file's name that is not UTF-8, which summary.json and report.svg show with U+FFFD.
struct NameNotUtf8 {
  std::string file;
};

// A line whose luma differs from the source's: a delivery may change it (a grade, a wrong
// matrix), a conversion never should.
struct LumaChanged {
  std::string file;
  const ReportLine* line = nullptr;
  double worst = 0;  // dB
  int64_t frame = 0;
};

// An interlacing tag that no reported pairing matches.
struct PairingContradictsTag {
  std::string file;
  bool interlaced = false;  // the tag says interlaced, else progressive
};

// The delivered file tagged with another rate, interlacing or range than the source: it may be
// another programme, or the tags were lost on the way.
struct DeliveredTagDiffers {
  std::string file;
  std::string tag;                // "rate", "interlacing" or "range"
  std::string source, delivered;  // the tags' values as written, or "none"
};

using ReportWarning = std::variant<CodesAboveRange, NameNotUtf8, LumaChanged, PairingContradictsTag,
                                   DeliveredTagDiffers>;

// Every warning of a report whose frames are all in, in the order they are printed.
std::vector<ReportWarning> Warnings(const Context& c, const ReportSummary& summary);

// The warning's line, as printed and as summary.json gives it.
std::string WarningMessage(const ReportWarning& warning);

}  // namespace quillmote::preview::report

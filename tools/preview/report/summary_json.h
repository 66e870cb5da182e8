// summary.json: the run, the source, the delivered file named, the verdict, the worst frames,
// each line's figures and the warnings, built as a JSON document (nlohmann's, keys in the order
// given) and written in the report's own layout: one member of the whole a line, each line of
// the report and each warning a line, PSNRs with four decimals, null for an infinite one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report_summary.h"
#include "timecode.h"
#include "warnings.h"

namespace quillmote::preview::report {

// What summary.json says of the source and the run.
struct SourceFacts {
  std::string name;
  int32_t width = 0, height = 0, depth = 8;
  media::Rate rate;
  std::string interlacing;  // the I tag's value, or empty
  int64_t frames = 0;
  int64_t bytes = -1;  // the input's size, when it is a file
  std::vector<std::string> commandLine;
  double seconds = 0;  // the run's time until the report was written
  // The worst frames, worst first, each with the line that loses most there and its sheet.
  struct Worst {
    int64_t frame;
    double score;
    size_t line;
    std::string sheet;
  };
  std::vector<Worst> worst;
};

nlohmann::ordered_json SummaryDocument(const ReportSummary& summary,
                                       const std::vector<ReportLine>& lines,
                                       const SourceFacts& source,
                                       const std::vector<ReportWarning>& warnings);

// The document as summary.json holds it.
std::string SummaryJson(const nlohmann::ordered_json& document);

}  // namespace quillmote::preview::report

// summary.json: the document built member by member, then written in the report's layout with
// its own number and string forms (four decimals; UTF-8 with the controls escaped), which
// nlohmann's dump does not give.
#include "summary_json.h"

#include <cmath>

#include "json_layout.h"

#ifndef QUILLMOTE_VERSION
// Stands in when the build passes no version, so that the document's "version" member always holds
// a string.
#define QUILLMOTE_VERSION "unknown"
#endif

namespace quillmote::preview::report {

using Json = nlohmann::ordered_json;

namespace {

// A timecode, or null when the rate is not known or no timecode labels it.
Json TimecodeOf(int64_t frame, const media::Rate& rate) {
  // Frames count from 1 but timecodes from 0, so frame 1 takes the timecode of 0, the same as the
  // source's start_timecode. Both arms are wrapped in Json because a conditional needs one type
  // for its two results.
  return media::HasTimecode(rate) ? Json(media::Timecode(frame - 1, rate)) : Json(nullptr);
}

// An initializer list becomes a JSON object only while each element is a pair that starts with a
// string; one element of another shape would turn the whole into an array.
Json Plane(const PlaneSummary& p, const media::Rate& rate) {
  // Frames start at 1, so a worstFrame of 0 means that no frame was recorded, and its number and
  // timecode become null.
  const bool changed = p.worstFrame > 0;
  return {{"mean", p.mean},
          {"worst", p.worst},
          {"worst_frame", changed ? Json(p.worstFrame) : Json(nullptr)},
          {"worst_timecode", changed ? TimecodeOf(p.worstFrame, rate) : Json(nullptr)}};
}

// A line's frames below the threshold.
Json Below(const LineSummary& l, const media::Rate& rate) {
  // The first and worst frames mean something only when the count is above 0; otherwise they are
  // written as null, not as a frame 0 that does not exist.
  const bool any = l.below > 0;
  // Made an array from the start: with no frames it is written as [], where a default Json would
  // be null.
  Json first = Json::array();
  for (const auto& [frame, db] : l.firstFramesBelow)
    first.push_back({{"frame", frame}, {"timecode", TimecodeOf(frame, rate)}, {"psnr", db}});
  // With no frame below, "worst" is given as infinity, so that both arms stay doubles; the layout
  // writes an infinite figure as null.
  return {{"frames", l.below},
          {"first_frame", any ? Json(l.firstBelow) : Json(nullptr)},
          {"worst_frame", any ? Json(l.worstBelow) : Json(nullptr)},
          {"worst", any ? l.worstBelowDb : HUGE_VAL},
          {"first_frames", first}};
}

Json Line(const ReportLine& line, const LineSummary& l, const ReportSummary& s,
          const media::Rate& rate) {
  // The order here is the order of the keys in the file, since ordered_json keeps them as
  // inserted.
  Json j = {{"conversion", line.conversion}, {"pairing", PairingName(line.pairing)},
            {"label", line.label},           {"cb", Plane(l.cb, rate)},
            {"cr", Plane(l.cr, rate)},       {"y", Plane(l.y, rate)}};
  // Without a threshold the "below" member is left out altogether, not set to null, so a reader
  // must test for the key.
  if (s.threshold)
    j["below"] = Below(l, rate);
  return j;
}

Json Source(const SourceFacts& s) {
  // What is not known is written as null: a rate not Known(), an empty interlacing, a negative
  // byte count. The timecode asks HasTimecode by itself, because a rate may be known and still
  // have no timecode that labels it.
  const media::Rate& r = s.rate;
  return {{"name", s.name},
          {"width", s.width},
          {"height", s.height},
          {"depth", s.depth},
          {"rate",
           r.Known() ? Json(std::to_string(r.num) + ":" + std::to_string(r.den)) : Json(nullptr)},
          {"fps", r.Known() ? Json(r.PerSecond()) : Json(nullptr)},
          {"start_timecode", media::HasTimecode(r) ? Json(media::Timecode(0, r)) : Json(nullptr)},
          {"interlacing", s.interlacing.empty() ? Json(nullptr) : Json(s.interlacing)},
          {"frames", s.frames},
          {"bytes", s.bytes >= 0 ? Json(s.bytes) : Json(nullptr)}};
}

// A conversion the delivered file is named by, and the PSNR of its pictures against its.
Json Named(const std::optional<size_t>& line, double db, const std::vector<ReportLine>& lines) {
  // The value is an index into the report's lines. The conversions' lines come first there, in the
  // order of the conversions, so a conversion's place among those chosen serves as its line's
  // index too.
  if (!line.has_value())
    return nullptr;
  const ReportLine& c = lines[*line];
  return {{"conversion", c.conversion}, {"pairing", PairingName(c.pairing)}, {"psnr", db}};
}

Json Delivered(const ReportSummary& s, const std::vector<ReportLine>& lines) {
  // Null as a whole when the run had no delivered file; past this test the optional index can be
  // read.
  if (!s.delivered.has_value())
    return nullptr;
  const DeliveredNaming& n = s.naming;
  // Its "psnr" is the same nearestDb that "nearest" gives; the figure of its own is the mean
  // difference, added below. That is added only when Named gave an object, as indexing a null Json
  // by key would quietly make it an object and lose the null.
  Json closest = Named(n.closest, n.nearestDb, lines);
  if (n.closest.has_value())
    closest["mean_difference"] = n.closestDb;
  // Lossless is asked before all else: then both losses are written as 0.0 whatever was measured,
  // and "naming" says "lossless" even if a closest conversion is set.
  return {{"name", lines[*s.delivered].label},
          {"family", n.family.empty() ? Json(nullptr) : Json(n.family)},
          {"detail_lost",
           {{"down", n.lossless ? 0.0 : n.lostDown}, {"across", n.lossless ? 0.0 : n.lostAcross}}},
          {"naming", n.lossless              ? "lossless"
                     : n.closest.has_value() ? "closest"
                                             : "none"},
          {"closest", closest},
          {"nearest", Named(n.nearest, n.nearestDb, lines)},
          {"runner_up", Named(n.runnerUp, n.runnerUpDb, lines)}};
}

// The worst frames: frame, timecode, score, the line that loses most there and the sheet's file
// name (null when no sheet was made of it).
Json Worst(const SourceFacts& source, const std::vector<ReportLine>& lines) {
  Json j = Json::array();
  for (const SourceFacts::Worst& w : source.worst) {
    // w.line indexes the same lines as the document's "lines", so both must come from one report.
    const ReportLine& l = lines[w.line];
    j.push_back({{"frame", w.frame},
                 {"timecode", TimecodeOf(w.frame, source.rate)},
                 {"score", w.score},
                 {"conversion", l.conversion},
                 {"pairing", PairingName(l.pairing)},
                 {"sheet", w.sheet.empty() ? Json(nullptr) : Json(w.sheet)}});
  }
  return j;
}

// A warning's kind and facts.
Json Facts(const CodesAboveRange& w) {
  // std::visit picks among these overloads by the warning's type. A new kind in ReportWarning
  // needs one here, with a "kind" member, and a Message in warnings.cpp, or the visits do not
  // compile.
  return {{"kind", "codes_above_range"},
          {"codes", w.codes},
          {"highest", w.highest},
          {"depth", w.depth}};
}
Json Facts(const NameNotUtf8&) {
  return {{"kind", "name_not_utf8"}};
}
Json Facts(const LumaChanged& w) {
  // Reads through the pointer to the report's line, which must still be alive when the document is
  // built.
  return {
      {"kind", "luma_changed"}, {"line", w.line->Name()}, {"worst", w.worst}, {"frame", w.frame}};
}
Json Facts(const PairingContradictsTag& w) {
  return {{"kind", "pairing_contradicts_tag"},
          {"tagged", w.interlaced ? "interlaced" : "progressive"}};
}
Json Facts(const DeliveredTagDiffers& w) {
  return {{"kind", "delivered_tag_differs"},
          {"tag", w.tag},
          {"source", w.source},
          {"delivered", w.delivered}};
}

// A warning: its kind, the message as printed, the file it is about, then its facts.
Json Warning(const ReportWarning& warning) {
  const Json facts = std::visit([](const auto& w) { return Facts(w); }, warning);
  // Kind, message and file go first so that every warning opens alike, whatever its facts.
  Json j = {{"kind", facts["kind"]},
            {"message", WarningMessage(warning)},
            {"file", std::visit([](const auto& w) { return w.file; }, warning)}};
  for (const auto& [key, value] : facts.items()) {
    // The kind is already in place. The other facts are assigned by key, so a fact named "message"
    // or "file" would overwrite the member set above.
    if (key != "kind")
      j[key] = value;
  }
  return j;
}

}  // namespace

// Expects s.lines to match `lines` in number and order, as one index reads both.
Json SummaryDocument(const ReportSummary& s, const std::vector<ReportLine>& lines,
                     const SourceFacts& source, const std::vector<ReportWarning>& warnings) {
  Json words = Json::array();
  for (const std::string& w : source.commandLine)
    words.push_back(w);
  Json j = {{"tool", "quillmote-preview"}, {"version", QUILLMOTE_VERSION},
            {"command_line", words},       {"run_seconds", source.seconds},
            {"source", Source(source)},    {"delivered", Delivered(s, lines)}};
  // Threshold, verdict and judged are null together when no threshold was given. With failBelow at
  // 40 and a failed run they read 40, "fail", and then "delivered" or "conversions".
  j["threshold"] = s.threshold ? Json(s.failBelow) : Json(nullptr);
  j["verdict"] = !s.threshold ? Json(nullptr) : Json(s.failed ? "fail" : "pass");
  j["judged"] =
      !s.threshold ? Json(nullptr) : Json(s.judgesDelivered ? "delivered" : "conversions");
  j["worst_frames"] = Worst(source, lines);
  j["nothing_changed"] = s.nothingChanged;
  j["lines"] = Json::array();
  for (size_t m = 0; m < lines.size(); ++m)
    j["lines"].push_back(Line(lines[m], s.lines[m], s, source.rate));
  j["warnings"] = Json::array();
  for (const ReportWarning& w : warnings)
    j["warnings"].push_back(Warning(w));
  return j;
}

std::string SummaryJson(const Json& document) {
  // These two names are the arrays laid out one element a line; they must be spelt as
  // SummaryDocument's keys.
  return system::JsonInLayout(document, {"lines", "warnings"});
}

}  // namespace quillmote::preview::report

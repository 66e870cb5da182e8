// The report's warnings found from the streams' headers, the codes read and the lines'
// figures, and their lines of text.
#include "warnings.h"

#include <cmath>

#include "metrics.h"
#include "text.h"

namespace quillmote::preview::report {
namespace {

// The streams read: the source, then the delivered file when there is one.
std::vector<const StreamFile*> Streams(const Context& c) {
  // The pointers lead into the context, so the list is good only while that lives. The source
  // comes first, and so do its warnings.
  std::vector<const StreamFile*> streams{&c.source};
  if (c.delivered.has_value())
    streams.push_back(&*c.delivered);
  return streams;
}

void StreamWarnings(const Context& c, std::vector<ReportWarning>* warnings) {
  for (const StreamFile* s : Streams(c)) {
    if (s->aboveRange > 0)
      warnings->push_back(CodesAboveRange{s->name, s->aboveRange, s->highest, s->header.bitDepth});
  }
  // A second pass, not a second test in the first, so that the warnings about codes of both files
  // come before those about names.
  for (const StreamFile* s : Streams(c)) {
    if (!system::IsValidUtf8(s->name))
      warnings->push_back(NameNotUtf8{s->name});
  }
}

void LumaWarnings(const Context& c, const ReportSummary& summary,
                  std::vector<ReportWarning>* warnings) {
  for (size_t m = 0; m < summary.lines.size(); ++m) {
    const PlaneSummary& y = summary.lines[m].y;
    // An infinite PSNR means no error at all: this line's luma equals the source's and there is
    // nothing to tell.
    if (std::isinf(y.worst))
      continue;
    const bool delivered = c.lines[m].role == LineRole::Delivered;
    // The warning keeps the address of the context's line, so c.lines must neither be destroyed
    // nor reallocated while the warnings are in use. A conversion has no file of its own and is
    // given the source's name.
    warnings->push_back(LumaChanged{delivered ? c.delivered->name : c.source.name, &c.lines[m],
                                    y.worst, y.worstFrame});
  }
}

void PairingWarning(const Context& c, std::vector<ReportWarning>* warnings) {
  bool anyPairing = false, matching = false;
  const media::Interlacing tag = c.source.header.interlacing;
  const bool fields =
      tag == media::Interlacing::TopFieldFirst || tag == media::Interlacing::BottomFieldFirst;
  for (const ReportedConversion& r : c.conversions) {
    // A conversion without a pairing can neither match the tag nor contradict it.
    if (!r.conversion->pairing.has_value())
      continue;
    anyPairing = true;
    // True when both sides are interlaced or neither is. One conversion that matches is enough to
    // keep the warning away.
    matching = matching || (r.conversion->pairing == RowPairing::Interlaced) == fields;
  }
  // Tags other than the two field orders and progressive claim nothing that could be contradicted.
  // For a top-field-first source reported only with progressive pairing, `fields` is true and
  // `matching` stays false, so it warns.
  if (anyPairing && !matching && (fields || tag == media::Interlacing::Progressive))
    warnings->push_back(PairingContradictsTag{c.source.name, fields});
}

// A header tag's value ("F", "I", "XCOLORRANGE="), or "none".
std::string TagValue(const std::string& line, const std::string& tag) {
  // The space before the tag makes it match only at the start of a word: "F" is found in " F25:1",
  // not inside another value.
  const size_t at = line.find(" " + tag);
  if (at == std::string::npos)
    return "none";
  const size_t from = at + 1 + tag.size();
  // For " F25:1 Ip" this gives "25:1". When the tag is the last word, find returns npos and the
  // count becomes huge, which substr cuts at the end of the line.
  return line.substr(from, line.find(' ', from) - from);
}

void DeliveredTagWarnings(const media::Y4mHeader& source, const StreamFile& delivered,
                          std::vector<ReportWarning>* warnings) {
  const media::Y4mHeader& d = delivered.header;
  const media::Rate a = media::StreamRate(source.line), b = media::StreamRate(d.line);
  struct Tag {
    const char* name;  // as the warning names it
    const char* tag;
    // Decided from the parsed values; the text of the tags serves only for the message.
    bool differs;
  } tags[] = {
      {"rate", "F", !media::SameRate(a, b)},
      {"interlacing", "I", source.interlacing != d.interlacing},
      {"range", "XCOLORRANGE=", media::TaggedFullRange(source) != media::TaggedFullRange(d)},
  };
  for (const Tag& t : tags) {
    if (t.differs) {
      warnings->push_back(DeliveredTagDiffers{delivered.name, t.name, TagValue(source.line, t.tag),
                                              TagValue(d.line, t.tag)});
    }
  }
}

// Three codes up to 1030 in a 10-bit stream give "3 codes above the 10-bit range (up to 1030) were
// read as 1023", the last figure being (1 << 10) - 1.
std::string Message(const CodesAboveRange& w) {
  return w.file + ": " + std::to_string(w.codes) + " code" + (w.codes == 1 ? "" : "s") +
         " above the " + std::to_string(w.depth) + "-bit range (up to " +
         std::to_string(w.highest) + ") were read as " + std::to_string((1 << w.depth) - 1);
}

// The name goes in with its bytes as they are, so this text is not valid UTF-8 either.
std::string Message(const NameNotUtf8& w) {
  return "the name " + w.file +
         " is not UTF-8: summary.json and report.svg show each byte that is not as U+FFFD";
}

std::string Message(const LumaChanged& w) {
  return (w.line->role == LineRole::Delivered ? w.file : "the conversion " + w.line->conversion) +
         ": its luma differs from the source's (worst " + media::Decibels(w.worst) +
         " dB, at frame " + std::to_string(w.frame) + ")";
}

// The pairing is worded as the opposite of the tag, which holds because PairingWarning warns only
// when no reported pairing matches.
std::string Message(const PairingContradictsTag& w) {
  return w.file + " is tagged " + (w.interlaced ? "interlaced" : "progressive") +
         ", but the 4:2:0 figures reported pair its rows " +
         (w.interlaced ? "progressively" : "as fields");
}

std::string Message(const DeliveredTagDiffers& w) {
  return w.file + ": its " + w.tag + " tag (" + w.delivered + ") differs from the source's (" +
         w.source + ")";
}

}  // namespace

// Needs the summary of all frames, as the luma warnings read its worst figures. The order of the
// calls is the order in which the warnings are printed and written.
std::vector<ReportWarning> Warnings(const Context& c, const ReportSummary& summary) {
  std::vector<ReportWarning> warnings;
  StreamWarnings(c, &warnings);
  LumaWarnings(c, summary, &warnings);
  PairingWarning(c, &warnings);
  if (c.delivered.has_value())
    DeliveredTagWarnings(c.source.header, *c.delivered, &warnings);
  return warnings;
}

std::string WarningMessage(const ReportWarning& warning) {
  return std::visit([](const auto& w) { return Message(w); }, warning);
}

}  // namespace quillmote::preview::report

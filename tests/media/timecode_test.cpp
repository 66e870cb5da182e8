// Numbers read from a stream's header or typed by a user, held to what they can be: frame rates
// from F1:1 to F9223372036854775807:1 and everything between that a file may claim, timecodes
// with signs, blanks and fields of the wrong width, frames at the far end of 64 bits. Each is
// either labelled as the docs say or refused; none wraps. The sanitizer build stops at the first
// signed overflow, so a product that passes 64 bits fails here rather than printing a label.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <string>

#include "numbers.h"
#include "timecode.h"

namespace quillmote::media {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The docs' range, worked in 128 bits: a timecode labels from one frame a day to 600 frames a
// second.
bool LabelledByTheDocs(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0)
    return false;
  const __int128 n = num, d = den;
  return n * 86400 >= d && n <= d * 600;
}

// HH:MM:SS:FF (hours of two digits or more), ';' at drop-frame rates, .n above 60 a second;
// every field in range, none negative.
bool WellFormed(const std::string& label) {
  static const std::regex form("(\\d{2,}):([0-5]\\d):([0-5]\\d)[:;]([0-5]\\d)(\\.\\d)?");
  return std::regex_match(label, form);
}

struct HostileRate {
  int64_t num, den;
};
constexpr HostileRate kRates[] = {
    {1152921504606846976, 1},  // counts a second whose hour wraps to 0
    {120, kMax},               // a frame every 2.4e9 years
    {kMax, 1},
    {kMax, kMax},  // one a second, written large
    {kMax - 1, kMax},
    {kMax, kMax - 1},
    {kMax - 1, 1001},  // rounding up would pass 64 bits
    {kMax, 2},
    {2, kMax},
    {4611686018427387904, 3},
    {1, 86400},  // one a day: the slowest labelled
    {1, 86401},
    {600, 1},  // the fastest labelled
    {601, 1},
    {600000, 1001},  // 599.4 drop-frame: 40 counts (4 labels) skipped a minute
    {600600, 1001},
    {601000, 1001},
    {1000, 1},
    {120000, 1001},
    {30000, 1001},
    {25, 2},
    {120, 7},
    {10000000, 333667},
    {1, 1},
    {1, 3600},
};

TEST(TimecodeHostileRates, LabelledAsTheDocsSayAndNeverWrapped) {
  const int64_t frames[] = {0, 1, 59, 12345, 1 << 30, kMax / 1024, kMax / 4, kMax - 1, kMax};
  for (const HostileRate& r : kRates) {
    const std::string what = std::to_string(r.num) + ":" + std::to_string(r.den);
    const Rate rate{r.num, r.den};
    const bool labelled = LabelledByTheDocs(r.num, r.den);
    EXPECT_EQ(HasTimecode(rate), labelled) << what;
    EXPECT_EQ(CountingOf(rate).base != 0, labelled) << what;
    for (const int64_t f : frames) {
      const std::string label = Timecode(f, rate);
      if (!labelled) {
        EXPECT_EQ(label, "") << what << " frame " << f;
      } else if (!label.empty()) {
        EXPECT_TRUE(WellFormed(label)) << what << " frame " << f << ": " << label;
      }
    }
    if (labelled) {
      EXPECT_TRUE(WellFormed(Timecode(0, rate))) << what;
    }
    // A start timecode at such a rate is read, or refused with why, never wrapped.
    int64_t count = -1;
    std::string why;
    const bool read = ParseTimecode("99:59:59:00", rate, &count, &why);
    EXPECT_EQ(read, labelled) << what << ": " << why;
    EXPECT_EQ(why.empty(), read) << what;
    if (read) {
      EXPECT_GE(count, 0) << what;
    }
  }
}

TEST(TimecodeHostileRates, TheEndsOfTheRangeAndOf64Bits) {
  EXPECT_EQ(Timecode(5, Rate{kMax, kMax}), "00:00:05:00");
  EXPECT_EQ(Timecode(1, Rate{1, 86400}), "24:00:00:00");
  EXPECT_EQ(Timecode(599, Rate{600, 1}), "00:00:00:59.9");
  EXPECT_EQ(Timecode(35999, Rate{600000, 1001}), "00:00:59;59.9");
  EXPECT_EQ(Timecode(36000, Rate{600000, 1001}), "00:01:00;04.0");
  // The last frame 64 bits can number, where its count fits; else no label at all.
  EXPECT_EQ(Timecode(kMax, Rate{25, 1}), "102481911520608:37:12:07");
  EXPECT_EQ(Timecode(kMax, Rate{1, 1}), "2562047788015215:30:07:00");
  EXPECT_EQ(Timecode(kMax, Rate{25, 2}), "");
  EXPECT_EQ(Timecode(kMax, Rate{30000, 1001}), "");
  EXPECT_EQ(Timecode(kMax, Rate{25, 1, 900000}), "");
  EXPECT_EQ(Timecode(-1, Rate{25, 1}), "");
  const TimecodeCounting drop = CountingOf(Rate{30000, 1001});
  EXPECT_EQ(TimecodeOfCount(-5, drop), "");
  EXPECT_EQ(LabelOfCount(kMax, drop), kMax);
}

TEST(TimecodeHostileTimecodes, OnlyTwoDigitsAFieldInRange) {
  struct Case {
    int64_t num, den;
    const char* text;
    int64_t count;  // -1: refused
  } cases[] = {
      {30, 1, "-1:00:00:00", -1},
      {30, 1, "+1:00:00:00", -1},
      {30, 1, " 1:00:00:00", -1},
      {30, 1, "1 :00:00:00", -1},
      {30, 1, "00:-1:00:00", -1},
      {30, 1, "00:00:-1:00", -1},
      {30, 1, "00:00:00:-1", -1},
      {30, 1, "00:00:00:+1", -1},
      {30, 1, "00:00:00:005", -1},
      {30, 1, "100:00:00:00", -1},
      {30, 1, "0x:00:00:00", -1},
      {30, 1, "00:00:00:00 ", -1},
      {30, 1, "00:00:00:00.0", -1},
      {30, 1, "", -1},
      {30, 1, "99:59:59:29", (99 * 3600 + 59 * 60 + 59) * 30 + 29},
      {30, 1, "00:00:00:29", 29},
      {120, 1, "00:00:00:59.1", 119},
      {120, 1, "00:00:00:59.-", -1},
      {120, 1, "00:00:00:59.+1", -1},
      {120, 1, "00:00:00:59.10", -1},
      {600, 1, "00:00:00:59.9", 599},
      {600, 1, "99:59:59:59.9", (99 * 3600 + 59 * 60 + 59) * 600 + 599},
      {601, 1, "00:00:00:00", -1},
      {120, kMax, "00:00:00:00", -1},
      {1152921504606846976, 1, "00:00:00:00", -1},
      {1, 86400, "00:00:00:00", 0},
  };
  for (const Case& c : cases) {
    int64_t count = -1;
    std::string why;
    const bool ok = ParseTimecode(c.text, Rate{c.num, c.den}, &count, &why);
    EXPECT_EQ(ok ? count : -1, c.count) << "'" << c.text << "' at " << c.num << ":" << c.den;
    EXPECT_EQ(why.empty(), ok) << c.text;
  }
  std::string why;
  int64_t count = 0;
  EXPECT_FALSE(ParseTimecode("00:00:00:00", Rate{601, 1}, &count, &why));
  EXPECT_EQ(why,
            "the stream's rate 601:1 has no timecode (a timecode labels from one frame a day "
            "to 600 a second)");
}

// The F tag as a header line gives it: the rate, and the one line said of a tag that gives none
// or a rate no timecode labels.
TEST(TimecodeHostileRates, TheTagIsDigitsAndAnUnusableOneIsSaidOnce) {
  struct Case {
    const char* line;
    int64_t num, den;
    const char* note;  // how the note starts, or "" for none
  } cases[] = {
      {"YUV4MPEG2 W4 H2 F25:1 Ip C444", 25, 1, ""},
      {"YUV4MPEG2 W4 H2 F30000:1001", 30000, 1001, ""},
      {"YUV4MPEG2 W4 H2 C444", 0, 0, ""},
      {"YUV4MPEG2 W4 H2 F0:0 C444", 0, 0, ""},
      {"YUV4MPEG2 W4 H2 F0:1", 0, 0, "its frame rate tag F0:1 gives no rate"},
      {"YUV4MPEG2 W4 H2 F25:0", 0, 0, "its frame rate tag F25:0 gives no rate"},
      {"YUV4MPEG2 F25:1x", 0, 0, "its frame rate tag F25:1x gives no rate"},
      {"YUV4MPEG2 F+25:1", 0, 0, "its frame rate tag F+25:1 gives no rate"},
      {"YUV4MPEG2 F-25:1", 0, 0, "its frame rate tag F-25:1 gives no rate"},
      {"YUV4MPEG2 F0x19:1", 0, 0, "its frame rate tag F0x19:1 gives no rate"},
      {"YUV4MPEG2 F25", 0, 0, "its frame rate tag F25 gives no rate"},
      {"YUV4MPEG2 F", 0, 0, "its frame rate tag F gives no rate"},
      {"YUV4MPEG2 F25:1:1", 0, 0, "its frame rate tag F25:1:1 gives no rate"},
      {"YUV4MPEG2 F9223372036854775808:1", 0, 0,
       "its frame rate tag F9223372036854775808:1 gives no rate"},
      {"YUV4MPEG2 F9223372036854775807:1", kMax, 1,
       "no timecode labels its frame rate F9223372036854775807:1 (a timecode labels from one "
       "frame a day to 600 a second); frames are named by number"},
      {"YUV4MPEG2 F120:9223372036854775807", 120, kMax,
       "no timecode labels its frame rate F120:9223372036854775807"},
      {"YUV4MPEG2 F1152921504606846976:1 Ip", 1152921504606846976, 1,
       "no timecode labels its frame rate F1152921504606846976:1"},
  };
  for (const Case& c : cases) {
    std::string note;
    const Rate rate = StreamRate(c.line, &note);
    EXPECT_EQ(rate.num, c.num) << c.line;
    EXPECT_EQ(rate.den, c.den) << c.line;
    EXPECT_EQ(note.rfind(c.note, 0), 0u) << c.line << ": " << note;
    EXPECT_EQ(note.empty(), *c.note == '\0') << c.line << ": " << note;
    EXPECT_EQ(note.find('\n'), std::string::npos) << c.line;
    EXPECT_EQ(StreamRate(c.line).num, c.num) << c.line;
  }
}

// The delivered file's rate is told from the source's by the fraction, whatever its terms.
TEST(TimecodeHostileRates, SameRateComparesFractionsWithoutProducts) {
  EXPECT_TRUE(SameRate(Rate{25, 1}, Rate{50, 2}));
  EXPECT_TRUE(SameRate(Rate{}, Rate{}));
  EXPECT_FALSE(SameRate(Rate{25, 1}, Rate{}));
  EXPECT_FALSE(SameRate(Rate{kMax, kMax - 1}, Rate{kMax - 1, kMax - 2}));
  EXPECT_TRUE(SameRate(Rate{kMax, kMax}, Rate{1, 1}));
  EXPECT_FALSE(SameRate(Rate{30000, 1001}, Rate{2997, 100}));
}

TEST(TimecodeDigits, DigitsAloneWithinTheirRange) {
  struct Case {
    const char* text;
    int64_t most;
    int64_t value;  // -1: refused
  } cases[] = {
      {"0", 10, 0},
      {"007", 10, 7},
      {"10", 10, 10},
      {"11", 10, -1},
      {"9223372036854775807", kMax, kMax},
      {"9223372036854775808", kMax, -1},
      {"99999999999999999999999", kMax, -1},
      {"", kMax, -1},
      {"+1", kMax, -1},
      {"-1", kMax, -1},
      {"-0", kMax, -1},
      {" 1", kMax, -1},
      {"1 ", kMax, -1},
      {"0x10", kMax, -1},
      {"1e3", kMax, -1},
      {"1.0", kMax, -1},
      {"\xd9\xa3", kMax, -1},  // an Arabic-Indic three
  };
  for (const Case& c : cases) {
    int64_t value = -1;
    const bool ok = ParseDigits(c.text, c.most, &value);
    EXPECT_EQ(ok ? value : -1, c.value) << "'" << c.text << "'";
  }
  int64_t out = 0;
  EXPECT_FALSE(CheckedMul(kMax / 2 + 1, 2, &out));
  EXPECT_TRUE(CheckedMul(kMax / 2, 2, &out));
  EXPECT_EQ(out, kMax - 1);
  EXPECT_FALSE(CheckedAdd(kMax, 1, &out));
}

}  // namespace
}  // namespace quillmote::media

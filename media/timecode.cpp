#include "timecode.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string_view>

#include "numbers.h"

namespace quillmote::media {

namespace {

constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
constexpr const char* kLabelled = "a timecode labels from one frame a day to 600 a second";

}  // namespace

Rate StreamRate(const std::string& line, std::string* note) {
  Rate rate;
  const size_t at = line.find(" F");
  if (at == std::string::npos)
    return rate;
  const std::string value = line.substr(at + 2, line.find(' ', at + 2) - (at + 2));
  const size_t colon = value.find(':');
  int64_t num = 0, den = 0;
  const bool digits = colon != std::string::npos &&
                      ParseDigits(std::string_view(value).substr(0, colon), kMost, &num) &&
                      ParseDigits(std::string_view(value).substr(colon + 1), kMost, &den);
  if (digits && num == 0 && den == 0)
    return rate;  // F0:0: the rate is not known
  if (!digits || num == 0 || den == 0) {
    if (note != nullptr)
      *note = "its frame rate tag F" + value +
              " gives no rate (F, then frames:seconds in digits, such as F25:1); frames are "
              "named by number";
    return rate;
  }
  rate.num = num;
  rate.den = den;
  if (note != nullptr && !HasTimecode(rate))
    *note = "no timecode labels its frame rate F" + value + " (" + kLabelled +
            "); frames are named by number";
  return rate;
}

TimecodeCounting CountingOf(const Rate& rate) {
  TimecodeCounting c;
  if (!rate.Known())
    return c;
  const int64_t g = std::gcd(rate.num, rate.den);
  const int64_t n = rate.num / g, d = rate.den / g;
  // Counts a second rounded up, and a day's frames, without a sum or product past 64 bits.
  const int64_t perSecond = n / d + (n % d != 0 ? 1 : 0);
  int64_t perDay = 0;
  if (perSecond > kMostCountsPerSecond || (CheckedMul(n, kSecondsPerDay, &perDay) && perDay < d))
    return c;
  if (d == 1) {
    c.base = n;
  } else if (d == 1001) {
    // 24000/1001 counts 24 a second without dropping; 30000/1001 and its multiples drop.
    c.base = perSecond;
    c.drop = c.base % 30 == 0 && n == c.base * 1000;
    c.dropped = c.drop ? c.base / 15 : 0;
  } else if (n <= 120) {
    c.base = n;  // 25:2 counts 25 a second, a frame every other count
    c.step = d;
  } else {
    c.base = perSecond;  // no timecode lands on its frames: counted at the rate rounded up
  }
  c.perLabel = (c.base + 59) / 60;
  return c;
}

bool HasTimecode(const Rate& rate) {
  return CountingOf(rate).base != 0;
}

bool SameRate(const Rate& a, const Rate& b) {
  if (!a.Known() || !b.Known())
    return a.Known() == b.Known();
  const int64_t ga = std::gcd(a.num, a.den), gb = std::gcd(b.num, b.den);
  return a.num / ga == b.num / gb && a.den / ga == b.den / gb;
}

namespace {

// The label's value of count `count` (see LabelOfCount), or false past 64 bits.
bool LabelValue(int64_t count, const TimecodeCounting& c, int64_t* value) {
  *value = count;
  if (!c.drop)
    return true;
  // The labels skipped at the start of every minute but every tenth are added back: the
  // label then runs as if the rate were whole, and matches the clock.
  const int64_t perMinute = c.base * 60 - c.dropped;
  const int64_t perTenMinutes = c.base * 600 - 9 * c.dropped;
  const int64_t tens = count / perTenMinutes, rest = count % perTenMinutes;
  int64_t skipped = 0;
  return CheckedMul(9 * c.dropped, tens, &skipped) &&
         CheckedAdd(skipped, rest > c.dropped ? c.dropped * ((rest - c.dropped) / perMinute) : 0,
                    &skipped) &&
         CheckedAdd(count, skipped, value);
}

}  // namespace

int64_t LabelOfCount(int64_t count, const TimecodeCounting& c) {
  int64_t value = 0;
  return LabelValue(count, c, &value) ? value : kMost;
}

std::string TimecodeOfCount(int64_t count, const TimecodeCounting& c) {
  int64_t f = 0;
  if (c.base == 0 || count < 0 || !LabelValue(count, c, &f))
    return "";
  const int64_t frames = f % c.base;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld",
                static_cast<long long>(f / (c.base * 3600)),
                static_cast<long long>(f / (c.base * 60) % 60),
                static_cast<long long>(f / c.base % 60), c.drop ? ';' : ':',
                static_cast<long long>(frames / c.perLabel));
  std::string label = text;
  if (c.perLabel > 1)
    label += "." + std::to_string(frames % c.perLabel);
  return label;
}

std::string Timecode(int64_t index, const Rate& rate) {
  const TimecodeCounting c = CountingOf(rate);
  int64_t count = 0;
  if (c.base == 0 || index < 0 || !CheckedMul(index, c.step, &count) ||
      !CheckedAdd(count, rate.start, &count))
    return "";
  return TimecodeOfCount(count, c);
}

int64_t CountOfLabel(int64_t value, const TimecodeCounting& c) {
  if (!c.drop)
    return value;
  const int64_t minutes = value / (c.base * 60);
  const int64_t inMinute = value % (c.base * 60);
  const int64_t skippedHere = minutes % 10 != 0 ? std::max<int64_t>(0, c.dropped - inMinute) : 0;
  return value + skippedHere - c.dropped * (minutes - minutes / 10);
}

namespace {

// The fields of HH:MM:SS:FF (or ;FF), two digits each, and .n after them when `sub` is given:
// false for anything else (a sign, a blank, a field of one or three digits).
bool TimecodeFields(std::string_view text, int64_t fields[4], int64_t* sub) {
  if (text.size() < 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';'))
    return false;
  for (size_t i = 0; i < 4; ++i) {
    if (!ParseDigits(text.substr(3 * i, 2), 99, &fields[i]))
      return false;
  }
  const std::string_view rest = text.substr(11);
  return rest.empty() || (sub != nullptr && rest.size() == 2 && rest[0] == '.' &&
                          ParseDigits(rest.substr(1), 9, sub));
}

}  // namespace

bool ParseTimecode(const std::string& text, const Rate& rate, int64_t* count, std::string* why) {
  const TimecodeCounting c = CountingOf(rate);
  if (c.base == 0) {
    *why = rate.Known() ? "the stream's rate " + std::to_string(rate.num) + ":" +
                              std::to_string(rate.den) + " has no timecode (" + kLabelled + ")"
                        : "the stream gives no frame rate to count a timecode at";
    return false;
  }
  int64_t field[4] = {}, sub = 0;
  const int64_t labels = c.base / c.perLabel;
  if (!TimecodeFields(text, field, c.perLabel > 1 ? &sub : nullptr) || field[1] > 59 ||
      field[2] > 59 || field[3] >= labels || sub >= c.perLabel) {
    *why =
        "it is not a timecode HH:MM:SS:FF (two digits a field, minutes and seconds up to 59, "
        "frames up to " +
        std::to_string(labels - 1) +
        (c.perLabel > 1 ? ", then .0 to ." + std::to_string(c.perLabel - 1) : std::string()) +
        " at this rate)";
    return false;
  }
  const int64_t h = field[0], m = field[1], s = field[2], f = field[3];
  if (c.drop && s == 0 && m % 10 != 0 && f * c.perLabel + sub < c.dropped) {
    *why = "drop-frame timecode skips it (each minute but every tenth starts at ;" +
           std::to_string(c.dropped / c.perLabel) + ")";
    return false;
  }
  // At most 99 hours of 600 counts a second: far inside 64 bits.
  const int64_t value = (h * 3600 + m * 60 + s) * c.base + f * c.perLabel + sub;
  *count = CountOfLabel(value, c);
  return true;
}

}  // namespace quillmote::media

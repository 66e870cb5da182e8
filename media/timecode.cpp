#include "timecode.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace quillmote::media {

Rate StreamRate(const std::string& line) {
  Rate rate;
  const size_t at = line.find(" F");
  long long num = 0, den = 0;
  if (at != std::string::npos && std::sscanf(line.c_str() + at + 2, "%lld:%lld", &num, &den) == 2 &&
      num > 0 && den > 0) {
    rate.num = num;
    rate.den = den;
  }
  return rate;
}

TimecodeCounting CountingOf(const Rate& rate) {
  TimecodeCounting c;
  if (!rate.Known())
    return c;
  const int64_t g = std::gcd(rate.num, rate.den);
  const int64_t n = rate.num / g, d = rate.den / g;
  if (d == 1) {
    c.base = n;
  } else if (d == 1001) {
    // 24000/1001 counts 24 a second without dropping; 30000/1001 and its multiples drop.
    c.base = (n + 1000) / 1001;
    c.drop = c.base % 30 == 0 && n == c.base * 1000;
    c.dropped = c.drop ? c.base / 15 : 0;
  } else if (n <= 120) {
    c.base = n;  // 25:2 counts 25 a second, a frame every other count
    c.step = d;
  } else {
    c.base = (n + d - 1) / d;  // no timecode lands on its frames: counted at the rate rounded up
  }
  c.perLabel = (c.base + 59) / 60;
  return c;
}

int64_t LabelOfCount(int64_t count, const TimecodeCounting& c) {
  int64_t f = count;
  if (c.drop) {
    // The labels skipped at the start of every minute but every tenth are added back: the
    // label then runs as if the rate were whole, and matches the clock.
    const int64_t perMinute = c.base * 60 - c.dropped;
    const int64_t perTenMinutes = c.base * 600 - 9 * c.dropped;
    const int64_t tens = f / perTenMinutes, rest = f % perTenMinutes;
    f += 9 * c.dropped * tens +
         (rest > c.dropped ? c.dropped * ((rest - c.dropped) / perMinute) : 0);
  }
  return f;
}

std::string TimecodeOfCount(int64_t count, const TimecodeCounting& c) {
  const int64_t f = LabelOfCount(count, c);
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
  if (c.base == 0 || index < 0)
    return "";
  return TimecodeOfCount(rate.start + index * c.step, c);
}

int64_t CountOfLabel(int64_t value, const TimecodeCounting& c) {
  if (!c.drop)
    return value;
  const int64_t minutes = value / (c.base * 60);
  const int64_t inMinute = value % (c.base * 60);
  const int64_t skippedHere = minutes % 10 != 0 ? std::max<int64_t>(0, c.dropped - inMinute) : 0;
  return value + skippedHere - c.dropped * (minutes - minutes / 10);
}

bool ParseTimecode(const std::string& text, const Rate& rate, int64_t* count, std::string* why) {
  const TimecodeCounting c = CountingOf(rate);
  if (c.base == 0) {
    *why = "the stream gives no frame rate to count a timecode at";
    return false;
  }
  unsigned h = 0, m = 0, s = 0, f = 0, sub = 0;
  char sep = 0, end = 0;
  int used = 0;
  const bool parsed =
      std::sscanf(text.c_str(), "%2u:%2u:%2u%c%3u%n", &h, &m, &s, &sep, &f, &used) == 5 &&
      text.size() >= 11 && text[2] == ':' && text[5] == ':' && (sep == ':' || sep == ';');
  const std::string rest = parsed ? text.substr(static_cast<size_t>(used)) : "";
  const bool subOk = c.perLabel == 1
                         ? rest.empty()
                         : (rest.empty() || std::sscanf(rest.c_str(), ".%1u%c", &sub, &end) == 1);
  const int64_t labels = c.base / c.perLabel;
  if (!parsed || !subOk || m > 59 || s > 59 || f >= labels || sub >= c.perLabel) {
    *why = "it is not a timecode HH:MM:SS:FF (minutes and seconds up to 59, frames up to " +
           std::to_string(labels - 1) +
           (c.perLabel > 1 ? ", then .0 to ." + std::to_string(c.perLabel - 1) : std::string()) +
           " at this rate)";
    return false;
  }
  if (c.drop && s == 0 && m % 10 != 0 && int64_t{f} * c.perLabel + sub < c.dropped) {
    *why = "drop-frame timecode skips it (each minute but every tenth starts at ;" +
           std::to_string(c.dropped / c.perLabel) + ")";
    return false;
  }
  const int64_t value =
      (int64_t{h} * 3600 + int64_t{m} * 60 + s) * c.base + int64_t{f} * c.perLabel + sub;
  *count = CountOfLabel(value, c);
  return true;
}

}  // namespace quillmote::media

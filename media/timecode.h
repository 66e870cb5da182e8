// SMPTE timecode of a stream's frames, as a desk reads it: HH:MM:SS:FF at whole rates,
// drop-frame HH:MM:SS;FF at the rates of 30000/1001 and its multiples, an offset for programmes
// that start at 10:00:00:00, and rates that are not whole frames a second counted on a timecode
// whose frames they land on (12.5 fps on a 25-frame timecode, every other count).
#pragma once

#include <cstdint>
#include <string>

namespace quillmote::media {

// A stream's frame rate as its F tag gives it (den 0 when it gives none), and where its
// timecode starts.
struct Rate {
  int64_t num = 0;
  int64_t den = 0;
  int64_t start = 0;  // the first frame's count on the timecode (see TimecodeCounting)
  bool Known() const { return num > 0 && den > 0; }
  double PerSecond() const { return Known() ? static_cast<double>(num) / den : 0; }
};

// A timecode labels rates from one frame a day to 600 counts a second (60 labels, each told
// apart by .0 to .9); a rate outside, though known, has none, and its frames are named by number.
constexpr int64_t kMostCountsPerSecond = 600;
constexpr int64_t kSecondsPerDay = 86400;

// The F tag of a Y4M header line, F<num>:<den> in digits (none, or F0:0, an unknown rate). A tag
// that gives no rate (malformed, past 64 bits, a zero) or a rate no timecode labels sets *note
// (when given) to one line that says so; it stays empty otherwise.
Rate StreamRate(const std::string& headerLine, std::string* note = nullptr);

// Whether the rate is known and a timecode labels it.
bool HasTimecode(const Rate& rate);

// Whether two rates are the same number of frames a second (or both unknown).
bool SameRate(const Rate& a, const Rate& b);

// How the timecode counts at a rate (base 0 when it has none): `base` counts a second of the clock,
// a frame is `step` counts; drop-frame skips `dropped` labels at the start of every minute but
// every tenth. Above 60 counts a second, a label's frames field counts `perLabel` counts and a
// suffix ".n" tells them apart, so that the field keeps two digits (119.88 fps: ;00.0, ;00.1 ...
// ;59.1).
struct TimecodeCounting {
  int64_t base = 0, step = 1;
  bool drop = false;
  int64_t dropped = 0;
  int64_t perLabel = 1;
};
TimecodeCounting CountingOf(const Rate& rate);

// The timecode of the frame at `index` (from 0), from the rate's start; empty without a
// timecode, and for a frame whose count would not fit in 64 bits. Hours run on past 24.
std::string Timecode(int64_t index, const Rate& rate);

// The label of count `count` (of the clock, from 00:00:00:00; empty for a count below 0 or one
// whose label would not fit in 64 bits), and its value: hours, minutes, seconds and frames
// counted as if no label were dropped (the largest 64-bit number past that).
std::string TimecodeOfCount(int64_t count, const TimecodeCounting& counting);
int64_t LabelOfCount(int64_t count, const TimecodeCounting& counting);

// The count (of the clock) of the first label at or after label value `value` (hours, minutes,
// seconds and frames counted as if no label were dropped): a drop-frame label that does not
// exist names the first that does after it.
int64_t CountOfLabel(int64_t value, const TimecodeCounting& counting);

// HH:MM:SS:FF, or HH:MM:SS;FF, at the rate, as a count of the clock: two digits a field (hours
// 00 to 99), then .n above 60 counts a second; false with why in words.
bool ParseTimecode(const std::string& text, const Rate& rate, int64_t* count, std::string* why);

}  // namespace quillmote::media

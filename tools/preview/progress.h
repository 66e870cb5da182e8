// Progress on a terminal, for the modes that work a stream frame by frame: frames, speed and,
// for a file, how much of it is read and the time left. Shown on standard error when it is a
// terminal, unless --quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace quillmote::preview {

struct Progress {
  bool shown = false;
  std::FILE* err = nullptr;
  std::FILE* in = nullptr;
  int64_t size = 0;  // of a regular input, else 0
  std::chrono::steady_clock::time_point start, last;
};

Progress StartProgress(bool quiet, std::FILE* err, std::FILE* in);

// Shows `worked` frames, at most twice a second, and with `last` the final line.
void ShowProgress(Progress* progress, int64_t worked, bool last);

}  // namespace quillmote::preview

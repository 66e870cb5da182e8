// 4:4:4 YUV4MPEG2 streams built from the samples the filter sees, for the report's tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chroma.h"

namespace quillmote::test {

// A stream of `depth` bits (8 to 16) with the header's tags `tags` (" F25:1 Ip", ...): each
// sample is written as the code whose host sample it is (code << (16 - depth)) - 32768, so a
// sample's low bits below the depth are dropped; `raw` codes, when given, replace every code of
// plane 1 of frame 0 (to write codes outside the depth's range).
inline std::string Y4mStream(int32_t w, int32_t h, const std::vector<std::vector<Pixel>>& frames,
                             const std::string& tags, int32_t depth = 16, uint16_t rawChroma1 = 0) {
  std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + tags +
                  (depth == 8 ? " C444" : " C444p" + std::to_string(depth)) + "\n";
  for (size_t f = 0; f < frames.size(); ++f) {
    s += "FRAME\n";
    for (int plane = 0; plane < 3; ++plane) {
      for (const Pixel& p : frames[f]) {
        const int16_t v = plane == 0 ? p.luma : plane == 1 ? p.chroma1 : p.chroma2;
        uint16_t code = static_cast<uint16_t>((v + 32768) >> (16 - depth));
        if (rawChroma1 != 0 && f == 0 && plane == 1)
          code = rawChroma1;
        s.push_back(static_cast<char>(code & 0xff));
        if (depth > 8)
          s.push_back(static_cast<char>(code >> 8));
      }
    }
  }
  return s;
}

// A 32x16 16-bit stream of `frames` frames of flat chroma (" F25:1 Ip") but for the frames given
// (numbered from 1), which carry stripes of `strength` in chroma 1.
inline std::string DamagedStream(int32_t frames,
                                 const std::vector<std::pair<int32_t, int32_t>>& damage) {
  const int32_t w = 32, h = 16;
  std::vector<std::vector<Pixel>> all(
      frames, std::vector<Pixel>(static_cast<size_t>(w) * h, Pixel{1000, 2000, -3000}));
  for (const auto& [frame, strength] : damage) {
    for (size_t i = 0; i < all[frame - 1].size(); ++i) {
      const bool odd = (i % w) % 2 == 1 || (i / w) % 2 == 1;
      all[frame - 1][i].chroma1 = static_cast<int16_t>(odd ? strength : -strength);
    }
  }
  return Y4mStream(w, h, all, " F25:1 Ip", 16);
}

}  // namespace quillmote::test

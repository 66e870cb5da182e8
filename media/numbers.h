// Whole numbers read from a file or a command line, and the sums and products made of them, in
// one place: a number is decimal digits and nothing else (no sign, blank, prefix or exponent),
// and one that does not fit its range is refused, never wrapped.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmote::media {

// `text` as a whole number from 0 to `most`: one or more digits 0-9 and nothing else. False,
// with *value untouched, for anything else or a number past `most`.
inline bool ParseDigits(std::string_view text, int64_t most, int64_t* value) {
  if (text.empty())
    return false;
  int64_t n = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9' || __builtin_mul_overflow(n, 10, &n) ||
        __builtin_add_overflow(n, ch - '0', &n) || n > most)
      return false;
  }
  *value = n;
  return true;
}

// a * b and a + b into *out, or false where the result does not fit in 64 bits.
inline bool CheckedMul(int64_t a, int64_t b, int64_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}
inline bool CheckedAdd(int64_t a, int64_t b, int64_t* out) {
  return !__builtin_add_overflow(a, b, out);
}

}  // namespace quillmote::media

// UTF-8 text encoded to code page 932 (Shift_JIS) by the platform's own converter: iconv(3) on
// Linux, the code page functions on Windows. The test truth for the table's byte strings.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace quillmote::test {

// Returns false when the platform cannot convert the text.
inline bool ToCodePage932(const std::string& utf8, std::string* out) {
#if defined(_WIN32)
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
  if (wide <= 0)
    return false;
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], wide);
  BOOL lossy = FALSE;
  const int bytes = WideCharToMultiByte(932, 0, w.data(), wide, nullptr, 0, nullptr, &lossy);
  if (bytes <= 0)
    return false;
  out->assign(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(932, 0, w.data(), wide, &(*out)[0], bytes, nullptr, &lossy);
  return !lossy;
#else
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  std::string in = utf8;
  out->assign(in.size() * 2 + 4, '\0');
  char* src = &in[0];
  size_t srcLeft = in.size();
  char* dst = &(*out)[0];
  size_t dstLeft = out->size();
  const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || srcLeft != 0)
    return false;
  out->resize(out->size() - dstLeft);
  return true;
#endif
}

// The filter's texts as its users read them.
struct ExpectedText {
  const char* utf8;
  size_t bytes;  // length in code page 932, without the NUL
};

inline const ExpectedText kExpectedLabels[] = {
    {"4:4:4->4:2:2 左ピクセル", 23}, {"4:4:4->4:2:2 平均", 17}, {"4:4:4->4:2:0 左上ピクセル", 25},
    {"4:4:4->4:2:0 平均", 17},       {"プログレッシブ", 14},
};
inline const ExpectedText kExpectedName = {"4:4:4->4:2:0", 12};
inline const ExpectedText kExpectedInformation = {"4:4:4->4:2:0フィルタ version 0.02 by Vek", 40};

}  // namespace quillmote::test

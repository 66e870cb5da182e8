/*
 * Drives a filter plug-in through the table its library exports. A load opens the library, takes
 * the table from GetFilterTable, checks it and only then starts an instance, whose option states
 * and record live in the caller's StandInHost. SetOption changes those states in place and
 * RunFrame hands the record to the frame routine, so both need a load or a share that succeeded
 * first. The table and its strings belong to the library and end with it. The platforms differ in
 * how a library is opened and how text is converted.
 */
#include "standin_host.h"

#include <cstring>

#include "host_records.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <iconv.h>
#endif

namespace quillmote::host {
namespace {

using GetFilterTableFn = FilterTable*(QUILLMOTE_CDECL*)(void);

#if defined(_WIN32)
// Windows ends its messages with a full stop and a line break, which the loop strips to keep the
// error on one line: "Access is denied.\r\n" becomes "Access is denied". Call it straight after
// the failing function, since a later API call may replace the thread's error code.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char buffer[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text = n > 0 ? std::string(buffer, n) : "error " + std::to_string(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

void* OpenLibrary(const std::string& path, std::string* why) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr)
    *why = LastErrorText();
  return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void CloseLibrary(void* module) {
  FreeLibrary(static_cast<HMODULE>(module));
}
#else
void* OpenLibrary(const std::string& path, std::string* why) {
  // A bare file name would be searched for on the library path; the host loads by path.
  const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves the library's functions here, so a missing one fails the load and not a
  // later call; RTLD_LOCAL keeps its symbols from serving libraries loaded after it.
  void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* e = dlerror();
    *why = e != nullptr ? e : "unknown error";
  }
  return module;
}
void* FindSymbol(void* module, const char* name) {
  return dlsym(module, name);
}
void CloseLibrary(void* module) {
  dlclose(module);
}
#endif

// What a host can check of a table before trusting it.
bool Plausible(const FilterTable* t, std::string* why) {
  if (t == nullptr) {
    *why = "GetFilterTable returned no table";
    return false;
  }
  if (t->name == nullptr) {
    *why = "the table has no name";
    return false;
  }
  if (t->processFrame == nullptr) {
    *why = "the table has no frame routine";
    return false;
  }
  // The states go into a fixed array of kMaxOptions entries: 32 options pass, 33 or -1 do not.
  if (t->optionCount < 0 || t->optionCount > kMaxOptions) {
    *why = "the table declares " + std::to_string(t->optionCount) + " options";
    return false;
  }
  // Must come before the loop below, which reads through optionLabels. A table without options may
  // leave both arrays null.
  if (t->optionCount > 0 && (t->optionLabels == nullptr || t->optionDefaults == nullptr)) {
    *why = "the table declares options but no labels or defaults";
    return false;
  }
  for (int32_t i = 0; i < t->optionCount; ++i) {
    if (t->optionLabels[i] == nullptr) {
      *why = "option " + std::to_string(i) + " has no label";
      return false;
    }
  }
  return true;
}

}  // namespace

// Only forgets the library and does not close it, so a host that owns one goes through
// UnloadPlugin first.
void Clear(StandInHost* host) {
  host->module = nullptr;
  host->path.clear();
  host->table = nullptr;
  host->optionCount = 0;
  std::memset(host->optionStates, 0, sizeof host->optionStates);
  std::memset(&host->instance, 0, sizeof host->instance);
}

namespace {

// A new instance of the filter in the host: the table's options at their defaults, and the
// host's record for the filter, which starts as its copy of the table; word 18 then points to
// the states the host keeps.
void StartInstance(const FilterTable* table, StandInHost* host) {
  host->table = table;
  host->optionCount = table->optionCount;
  StartFilterRecord(*table, host->optionStates, kMaxOptions, &host->instance);
}

}  // namespace

// The host receives the module only after every check has passed; each failure after opening
// closes the library here and leaves the host cleared.
bool LoadPlugin(const std::string& path, StandInHost* host, std::string* error) {
  Clear(host);
  std::string why;
  void* module = OpenLibrary(path, &why);
  if (module == nullptr) {
    *error = "cannot load plug-in library '" + path + "': " + why;
    return false;
  }
  auto getTable = reinterpret_cast<GetFilterTableFn>(FindSymbol(module, "GetFilterTable"));
  if (getTable == nullptr) {
    CloseLibrary(module);
    *error = "'" + path + "' is not a filter plug-in: it has no export GetFilterTable";
    return false;
  }
  const FilterTable* table = getTable();
  if (!Plausible(table, &why)) {
    CloseLibrary(module);
    *error = "'" + path + "' hands out an implausible filter table: " + why;
    return false;
  }
  host->module = module;
  host->path = path;
  StartInstance(table, host);
  return true;
}

// `loaded` must hold a table and be a different object from *host, which is cleared first. The
// module stays null, and that is how UnloadPlugin knows to leave the library open.
void ShareLoadedPlugin(const StandInHost& loaded, StandInHost* host) {
  Clear(host);
  host->path = loaded.path;
  StartInstance(loaded.table, host);
}

// Instances made by ShareLoadedPlugin keep pointers into this library, so they must be out of use
// before its owner is unloaded.
void UnloadPlugin(StandInHost* host) {
  if (host->module != nullptr) {
    CloseLibrary(host->module);
  }
  Clear(host);
}

std::string RawLabel(const StandInHost& host, int32_t option) {
  if (host.table == nullptr || option < 0 || option >= host.optionCount)
    return "";
  return host.table->optionLabels[option];
}

namespace {

#if defined(_WIN32)
// Text from one code page to another through UTF-16; false unless every character converts.
bool Convert(unsigned from, unsigned to, const std::string& in, std::string* out) {
  out->clear();
  // The Windows converter rejects a length of zero, so empty text is answered before it.
  if (in.empty())
    return true;
  const int length = static_cast<int>(in.size());
  // Called without a buffer, the converter only returns the length needed; the second call fills a
  // string of that size. The way back from UTF-16 works in the same two steps.
  const int wide = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), length, nullptr, 0);
  if (wide <= 0)
    return false;
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), length, &w[0], wide);
  BOOL lossy = FALSE;
  BOOL* lossyFlag = to == CP_UTF8 ? nullptr : &lossy;  // UTF-8 takes no such flag
  const int n = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, lossyFlag);
  if (n <= 0)
    return false;
  out->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(to, 0, w.data(), wide, &(*out)[0], n, nullptr, lossyFlag);
  return !lossy;
}
constexpr unsigned kUtf8 = CP_UTF8;
constexpr unsigned kCodePage932 = 932;
#else
// Text from one encoding to another with iconv(3); false unless every character converts.
bool Convert(const char* from, const char* to, const std::string& in, std::string* out) {
  out->clear();
  if (in.empty())
    return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  std::string source = in;
  // Three bytes for each input byte is enough both ways: a one-byte half-width katakana takes
  // three bytes in UTF-8, and a two-byte character no more than that. Ten bytes of input get 34.
  std::string target(in.size() * 3 + 4, '\0');
  char* src = &source[0];
  size_t srcLeft = source.size();
  char* dst = &target[0];
  size_t dstLeft = target.size();
  const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // A failure returns the largest size_t, so the test for nonzero catches it too.
  if (r != 0 || srcLeft != 0)  // r > 0 counts characters converted inexactly
    return false;
  target.resize(target.size() - dstLeft);
  *out = target;
  return true;
}
constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kCodePage932 = "CP932";
#endif

}  // namespace

bool DecodeCodePage932(const char* bytes, std::string* utf8) {
  return Convert(kCodePage932, kUtf8, bytes, utf8);
}

bool EncodeCodePage932(const std::string& utf8, std::string* bytes) {
  return Convert(kUtf8, kCodePage932, utf8, bytes);
}

bool LabelUtf8(const StandInHost& host, int32_t option, std::string* utf8) {
  if (host.table == nullptr || option < 0 || option >= host.optionCount)
    return false;
  return DecodeCodePage932(host.table->optionLabels[option], utf8);
}

bool NameUtf8(const StandInHost& host, std::string* utf8) {
  return host.table != nullptr && DecodeCodePage932(host.table->name, utf8);
}

// The information text is optional and Plausible does not check it, so null is ruled out here
// before the decoder builds a string from it.
bool InformationUtf8(const StandInHost& host, std::string* utf8) {
  return host.table != nullptr && host.table->information != nullptr &&
         DecodeCodePage932(host.table->information, utf8);
}

bool SetOption(StandInHost* host, int32_t option, int32_t state) {
  if (option < 0 || option >= host->optionCount)
    return false;
  host->optionStates[option] = state;
  return true;
}

// The table is used unchecked, so the host must be loaded. The frame record is a local and its
// address holds only during the call, while the instance record lasts from frame to frame.
int32_t RunFrame(StandInHost* host, Pixel* samples, int32_t width, int32_t height, int32_t pitch) {
  const FrameInfo frame = FrameRecord(samples, width, height, pitch);
  const auto routine =
      reinterpret_cast<HostFrameRoutine>(reinterpret_cast<void*>(host->table->processFrame));
  return routine(&host->instance, &frame);
}

}  // namespace quillmote::host

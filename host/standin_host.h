// A stand-in for the host application: the small part of it that drives a filter plug-in. It
// loads a plug-in library by path, looks up GetFilterTable, reads the table (name, labels,
// defaults, information, routine), keeps the option states starting from the defaults, builds
// the host's two records and calls the frame routine once per frame.
//
// The tests and the preview tool share it, so that both drive the plug-in exactly as the host
// does: through the export and the pointers the table hands out, never through engine symbols.
// Of the project's own code it uses the declarations of the records and the table alone
// (host_abi.h, filter_table.h, host_records.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter_table.h"

namespace quillmote::host {

constexpr int32_t kMaxOptions = 32;  // more than any plausible filter declares

// The host's record points into the same object (word 18 at optionStates), so a StandInHost is
// never copied: a copy would point at the original's states.
struct StandInHost {
  StandInHost() = default;
  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;

  void* module = nullptr;  // the loaded library (HMODULE or dlopen handle)
  std::string path;
  const FilterTable* table = nullptr;
  int32_t optionCount = 0;
  int32_t optionStates[kMaxOptions] = {};
  FilterInstance instance{};  // the host's record for the filter; word 18 -> optionStates
};

// Loads the library at `path` and reads its table. On failure returns false with a one-line
// reason in *error and leaves *host unloaded.
bool LoadPlugin(const std::string& path, StandInHost* host, std::string* error);

// Makes *host a further instance of the filter that `loaded` has loaded, with options of its own
// at their defaults, as the host does when a filter is added twice: one library, many records.
// It stays valid while `loaded` keeps the library; unloading it clears it and leaves the library.
void ShareLoadedPlugin(const StandInHost& loaded, StandInHost* host);

// Unloads the library; the host's pointers into it are cleared.
void UnloadPlugin(StandInHost* host);

// The table's strings, raw (code page 932) and decoded to UTF-8.
std::string RawLabel(const StandInHost& host, int32_t option);
bool LabelUtf8(const StandInHost& host, int32_t option, std::string* utf8);
bool NameUtf8(const StandInHost& host, std::string* utf8);
bool InformationUtf8(const StandInHost& host, std::string* utf8);

// Code page 932 to UTF-8 and back with the platform's converter (the code page functions on
// Windows, iconv(3) elsewhere). False when the text cannot be converted exactly.
bool DecodeCodePage932(const char* bytes, std::string* utf8);
bool EncodeCodePage932(const std::string& utf8, std::string* bytes);

// Sets one option's state as the host's check box would; false for an index out of range.
bool SetOption(StandInHost* host, int32_t option, int32_t state);

// The frame routine as the host calls it: its own declaration, not the plug-in's. The two
// records' addresses, a 32-bit result, and no convention named: the platform's default for C
// functions, in which the caller removes the arguments.
using HostFrameRoutine = int32_t (*)(const FilterInstance* filterRecord,
                                     const FrameInfo* frameRecord);

// Builds the frame record and calls the frame routine once; returns what the routine returned.
int32_t RunFrame(StandInHost* host, Pixel* samples, int32_t width, int32_t height, int32_t pitch);

}  // namespace quillmote::host

// The preview tool run as its own process through bash, as a user runs it, in a scratch folder;
// and the small streams those runs read.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_files.h"

namespace quillmote::test {

// A scratch folder, and the names in it that look like a temporary output.
class Scratch : public ScratchDir {
 public:
  std::vector<std::string> Leftovers() const { return Entries("partial"); }
};

// An 8-bit 4:4:4 stream whose chroma pairs differ, so that 422-left changes every frame.
inline std::string Stream(int32_t w, int32_t h, int32_t frames, const std::string& frameTags = "") {
  std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " C444\n";
  for (int32_t f = 0; f < frames; ++f) {
    s += "FRAME" + frameTags + "\n";
    for (int32_t i = 0; i < w * h * 3; ++i)
      s.push_back(static_cast<char>((i * 7 + f) & 0xff));
  }
  return s;
}

struct ShellRun {
  int exitStatus = -1;  // the shell's view: 128 + signal for a signal
  std::string err;
};

// Runs a bash command line in the scratch folder with the tool's path in $TOOL; the tool's
// standard error is captured.
inline ShellRun Shell(const char* tool, const std::string& command, const ScratchDir& dir) {
  const std::string script = dir.File(".run.sh");
  const std::string errFile = dir.File(".stderr.txt");
  WriteFile(script, "TOOL='" + std::string(tool) + "'\ncd '" + dir.File("") + "' || exit 99\n" +
                        command + "\n");
  const int status = std::system(("bash '" + script + "' 2>'" + errFile + "'").c_str());
  ShellRun r;
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadFile(errFile);
  std::remove(errFile.c_str());
  std::remove(script.c_str());
  return r;
}

}  // namespace quillmote::test

// The preview tool run in-process through its entry point, with its standard streams captured.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "preview.h"

namespace quillmote::test {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool with `args` (after its name) and `stdinBytes` as its standard input.
inline ToolRun RunTool(std::vector<std::string> args, const std::string& stdinBytes = "") {
  args.insert(args.begin(), "quillmote-preview");
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fwrite(stdinBytes.data(), 1, stdinBytes.size(), in);
  std::rewind(in);
  ToolRun r;
  r.status = preview::RunPreview(static_cast<int>(args.size()), argv.data(), in, out, err);
  auto slurp = [](std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      s.append(buf, n);
    std::fclose(f);
    return s;
  };
  std::fclose(in);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace quillmote::test

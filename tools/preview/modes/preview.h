// The preview tool: drives the plug-in library through the stand-in host, as the host would, on
// Y4M video or on the built-in test pattern.
#pragma once

#include <cstdio>

namespace quillmote::preview {

// Runs the tool with its command line; standard input, output and error are passed in so that
// tests can run it in-process. Returns the exit status: 0 done, 1 failed, 2 usage error.
int RunPreview(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace quillmote::preview

// Where the tool's results go. A regular file (or a path not there yet) is written to a
// temporary file beside it and renamed over it only when complete, so that a failed or
// interrupted run never leaves a file that looks finished; a symbolic link is followed, so the
// link stays a link and the file it names gets the result, and an existing file keeps its
// permission bits. Anything else (a FIFO, a terminal or other character device, /dev/stdout,
// /dev/fd/N) is opened and written directly, never replaced. Every failure names its cause.
#pragma once

#include <cstdio>
#include <string>

namespace quillmote::preview {

struct Output {
  std::FILE* file = nullptr;
  std::string target;     // as the user named it
  std::string temporary;  // the file being written, renamed to `final` when complete
  std::string final;      // the path renamed over: `target` with its links followed
  bool direct = false;    // written in place: standard output or not a regular file
  bool ownsFile = false;  // the FILE is ours to close
};

// Checks the target and opens it, before any input is read: a missing folder, a directory or a
// trailing slash on a path that is not a directory is refused, each with its own message.
// "-" is `standardOutput`.
bool OpenOutput(const std::string& path, std::FILE* standardOutput, Output* output,
                std::string* error);

// Completes the output: flushes and closes it and, for a temporary file, renames it over the
// target. With `ok` false (the run failed) the temporary file is removed and nothing is
// reported. Returns false with the cause in *error when the output could not be completed.
bool FinishOutput(Output* output, bool ok, std::string* error);

// The message for a write that failed with `errnoValue`.
std::string WriteError(const Output& output, int errnoValue);

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary file being written, if any,
// before the process ends with the signal's own status (128 + signal). For the program's main.
void RemoveTemporaryOnSignals();

}  // namespace quillmote::preview

// What the tool's modes share, in one place that all of them call: the run they are handed (the
// command line, the plug-in loaded once, the input held open), the output of a file opened
// through the one output layer with its name checked against what it gets, the end of a run
// that failed, progress on a terminal, and the notes a PNG still deserves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "colour.h"
#include "command_line.h"
#include "input.h"
#include "output.h"
#include "picture.h"
#include "progress.h"
#include "standin_host.h"
#include "still.h"

namespace quillmote::preview {

struct Run {
  const CommandLine& commandLine;
  RunMode mode;
  host::StandInHost* host;  // the plug-in loaded for the run, with the options asked for on
  Input* input;             // the first file, open and looked at; null for the pattern's sheet
  std::FILE* in;            // the tool's standard streams
  std::FILE* out;
  std::FILE* err;
  std::string* need;  // what the mode's memory is for, once it knows: said if memory runs out
};

// The colour settings the command line asks for (BT.709, limited range by default).
colour::ColourSettings ColourOf(const CommandLine& commandLine);

// Opens the output `path` for a result that is a PNG (`png`) or a Y4M stream, checked against
// the run's input. An output named .png or .y4m must get that format. False with the cause
// said on the run's error stream.
bool OpenRunOutput(const Run& run, const std::string& path, bool png, system::Output* output);

// Whether two streams write to the same open file (the same descriptor, or two of one pipe,
// terminal or file).
bool SameOpenFile(std::FILE* a, std::FILE* b);

// Ends a run that failed: the output is dropped (a temporary file removed) and the message
// said. Returns the exit status, 1.
int Abandon(const Run& run, system::Output* output, const std::string& message);

// Completes the output; returns the exit status, having said why it failed.
int Finish(const Run& run, system::Output* output);

// Writes a picture as a PNG to the output and completes it.
int WritePngOutput(const Run& run, const media::Image& picture, system::Output* output);

// The notes of what a still's chunks lost, from note `from` on (those after the image data come
// once it is read).
void NoteDropped(const media::PngFacts& facts, size_t from, std::FILE* err);

// The notes a still deserves before it is converted: what its chunks lost so far, an animation
// of which only the first frame is used, and a declared colour space other than the one
// --matrix implies.
void NoteStill(const media::PngFacts& facts, const std::string& name,
               const colour::ColourSettings& colour, std::FILE* err);

}  // namespace quillmote::preview

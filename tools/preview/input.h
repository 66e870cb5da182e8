// A run's input: a file opened once and held open from the check of what it is to the last read,
// or standard input. Every later step reads the descriptor that was checked, never the path
// again, and the input closes itself when the run ends.
#pragma once

#include <cstdio>
#include <string>

#include "command_line.h"
#include "output.h"

namespace quillmote::preview {

struct Input {
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() { Close(); }
  void Close();

  std::FILE* file = nullptr;
  std::string name;  // as messages name it: the path, or "standard input" for "-"
  bool standardInput = false;
  InputFormat format = InputFormat::None;  // by its first byte, which is put back
};

// Opens `path` ("-" is `standardInput`), refuses a directory, and looks at its first byte.
// False with the cause in *error.
bool OpenInput(const std::string& path, std::FILE* standardInput, Input* input, std::string* error);

// Adds the open input to the files the run reads, by the identity of the descriptor it holds.
void AddInput(const Input& input, system::RunInputs* inputs);

}  // namespace quillmote::preview

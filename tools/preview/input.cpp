/*
 * Opens a run's input, tells its format from the first byte and registers the open descriptor,
 * while leaving the caller's standard input open on Close.
 */
#include "input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quillmote::preview {

void Input::Close() {
  if (file != nullptr && !standardInput)
    std::fclose(file);
  file = nullptr;
}

bool OpenInput(const std::string& path, std::FILE* standardInput, Input* input,
               std::string* error) {
  // Must come before standardInput is overwritten: Close reads that flag to decide whether the old
  // file is its own.
  input->Close();
  input->standardInput = path == "-";
  input->name = input->standardInput ? "standard input" : path;
  input->file = input->standardInput ? standardInput : std::fopen(path.c_str(), "rb");
  if (input->file == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // A directory opens for reading but fails only at the first read, with a less helpful cause.
  struct stat st {};
  if (fstat(fileno(input->file), &st) == 0 && S_ISDIR(st.st_mode)) {
    input->Close();
    *error = "cannot read " + input->name + ": it is a directory";
    return false;
  }
  // Keeps a stale errno out of the message; EIO stands in when the read sets none.
  errno = 0;
  const int c = std::getc(input->file);
  if (c != EOF) {
    std::ungetc(c, input->file);
  } else if (std::ferror(input->file)) {
    *error = "cannot read " + input->name + ": " + std::strerror(errno != 0 ? errno : EIO);
    input->Close();
    return false;
  }
  // getc gives 0 to 255 or EOF, so 0x89 compares as 137; an empty file ends as Neither and still
  // succeeds.
  input->format = c == 0x89 ? InputFormat::Png : c == 'Y' ? InputFormat::Y4m : InputFormat::Neither;
  return true;
}

void AddInput(const Input& input, system::RunInputs* inputs) {
  system::AddOpenInput(input.name, fileno(input.file), inputs);
}

}  // namespace quillmote::preview

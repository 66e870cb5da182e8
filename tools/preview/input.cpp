#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmote::preview {
namespace {

// Opens `path` for reading on a descriptor above 2: where the tool was started with a standard
// stream closed, a file opened later would otherwise take its number, and "-" or /dev/stdout as
// the output would then name that file.
std::FILE* OpenAboveStandardStreams(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && fd <= 2) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    close(fd);
    errno = saved;
    fd = high;
  }
  std::FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr && fd >= 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

}  // namespace

void Input::Close() {
  if (file != nullptr && !standardInput)
    std::fclose(file);
  file = nullptr;
}

bool OpenInput(const std::string& path, std::FILE* standardInput, Input* input,
               std::string* error) {
  input->Close();
  input->standardInput = path == "-";
  input->name = input->standardInput ? "standard input" : path;
  input->file = input->standardInput ? standardInput : OpenAboveStandardStreams(path);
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
  const int c = std::getc(input->file);
  if (c != EOF)
    std::ungetc(c, input->file);
  input->format = c == 0x89 ? InputFormat::Png : c == 'Y' ? InputFormat::Y4m : InputFormat::Neither;
  return true;
}

void AddInput(const Input& input, RunInputs* inputs) {
  AddOpenInput(input.name, fileno(input.file), inputs);
}

}  // namespace quillmote::preview

// A seam for the races of the output checks, loaded into the tool with LD_PRELOAD: at one chosen
// call it moves a name, once, as a user's `mv` beside the run would, so that a race is the same
// every time. Set by the environment:
//   QUILLMOTE_FLIP_ON    "write": the first open for writing (the output opened directly);
//                        "flush": the first flush of a regular file (the result, when complete);
//                        "create:NAME": the first file NAME made (a report's file, late in the run)
//   QUILLMOTE_FLIP_FROM, QUILLMOTE_FLIP_TO   the move, as rename(FROM, TO)
//   QUILLMOTE_FLIP_ASIDE (optional)   TO is first moved here, as when a folder is replaced
// The move happens before the call it is set on goes ahead.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

int gDone = 0;

const char* Setting(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

void Flip() {
  gDone = 1;
  const char* from = Setting("QUILLMOTE_FLIP_FROM");
  const char* to = Setting("QUILLMOTE_FLIP_TO");
  const char* aside = Setting("QUILLMOTE_FLIP_ASIDE");
  if (aside != nullptr && to != nullptr && rename(to, aside) != 0)
    perror("flip_shim: aside");
  if (from != nullptr && to != nullptr && rename(from, to) != 0)
    perror("flip_shim: move");
}

// Whether the call now made is the one the move is set on.
bool Due(const char* call, const char* path, int flags) {
  const char* on = Setting("QUILLMOTE_FLIP_ON");
  if (gDone || on == nullptr)
    return false;
  if (strcmp(call, "flush") == 0)
    return strcmp(on, "flush") == 0;
  if (strcmp(on, "write") == 0)
    return (flags & O_ACCMODE) != O_RDONLY && (flags & O_TMPFILE) != O_TMPFILE;
  if (strncmp(on, "create:", 7) == 0 && (flags & O_CREAT) != 0 && path != nullptr) {
    const char* slash = strrchr(path, '/');
    return strcmp(slash != nullptr ? slash + 1 : path, on + 7) == 0;
  }
  return false;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(args, int))
             : 0;
}

}  // namespace

extern "C" {

// Each call that opens a file: the move when due, then the call itself, its mode passed on.
#define QUILLMOTE_FLIP_OPENING(name, PARAMETERS, ARGUMENTS) \
  int name PARAMETERS {                                     \
    va_list args;                                           \
    va_start(args, flags);                                  \
    const mode_t mode = ModeOf(flags, args);                \
    va_end(args);                                           \
    if (Due("open", path, flags))                           \
      Flip();                                               \
    return Next<decltype(&name)>(#name) ARGUMENTS;          \
  }

QUILLMOTE_FLIP_OPENING(open, (const char* path, int flags, ...), (path, flags, mode))
QUILLMOTE_FLIP_OPENING(open64, (const char* path, int flags, ...), (path, flags, mode))
QUILLMOTE_FLIP_OPENING(openat, (int dir, const char* path, int flags, ...),
                       (dir, path, flags, mode))
QUILLMOTE_FLIP_OPENING(openat64, (int dir, const char* path, int flags, ...),
                       (dir, path, flags, mode))

int fflush(FILE* file) {
  struct stat st {};
  if (file != nullptr && fileno(file) > 2 && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) &&
      Due("flush", nullptr, 0))
    Flip();
  return Next<int (*)(FILE*)>("fflush")(file);
}

}  // extern "C"

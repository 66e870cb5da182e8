// A seam for the races of the output checks, loaded into the tool with LD_PRELOAD: at one chosen
// call it moves a name, once, as a user's `mv` beside the run would, so that a race is the same
// every time. Set by the environment:
//   QUILLMOTE_FLIP_ON    "write": the first open for writing (the output opened directly);
//                        "flush": the first flush of a regular file (the result, when complete);
//                        "create:NAME": the first file NAME made (a report's file, late in the run)
//                        "rename": the first rename of the tool's (the result put in place)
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
  if (strcmp(call, "flush") == 0 || strcmp(call, "rename") == 0)
    return strcmp(on, call) == 0;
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

// The calls that put a result in place: the move when due, then the call itself.
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (Due("rename", nullptr, 0))
    Flip();
  return Next<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (Due("rename", nullptr, 0))
    Flip();
  return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from,
                                                                                  toDir, to, flags);
}

}  // extern "C"

// A seam for the signal tests, preloaded into the preview tool (LD_PRELOAD): it counts the calls
// of the functions named in QUILLMOTE_SHIM_CALLS (a comma-separated list of renameat, renameat2,
// linkat, unlinkat, fwrite) and, just before the one numbered QUILLMOTE_SHIM_AT (from 1), sends
// the signal QUILLMOTE_SHIM_SIGNAL:
// - QUILLMOTE_SHIM_HOW=kill: to the process, as kill(1) does, so that any thread not holding it
//   may take it. The call goes on only once the signal is pending, held by every thread or
//   passed on to the calling thread (the main one) which holds it, to end the run later; a
//   thread that takes it and ends the process meanwhile ends the run there. Never timing.
// - QUILLMOTE_SHIM_HOW=fault: as a fault of the calling thread's own code, a write through a
//   null pointer (QUILLMOTE_SHIM_SIGNAL is then not read).
// QUILLMOTE_SHIM_LOG names a file each counted call's name is appended to, a line each.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int gCount = 0;

// The signal mask of the given kind ("SigBlk:", "SigPnd:", "ShdPnd:") in a status file.
static unsigned long long MaskIn(const char* status, const char* kind) {
  FILE* f = fopen(status, "r");
  char line[256];
  unsigned long long mask = 0;
  while (f != NULL && fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, kind, strlen(kind)) == 0)
      mask = strtoull(line + strlen(kind), NULL, 16);
  }
  if (f != NULL)
    fclose(f);
  return mask;
}

// Whether every thread of the process holds `signal`.
static int AllThreadsHold(int signal) {
  DIR* d = opendir("/proc/self/task");
  struct dirent* e;
  int all = 1;
  while (d != NULL && (e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.')
      continue;
    char path[300];
    snprintf(path, sizeof path, "/proc/self/task/%s/status", e->d_name);
    if ((MaskIn(path, "SigBlk:") & (1ull << (signal - 1))) == 0)
      all = 0;
  }
  if (d != NULL)
    closedir(d);
  return all;
}

// Whether `signal` is pending for the process (for any thread that does not hold it), or for
// the calling thread (the main one, which the seam runs in) alone.
static int Pending(int signal, const char* kind) {
  return (MaskIn("/proc/self/status", kind) & (1ull << (signal - 1))) != 0;
}

static void Step(const char* name) {
  const char* calls = getenv("QUILLMOTE_SHIM_CALLS");
  if (calls == NULL)
    return;
  const size_t length = strlen(name);
  const char* at = strstr(calls, name);
  while (at != NULL && !((at == calls || at[-1] == ',') && (at[length] == ',' || !at[length])))
    at = strstr(at + 1, name);
  if (at == NULL)
    return;
  ++gCount;
  const char* log = getenv("QUILLMOTE_SHIM_LOG");
  if (log != NULL) {
    FILE* f = fopen(log, "a");
    if (f != NULL) {
      fprintf(f, "%s\n", name);
      fclose(f);
    }
  }
  const char* when = getenv("QUILLMOTE_SHIM_AT");
  if (when == NULL || atoi(when) != gCount)
    return;
  const char* how = getenv("QUILLMOTE_SHIM_HOW");
  if (how != NULL && strcmp(how, "fault") == 0) {
    *(volatile int*)NULL = 1;
    return;
  }
  const int signal = atoi(getenv("QUILLMOTE_SHIM_SIGNAL") ? getenv("QUILLMOTE_SHIM_SIGNAL") : "15");
  kill(getpid(), signal);
  // A signal taken that neither ends the process nor waits would stop the run here: after a
  // minute the seam ends it with a status of its own instead (never on a run that passes).
  for (int waited = 0;
       !Pending(signal, "SigPnd:") && !(Pending(signal, "ShdPnd:") && AllThreadsHold(signal));
       ++waited) {
    if (waited == 60000) {
      fprintf(stderr, "signal_shim: signal %d was taken but did not end the run\n", signal);
      _exit(125);
    }
    usleep(1000);
  }
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int renameat(int a, const char* b, int c, const char* d) {
  Step("renameat");
  return NEXT(renameat)(a, b, c, d);
}

int renameat2(int a, const char* b, int c, const char* d, unsigned flags) {
  Step("renameat2");
  return NEXT(renameat2)(a, b, c, d, flags);
}

int linkat(int a, const char* b, int c, const char* d, int flags) {
  Step("linkat");
  return NEXT(linkat)(a, b, c, d, flags);
}

int unlinkat(int a, const char* b, int flags) {
  Step("unlinkat");
  return NEXT(unlinkat)(a, b, flags);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
  Step("fwrite");
  return NEXT(fwrite)(data, size, count, file);
}

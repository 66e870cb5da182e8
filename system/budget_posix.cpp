// The process's thread and address-space budget, from POSIX resource limits: how many threads a
// program may start for its work without a limit ending the process instead.
#include "budget.h"

#include "output.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace quillmote::system {

int64_t AddressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return -1;
  // What the process has already mapped (the first figure of /proc/self/statm, in pages) is
  // not room for anything else.
  int64_t used = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long long pages = 0;
    if (std::fscanf(statm, "%lld", &pages) == 1)
      used = pages * sysconf(_SC_PAGESIZE);
    std::fclose(statm);
  }
  return std::max<int64_t>(0, static_cast<int64_t>(limit.rlim_cur) - used);
}

int32_t ThreadsTheAddressSpaceAllows(int32_t wanted) {
  int64_t threads = std::max(1, wanted);
  const int64_t room = AddressSpaceLeft();
  if (room >= 0)
    threads = std::min<int64_t>(threads, room >> 27);
  return static_cast<int32_t>(std::max<int64_t>(1, threads));
}

namespace {

// The threads of a trial: each waits until every one has started (or failed to).
struct Trial {
  std::mutex lock;
  std::condition_variable go;
  bool done = false;
};

void* WaitForTheTrial(void* trial) {
  auto* t = static_cast<Trial*>(trial);
  std::unique_lock<std::mutex> hold(t->lock);
  t->go.wait(hold, [t] { return t->done; });
  return nullptr;
}

}  // namespace

int32_t ThreadsThatCanStart(int32_t wanted) {
  const int32_t threads = ThreadsTheAddressSpaceAllows(wanted);
  Trial trial;
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 64 * 1024);
  std::vector<pthread_t> started;
  // Started holding the signals that end the tool, which the main thread alone takes.
  const sigset_t was = KeepEndingSignalsFromThisThread();
  // The calling thread is one of them.
  for (int32_t i = 1; i < threads; ++i) {
    pthread_t t;
    if (pthread_create(&t, &small, WaitForTheTrial, &trial) != 0)
      break;
    started.push_back(t);
  }
  pthread_attr_destroy(&small);
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  {
    std::lock_guard<std::mutex> hold(trial.lock);
    trial.done = true;
  }
  trial.go.notify_all();
  for (pthread_t t : started)
    pthread_join(t, nullptr);
  // Where a limit stopped the trial, one fewer than started: the limit counts every thread of
  // the user, and another may start meanwhile.
  const bool limited = static_cast<int32_t>(started.size()) + 1 < threads;
  return std::max<int32_t>(1, static_cast<int32_t>(started.size()) + (limited ? 0 : 1));
}

}  // namespace quillmote::system

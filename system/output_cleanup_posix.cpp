// What is being written, remembered for the signal handler and for a run that ends through an
// exception, and removed by either: the temporary file, the folder being filled and the names
// made in it; the signals that end the tool, which the main thread alone takes.
#include "output_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace quillmote::system {

// Every catchable signal whose default ends the process, the real-time ones (SIGRTMIN to
// SIGRTMAX) besides: one list for the handler, the hold around a swap and the threads a run
// starts. SIGXFSZ is not among them: past a file-size limit a write fails instead.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT,
                                  SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,  SIGTRAP, SIGSYS};

// A fault: a signal the kernel gives the thread whose instruction brought it on (a bad address,
// a division by zero, an illegal instruction, a breakpoint, a forbidden system call). It ends
// the process even where that thread holds it, so only the main thread putting a result in
// place holds one (a fault of its own there ends it at once, as SIGKILL would: the steps of a
// swap are left as they are), and the thread that faults removes what is being written itself.
static bool IsFault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
         signal == SIGTRAP || signal == SIGSYS;
}

// The ending signals, the faults among them or not.
static sigset_t EndingSet(bool faults) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) {
    if (faults || !IsFault(signal))
      sigaddset(&set, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    sigaddset(&set, signal);
  return set;
}

// What is being written, for the signal handler and for a run that ends through an exception:
// fixed buffers, since a handler may neither allocate nor lock. One temporary file, and one
// temporary folder with the names made in it.
constexpr int kMaxFolderFiles = 1100;
constexpr size_t kMaxFolderName = 40;
static char gTemporary[NAME_MAX + 1];  // a name in the folder gTemporaryFolder
static int gTemporaryFolder = -1;
static volatile sig_atomic_t gHaveTemporary = 0;
static char gFolder[NAME_MAX + 1];  // a name in the folder gFolderParent
static int gFolderParent = -1;
static int gFolderDescriptor = -1;
static char gFolderNames[kMaxFolderFiles][kMaxFolderName];
static volatile sig_atomic_t gFolderNameCount = 0;
static volatile sig_atomic_t gHaveFolder = 0;

void RememberTemporary(int folder, const std::string& name) {
  gHaveTemporary = 0;
  if (name.size() < sizeof gTemporary) {
    std::memcpy(gTemporary, name.c_str(), name.size() + 1);
    gTemporaryFolder = folder;
    gHaveTemporary = 1;
  }
}

void ForgetTemporary() {
  gHaveTemporary = 0;
}

// Async-signal-safe: unlink, unlinkat and rmdir only.
void RemoveWhatIsBeingWritten() {
  if (gHaveTemporary)
    unlinkat(gTemporaryFolder, gTemporary, 0);
  gHaveTemporary = 0;
  if (gHaveFolder) {
    for (int i = 0; i < gFolderNameCount; ++i)
      unlinkat(gFolderDescriptor, gFolderNames[i], 0);
    unlinkat(gFolderParent, gFolder, AT_REMOVEDIR);
  }
  gHaveFolder = 0;
}

// The ending signal brought on by the thread that takes it: a fault of its own instruction, or
// raise() or abort() in it. Any other (kill, a timer, a closed pipe, the terminal) is the
// process's.
static bool OwnSignal(int signal, const siginfo_t* info) {
  return info->si_code == SI_TKILL || (IsFault(signal) && info->si_code > 0);
}

// Whether the calling thread is the process's main one, the one that takes the ending signals.
static bool OnMainThread() {
  return syscall(SYS_gettid) == getpid();
}

// Ends the process by `signal` with its default action, so that the exit status says which.
static void EndBy(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// What each fault did before the handler was put in its place: a sanitizer's own report, or the
// default action. And the signals a thread other than the main one holds.
static struct sigaction gBeforeFault[NSIG];
static sigset_t gHeldByThreads;

// Async-signal-safe: unlinkat, syscall, getpid, sigaction, raise, pthread_sigmask and the
// sigset_t calls only.
extern "C" void RemoveTemporaryAndEnd(int signal, siginfo_t* info, void* context) {
  if (!OnMainThread() && !OwnSignal(signal, info)) {
    // Another thread took a signal of the process's (one started before it could hold them):
    // the main thread takes it instead, after any swap it is in, and this one holds them from
    // here on, as the threads a run starts do.
    sigset_t* mask = &static_cast<ucontext_t*>(context)->uc_sigmask;
    for (int other = 1; other < NSIG; ++other) {
      if (sigismember(&gHeldByThreads, other) == 1)
        sigaddset(mask, other);
    }
    syscall(SYS_tgkill, getpid(), getpid(), signal);
    return;
  }
  RemoveWhatIsBeingWritten();
  // A fault of the tool's own code goes on to what it did before (a sanitizer's report, or the
  // default action): the faulting instruction runs again on return and faults again.
  const bool refaults =
      signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
  if (refaults && info->si_code > 0) {
    sigaction(signal, &gBeforeFault[signal], nullptr);
    return;
  }
  EndBy(signal);
}

// The folder being filled, for the signal handler: its name in the parent held open, and its
// own descriptor, in which the names made are removed.
void RememberFolder(int parent, const std::string& name, int descriptor) {
  gHaveFolder = 0;
  gFolderNameCount = 0;
  if (name.size() < sizeof gFolder) {
    std::memcpy(gFolder, name.c_str(), name.size() + 1);
    gFolderParent = parent;
    gFolderDescriptor = descriptor;
    gHaveFolder = 1;
  }
}

void ForgetFolder() {
  gHaveFolder = 0;
  gFolderNameCount = 0;
  if (gFolderDescriptor >= 0)
    close(gFolderDescriptor);
  gFolderDescriptor = -1;
}

// Names a file about to be made in the folder being filled, for the signal handler; the
// folder's descriptor, or -1 when no more names fit.
int RememberFolderFile(const std::string& name) {
  if (name.size() >= kMaxFolderName || gFolderNameCount >= kMaxFolderFiles)
    return -1;
  std::memcpy(gFolderNames[gFolderNameCount], name.c_str(), name.size() + 1);
  gFolderNameCount = gFolderNameCount + 1;
  return gFolderDescriptor;
}

// The signals that end the tool, held while a finished result is put in place, so that no
// signal can leave the place between two renames: they end the run just after.
sigset_t HoldEndingSignals() {
  const sigset_t ending = EndingSet(true);
  sigset_t was;
  pthread_sigmask(SIG_BLOCK, &ending, &was);
  return was;
}

void ReleaseEndingSignals(const sigset_t& was) {
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

sigset_t KeepEndingSignalsFromThisThread() {
  const sigset_t held = EndingSet(false);
  sigset_t was;
  pthread_sigmask(SIG_BLOCK, &held, &was);
  return was;
}

void KeepEndingSignalsFromWorkers() {
  thread_local bool held = false;
  if (!held && syscall(SYS_gettid) != getpid()) {
    KeepEndingSignalsFromThisThread();
    held = true;
  }
}

// An alternate stack for the main thread's handler, so that a stack overflow too removes what is
// being written; not where one is set already (a sanitizer's).
static void GiveTheHandlerAStack() {
  static char stack[64 * 1024];
  stack_t now{};
  if (sigaltstack(nullptr, &now) != 0 || (now.ss_flags & SS_DISABLE) == 0)
    return;
  stack_t mine{};
  mine.ss_sp = stack;
  mine.ss_size = sizeof stack;
  sigaltstack(&mine, nullptr);
}

void RemoveTemporaryOnSignals() {
  // Once: what the faults did before must never be the handler itself.
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  GiveTheHandlerAStack();
  gHeldByThreads = EndingSet(false);
  struct sigaction action {};
  action.sa_sigaction = RemoveTemporaryAndEnd;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // No other ending signal interrupts the removal; a fault still ends it at once.
  action.sa_mask = gHeldByThreads;
  const sigset_t ending = EndingSet(true);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&ending, signal) == 1)
      sigaction(signal, &action, IsFault(signal) ? &gBeforeFault[signal] : nullptr);
  }
  // Past a file-size limit a write fails with EFBIG, which the run reports like any failed
  // write and cleans up after, instead of being ended by SIGXFSZ with its file left behind.
  signal(SIGXFSZ, SIG_IGN);
}

void RemoveTemporaries() {
  RemoveWhatIsBeingWritten();
}

}  // namespace quillmote::system

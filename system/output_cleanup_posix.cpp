// What is being written, remembered for the signal handler and for a run that ends through an
// exception, and removed by either: the temporary file, the folder being filled and the names
// made in it; the signals that end the tool.
#include "output_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// Every catchable signal whose default ends the process.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGXCPU,
                                  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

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

extern "C" void RemoveTemporaryAndEnd(int signal) {
  RemoveWhatIsBeingWritten();
  // The default action ends the process with the signal's own status.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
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
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals)
    sigaddset(&set, signal);
  return set;
}

void RemoveTemporaryOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporaryAndEnd;
  sigemptyset(&action.sa_mask);
  // Every catchable signal whose default ends the process.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM,
                     SIGVTALRM, SIGPROF})
    sigaction(signal, &action, nullptr);
  // Past a file-size limit a write fails with EFBIG, which the run reports like any failed
  // write and cleans up after, instead of being ended by SIGXFSZ with its file left behind.
  signal(SIGXFSZ, SIG_IGN);
}

void RemoveTemporaries() {
  RemoveWhatIsBeingWritten();
}

}  // namespace quillmote::system

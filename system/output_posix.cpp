#include "output.h"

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
namespace {

// Every catchable signal whose default ends the process.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGXCPU,
                                  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

// What is being written, for the signal handler and for a run that ends through an exception:
// fixed buffers, since a handler may neither allocate nor lock. One temporary file, and one
// temporary folder with the names made in it.
constexpr int kMaxFolderFiles = 1100;
constexpr size_t kMaxFolderName = 40;
char gTemporary[NAME_MAX + 1];  // a name in the folder gTemporaryFolder
int gTemporaryFolder = -1;
volatile sig_atomic_t gHaveTemporary = 0;
char gFolder[NAME_MAX + 1];  // a name in the folder gFolderParent
int gFolderParent = -1;
int gFolderDescriptor = -1;
char gFolderNames[kMaxFolderFiles][kMaxFolderName];
volatile sig_atomic_t gFolderNameCount = 0;
volatile sig_atomic_t gHaveFolder = 0;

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

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Cause() {
  return std::strerror(errno);
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos;
}

// `path` made absolute and normalised by its letters alone: repeated slashes as one, "." left
// out, ".." taking the component before it away.
std::string Normalised(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char cwd[PATH_MAX];
    whole = std::string(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "") + "/" + whole;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= whole.size()) {
    const size_t end = std::min(whole.find('/', start), whole.size());
    const std::string part = whole.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts)
    out += "/" + part;
  return out.empty() ? "/" : out;
}

// What a normalised path names among descriptors: this process's descriptor N (returned), a
// descriptor of another process (-2, its process in *other), or none (-1).
int DescriptorOfName(const std::string& n, std::string* other) {
  if (n == "/dev/stdin")
    return 0;
  if (n == "/dev/stdout")
    return 1;
  if (n == "/dev/stderr")
    return 2;
  const std::string pid = std::to_string(getpid());
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    if (n.rfind(prefix, 0) == 0 && AllDigits(n.substr(prefix.size())))
      return std::atoi(n.c_str() + prefix.size());
  }
  // /proc/PID/fd/N and /proc/PID/task/TID/fd/N.
  if (n.rfind("/proc/", 0) != 0)
    return -1;
  const size_t slash = n.find('/', 6);
  const std::string process = n.substr(6, slash == std::string::npos ? slash : slash - 6);
  const size_t fd = n.rfind("/fd/");
  if (!AllDigits(process) || fd == std::string::npos || !AllDigits(n.substr(fd + 4)))
    return -1;
  const std::string between = n.substr(6 + process.size(), fd - 6 - process.size());
  const bool task = between.rfind("/task/", 0) == 0 && AllDigits(between.substr(6));
  if (!between.empty() && !task)
    return -1;
  if (process != pid) {
    *other = process;
    return -2;
  }
  return std::atoi(n.c_str() + fd + 4);
}

// The descriptor a path names, however it is spelled (/dev//stdout, /proc//self/fd/1, a link
// to /dev/stdout, ...): its links are followed one by one and each step normalised. -1 for a
// path that names no descriptor, -2 for another process's (*other says which).
int NamedDescriptor(const std::string& path, std::string* other) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    const std::string n = Normalised(at);
    const int fd = DescriptorOfName(n, other);
    if (fd != -1)
      return fd;
    char target[PATH_MAX + 1];
    const ssize_t length = readlink(n.c_str(), target, PATH_MAX);
    if (length <= 0)
      return -1;
    const std::string next(target, static_cast<size_t>(length));
    at = next[0] == '/' ? next : n.substr(0, n.find_last_of('/') + 1) + next;
  }
  return -1;
}

// A path under /proc/ other than a descriptor of ours, resolved to the file it names (its
// folder resolved when the file is not there yet). Anything /proc/ cannot resolve (another
// process's pipe) is left as it is, to be written directly.
std::string ResolveProc(const std::string& path) {
  if (path.rfind("/proc/", 0) != 0)
    return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr)
    return resolved;
  if (errno == ENOENT && realpath(Folder(path).c_str(), resolved) != nullptr) {
    const std::string folder = resolved;
    return (folder == "/" ? "" : folder) + "/" + BaseName(path);
  }
  return path;
}

// `path` with its symbolic links followed, also when the last one names a file not there yet.
// A relative link is read from the folder that holds it.
bool FollowLinks(const std::string& path, std::string* resolved) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {};
    if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      *resolved = ResolveProc(at);
      return true;
    }
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = readlink(at.c_str(), target.data(), PATH_MAX);
    if (n < 0)
      return false;
    const std::string next(target.data(), static_cast<size_t>(n));
    at = next[0] == '/' ? next : Folder(at) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

// The input that the file `st` is, if any: a regular file read by the run.
const RunInputs::Input* InputItIs(const struct stat& st, const RunInputs& inputs) {
  if (!S_ISREG(st.st_mode))
    return nullptr;
  for (const RunInputs::Input& in : inputs.files) {
    if (in.regular && in.device == st.st_dev && in.inode == st.st_ino)
      return &in;
  }
  return nullptr;
}

bool RefuseTheInput(const std::string& target, const RunInputs::Input& input, std::string* error) {
  *error = "cannot write " + target + ": it is " + input.role + " " + input.name +
           ", which the run would destroy; name another output";
  return false;
}

// The standard descriptors the tool was started without, each held by a placeholder.
bool gClosedAtStart[3] = {false, false, false};

// Writes through descriptor `fd`, which the process already has: its file position, append
// mode and type stay as they are.
bool OpenDescriptor(int fd, const RunStreams& streams, const RunInputs& inputs, Output* o,
                    std::string* error) {
  struct stat st {};
  const int mode = fd <= 2 && gClosedAtStart[fd] ? (errno = EBADF, -1) : fcntl(fd, F_GETFL);
  if (mode < 0 || fstat(fd, &st) != 0) {
    *error = "cannot write " + o->target + ": " + Cause();
    return false;
  }
  if (const RunInputs::Input* input = InputItIs(st, inputs))
    return RefuseTheInput(o->target, *input, error);
  if ((mode & O_ACCMODE) == O_RDONLY) {
    *error = "cannot write " + o->target + ": it is open for reading only";
    return false;
  }
  o->direct = true;
  for (std::FILE* given : {streams.out, streams.err}) {
    if (given != nullptr && fileno(given) == fd) {
      o->file = given;
      return true;
    }
  }
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  o->file = copy >= 0 ? fdopen(copy, "wb") : nullptr;  // "w" never truncates a descriptor
  if (o->file == nullptr) {
    *error = "cannot write " + o->target + ": " + Cause();
    if (copy >= 0)
      close(copy);
    return false;
  }
  o->ownsFile = true;
  return true;
}

bool OpenDirect(const std::string& path, Output* o, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + o->target + " for writing: " + Cause();
    return false;
  }
  o->file = fdopen(fd, "wb");
  if (o->file == nullptr) {
    *error = "cannot open " + o->target + " for writing: " + Cause();
    close(fd);
    return false;
  }
  o->direct = true;
  o->ownsFile = true;
  return true;
}

void CloseFolder(Output* o) {
  if (o->folder >= 0)
    close(o->folder);
  o->folder = -1;
}

// A name for a temporary file of `name` in its folder: NAME.partial-XXXXXX where that fits the
// name limit, else a short one, so that a long name never fails for its suffix.
std::string TemporaryName(const std::string& name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Different in every process and every call, as mkstemp's are.
  static std::minstd_rand letters(static_cast<uint32_t>(getpid()) * 2654435761u ^
                                  static_cast<uint32_t>(time(nullptr)) ^
                                  static_cast<uint32_t>(clock()));
  std::string suffix = ".partial-";
  for (int i = 0; i < 6; ++i)
    suffix += kLetters[letters() % (sizeof kLetters - 1)];
  return name.size() + suffix.size() <= NAME_MAX ? name + suffix : ".quillmote" + suffix;
}

// Gives the open temporary file a name in the folder: a fresh one, never an existing file.
bool NameTemporary(Output* o, int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(o->name);
    RememberTemporary(o->folder, name);
    if (linkat(AT_FDCWD, self.c_str(), o->folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        linkat(fd, "", o->folder, name.c_str(), AT_EMPTY_PATH) == 0) {
      o->temporary = name;
      return true;
    }
    ForgetTemporary();
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// Copies the extended attributes of the file `name` in `dir` (its ACL among them, and any
// other the process may set) onto `to`. After the mode is set: an ACL then decides the
// permission bits, as it did on the old file, where the mode alone would show its mask as the
// group's. False when the ACL could not be copied, which would leave the file wider open.
bool CopyAttributes(int dir, const std::string& name, int to) {
  const int from = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0)
    return true;  // gone meanwhile: the rename finds out
  const std::string path = "/proc/self/fd/" + std::to_string(from);
  std::vector<char> names(
      static_cast<size_t>(std::max<ssize_t>(listxattr(path.c_str(), nullptr, 0), 0)));
  const ssize_t length = names.empty() ? 0 : listxattr(path.c_str(), names.data(), names.size());
  bool ok = true;
  for (ssize_t at = 0; at < length;) {
    const std::string attribute = names.data() + at;
    at += static_cast<ssize_t>(attribute.size()) + 1;
    const ssize_t size = getxattr(path.c_str(), attribute.c_str(), nullptr, 0);
    std::vector<char> value(static_cast<size_t>(std::max<ssize_t>(size, 0)));
    const bool read =
        size >= 0 && getxattr(path.c_str(), attribute.c_str(), value.data(), value.size()) == size;
    if (!read || fsetxattr(to, attribute.c_str(), value.data(), value.size(), 0) != 0) {
      if (attribute == "system.posix_acl_access")
        ok = false;
    }
  }
  close(from);
  return ok;
}

// Creates the file being written in the folder: unnamed where the filesystem can (nothing is
// then left behind, whatever ends the run), else under a temporary name made exclusively. A
// new file is made with the bits a shell's > gives one (0666 less the umask, or the folder's
// default ACL; the folder's group where it has the set-group bit); one that replaces a file
// starts private and gets that file's permissions.
int CreateTemporary(Output* o, bool replaces) {
  const mode_t bits = replaces ? 0600 : 0666;
  const int fd = openat(o->folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, bits);
  if (fd >= 0) {
    o->unnamed = true;
    return fd;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(o->name);
    RememberTemporary(o->folder, name);
    const int made = openat(o->folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
    if (made >= 0) {
      o->temporary = name;
      return made;
    }
    ForgetTemporary();
    if (errno != EEXIST)
      return -1;
  }
  return -1;
}

// The file being written, in the folder of `o->final`: a new one as a shell makes it, one that
// replaces a file with that file's mode, owner, group, ACL and other extended attributes.
bool OpenTemporary(const struct stat* existing, Output* o, std::string* error) {
  const int fd = CreateTemporary(o, existing != nullptr);
  if (fd < 0) {
    *error = "cannot write " + o->target + ": cannot create a file in " + Folder(o->final) + ": " +
             Cause();
    return false;
  }
  // An existing target keeps its owner and group where this process may give them: as root
  // always, otherwise the group when the user is in it (else the file becomes the user's, as
  // any file they write anew). The owner before the mode, since a change of owner clears the
  // set-user and set-group bits; the attributes after it.
  if (existing != nullptr && fchown(fd, existing->st_uid, existing->st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), existing->st_gid) != 0) {
    errno = 0;  // not ours to give; nothing to report
  }
  bool ok = existing == nullptr || fchmod(fd, existing->st_mode & 07777) == 0;
  if (ok && existing != nullptr && !CopyAttributes(o->folder, o->name, fd)) {
    errno = EPERM;
    *error = "cannot write " + o->target + ": its access control list could not be kept";
    ok = false;
  } else if (ok && (o->file = fdopen(fd, "wb")) == nullptr) {
    ok = false;
  }
  if (!ok) {
    if (error->empty())
      *error = "cannot write " + o->target + ": " + Cause();
    close(fd);
    if (!o->temporary.empty())
      unlinkat(o->folder, o->temporary.c_str(), 0);
    ForgetTemporary();
    o->temporary.clear();
    return false;
  }
  o->ownsFile = true;
  return true;
}

// The mount a file at `name` in folder `dir` belongs to (0 where the system cannot tell).
uint64_t MountOf(int dir, const char* name) {
  struct statx sx {};
  if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0 ||
      (sx.stx_mask & STATX_MNT_ID) == 0)
    return 0;
  return sx.stx_mnt_id;
}

// Why the existing file or folder `name` in `dir` (its `st`) could not be replaced by a rename
// there, in words a user knows, or empty: a mount point (a bind mount too), a file marked
// immutable or append-only, another user's in a folder with the sticky bit. Asked before any
// input is read, since the rename comes only after all the work.
std::string WhyNotReplaceable(int dir, const std::string& name, const struct stat& st) {
  struct stat folder {};
  if (fstat(dir, &folder) != 0)
    return "";
  const uint64_t here = MountOf(dir, name.c_str()), above = MountOf(dir, ".");
  if (st.st_dev != folder.st_dev || (here != 0 && above != 0 && here != above))
    return "it is a mount point, which cannot be replaced; name a file or folder inside it";
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  long flags = 0;
  const bool known = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0)
    close(fd);
  if (known && (flags & FS_IMMUTABLE_FL) != 0)
    return "it is marked immutable (chattr +i), so it cannot be replaced";
  if (known && (flags & FS_APPEND_FL) != 0)
    return "it is marked append-only (chattr +a), so it cannot be replaced";
  const uid_t me = geteuid();
  if ((folder.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && folder.st_uid != me)
    return "it belongs to another user, in a folder with the sticky bit (as /tmp has) where only "
           "its owner may replace it";
  return "";
}

}  // namespace

void AddOpenInput(const std::string& name, int fd, RunInputs* inputs) {
  struct stat st {};
  if (fstat(fd, &st) == 0)
    inputs->files.push_back(RunInputs::Input{name, st.st_dev, st.st_ino, S_ISREG(st.st_mode)});
}

void AddPlugin(const std::string& path, RunInputs* inputs) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    inputs->files.push_back(
        RunInputs::Input{path, st.st_dev, st.st_ino, S_ISREG(st.st_mode), "the plug-in library"});
  }
}

bool OpenOutput(const std::string& path, const RunStreams& streams, const RunInputs& inputs,
                Output* o, std::string* error) {
  *o = Output{};
  o->target = path;
  if (path.empty()) {
    *error = "the output path is empty";
    return false;
  }
  if (path == "-") {
    o->target = "standard output";
    if (streams.out == nullptr) {
      *error = "there is no standard output to write to";
      return false;
    }
    return OpenDescriptor(fileno(streams.out), streams, inputs, o, error);
  }
  // A descriptor's name, however it is spelled: written through the descriptor, if it is ours.
  std::string otherProcess;
  const int fd = NamedDescriptor(path, &otherProcess);
  if (fd >= 0)
    return OpenDescriptor(fd, streams, inputs, o, error);
  if (fd == -2) {
    *error = "cannot write " + path + ": it is a descriptor of another process (" + otherProcess +
             "), which the run would replace; name a file, or one of this "
             "tool's own descriptors";
    return false;
  }
  const std::string named = ResolveProc(path);

  struct stat st {};
  const bool exists = stat(named.c_str(), &st) == 0;
  const int statError = errno;
  if (exists && S_ISDIR(st.st_mode)) {
    *error = "cannot write " + path + ": it is a directory; name a file to write";
    return false;
  }
  if (path.back() == '/') {
    *error = "cannot write " + path + ": a path ending in '/' names a directory, and " +
             path.substr(0, path.size() - 1) +
             (statError == ENOENT ? " does not exist" : " is not one");
    return false;
  }
  if (exists) {
    if (const RunInputs::Input* input = InputItIs(st, inputs))
      return RefuseTheInput(path, *input, error);
  }
  if (exists && !S_ISREG(st.st_mode))
    return OpenDirect(named, o, error);
  if (!exists && statError == ENOTDIR) {
    *error = "cannot write " + path + ": " + Folder(path) + " is not a folder";
    return false;
  }
  if (!exists && statError != ENOENT) {
    errno = statError;
    *error = "cannot write " + path + ": " + Cause();
    return false;
  }

  // A regular file, or one to be made: written beside the file the path finally names.
  if (!FollowLinks(named, &o->final)) {
    *error = "cannot write " + path + ": " + Cause();
    return false;
  }
  // A file the user may not write is not replaced behind their back: a shell's redirection
  // would refuse it too (root may write any file, here as there).
  if (exists && faccessat(AT_FDCWD, o->final.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    *error = "cannot write " + path + ": " + Cause();
    return false;
  }
  // The folder, held from here on: the target is looked at again in it, and the file is made
  // and put in place in it, whatever its path names meanwhile.
  const std::string folder = Folder(o->final);
  o->name = BaseName(o->final);
  o->folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (o->folder < 0) {
    *error = "cannot write " + path + ": " +
             (errno == ENOTDIR ? folder + " is not a folder"
                               : "the folder " + folder +
                                     (errno == ENOENT ? " does not exist" : ": " + Cause()));
    return false;
  }
  struct stat now {};
  const bool there = fstatat(o->folder, o->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (there != exists || (there && (now.st_dev != st.st_dev || now.st_ino != st.st_ino))) {
    *error = "cannot write " + path + ": it changed while it was being checked; run again";
    CloseFolder(o);
    return false;
  }
  const std::string why = exists ? WhyNotReplaceable(o->folder, o->name, st) : "";
  if (!why.empty()) {
    *error = "cannot write " + path + ": " + why;
    CloseFolder(o);
    return false;
  }
  if (OpenTemporary(exists ? &st : nullptr, o, error))
    return true;
  CloseFolder(o);
  return false;
}

std::string WriteError(const Output& o, int errnoValue) {
  return "cannot write " + o.target + ": " +
         (errnoValue != 0 ? std::strerror(errnoValue) : "the write failed");
}

bool FinishOutput(Output* o, bool ok, std::string* error) {
  bool done = ok;
  if (o->file != nullptr) {
    errno = 0;
    if (std::fflush(o->file) != 0 && done) {
      *error = WriteError(*o, errno);
      done = false;
    }
    if (done && std::ferror(o->file)) {
      *error = WriteError(*o, errno);
      done = false;
    }
    // An unnamed file is given a temporary name while it is still open, and renamed over the
    // target once it is closed.
    if (done && o->unnamed && !NameTemporary(o, fileno(o->file))) {
      *error = "cannot write " + o->target + ": " + Cause();
      done = false;
    }
    if (o->ownsFile) {
      errno = 0;
      if (std::fclose(o->file) != 0 && done) {
        *error = WriteError(*o, errno);
        done = false;
      }
    }
    o->file = nullptr;
  }
  if (o->folder >= 0) {
    if (done && renameat(o->folder, o->temporary.c_str(), o->folder, o->name.c_str()) != 0) {
      *error = "cannot replace " + o->target + ": " + Cause();
      done = false;
    }
    if (!done && !o->temporary.empty())
      unlinkat(o->folder, o->temporary.c_str(), 0);
    ForgetTemporary();
    o->temporary.clear();
    CloseFolder(o);
  }
  return done;
}

namespace {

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

// The names in the folder open on `fd` (which stays open), or false with errno set.
bool FolderEntries(int fd, std::vector<std::string>* names) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
  if (d == nullptr) {
    if (copy >= 0)
      close(copy);
    return false;
  }
  rewinddir(d);
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..")
      names->push_back(name);
  }
  closedir(d);
  return true;
}

// An existing folder may be replaced by a report when it holds only a report's files, none of
// them an input.
bool CheckExistingFolder(const OutputFolder& f, int fd, const RunInputs& inputs,
                         std::string* error) {
  std::vector<std::string> names;
  if (faccessat(f.parent, f.name.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
      !FolderEntries(fd, &names)) {
    *error = "cannot write the report to " + f.target + ": " + Cause();
    return false;
  }
  for (const std::string& name : names) {
    struct stat st {};
    const bool known = fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!f.isResult(name) || (known && S_ISDIR(st.st_mode))) {
      *error = "cannot write the report to " + f.target + ": it holds " + name +
               ", which is not a report's; name a new folder, or one that holds a report only";
      return false;
    }
    if (const RunInputs::Input* input = known ? InputItIs(st, inputs) : nullptr) {
      *error = "cannot write the report to " + f.target + ": its " + name + " is " + input->role +
               " " + input->name + ", which the new report would remove; name another folder";
      return false;
    }
  }
  return true;
}

// Removes a report's files from the folder `name` in `parent`, then the folder. What else it
// holds (a file that appeared there during the run) is left, named in *kept.
bool RemoveReportFolder(int parent, const std::string& name, ReportFileName isResult,
                        std::vector<std::string>* kept) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::vector<std::string> names;
  if (fd >= 0)
    FolderEntries(fd, &names);
  for (const std::string& entry : names) {
    if (!isResult(entry) || unlinkat(fd, entry.c_str(), 0) != 0)
      kept->push_back(entry);
  }
  if (fd >= 0)
    close(fd);
  return kept->empty() && unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

// The swap of two names in a folder in one step, or the placing of a new one where none is;
// where the filesystem cannot (a network share, FUSE), false with errno EINVAL or ENOSYS.
int SwapNames(int dir, const char* from, const char* to, unsigned flags) {
  return renameat2(dir, from, dir, to, flags);
}

SwapFunction gSwap = SwapNames;

bool SwapUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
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

// Folders an earlier run left beside the target (ended by SIGKILL or a crash while it worked or
// between the renames that place a report): named, so that the user can look and remove them.
std::string EarlierLeftovers(const OutputFolder& f) {
  std::vector<std::string> names, left;
  FolderEntries(f.parent, &names);
  const std::string prefix = f.name + ".partial-";
  for (const std::string& name : names) {
    struct stat st {};
    if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0 &&
        fstatat(f.parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      left.push_back(name);
  }
  if (left.empty())
    return "";
  std::sort(left.begin(), left.end());
  return Folder(f.final) + "/" + left[0] +
         (left.size() > 1 ? " and " + std::to_string(left.size() - 1) + " more like it" : "") +
         " beside the report " + (left.size() > 1 ? "are" : "is") +
         " left from an earlier run that was ended before it was done; look inside, and remove " +
         (left.size() > 1 ? "them" : "it") + " when no longer needed";
}

}  // namespace

void SetFolderSwapForTesting(SwapFunction swap) {
  gSwap = swap != nullptr ? swap : SwapNames;
}

bool CheckOutputFolder(const std::string& path, const RunInputs& inputs, ReportFileName isResult,
                       OutputFolder* f, std::string* error) {
  CloseOutputFolder(f);
  *f = OutputFolder{};
  f->target = path;
  f->isResult = isResult;
  std::string plain = path;
  while (plain.size() > 1 && plain.back() == '/')
    plain.pop_back();
  if (plain.empty() || !FollowLinks(ResolveProc(plain), &f->final)) {
    *error =
        "cannot write the report to " + path + ": " + (plain.empty() ? "no folder named" : Cause());
    return false;
  }
  // A folder named by . or .. (".", "rep/.") is the folder it is, by its own name.
  const std::string last = BaseName(f->final);
  char resolved[PATH_MAX];
  if ((last == "." || last == "..") && realpath(f->final.c_str(), resolved) != nullptr)
    f->final = resolved;
  // The parent, held from here on: the folder is looked at, made and swapped in it.
  const std::string parent = Folder(f->final);
  f->name = BaseName(f->final);
  f->parent = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f->parent < 0 || f->name == "/" || f->name.empty()) {
    *error = "cannot write the report to " + path + ": the folder " + parent +
             (errno == ENOENT ? " does not exist" : ": " + Cause());
    CloseOutputFolder(f);
    return false;
  }
  struct stat st {};
  f->existed = fstatat(f->parent, f->name.c_str(), &st, 0) == 0;
  if (f->existed && !S_ISDIR(st.st_mode)) {
    *error = "cannot write the report to " + path + ": it is a file, not a folder";
    CloseOutputFolder(f);
    return false;
  }
  const int fd = f->existed ? openat(f->parent, f->name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : -1;
  const std::string why = f->existed ? WhyNotReplaceable(f->parent, f->name, st) : "";
  bool ok = why.empty();
  if (!ok)
    *error = "cannot write the report to " + path + ": " + why;
  if (ok && f->existed && fd < 0) {
    *error = "cannot write the report to " + path + ": " + Cause();
    ok = false;
  }
  ok = ok && (!f->existed || CheckExistingFolder(*f, fd, inputs, error));
  if (fd >= 0)
    close(fd);
  if (!ok) {
    CloseOutputFolder(f);
    return false;
  }
  f->mode = st.st_mode & 07777;
  f->note = EarlierLeftovers(*f);
  f->owner = f->existed ? st.st_uid : static_cast<uid_t>(-1);
  f->group = f->existed ? st.st_gid : static_cast<gid_t>(-1);
  if (faccessat(f->parent, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    *error = "cannot " + std::string(f->existed ? "replace the folder " : "make the folder ") +
             path + ": " + Cause() + " in " + parent;
    CloseOutputFolder(f);
    return false;
  }
  return true;
}

bool BeginOutputFolder(OutputFolder* f, std::string* error) {
  for (int attempt = 0; attempt < 100 && f->temporary.empty(); ++attempt) {
    const std::string name = TemporaryName(f->name);
    // A new folder as mkdir makes one (the umask or the parent's default ACL, its group where
    // it has the set-group bit); one that replaces a folder starts private.
    if (mkdirat(f->parent, name.c_str(), f->existed ? 0700 : 0777) == 0)
      f->temporary = name;
    else if (errno != EEXIST)
      break;
  }
  const int fd = f->temporary.empty() ? -1
                                      : openat(f->parent, f->temporary.c_str(),
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot make the folder " + f->target + ": " + Cause();
    if (!f->temporary.empty())
      unlinkat(f->parent, f->temporary.c_str(), AT_REMOVEDIR);
    f->temporary.clear();
    return false;
  }
  RememberFolder(f->parent, f->temporary, fd);
  return true;
}

bool WriteFolderFile(OutputFolder* f, const std::string& name,
                     bool (*write)(std::FILE* file, const void* what), const void* what,
                     std::string* error) {
  const std::string shown = f->target + (f->target.back() == '/' ? "" : "/") + name;
  if (name.size() >= kMaxFolderName || gFolderNameCount >= kMaxFolderFiles) {
    *error = "cannot write " + shown + ": too many files";
    return false;
  }
  // Named for the signal handler before the file exists, so that it can never be left behind.
  std::memcpy(gFolderNames[gFolderNameCount], name.c_str(), name.size() + 1);
  gFolderNameCount = gFolderNameCount + 1;
  const int fd =
      openat(gFolderDescriptor, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    *error = "cannot write " + shown + ": " + Cause();
    if (fd >= 0)
      close(fd);
    return false;
  }
  errno = 0;
  bool ok = write(file, what) && std::fflush(file) == 0 && !std::ferror(file);
  int cause = errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    cause = errno;
  }
  if (!ok)
    *error =
        "cannot write " + shown + ": " + (cause != 0 ? std::strerror(cause) : "the write failed");
  return ok;
}

namespace {

// Puts the finished folder (`made` in the parent) in place of the target. In one step where
// the filesystem can: a new folder appears whole, or the complete one is swapped with the old,
// which is then under the temporary name (a folder made meanwhile by another run is swapped
// with likewise). Where it cannot, by plain renames that never leave the target missing a whole
// report: the old folder aside under a name of its own, the new one in. *old is then the name
// the old report has in the parent, or empty when there was none.
bool PlaceFolder(OutputFolder* f, const std::string& made, std::string* old) {
  old->clear();
  const char* target = f->name.c_str();
  if (!f->existed) {
    if (gSwap(f->parent, made.c_str(), target, RENAME_NOREPLACE) == 0)
      return true;
    if (SwapUnsupported(errno)) {
      struct stat st {};
      if (fstatat(f->parent, target, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return renameat(f->parent, made.c_str(), f->parent, target) == 0;
      errno = EEXIST;
    }
    if (errno != EEXIST)
      return false;
  }
  if (gSwap(f->parent, made.c_str(), target, RENAME_EXCHANGE) == 0) {
    *old = made;
    return true;
  }
  if (!SwapUnsupported(errno))
    return false;
  for (int attempt = 0; attempt < 100 && old->empty(); ++attempt) {
    const std::string aside = TemporaryName(f->name);
    struct stat st {};
    if (fstatat(f->parent, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      continue;
    if (renameat(f->parent, target, f->parent, aside.c_str()) != 0)
      return false;
    *old = aside;
  }
  if (old->empty()) {
    errno = EEXIST;
    return false;
  }
  if (renameat(f->parent, made.c_str(), f->parent, target) == 0)
    return true;
  const int cause = errno;
  renameat(f->parent, old->c_str(), f->parent, target);  // the old report back in its place
  old->clear();
  errno = cause;
  return false;
}

}  // namespace

bool FinishOutputFolder(OutputFolder* f, bool ok, std::string* error) {
  if (f->temporary.empty()) {
    CloseOutputFolder(f);
    return ok;
  }
  const std::string made = f->temporary;
  f->temporary.clear();
  if (!ok) {
    RemoveWhatIsBeingWritten();
    ForgetFolder();
    CloseOutputFolder(f);
    return false;
  }
  // The old folder's owner, group, bits, ACLs and other attributes; the owner first, since a
  // change of owner clears the set-group bit, the attributes last.
  if (f->existed && fchownat(f->parent, made.c_str(), f->owner, f->group, 0) != 0 &&
      fchownat(f->parent, made.c_str(), static_cast<uid_t>(-1), f->group, 0) != 0) {
    errno = 0;  // not ours to give
  }
  bool same = !f->existed || fchmodat(f->parent, made.c_str(), f->mode, 0) == 0;
  if (same && f->existed) {
    const int fd = openat(f->parent, made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    same = fd >= 0 && CopyAttributes(f->parent, f->name, fd);
    if (fd >= 0)
      close(fd);
    if (!same && errno == 0)
      errno = EPERM;
  }
  const sigset_t ending = EndingSignals();
  sigset_t was;
  sigprocmask(SIG_BLOCK, &ending, &was);
  std::string old;
  const bool placed = same && PlaceFolder(f, made, &old);
  const int cause = errno;
  if (!placed)
    RemoveWhatIsBeingWritten();
  ForgetFolder();
  std::vector<std::string> kept;
  const bool removed = old.empty() || RemoveReportFolder(f->parent, old, f->isResult, &kept);
  const int removeCause = errno;
  sigprocmask(SIG_SETMASK, &was, nullptr);
  const std::string parent = Folder(f->final);
  CloseOutputFolder(f);
  if (!placed) {
    errno = cause;
    *error = "cannot put the report in place at " + f->target + ": " + Cause();
    return false;
  }
  if (!kept.empty()) {
    f->note = "the report is in " + f->target + "; the earlier one is removed but for " + kept[0] +
              (kept.size() > 1 ? " and " + std::to_string(kept.size() - 1) + " more" : "") +
              ", which appeared in it during the run and is kept in " + parent + "/" + old;
  } else if (!removed) {
    errno = removeCause;
    f->note = "the report is in " + f->target +
              ", but the earlier report could not be removed "
              "from " +
              parent + "/" + old + ": " + Cause();
  }
  return true;
}

void CloseOutputFolder(OutputFolder* f) {
  if (f->parent >= 0)
    close(f->parent);
  f->parent = -1;
}

std::FILE* ScratchFileBeside(const OutputFolder& f, std::string* error) {
  int fd = openat(f.parent, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    // A file system without unnamed files: a named one, unlinked at once.
    const std::string name = TemporaryName(f.name);
    fd = openat(f.parent, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
      unlinkat(f.parent, name.c_str(), 0);
    else if (errno != EEXIST)
      break;
  }
  std::FILE* file = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (file == nullptr) {
    *error = "cannot make a scratch file in " + Folder(f.final) + ": " + Cause();
    if (fd >= 0)
      close(fd);
  }
  return file;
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

void HoldClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    // /dev/null the wrong way round: open() takes the lowest free number, this one, and a read
    // of standard output or a write of standard input still fails as it would have.
    if (open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY)) == fd)
      gClosedAtStart[fd] = true;
  }
}

void RemoveTemporaries() {
  RemoveWhatIsBeingWritten();
}

}  // namespace quillmote::system

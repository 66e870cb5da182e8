// What a name given for an output is: a descriptor the tool already has (its standard streams,
// /dev/fd/N, /proc/self/fd/N), another process's descriptor, a path under /proc resolved to the
// file it names, or a path whose links are followed; and the files a run reads, by identity.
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

static bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos;
}

// `path` made absolute and normalised by its letters alone: repeated slashes as one, "." left
// out, ".." taking the component before it away.
static std::string Normalised(const std::string& path) {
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
static int DescriptorOfName(const std::string& n, std::string* other) {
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
static bool gClosedAtStart[3] = {false, false, false};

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

}  // namespace quillmote::system

// What a name given for an output is: a descriptor the tool already has (its standard streams,
// /dev/fd/N, /proc/self/fd/N), another process's descriptor, a path under /proc resolved to the
// file it names, or a path whose links are followed; and the files a run reads, by identity.
#include "output_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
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

std::string PathOf(int fd) {
  char target[PATH_MAX + 1];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, PATH_MAX);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// Whether the folder open on `fd` is a process's folder of descriptors in /proc, by the path the
// kernel gives it (/proc/PID/fd or /proc/PID/task/TID/fd): its process in *process, "" for ours.
static bool DescriptorFolder(int fd, std::string* process) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC)
    return false;
  const std::string at = PathOf(fd);
  if (at.rfind("/proc/", 0) != 0 || at.size() < 9 || at.compare(at.size() - 3, 3, "/fd") != 0)
    return false;
  const std::string inner = at.substr(6, at.size() - 9);  // PID or PID/task/TID
  const size_t task = inner.find("/task/");
  const std::string pid = inner.substr(0, task);
  const std::string tid = task == std::string::npos ? pid : inner.substr(task + 6);
  if (!AllDigits(pid) || !AllDigits(tid))
    return false;
  struct stat st {};
  const bool ours =
      pid == std::to_string(getpid()) ||
      (task == std::string::npos && stat(("/proc/self/task/" + pid).c_str(), &st) == 0);
  *process = ours ? "" : pid;
  return true;
}

static void Components(const std::string& path, std::deque<std::string>* parts) {
  std::deque<std::string> front;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start)
      front.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  parts->insert(parts->begin(), front.begin(), front.end());
}

// Follows the link `name` in the folder `*at`, whose text is `text`, for the components still
// to walk: a link of /proc (a process's root or working folder) is opened by the kernel, whose
// text may name no path here; any other is read as a path from its folder.
static bool FollowLink(int* at, const std::string& name, bool last, std::deque<std::string>* todo) {
  struct statfs fs {};
  if (!last && fstatfs(*at, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
    const int next = openat(*at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(*at);
    *at = next;
    return next >= 0;
  }
  char target[PATH_MAX + 1];
  const ssize_t n = readlinkat(*at, name.c_str(), target, PATH_MAX);
  if (n <= 0)
    return false;
  Components(std::string(target, static_cast<size_t>(n)), todo);
  if (target[0] == '/') {
    close(*at);
    *at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return *at >= 0;
}

// Walks `path` one component at a time, each opened by the kernel in the folder held before it,
// so that what is decided is what the names lead to, not how they are spelled.
bool WalkPath(const std::string& path, Walked* w) {
  *w = Walked{};
  std::deque<std::string> todo;
  Components(path, &todo);
  int at = open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string part = ".";  // the path is a folder's own ("/", "a/..") when nothing is left
  bool failed = false;
  for (int links = 0; at >= 0 && !todo.empty() && !failed;) {
    part = todo.front();
    todo.pop_front();
    struct stat st {};
    const bool there = fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool toMake = !there && errno == ENOENT && todo.empty();
    if (!there && !toMake) {
      failed = true;
      break;
    }
    // A process's descriptor, open or not (a number not open is a bad descriptor, not a name).
    if ((toMake || S_ISLNK(st.st_mode)) && DescriptorFolder(at, &w->process)) {
      close(at);
      w->name = part;
      w->descriptor = w->process.empty() && AllDigits(part) ? std::atoi(part.c_str()) : -1;
      errno = ENOENT;
      return !w->process.empty() || w->descriptor >= 0;
    }
    if (toMake)
      break;  // the last name, to be made
    if (S_ISLNK(st.st_mode)) {
      failed = ++links > 40 || !FollowLink(&at, part, todo.empty(), &todo);
      errno = links > 40 ? ELOOP : errno;
      part = failed ? part : ".";
    } else if (!todo.empty()) {
      const int next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(at);
      at = next;
    }
  }
  w->name = part;  // where a failed walk stopped, for its message
  if (!failed && at >= 0)
    w->folder = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int cause = errno;
  if (at >= 0)
    close(at);
  errno = cause;
  return w->folder >= 0;
}

// Whether two files are one: the same device and inode; or the same inode number, size and
// modification time to the nanosecond on two mounts (a bind mount through FUSE, an overlay),
// which give one file a device number each.
static bool SameFile(const struct stat& st, const RunInputs::Input& in) {
  if (in.device == st.st_dev)
    return in.inode == st.st_ino;
  return in.inode == st.st_ino && in.size == st.st_size &&
         in.modified.tv_sec == st.st_mtim.tv_sec && in.modified.tv_nsec == st.st_mtim.tv_nsec;
}

const RunInputs::Input* InputItIs(const struct stat& st, const RunInputs& inputs) {
  if (!S_ISREG(st.st_mode))
    return nullptr;
  for (const RunInputs::Input& in : inputs.files) {
    if (in.regular && SameFile(st, in))
      return &in;
  }
  return nullptr;
}

static bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether the names `a` and `b`, equal but for case, are one file in `folder`: unless the folder
// lists both, the filesystem folds case (exFAT, FAT), where a FUSE driver may give each spelling
// of one file an inode of its own.
static bool OneFileByCase(int folder, const std::string& a, const std::string& b) {
  const int copy = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
  if (d == nullptr) {
    if (copy >= 0)
      close(copy);
    return true;
  }
  bool listedA = false, listedB = false;
  while (const dirent* e = readdir(d)) {
    listedA = listedA || a == e->d_name;
    listedB = listedB || b == e->d_name;
  }
  closedir(d);
  return !(listedA && listedB);
}

// What `name` in `dir` ("" with AT_EMPTY_PATH: `dir` itself) is now, as the filesystem has it
// rather than as the kernel last cached it: FUSE may keep a size and time for a second.
static bool FreshStat(int dir, const char* name, int flags, struct stat* st) {
  struct statx sx {};
  if (statx(dir, name, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0)
    return false;
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_mtim.tv_sec = sx.stx_mtime.tv_sec;
  st->st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
  return true;
}

const RunInputs::Input* InputAt(int folder, const std::string& name, const struct stat& found,
                                const RunInputs& inputs) {
  struct statfs fs {};
  const bool fuse = fstatfs(folder, &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC;
  struct stat st = found;
  if (fuse && !FreshStat(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, &st))
    st = found;
  if (const RunInputs::Input* input = InputItIs(st, inputs))
    return input;
  if (!S_ISREG(st.st_mode) || !fuse)
    return nullptr;
  const std::string path = PathOf(folder) + "/" + name;
  for (const RunInputs::Input& in : inputs.files) {
    if (in.regular && in.device == st.st_dev && EqualIgnoringCase(in.path, path) &&
        (in.path == path || OneFileByCase(folder, BaseName(in.path), name)))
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

static RunInputs::Input InputOpenOn(const std::string& name, int fd, const struct stat& st) {
  RunInputs::Input in;
  in.name = name;
  in.device = st.st_dev;
  in.inode = st.st_ino;
  in.size = st.st_size;
  in.modified = st.st_mtim;
  in.regular = S_ISREG(st.st_mode);
  in.path = PathOf(fd);
  return in;
}

void AddOpenInput(const std::string& name, int fd, RunInputs* inputs) {
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return;
  FreshStat(fd, "", AT_EMPTY_PATH, &st);  // through FUSE, its size and time as they are now
  inputs->files.push_back(InputOpenOn(name, fd, st));
}

void AddPlugin(const std::string& path, RunInputs* inputs) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0) {
    inputs->files.push_back(InputOpenOn(path, fd, st));
    inputs->files.back().role = "the plug-in library";
  }
  if (fd >= 0)
    close(fd);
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

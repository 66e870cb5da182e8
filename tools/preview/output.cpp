#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillmote::preview {
namespace {

// The temporary file being written, for the signal handler: a fixed buffer, since a handler may
// neither allocate nor lock.
char gTemporary[PATH_MAX + 32];
volatile sig_atomic_t gHaveTemporary = 0;

void RememberTemporary(const std::string& path) {
  gHaveTemporary = 0;
  if (path.size() < sizeof gTemporary) {
    std::memcpy(gTemporary, path.c_str(), path.size() + 1);
    gHaveTemporary = 1;
  }
}

void ForgetTemporary() {
  gHaveTemporary = 0;
}

extern "C" void RemoveTemporaryAndEnd(int signal) {
  if (gHaveTemporary)
    unlink(gTemporary);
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

// Paths that name an already open file of this process (the shell's process substitution and
// redirections), which are written where they are and never replaced.
bool NamesAnOpenFile(const std::string& path) {
  return path.rfind("/dev/fd/", 0) == 0 || path.rfind("/proc/", 0) == 0 || path == "/dev/stdout" ||
         path == "/dev/stderr";
}

// `path` with its symbolic links followed, also when the last one names a file not there yet.
bool FollowLinks(const std::string& path, std::string* resolved) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {};
    if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      *resolved = at;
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

std::string Cause() {
  return std::strerror(errno);
}

bool OpenDirect(const std::string& path, Output* o, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + " for writing: " + Cause();
    return false;
  }
  o->file = fdopen(fd, "wb");
  if (o->file == nullptr) {
    *error = "cannot open " + path + " for writing: " + Cause();
    close(fd);
    return false;
  }
  o->direct = true;
  o->ownsFile = true;
  return true;
}

}  // namespace

bool OpenOutput(const std::string& path, std::FILE* standardOutput, Output* o, std::string* error) {
  *o = Output{};
  o->target = path;
  if (path == "-") {
    o->file = standardOutput;
    o->direct = true;
    return true;
  }
  if (path.empty()) {
    *error = "the output path is empty";
    return false;
  }
  if (NamesAnOpenFile(path))
    return OpenDirect(path, o, error);

  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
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
  if (exists && !S_ISREG(st.st_mode))
    return OpenDirect(path, o, error);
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
  if (!FollowLinks(path, &o->final)) {
    *error = "cannot write " + path + ": " + Cause();
    return false;
  }
  // A file the user may not write is not replaced behind their back: a shell's redirection
  // would refuse it too (root may write any file, here as there).
  if (exists && faccessat(AT_FDCWD, o->final.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    *error = "cannot write " + path + ": " + Cause();
    return false;
  }
  const std::string folder = Folder(o->final);
  struct stat dir {};
  if (stat(folder.c_str(), &dir) != 0) {
    *error = "cannot write " + path + ": the folder " + folder +
             (errno == ENOENT ? " does not exist" : ": " + Cause());
    return false;
  }
  if (!S_ISDIR(dir.st_mode)) {
    *error = "cannot write " + path + ": " + folder + " is not a folder";
    return false;
  }
  std::vector<char> name(o->final.begin(), o->final.end());
  const std::string suffix = ".partial-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot write " + path + ": cannot create a file in " + folder + ": " + Cause();
    return false;
  }
  o->temporary = name.data();
  RememberTemporary(o->temporary);
  // mkstemp creates the file for its owner alone: an existing target keeps its own bits, a new
  // one gets those any new file gets.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // An existing target also keeps its owner and group where this process may give them: as
  // root always, otherwise the group when the user is in it (else the file becomes the user's,
  // as any file they write anew). The owner before the mode, since a change of owner clears
  // the set-user and set-group bits.
  if (exists && fchown(fd, st.st_uid, st.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    errno = 0;  // not ours to give; nothing to report
  }
  if (fchmod(fd, mode) != 0 || (o->file = fdopen(fd, "wb")) == nullptr) {
    *error = "cannot write " + path + ": " + Cause();
    close(fd);
    unlink(o->temporary.c_str());
    ForgetTemporary();
    return false;
  }
  o->ownsFile = true;
  return true;
}

std::string WriteError(const Output& o, int errnoValue) {
  const std::string where = o.target == "-" ? "standard output" : o.target;
  return "cannot write " + where + ": " +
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
    if (o->ownsFile) {
      errno = 0;
      if (std::fclose(o->file) != 0 && done) {
        *error = WriteError(*o, errno);
        done = false;
      }
    }
    o->file = nullptr;
  }
  if (!o->temporary.empty()) {
    if (done && std::rename(o->temporary.c_str(), o->final.c_str()) != 0) {
      *error = "cannot replace " + o->target + ": " + Cause();
      done = false;
    }
    if (!done)
      unlink(o->temporary.c_str());
    ForgetTemporary();
    o->temporary.clear();
  }
  return done;
}

void RemoveTemporaryOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporaryAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    sigaction(signal, &action, nullptr);
}

}  // namespace quillmote::preview

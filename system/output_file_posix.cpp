// A file output: written through a descriptor the tool has, opened directly (a FIFO, a terminal
// or another device), or written to a temporary file beside the target and renamed over it only
// when complete, with the old file's permissions, owner, group and extended attributes.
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

// Opens `o->name` in `o->folder`, found there as `st` (not a regular file), to be written
// directly, and decides by the descriptor opened: a file that is now another (a link or a FIFO
// replaced meanwhile), an input, or one of the standard descriptors is never written behind it.
static bool OpenDirect(const struct stat& st, const RunStreams& streams, const RunInputs& inputs,
                       Output* o, std::string* error) {
  const int fd = openat(o->folder, o->name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat now {};
  if (fd < 0 || fstat(fd, &now) != 0) {
    *error = "cannot open " + o->target + " for writing: " + Cause();
    if (fd >= 0)
      close(fd);
    return false;
  }
  if (const RunInputs::Input* input = InputItIs(now, inputs)) {
    close(fd);
    return RefuseTheInput(o->target, *input, error);
  }
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino || S_ISREG(now.st_mode)) {
    close(fd);
    *error = "cannot write " + o->target + ": it changed while it was being checked; run again";
    return false;
  }
  // The terminal or pipe standard output or error already is: written through that descriptor.
  for (std::FILE* given : {streams.out, streams.err}) {
    struct stat std {};
    if (given != nullptr && fstat(fileno(given), &std) == 0 && std.st_dev == now.st_dev &&
        std.st_ino == now.st_ino && std.st_rdev == now.st_rdev) {
      close(fd);
      return OpenDescriptor(fileno(given), streams, inputs, o, error);
    }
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

static void CloseFolder(Output* o) {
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

// Links the open unnamed file `fd` into `folder` as `name`, never over an existing file.
static int LinkOpenFile(int fd, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return 0;
  return errno == EEXIST ? -1 : linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH);
}

// Gives the open temporary file a name in the folder: a fresh one, never an existing file.
static bool NameTemporary(Output* o, int fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(o->name);
    RememberTemporary(o->folder, name);
    if (LinkOpenFile(fd, o->folder, name) == 0) {
      o->temporary = name;
      return true;
    }
    ForgetTemporary();
    if (errno != EEXIST)
      return false;
  }
  return false;
}

static bool ReplaceTarget(Output* o, std::string* error);

// Puts the complete unnamed file open on `fd` in place of the target. Where no file has the
// target's name, it is linked in under that name and never has another. Over a file, which no
// link can replace, it gets a temporary name and at once replaces the target (ReplaceTarget);
// the data is handed to the disk before, which some filesystems (ext4) otherwise do inside the
// rename. The cause in *error on failure.
static bool PlaceUnnamed(Output* o, int fd, std::string* error) {
  if (LinkOpenFile(fd, o->folder, o->name) == 0)
    return true;
  if (errno == EEXIST) {
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (NameTemporary(o, fd))
      return ReplaceTarget(o, error);
  }
  *error = "cannot write " + o->target + ": " + Cause();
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
static int CreateTemporary(Output* o, bool replaces) {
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

// Gives the file open on `fd` the permission bits `mode`. A filesystem that keeps no bits of
// its own (FAT through FUSE says ENOSYS) is fine when the file already has them.
bool GiveMode(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0)
    return true;
  const int cause = errno;
  struct stat st {};
  if ((cause == ENOSYS || cause == EOPNOTSUPP) && fstat(fd, &st) == 0 &&
      (st.st_mode & 07777) == mode)
    return true;
  errno = cause;
  return false;
}

// The file being written, in the folder of `o->final`: a new one as a shell makes it, one that
// replaces a file with that file's mode, owner, group, ACL and other extended attributes.
static bool OpenTemporary(const struct stat* existing, Output* o, std::string* error) {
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
  bool ok = existing == nullptr || GiveMode(fd, existing->st_mode & 07777);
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
static uint64_t MountOf(int dir, const char* name) {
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

// Why the path could not be walked to a name in a folder, in words: the folder it names, or
// the one a link on the way names (`stopped`, where the walk stopped).
static std::string WhyNoFolder(const std::string& path, const std::string& stopped) {
  const std::string folder = BaseName(Folder(path)) == stopped ? Folder(path) : stopped;
  if (stopped == BaseName(path))
    return Cause();
  if (errno == ENOTDIR)
    return folder + " is not a folder";
  if (errno == ENOENT)
    return "the folder " + folder + " does not exist";
  return Cause();
}

// A regular file to replace, or a name to make one at: checked in the folder held, then the
// file being written is made there.
static bool OpenReplacing(const struct stat* existing, const RunInputs& inputs, Output* o,
                          std::string* error) {
  const std::string& path = o->target;
  if (existing != nullptr) {
    if (const RunInputs::Input* input = InputAt(o->folder, o->name, *existing, inputs))
      return RefuseTheInput(path, *input, error);
    // A file the user may not write is not replaced behind their back: a shell's redirection
    // would refuse it too (root may write any file, here as there).
    if (faccessat(o->folder, o->name.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
      *error = "cannot write " + path + ": " + Cause();
      return false;
    }
    const std::string why = WhyNotReplaceable(o->folder, o->name, *existing);
    if (!why.empty()) {
      *error = "cannot write " + path + ": " + why;
      return false;
    }
  }
  return OpenTemporary(existing, o, error);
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
  // Where the path leads, by what the kernel opens at each step: a descriptor of this process
  // is written through, never reopened; another process's is refused; else a name in a folder
  // held from here on, in which the target is looked at and the file made and put in place,
  // whatever the path names meanwhile.
  Walked w;
  if (!WalkPath(path, &w)) {
    *error = "cannot write " + path + ": " + WhyNoFolder(path, w.name);
    return false;
  }
  if (w.descriptor >= 0)
    return OpenDescriptor(w.descriptor, streams, inputs, o, error);
  if (!w.process.empty()) {
    *error = "cannot write " + path + ": it is a descriptor of another process (" + w.process +
             "), which the run would replace; name a file, or one of this "
             "tool's own descriptors";
    return false;
  }
  o->folder = w.folder;
  o->name = w.name;
  o->inputs = inputs;
  o->final = PathOf(o->folder) + "/" + o->name;
  struct stat st {};
  const bool exists = fstatat(o->folder, o->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const int statError = exists ? 0 : errno;
  bool ok = false;
  if (exists && S_ISDIR(st.st_mode)) {
    *error = "cannot write " + path + ": it is a directory; name a file to write";
  } else if (path.back() == '/') {
    *error = "cannot write " + path + ": a path ending in '/' names a directory, and " +
             path.substr(0, path.size() - 1) +
             (statError == ENOENT ? " does not exist" : " is not one");
  } else if (exists && !S_ISREG(st.st_mode)) {
    ok = OpenDirect(st, streams, inputs, o, error);
  } else if (!exists && statError != ENOENT) {
    errno = statError;
    *error = "cannot write " + path + ": " + Cause();
  } else {
    return OpenReplacing(exists ? &st : nullptr, inputs, o, error) || (CloseFolder(o), false);
  }
  CloseFolder(o);  // a direct output is written through its own descriptor
  return ok;
}

std::string WriteError(const Output& o, int errnoValue) {
  return "cannot write " + o.target + ": " +
         (errnoValue != 0 ? std::strerror(errnoValue) : "the write failed");
}

// Refuses a result whose target became an input during the run; `left` says where that input
// now is.
static bool RefuseMovedInput(const Output& o, const RunInputs::Input& input,
                             const std::string& left, std::string* error) {
  *error = "cannot replace " + o.target + ": it is now " + input.role + " " + input.name +
           " (moved there during the run), which the result would destroy; it is left " + left;
  return false;
}

// Whether the name the result is renamed over is still no input's, looked at again in the
// folder held just before the rename: an input moved onto it during the run is not destroyed.
static bool TargetStillOurs(const Output& o, std::string* error) {
  struct stat st {};
  if (fstatat(o.folder, o.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return true;
  const RunInputs::Input* input = InputAt(o.folder, o.name, st, o.inputs);
  return input == nullptr || RefuseMovedInput(o, *input, "as it is", error);
}

// Puts the finished file, named o->temporary, in place of the target. Where the filesystem can,
// the two names are swapped in one step and what was swapped out is looked at: an input moved
// onto the target's name at any moment of the run, up to the swap itself, is swapped back and
// left as it is. The ending signals are held meanwhile, so that the handler never removes the
// temporary name while it names the old file. Elsewhere, the target is looked at again and the
// file renamed over it. False with the cause in *error; o->temporary then names the result, or
// is empty where it named the input that could not be swapped back.
static bool ReplaceTarget(Output* o, std::string* error) {
  // Looked at first wherever the filesystem is: an input already there is never swapped out.
  if (!TargetStillOurs(*o, error))
    return false;
  const char* from = o->temporary.c_str();
  const char* to = o->name.c_str();
  const sigset_t was = HoldEndingSignals();
  if (renameat2(o->folder, from, o->folder, to, RENAME_EXCHANGE) == 0) {
    struct stat st {};
    const RunInputs::Input* input = fstatat(o->folder, from, &st, AT_SYMLINK_NOFOLLOW) == 0
                                        ? InputAt(o->folder, from, st, o->inputs)
                                        : nullptr;
    const bool back =
        input != nullptr && renameat2(o->folder, from, o->folder, to, RENAME_EXCHANGE) == 0;
    if (input == nullptr)
      unlinkat(o->folder, from, 0);  // the old file
    const std::string left = o->temporary;
    if (input == nullptr || !back) {
      // The temporary name is no longer the result's: the old file is gone, or it is the input,
      // which neither the handler nor the caller may remove.
      ForgetTemporary();
      o->temporary.clear();
    }
    ReleaseEndingSignals(was);
    return input == nullptr ||
           RefuseMovedInput(*o, *input, back ? "as it is" : "as " + left, error);
  }
  const int cause = errno;
  ReleaseEndingSignals(was);
  const bool unsupported = cause == EINVAL || cause == ENOSYS || cause == EOPNOTSUPP;
  if (!unsupported && cause != ENOENT) {
    errno = cause;
    *error = "cannot replace " + o->target + ": " + Cause();
    return false;
  }
  // No swap on this filesystem, or no file there any more: renamed over, as looked at above.
  if (renameat(o->folder, from, o->folder, to) != 0) {
    *error = "cannot replace " + o->target + ": " + Cause();
    return false;
  }
  ForgetTemporary();
  o->temporary.clear();
  return true;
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
    // An unnamed file is put in place while it is still open, the only way to name it; on the
    // filesystems that make one, its close reports nothing the flush did not.
    const bool placing = done && o->unnamed;
    if (placing && !PlaceUnnamed(o, fileno(o->file), error))
      done = false;
    if (o->ownsFile) {
      errno = 0;
      if (std::fclose(o->file) != 0 && done) {
        *error = WriteError(*o, errno);
        done = false;
      }
    }
    o->file = nullptr;
    if (placing && done) {
      CloseFolder(o);
      return true;
    }
  }
  if (o->folder >= 0) {
    if (done && !ReplaceTarget(o, error))
      done = false;
    if (!done && !o->temporary.empty())
      unlinkat(o->folder, o->temporary.c_str(), 0);
    ForgetTemporary();
    o->temporary.clear();
    CloseFolder(o);
  }
  return done;
}

}  // namespace quillmote::system

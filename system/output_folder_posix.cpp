// A folder output (a report): checked before any input is read, built in a temporary folder
// beside the target and swapped in whole, the old report's files removed after.
#include "output_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// The names in the folder open on `fd` (which stays open), or false with errno set.
static bool FolderEntries(int fd, std::vector<std::string>* names) {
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
static bool CheckExistingFolder(const OutputFolder& f, int fd, const RunInputs& inputs,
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
    if (const RunInputs::Input* input = known ? InputAt(fd, name, st, inputs) : nullptr) {
      *error = "cannot write the report to " + f.target + ": its " + name + " is " + input->role +
               " " + input->name + ", which the new report would remove; name another folder";
      return false;
    }
    // A file that could not be removed would strand the old report beside the new one.
    const std::string why = known ? WhyNotReplaceable(fd, name, st) : "";
    if (!why.empty()) {
      *error = "cannot write the report to " + f.target + ": its " + name + " " +
               why.substr(why.rfind("it ", 0) == 0 ? 3 : 0);
      return false;
    }
  }
  return true;
}

// Removes a report's files from the folder `name` in `parent`, then the folder. What else it
// holds (a file that appeared there during the run) is left, named in *kept.
static bool RemoveReportFolder(int parent, const std::string& name, ReportFileName isResult,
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
static int SwapNames(int dir, const char* from, const char* to, unsigned flags) {
  return renameat2(dir, from, dir, to, flags);
}

static SwapFunction gSwap = SwapNames;

static bool SwapUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Folders an earlier run left beside the target (ended by SIGKILL or a crash while it worked or
// between the renames that place a report): named, so that the user can look and remove them.
static std::string EarlierLeftovers(const OutputFolder& f) {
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

void SetFolderSwapForTesting(SwapFunction swap) {
  gSwap = swap != nullptr ? swap : SwapNames;
}

// The folder that holds the report's folder, walked to by the kernel and held from here on (the
// folder is looked at, made and swapped in it), and the folder's name there. A folder named by
// . or .. ("." or "rep/.") is the folder it is, by its own name.
static bool HoldParent(const std::string& plain, OutputFolder* f, std::string* error) {
  Walked w;
  const std::string intro = "cannot write the report to " + f->target + ": ";
  if (plain.empty() || !WalkPath(plain, &w)) {
    *error = intro + (plain.empty()     ? "no folder named"
                      : errno == ENOENT ? "the folder " + Folder(plain) + " does not exist"
                                        : Cause());
    return false;
  }
  if (w.folder < 0) {
    *error = intro + "it is a file, not a folder";
    return false;
  }
  f->parent = w.folder;
  f->name = w.name;
  f->final = PathOf(f->parent) + "/" + f->name;
  if (w.name == "." || w.name == "..") {
    const int self = openat(w.folder, w.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    f->final = self >= 0 ? PathOf(self) : "";
    if (self >= 0)
      close(self);
    close(w.folder);
    f->name = BaseName(f->final);
    f->parent =
        f->final.empty() ? -1 : open(Folder(f->final).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (f->parent < 0 || f->name.empty()) {
    *error = intro + "the folder " + Folder(f->final) +
             (errno == ENOENT ? " does not exist" : ": " + Cause());
    CloseOutputFolder(f);
    return false;
  }
  if (f->final.rfind("//", 0) == 0)
    f->final.erase(0, 1);
  return true;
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
  if (!HoldParent(plain, f, error))
    return false;
  struct stat st {};
  f->existed = fstatat(f->parent, f->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  f->device = st.st_dev;
  f->inode = st.st_ino;
  if (f->existed && !S_ISDIR(st.st_mode)) {
    *error = "cannot write the report to " + path + ": it is a file, not a folder";
    CloseOutputFolder(f);
    return false;
  }
  int fd = f->existed
               ? openat(f->parent, f->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
               : -1;
  struct stat opened {};
  if (fd >= 0 && fstat(fd, &opened) == 0 &&
      (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
    close(fd);  // it changed while it was being checked
    fd = -1;
    errno = ESTALE;
  }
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
             path + ": " + Cause() + " in " + Folder(f->final);
    CloseOutputFolder(f);
    return false;
  }
  return true;
}

// What the files made in the folder being filled take from it, made as the old folder has
// it before any file is: its group where it has the set-group bit (or the parent's would be
// theirs), and its default ACL among its extended attributes. Where the process may not give
// them, the folder is finished as the old one is as far as it can be, as before.
static void LikeTheOldFolder(const OutputFolder& f, int fd) {
  if ((f.mode & S_ISGID) != 0 && fchown(fd, static_cast<uid_t>(-1), f.group) == 0)
    fchmod(fd, 0700 | S_ISGID);
  CopyAttributes(f.parent, f.name, fd);
  errno = 0;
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
  if (f->existed)
    LikeTheOldFolder(*f, fd);
  return true;
}

bool WriteFolderFile(OutputFolder* f, const std::string& name,
                     bool (*write)(std::FILE* file, const void* what), const void* what,
                     std::string* error) {
  const std::string shown = f->target + (f->target.back() == '/' ? "" : "/") + name;
  // Named for the signal handler before the file exists, so that it can never be left behind.
  const int folder = RememberFolderFile(name);
  if (folder < 0) {
    *error = "cannot write " + shown + ": too many files";
    return false;
  }
  const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

// Whether `name` in the parent is the folder that was checked, the one the run may replace:
// a folder put there during the run (the old one moved away, or one made where none was) is
// someone else's, and is never emptied.
static bool Ours(const OutputFolder& f, const char* name) {
  struct stat st {};
  return fstatat(f.parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         st.st_dev == f.device && st.st_ino == f.inode;
}

// Puts the finished folder (`made` in the parent) in place of the target. In one step where
// the filesystem can: a new folder appears whole, or the complete one is swapped with the old,
// which is then under the temporary name. Only the folder checked is replaced: one that took
// its place, or appeared where none was, during the run stays as it is (false, EEXIST). Where it
// cannot, by plain renames that never leave the target missing a whole report: the old folder aside
// under a name of its own, the new one in. *old is then the name the old report has in the parent,
// or empty when there was none.
static bool PlaceFolder(OutputFolder* f, const std::string& made, std::string* old) {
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
    return false;  // EEXIST: a folder made there during the run is not this run's to replace
  }
  if (!Ours(*f, target)) {
    errno = EEXIST;
    return false;
  }
  if (gSwap(f->parent, made.c_str(), target, RENAME_EXCHANGE) == 0) {
    if (Ours(*f, made.c_str())) {
      *old = made;
      return true;
    }
    gSwap(f->parent, made.c_str(), target, RENAME_EXCHANGE);  // theirs back in its place
    errno = EEXIST;
    return false;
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
    if (!Ours(*f, aside.c_str())) {
      renameat(f->parent, aside.c_str(), f->parent, target);  // theirs back in its place
      errno = EEXIST;
      return false;
    }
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
  bool same = true;
  if (f->existed) {
    const int fd = openat(f->parent, made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    same = fd >= 0 && GiveMode(fd, f->mode) && CopyAttributes(f->parent, f->name, fd);
    if (fd >= 0)
      close(fd);
    if (!same && errno == 0)
      errno = EPERM;
  }
  const sigset_t was = HoldEndingSignals();
  std::string old;
  const bool placed = same && PlaceFolder(f, made, &old);
  const int cause = errno;
  if (!placed)
    RemoveWhatIsBeingWritten();
  ForgetFolder();
  std::vector<std::string> kept;
  const bool removed = old.empty() || RemoveReportFolder(f->parent, old, f->isResult, &kept);
  const int removeCause = errno;
  ReleaseEndingSignals(was);
  const std::string parent = Folder(f->final);
  CloseOutputFolder(f);
  if (!placed) {
    errno = cause;
    *error = "cannot put the report in place at " + f->target + ": " +
             (cause == EEXIST ? "another folder was put there during the run, which is not this "
                                "run's to replace; it is left as it is"
                              : Cause());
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

// A scratch file away from the user's folder: an unnamed file in the folder for temporary
// files, or in memory.
static int ScratchElsewhere() {
  const char* folder = std::getenv("TMPDIR");
  const int fd = open(folder != nullptr && *folder != '\0' ? folder : "/tmp",
                      O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  return fd >= 0 ? fd : memfd_create("quillmote-scratch", MFD_CLOEXEC);
}

std::FILE* ScratchFileBeside(const OutputFolder& f, std::string* error) {
  int fd = openat(f.parent, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  // Through FUSE a file removed while open is only renamed (.fuse_hidden...), and a driver that
  // cannot rename it well (FAT) leaves it in the user's folder: the scratch file goes elsewhere.
  struct statfs fs {};
  if (fd < 0 && fstatfs(f.parent, &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC)
    fd = ScratchElsewhere();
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

}  // namespace quillmote::system

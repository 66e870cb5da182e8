// What the POSIX output layer's files share among themselves, not with its users (output.h):
// names and the files they are, the checks against the inputs, the temporary file's name, and
// what the signal handler must know of what is being written.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "output.h"

namespace quillmote::system {

// Names (output_names_posix.cpp).
std::string Folder(const std::string& path);    // the folder part of a path, "." for none
std::string BaseName(const std::string& path);  // the last component
std::string Cause();                            // errno in words
// The kernel's path of what descriptor `fd` is open on ("" where it has none).
std::string PathOf(int fd);
// Where a path leads, walked by the kernel one component at a time and its links followed:
// a descriptor of this process, another process's (the path ends at a link in its folder of
// descriptors in /proc), or a name (not a link) in a folder held open.
struct Walked {
  int descriptor = -1;  // this process's descriptor the path names
  std::string process;  // the process whose descriptor the path names, if not this one
  int folder = -1;      // else the folder that holds the last name, opened for reading
  std::string name;     // the last name there (not a link; "." for a folder's own path)
};
// False with errno when the path leads nowhere (a missing folder, one that is a file, a loop).
bool WalkPath(const std::string& path, Walked* w);
// The input that the file `st` is, if any: a regular file read by the run.
const RunInputs::Input* InputItIs(const struct stat& st, const RunInputs& inputs);
// The input that `name` in `folder` (its `st`) is, also where a filesystem gives each spelling
// of a name an inode of its own.
const RunInputs::Input* InputAt(int folder, const std::string& name, const struct stat& st,
                                const RunInputs& inputs);
// Refuses an output that is the input: false, with the reason.
bool RefuseTheInput(const std::string& target, const RunInputs::Input& input, std::string* error);
// Writes through descriptor `fd`, which the process already has.
bool OpenDescriptor(int fd, const RunStreams& streams, const RunInputs& inputs, Output* o,
                    std::string* error);

// Files (output_file_posix.cpp).
// A name for a temporary file of `name` in its folder, never failing for its length.
std::string TemporaryName(const std::string& name);
// Copies the extended attributes (an ACL among them) of `name` in `dir` onto `to`.
bool CopyAttributes(int dir, const std::string& name, int to);
// Gives the file or folder open on `fd` the permission bits `mode`, or finds it has them.
bool GiveMode(int fd, mode_t mode);
// Why `name` in `dir` (its `st`) cannot be replaced by a rename there, or empty.
std::string WhyNotReplaceable(int dir, const std::string& name, const struct stat& st);

// What is being written, for the signal handler (output_cleanup_posix.cpp).
void RememberTemporary(int folder, const std::string& name);
void ForgetTemporary();
void RememberFolder(int parent, const std::string& name, int descriptor);
void ForgetFolder();
// Names a file about to be made in the folder being filled: the folder's descriptor, or -1
// when no more names fit.
int RememberFolderFile(const std::string& name);
// Async-signal-safe.
void RemoveWhatIsBeingWritten();
// The signals that end the tool held by the calling thread, the main one (every other holds them
// always), while a finished result is put in place: one that comes meanwhile ends the run at
// ReleaseEndingSignals, given the mask HoldEndingSignals returned. A fault sent by another
// process waits too; one of the thread's own ends it at once, leaving the place as it is.
sigset_t HoldEndingSignals();
void ReleaseEndingSignals(const sigset_t& was);

}  // namespace quillmote::system

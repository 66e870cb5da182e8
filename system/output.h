// Where a program's results go: the one layer every mode of the preview tool (conversion, still,
// sheet, report) writes through, so that no mode can miss a guard.
//
// - A path is walked one component at a time, each opened by the kernel in the folder held
//   before it; nothing is decided by how a path is spelled.
// - A path that leads to a descriptor the tool already has ("-", /dev/stdout, /dev/fd/N,
//   /proc/self/fd/N, through any links) is written through that descriptor, never reopened: a
//   file opened for appending is appended to, a pipe or terminal is written as it is. One that
//   leads to another process's descriptor is refused.
// - Any other path under /proc/ is the file it leads to.
// - A regular file (or a path not there yet) is written to a temporary file beside it and
//   renamed over it only when complete; a symbolic link is followed, so the link stays a link
//   and the file it names gets the result; an existing file keeps its permission bits, owner
//   and group.
// - Anything else (a FIFO, a terminal or other device) is opened once and written directly; the
//   descriptor opened is what is checked.
// - A folder result is built in a temporary folder beside the target and swapped in whole, and
//   only for the folder that was there at the check: one put there during the run is left.
// - Before any input is read, every output is checked against every input and the plug-in by
//   device and inode, through links, and against standard input when the input is "-"; also
//   through a second mount of a file (the same inode number, size and modification time), and,
//   on FUSE filesystems that fold case, by a name equal but for case. A file's result is swapped
//   with the file at the target's name in one step and what was swapped out is looked at (an
//   input moved there is swapped back); where names cannot be swapped, the target is looked at
//   again just before the result is renamed over it.
// - Every temporary file and folder is removed on any failure, on the signals that end the
//   tool, and when memory runs out.
// Every failure names its cause.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <ctime>

#include <cstdio>
#include <string>
#include <vector>

namespace quillmote::system {

// The files a run reads, by identity. A run names its inputs here before any output is opened.
struct RunInputs {
  struct Input {
    std::string name;  // as messages name it ("standard input" for "-")
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};     // with the size, tells one file on two mounts
    std::string path;                // the kernel's path of what was opened
    bool regular = false;            // only a regular file can be destroyed by writing over it
    const char* role = "the input";  // what it is to the run, in messages
  };
  std::vector<Input> files;
};

// Adds the input open on `fd` (named `name` in messages) to `inputs`, by the identity of the
// descriptor: the file that was opened, whatever its path names by now.
void AddOpenInput(const std::string& name, int fd, RunInputs* inputs);

// Adds the plug-in library the run has loaded from `path`: no output may replace it either.
void AddPlugin(const std::string& path, RunInputs* inputs);

// What a run may write through: its standard output and error as it was given them.
struct RunStreams {
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
};

struct Output {
  std::FILE* file = nullptr;
  std::string target;  // as the user named it
  std::string final;   // the path renamed over: `target` with its links followed
  // A regular file is written into the folder that holds `final`, opened once when the target
  // is checked; every later step is relative to it. The file being written has no name there
  // until it is complete (or, where the filesystem cannot make unnamed files, a temporary one).
  int folder = -1;
  std::string name;       // of `final` in the folder
  std::string temporary;  // the temporary name in the folder, when the file has one
  bool unnamed = false;   // written as an unnamed file, to be linked in when complete
  bool direct = false;    // written in place: a descriptor, or not a regular file
  bool ownsFile = false;  // the FILE is ours to close
  RunInputs inputs;       // what the target must still not be when the result is put in place
};

// Checks the target and opens it, before any input is read: the input itself, a missing
// folder, a directory or a trailing slash on a path that is not a directory is refused, each
// with its own message.
bool OpenOutput(const std::string& path, const RunStreams& streams, const RunInputs& inputs,
                Output* output, std::string* error);

// Completes the output: flushes and closes it and puts the file written in place: an unnamed
// file linked in under the target's name where none is there, else given a temporary name and
// at once swapped with the file there, which is then removed; a temporary file likewise (renamed
// over the target where the filesystem cannot swap names). With `ok` false (the run
// failed) the temporary file is removed and nothing is reported. Returns false with the cause in
// *error when the output could not be completed.
bool FinishOutput(Output* output, bool ok, std::string* error);

// The message for a write that failed with `errnoValue`.
std::string WriteError(const Output& output, int errnoValue);

// Whether `name` is one of the files a report writes; an existing folder holding anything else
// is not the report's to replace.
using ReportFileName = bool (*)(const std::string& name);

// A folder result: files whose names `isResult` accepts (and only those) in a folder that
// appears whole.
struct OutputFolder {
  std::string target;  // as the user named it
  std::string final;   // the folder swapped in: `target` with its links followed
  // The folder that holds `final`, opened once when the target is checked; every later step
  // (the look at the target, the folder being filled, the swap) is relative to it.
  int parent = -1;
  std::string name;       // of `final` in the parent
  std::string temporary;  // the name in the parent of the folder being filled
  std::string note;       // what a finished run must still say (what was kept, and where)
  bool existed = false;
  dev_t device = 0;  // the existing folder's identity at the check: only that one is replaced
  ino_t inode = 0;
  mode_t mode = 0;  // the finished folder's permission bits
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  ReportFileName isResult = nullptr;
};

// Checks the folder, before any input is read: an existing one must be a folder the user may
// write that holds only files `isResult` accepts, none of them an input; a new one needs a
// parent folder the user may write. Nothing is made yet. Folders an earlier run that was ended
// left beside it are named in folder->note.
bool CheckOutputFolder(const std::string& path, const RunInputs& inputs, ReportFileName isResult,
                       OutputFolder* folder, std::string* error);

// Makes the temporary folder beside the target, to be filled with WriteFolderFile.
bool BeginOutputFolder(OutputFolder* folder, std::string* error);

// Writes one file of the folder whole; `write` fills it and returns false (with errno set) on
// a failed write.
bool WriteFolderFile(OutputFolder* folder, const std::string& name,
                     bool (*write)(std::FILE* file, const void* what), const void* what,
                     std::string* error);

// Completes the folder: with `ok`, swaps it in for the target (the old folder's files are
// then removed); otherwise removes it, leaving the target as it was. Where the filesystem
// cannot swap in one step, the old folder is renamed aside and the new one in, so that the
// target always holds one whole report. No signal ends the tool between the steps. A file
// that appeared in the old folder during the run is kept there, said in folder->note, as is
// an old report that could not be removed; the run's result stands.
bool FinishOutputFolder(OutputFolder* folder, bool ok, std::string* error);

// Lets go of the folder's parent; a folder checked and never begun needs it.
void CloseOutputFolder(OutputFolder* folder);

// The step that swaps two names in a folder or places one where none is (renameat2 with
// RENAME_EXCHANGE or RENAME_NOREPLACE), replaceable for tests of the filesystems that lack it:
// null puts the real one back.
using SwapFunction = int (*)(int folder, const char* from, const char* to, unsigned flags);
void SetFolderSwapForTesting(SwapFunction swap);

// A file for the run's own scratch data beside `folder`'s target, removed from its folder at
// once so that it never outlives the run, whatever ends it. nullptr with the cause on failure.
std::FILE* ScratchFileBeside(const OutputFolder& folder, std::string* error);

// Makes every catchable signal that would end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT,
// SIGABRT, SIGTRAP, SIGSYS, the real-time ones, and the faults SIGSEGV, SIGBUS, SIGFPE and
// SIGILL) remove the temporary file and folder being written, if any, before the process ends
// by that signal (status 128 + signal; a fault goes on to what it did before, a sanitizer's
// report among them), and makes a file-size limit fail the write (with its message) instead of
// ending the process. The main thread takes them: a signal of the process that another thread
// takes is passed to it. To be called first, in the main thread.
void RemoveTemporaryOnSignals();

// Holds the signals that end the tool (all but the faults, which the thread that brings one on
// must take) in the calling thread from here on, so that the main thread alone takes them and
// its hold around a swap holds for the whole process: for every thread a run starts. Returns
// the mask the thread had.
sigset_t KeepEndingSignalsFromThisThread();

// The same for work that a pool's worker thread may run: called at the start of each task, it
// holds the signals in a thread other than the main one from its first task on (the main
// thread, which runs tasks too, keeps taking them). A worker that takes one before its first
// task passes it to the main thread.
void KeepEndingSignalsFromWorkers();

// Holds each of descriptors 0, 1 and 2 that the process was started without with a placeholder
// that fails every read or write as the closed descriptor would, so that no file the tool opens
// takes its number: standard output closed, a sheet opened next would otherwise be descriptor
// 1, and the figures meant for standard output would land in it. Writing to such a standard
// descriptor by name ("-", /dev/stdout) is refused with "Bad file descriptor".
void HoldClosedStandardDescriptors();

// Removes the temporary file and folder being written, if any: for a run that ends through an
// exception (memory or threads ran out).
void RemoveTemporaries();

}  // namespace quillmote::system

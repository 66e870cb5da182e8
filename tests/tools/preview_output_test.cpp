// quillmote-preview as a user runs it, as its own process: where its output goes (regular files,
// links, FIFOs, devices, process substitution, standard output), what it refuses before reading
// any input, what every write failure says, and that no exit path, signals included, leaves a
// temporary file behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_files.h"
#include "tool_shell.h"

// POSIX leaves this declaration to the program. StartReadingFromPipe hands it to posix_spawn, so
// the tool runs with the test's own environment.
extern char** environ;

namespace {

// Set by the build. posix_spawn takes it as a path and does not search PATH, so a bare program
// name would not do here.
const char* const kTool = QUILLMOTE_PREVIEW_TOOL;

using quillmote::test::ReadFile;
using quillmote::test::WriteFile;

using quillmote::test::Scratch;
using quillmote::test::ShellRun;
using quillmote::test::Stream;

// Binds the tool's path, so that commands can call it $TOOL and name files relative to the scratch
// folder.
ShellRun Shell(const std::string& command, const Scratch& dir) {
  return quillmote::test::Shell(kTool, command, dir);
}

TEST(PreviewOutput, ARegularFileIsReplacedWholeAndKeepsItsPermissions) {
  // Modes with group and other bits, which the temporary file (created 0600) does not have.
  for (const mode_t mode : {0644u, 0640u, 0604u, 0600u, 0755u}) {
    // The trace prints the mode in decimal: 0644 shows as 420.
    SCOPED_TRACE(mode);
    Scratch dir;
    WriteFile(dir.File("in.y4m"), Stream(8, 2, 3));
    WriteFile(dir.File("out.y4m"), "old");
    ASSERT_EQ(chmod(dir.File("out.y4m").c_str(), mode), 0);
    // The umask would strip group and other bits from a newly created file, so the old mode can
    // reappear only if the tool sets it explicitly.
    const ShellRun s = Shell("umask 077; $TOOL --quiet -o 422-left in.y4m out.y4m", dir);
    ASSERT_EQ(s.exitStatus, 0) << s.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.File("out.y4m").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, mode);
    // The header line is 21 bytes, so 23 reach into the first FRAME line. This shows that the old
    // contents gave way to a stream, not just to a header.
    EXPECT_EQ(ReadFile(dir.File("out.y4m")).substr(0, 23), "YUV4MPEG2 W8 H2 C444\nFR");
    EXPECT_TRUE(dir.Leftovers().empty());
  }
}

TEST(PreviewOutput, AReplacedFileKeepsItsOwnerAndGroupWhenRunAsRoot) {
  // Giving a file to another user needs privilege on Linux, so the check cannot even be set up
  // otherwise.
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can own files for another user";
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 2, 2));
  WriteFile(dir.File("out.y4m"), "old");
  // An owner and group no account here has.
  const uid_t owner = 54321;
  const gid_t group = 43210;
  ASSERT_EQ(chown(dir.File("out.y4m").c_str(), owner, group), 0);
  ASSERT_EQ(chmod(dir.File("out.y4m").c_str(), 0640), 0);
  const ShellRun s = Shell("$TOOL --quiet -o 422-left in.y4m out.y4m", dir);
  ASSERT_EQ(s.exitStatus, 0) << s.err;
  struct stat st {};
  ASSERT_EQ(stat(dir.File("out.y4m").c_str(), &st), 0);
  // The tool ran as root, so a replacement file would belong to root unless the owner and group
  // were carried over. The mode is checked again because a change of owner and a change of mode
  // are separate steps.
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(dir.File("out.y4m")).substr(0, 9), "YUV4MPEG2");
}

TEST(PreviewOutput, ALinkStaysALinkAndTheFileItNamesGetsTheResult) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 2, 2));
  mkdir(dir.File("real").c_str(), 0755);
  WriteFile(dir.File("real/target.y4m"), "old");
  // A relative link target is resolved from the link's own folder, not from the working directory
  // of the process that follows it.
  ASSERT_EQ(symlink("real/target.y4m", dir.File("link.y4m").c_str()), 0);
  const ShellRun r = Shell("$TOOL --quiet in.y4m link.y4m", dir);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a regular file in either case.
  ASSERT_EQ(lstat(dir.File("link.y4m").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  // No option is given, so the tool copies the stream unchanged and the input serves as the
  // expected result.
  EXPECT_EQ(ReadFile(dir.File("real/target.y4m")), Stream(8, 2, 2));
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(PreviewOutput, AFifoAndAProcessSubstitutionAreWrittenDirectly) {
  Scratch dir;
  const std::string in = Stream(16, 4, 5);
  WriteFile(dir.File("in.y4m"), in);
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader has it open, so cat must already be in the
  // background when the tool starts. The wait lets cat finish "got" before the test reads it.
  const ShellRun fifo = Shell("{ cat pipe > got & $TOOL --quiet in.y4m pipe; wait; }", dir);
  ASSERT_EQ(fifo.exitStatus, 0) << fifo.err;
  struct stat st {};
  ASSERT_EQ(lstat(dir.File("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(ReadFile(dir.File("got")), in);

  // The shell does not wait for the process inside >( ), so cat may still be writing sub.y4m after
  // the tool has ended.
  const ShellRun sub = Shell("$TOOL --quiet in.y4m >(cat > sub.y4m); sleep 0.2", dir);
  ASSERT_EQ(sub.exitStatus, 0) << sub.err;
  // Polls until the copy has its full length, for at most 50 times 20 ms, one second. The
  // comparison below then reports a copy that is still short.
  for (int i = 0; i < 50 && ReadFile(dir.File("sub.y4m")).size() < in.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadFile(dir.File("sub.y4m")), in);
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(PreviewOutput, DevicesAreWrittenNotReplaced) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 2, 2));
  // /dev/full takes every write with "no space": the failure must be told, with its cause.
  const ShellRun full = Shell("$TOOL --quiet in.y4m /dev/full", dir);
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_NE(full.err.find("cannot write /dev/full: No space left on device"), std::string::npos)
      << full.err;
  if (geteuid() != 0)
    GTEST_SKIP() << "device nodes of our own need root; /dev/full was checked";
  // Character devices 1:3 and 1:7 are null and full on Linux. As nodes in the scratch folder they
  // could be replaced by a rename without touching the system's own.
  ASSERT_EQ(mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(dir.File("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  const ShellRun null = Shell("$TOOL --quiet in.y4m null", dir);
  EXPECT_EQ(null.exitStatus, 0) << null.err;
  const ShellRun fullCopy = Shell("$TOOL --quiet in.y4m full", dir);
  EXPECT_EQ(fullCopy.exitStatus, 1);
  EXPECT_NE(fullCopy.err.find("No space left on device"), std::string::npos) << fullCopy.err;
  for (const char* name : {"null", "full"}) {
    struct stat st {};
    // A write to the null node succeeds whether or not the node survives, so the exit status alone
    // would not show a replacement.
    ASSERT_EQ(lstat(dir.File(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << name << " was replaced by a regular file";
  }
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(PreviewOutput, ASheetOnAFullDeviceSaysSoOnce) {
  Scratch dir;
  const ShellRun full = Shell("$TOOL --sheet /dev/full", dir);
  EXPECT_EQ(full.exitStatus, 1);
  // An exact comparison: a second message about the same failure, for instance from closing the
  // file, would fail the test.
  EXPECT_EQ(full.err, "quillmote-preview: cannot write /dev/full: No space left on device\n");
}

// Makes a PNG picture to work on: the built-in pattern's contact sheet.
void MakePicture(const Scratch& dir, const std::string& name) {
  // A failed ASSERT in a helper returns from the helper and not from the test, which goes on with
  // the failure recorded. The figures on standard output are discarded.
  ASSERT_EQ(Shell("$TOOL --sheet " + name + " >/dev/null", dir).exitStatus, 0);
}

TEST(PreviewOutput, TheInputIsNeverItsOwnOutput) {
  Scratch dir;
  MakePicture(dir, "in.png");
  WriteFile(dir.File("in.y4m"), Stream(8, 2, 2));
  ASSERT_EQ(symlink("in.png", dir.File("link.png").c_str()), 0);
  // A hard link is a second name for the same file, with no link to resolve. Comparing paths
  // cannot find it; comparing device and inode can.
  ASSERT_EQ(link(dir.File("in.y4m").c_str(), dir.File("hard.y4m").c_str()), 0);
  const std::string png = ReadFile(dir.File("in.png"));
  const std::string y4m = ReadFile(dir.File("in.y4m"));
  // The input is reached by its own name, by a link on the output side, by a link on the input
  // side and by a hard link, for both conversions and sheets.
  for (const char* command :
       {"$TOOL -o 422-left in.png in.png", "$TOOL -o 422-left in.png link.png",
        "$TOOL -o 422-left link.png in.png", "$TOOL --sheet in.png in.png",
        "$TOOL --sheet link.png in.png", "$TOOL --quiet in.y4m hard.y4m"}) {
    SCOPED_TRACE(command);
    const ShellRun r = Shell(command, dir);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("it is the input"), std::string::npos) << r.err;
    // One newline means one line of message. The other tests that count newlines rely on the same
    // rule.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // A tool that opened its output with truncation before noticing the clash would have emptied
  // these files, whatever it reported afterwards.
  EXPECT_EQ(ReadFile(dir.File("in.png")), png);
  EXPECT_EQ(ReadFile(dir.File("in.y4m")), y4m);
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(PreviewOutput, AnOutputsNameAndFormatAgree) {
  Scratch dir;
  MakePicture(dir, "in.png");
  WriteFile(dir.File("in.y4m"), Stream(8, 2, 2));
  struct Case {
    const char* command;
    const char* message;  // empty: the run succeeds
  };
  // The refusals cover both directions, and OUT.PNG shows that case is ignored. An ending that
  // promises neither format, such as .picture, is accepted, and so is "-", which has no name to
  // disagree with.
  const Case cases[] = {
      {"$TOOL in.png out.y4m",
       "cannot write out.y4m: its name promises a Y4M stream, but the "
       "result is a PNG picture; name it .png"},
      {"$TOOL --quiet in.y4m out.png", "name it .y4m"},
      {"$TOOL --quiet in.y4m OUT.PNG", "name it .y4m"},
      {"$TOOL --sheet sheet.y4m in.png", "cannot write sheet.y4m: its name promises a Y4M stream"},
      {"$TOOL --sheet sheet.y4m", "cannot write sheet.y4m"},
      {"$TOOL in.png out.picture", ""},
      {"$TOOL --quiet in.y4m out.yuv4mpeg", ""},
      {"$TOOL in.png - > piped.y4m", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ShellRun r = Shell(c.command, dir);
    // Successful cases stop here, because the checks below are about the refusal's single line.
    if (*c.message == '\0') {
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // These are the names used by the refused cases. The accepted ones leave their outputs in the
  // folder, so it cannot be expected to be empty.
  for (const char* name : {"out.y4m", "out.png", "OUT.PNG", "sheet.y4m"})
    EXPECT_FALSE(dir.Has(name)) << name;
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(PreviewOutput, AFileTheUserMayNotWriteIsNotReplaced) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 2, 2));
  WriteFile(dir.File("out.y4m"), "keep me");
  ASSERT_EQ(chmod(dir.File("out.y4m").c_str(), 0444), 0);
  // As an ordinary user, as a shell's redirection would refuse it. (Root may write any file,
  // there as here, so as root the run drops to an unprivileged user.)
  std::string run = "$TOOL --quiet in.y4m out.y4m";
  if (geteuid() == 0) {
    // The unprivileged user must be able to create files in the scratch folder. Otherwise the
    // refusal could come from the folder's permissions and would say nothing about the file's.
    ASSERT_EQ(chmod(dir.File("").c_str(), 0777), 0);
    // The unprivileged user becomes the file's owner, and mode 0444 denies writing to the owner
    // too.
    ASSERT_EQ(chown(dir.File("out.y4m").c_str(), 65534, 65534), 0);
    run = "setpriv --reuid=65534 --regid=65534 --clear-groups " + run;
  }
  const ShellRun r = Shell(run, dir);
  EXPECT_EQ(r.exitStatus, 1);
  // Renaming a new file over this one needs write permission on the folder alone, which the user
  // has. The refusal therefore depends on the tool checking the file itself.
  EXPECT_NE(r.err.find("cannot write out.y4m: Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir.File("out.y4m")), "keep me");
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(PreviewOutput, StandardOutputFailuresNameTheirCause) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 2, 1));
  // The shell starts the tool with descriptor 1 closed, so a write to it fails with EBADF, unless
  // a file the tool opens has taken the free number.
  const ShellRun closed = Shell("$TOOL --quiet in.y4m - >&-", dir);
  EXPECT_EQ(closed.exitStatus, 1);
  EXPECT_NE(closed.err.find("cannot write standard output: Bad file descriptor"), std::string::npos)
      << closed.err;
  const ShellRun full = Shell("$TOOL --quiet in.y4m - > /dev/full", dir);
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_NE(full.err.find("cannot write standard output: No space left on device"),
            std::string::npos)
      << full.err;
}

// A PNG whose bytes end with its IEND chunk: nothing was written into it after the picture.
bool IsWholePng(const std::string& png) {
  // The length is given because the string starts with zero bytes, which would otherwise end it at
  // once. The 12 bytes are the chunk's zero length, its type and its checksum, 4 bytes each.
  const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  // The size test must come first: for fewer than 12 bytes, size() - 12 would wrap round and
  // compare would throw. 20 is the 8-byte signature plus the final 12-byte chunk.
  return png.size() > 20 && png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
         png.compare(png.size() - 12, 12, iend) == 0;
}

TEST(PreviewOutput, NothingMeantForStandardOutputIsLostOrMixedIntoAResult) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 4, 2));
  struct Case {
    const char* command;
    int status;
    const char* message;  // in the one line, or empty for none
  };
  // With descriptor 1 closed, the next file opened gets that number, so figures printed to
  // standard output could land inside s.png. Redirections apply from left to right: in "> s.png
  // 3>&1", descriptor 3 becomes s.png as well.
  const Case cases[] = {
      {"$TOOL --sheet s.png > /dev/full", 1,
       "cannot write standard output: No space left on device"},
      {"$TOOL --sheet s.png >&-", 1, "cannot write standard output: Bad file descriptor"},
      {"$TOOL --quiet --report r in.y4m > /dev/full", 1,
       "cannot write standard output: No space left on device"},
      {"$TOOL --quiet - out.y4m <&-", 1, "cannot read standard input: Bad file descriptor"},
      // The sheet on standard output by another name: the figures go to standard error.
      {"$TOOL --sheet /dev/fd/3 > s.png 3>&1", 0, ""},
      {"$TOOL --sheet /dev/stdout > s.png", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Removes the sheet of the case before, so that the PNG check below cannot pass on an old
    // file. That there may be none yet does not matter.
    std::remove(dir.File("s.png").c_str());
    const ShellRun r = Shell(c.command, dir);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    if (*c.message != '\0') {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      // A line of the figures stands for the whole report, which must have moved to standard
      // error.
      EXPECT_NE(r.err.find("4:2:0 average, interlaced"), std::string::npos) << r.err;
    }
    // Some cases make no sheet, and a failed run need not leave one. If there is one, it must be
    // complete, even when the run failed over its figures.
    if (dir.Has("s.png")) {
      EXPECT_TRUE(IsWholePng(ReadFile(dir.File("s.png"))));
    }
  }
}

TEST(PreviewOutput, TargetsThatCannotBeWrittenAreRefusedBeforeAnyInput) {
  Scratch dir;
  mkdir(dir.File("folder").c_str(), 0755);
  WriteFile(dir.File("file"), "x");
  struct Case {
    const char* output;
    const char* message;
  };
  // Each case breaks the path in a different place: the target is a directory, a trailing slash
  // follows a file or nothing, or the parent is missing or is a file.
  const Case cases[] = {
      {"folder", "cannot write folder: it is a directory"},
      {"folder/", "cannot write folder/: it is a directory"},
      {"file/", "cannot write file/: a path ending in '/' names a directory, and file is not one"},
      {"missing/", "and missing does not exist"},
      {"missing/out.y4m", "cannot write missing/out.y4m: the folder missing does not exist"},
      {"file/out.y4m", "cannot write file/out.y4m: file is not a folder"},
  };
  for (const Case& c : cases) {
    // The stream's first frame is broken: the output's problem must be the one reported, before
    // any frame is read.
    const ShellRun r = Shell(
        std::string("printf 'YUV4MPEG2 W2 H2 C444\\nFRAMX\\n' | $TOOL --quiet - ") + c.output, dir);
    // A pipeline's status is that of its last command, so this is the tool's and not printf's.
    EXPECT_EQ(r.exitStatus, 1) << c.output;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.output << ": " << r.err;
    EXPECT_EQ(r.err.find("frame 1"), std::string::npos) << "a frame was read: " << r.err;
  }
  EXPECT_EQ(ReadFile(dir.File("file")), "x");
  EXPECT_TRUE(dir.Leftovers().empty());
}

// Starts the tool with its standard input on a pipe that the test feeds.
pid_t StartReadingFromPipe(const std::vector<std::string>& args, int* writeEnd) {
  // fds[0] is the reading end and fds[1] the writing end. The caller gets the writing end and must
  // close it, and must also wait for the process.
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // Without this the tool would hold a writing end of its own input and would never see it end,
  // even after the test closes its copy.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> all = {kTool};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of "all", so that vector must be complete before this loop and
  // stay untouched until the spawn.
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // No shell stands between, so the pid is the tool's own and signals reach it directly. The tool
  // also keeps the test's working directory, which is why callers pass full paths.
  posix_spawn(&pid, kTool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy. With this one closed, the tool is the pipe's sole reader.
  close(fds[0]);
  *writeEnd = fds[1];
  return pid;
}

// Whether process `pid` holds a file in `folder` open: the output it is writing, named or not.
bool WritesInto(pid_t pid, const std::string& folder) {
  // On Linux each entry here is a link to what the descriptor has open. An unnamed file also shows
  // a path inside its folder, so it is found before it has a name.
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  // Null if the process is already gone, which then counts as not writing.
  DIR* d = opendir(fds.c_str());
  bool found = false;
  while (d != nullptr && !found) {
    const dirent* e = readdir(d);
    if (e == nullptr)
      break;
    char target[PATH_MAX] = {};
    // readlink adds no terminator, so the buffer is zeroed and its last byte held back. "." and
    // ".." are not links, fail here and are passed over.
    if (readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0)
      found = std::string(target).rfind(folder, 0) == 0;
  }
  if (d != nullptr)
    closedir(d);
  return found;
}

TEST(PreviewOutput, LongNamesAndAKilledRunLeaveNothingBehind) {
  Scratch dir;
  const std::string stream = Stream(8, 4, 2);
  WriteFile(dir.File("in.y4m"), stream);
  // Names at the limit of 255 bytes, which a temporary suffix would take past it: 81 Japanese
  // characters and 251 letters, each with .y4m.
  std::string japanese;
  // The character takes 3 bytes in UTF-8: 81 of them make 243, or 247 with .y4m, so a suffix of
  // more than 8 bytes would exceed 255.
  for (int i = 0; i < 81; ++i)
    japanese += "字";
  for (const std::string& name : {japanese + ".y4m", std::string(251, 'x') + ".y4m"}) {
    const ShellRun r = Shell("$TOOL --quiet in.y4m '" + name + "'", dir);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File(name)), stream);
    // Clears the way for the last check, which expects in.y4m alone in the folder.
    std::remove(dir.File(name).c_str());
  }
  // Where the filesystem makes unnamed files, the output is one until it is complete: not even
  // SIGKILL leaves anything behind.
  const int probe = open(dir.File("").c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0)
    GTEST_SKIP() << "no unnamed files on this filesystem";
  close(probe);
  int feed = -1;
  const pid_t pid = StartReadingFromPipe({"--quiet", "-", dir.File("out.y4m")}, &feed);
  ASSERT_GT(pid, 0);
  // A 4:4:4 frame of 8 by 4 samples is 96 bytes, so 40 bytes cannot complete one and the tool
  // stays waiting for more.
  ASSERT_GT(write(feed, stream.data(), 40), 0);
  // Waits up to 200 times 10 ms, two seconds, for the output to be open. A kill before that would
  // test nothing.
  for (int i = 0; i < 200 && !WritesInto(pid, dir.File("")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGKILL);
  // Once the process has been waited for, the kernel has closed its files and an unnamed one is
  // gone, so the listing below is final.
  waitpid(pid, nullptr, 0);
  // Closed after the kill: an earlier close would end the input, and the tool could fail on the
  // truncated frame and clean up in the ordinary way.
  close(feed);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.y4m"});
}

TEST(PreviewOutput, SignalsEndTheRunWithTheirStatusAndNoTemporaryFile) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM,
                     SIGVTALRM, SIGPROF}) {
    Scratch dir;
    int feed = -1;
    const pid_t pid = StartReadingFromPipe({"--quiet", "-", dir.File("out.y4m")}, &feed);
    ASSERT_GT(pid, 0);
    const std::string stream = Stream(64, 16, 3);
    // The header and part of the first frame: the tool is then waiting, its output open.
    ASSERT_GT(write(feed, stream.data(), 200), 0);
    for (int i = 0; i < 200 && !WritesInto(pid, dir.File("")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Required before the signal is sent, because a run stopped before opening its output would
    // pass the checks below without cleaning up anything.
    ASSERT_TRUE(WritesInto(pid, dir.File(""))) << "the run never opened its output";
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    close(feed);
    // The process must die of the signal itself. A handler that removes the file and then calls
    // exit would fail here; it has to restore the default action and raise the signal again.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "signal " << signal << ": status " << status;
    EXPECT_TRUE(dir.Leftovers().empty()) << "signal " << signal;
    EXPECT_NE(access(dir.File("out.y4m").c_str(), F_OK), 0) << "an unfinished output appeared";
  }
}

TEST(PreviewOutput, AnInterruptedReportLeavesNoHalfWrittenFile) {
  Scratch dir;
  // An existing report folder whose files must survive an interrupted run as they were, and a
  // new one that must not appear.
  ASSERT_EQ(mkdir(dir.File("old").c_str(), 0755), 0);
  WriteFile(dir.File("old/frames.csv"), "the last report");
  for (const char* folder : {"old", "new"}) {
    SCOPED_TRACE(folder);
    int feed = -1;
    const pid_t pid = StartReadingFromPipe({"--quiet", "--report", dir.File(folder), "-"}, &feed);
    ASSERT_GT(pid, 0);
    const std::string stream = Stream(64, 16, 40);
    // Some frames, then the stream stalls with the tool at work.
    ASSERT_GT(write(feed, stream.data(), stream.size() / 2), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(feed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  }
  EXPECT_EQ(ReadFile(dir.File("old/frames.csv")), "the last report");
  // Lists the scratch folder itself: "new" must not exist, and no temporary file may lie beside
  // "old".
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"old"}));
  // Looks inside "old" as well. -A includes names that start with a dot, so a hidden temporary
  // file would show up.
  std::FILE* p = popen(("ls -A '" + dir.File("old") + "'").c_str(), "r");
  char line[256] = {};
  std::string names;
  while (std::fgets(line, sizeof line, p) != nullptr)
    names += line;
  pclose(p);
  EXPECT_EQ(names, "frames.csv\n");
}

TEST(PreviewOutput, AReportFolderTheUserMayNotWriteIsRefused) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 2, 2));
  ASSERT_EQ(mkdir(dir.File("locked").c_str(), 0555), 0);
  std::string run = "$TOOL --quiet --report locked in.y4m";
  if (geteuid() == 0) {
    // Makes the scratch folder accessible after the change of user, so that "locked" is what
    // refuses the write. Root itself would not be stopped by mode 0555.
    ASSERT_EQ(chmod(dir.File("").c_str(), 0777), 0);
    run = "setpriv --reuid=65534 --regid=65534 --clear-groups " + run;
  }
  const ShellRun r = Shell(run, dir);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "quillmote-preview: cannot write the report to locked: Permission denied\n");
}

TEST(PreviewOutput, AClosedPipeEndsTheRunWithoutATemporaryFile) {
  Scratch dir;
  // 40 frames of 256 by 64 samples in three planes are 1,966,080 bytes, far more than a pipe
  // holds, so the tool is still writing when the reader leaves.
  WriteFile(dir.File("in.y4m"), Stream(256, 64, 40));
  // The reader goes away after the first bytes: the shell reports the signal's status.
  const ShellRun r =
      Shell("{ $TOOL --quiet in.y4m - | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}; }", dir);
  // A shell reports death by signal as 128 plus its number, here 141. PIPESTATUS[0] picks the
  // tool's status, since the pipeline's own would be that of head.
  EXPECT_EQ(r.exitStatus, 128 + SIGPIPE) << r.err;
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(PreviewOutput, FrameParametersAreWrittenBackAsTheyCame) {
  Scratch dir;
  std::string in = "YUV4MPEG2 W4 H2 C444 Im\n";
  // Each frame is 4 * 2 * 3 = 24 equal bytes. Averaging equal samples changes nothing, so the
  // output can be compared with the input although a conversion is on.
  for (const char* tags : {" Ip", " It XCUSTOM=1", ""}) {
    in += std::string("FRAME") + tags + "\n" + std::string(24, '\x40');
  }
  WriteFile(dir.File("in.y4m"), in);
  const ShellRun r = Shell("$TOOL --quiet -o 420-average in.y4m out.y4m", dir);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("out.y4m")), in);
}

TEST(PreviewInput, ALongHeaderAndADirectoryAreNamedAsSuch) {
  Scratch dir;
  // The header line comes to 5,023 bytes with its newline, past the limit of 4,096.
  WriteFile(dir.File("long.y4m"), "YUV4MPEG2 W4 H2 C444 X" + std::string(5000, 'A') + "\n");
  mkdir(dir.File("folder.y4m").c_str(), 0755);
  const ShellRun longHeader = Shell("$TOOL long.y4m out.y4m", dir);
  EXPECT_NE(longHeader.err.find("header is longer than 4096 bytes"), std::string::npos)
      << longHeader.err;
  // A Y4M output, a picture output and a sheet must all give the same message, so a directory is
  // recognised before the kind of result matters.
  for (const char* command :
       {"$TOOL folder.y4m out.y4m", "$TOOL folder.y4m out.png", "$TOOL --sheet s.png folder.y4m"}) {
    const ShellRun folder = Shell(command, dir);
    EXPECT_EQ(folder.err, "quillmote-preview: cannot read folder.y4m: it is a directory\n")
        << command;
  }
  EXPECT_TRUE(dir.Leftovers().empty());
  // Both the long header and the directory were given this output name, and neither run may have
  // created it.
  EXPECT_NE(access(dir.File("out.y4m").c_str(), F_OK), 0);
}

}  // namespace

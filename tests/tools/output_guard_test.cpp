// The preview tool's one output layer, the tool run as its own process as a user runs it and,
// where a test must stand in for the filesystem, in-process: where its output goes (regular
// files, links, FIFOs, devices, process substitution, standard output and the names of open
// descriptors, /proc paths), that no input is ever its own output, what it refuses before
// reading any input, that a replaced file keeps its permissions, owner, ACL and attributes, that
// a report folder is replaced whole and never written through, what every write failure and
// every limit says in one line, that no exit path, signals included, leaves a temporary file
// behind, and that what a file says reaches the terminal escaped.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "output.h"
#include "tool_files.h"
#include "tool_run.h"
#include "tool_shell.h"
#include "y4m_stream.h"

extern char** environ;

namespace {

const char* const kTool = QUILLMOTE_PREVIEW_TOOL;

using quillmote::test::DamagedStream;
using quillmote::test::ReadFile;
using quillmote::test::RunTool;
using quillmote::test::Scratch;
using quillmote::test::ScratchDir;
using quillmote::test::ShellRun;
using quillmote::test::Stream;
using quillmote::test::ToolRun;
using quillmote::test::WriteFile;

ShellRun Shell(const std::string& command, const Scratch& dir) {
  return quillmote::test::Shell(kTool, command, dir);
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// An input named again as its output: by its own name, through a link or a hard link, as
// standard input or output, by a /proc path. Each is refused with one line before anything is
// written, and the input stays as it was.
struct OwnOutput {
  const char* name;     // the case, as a failure names it
  const char* command;  // run beside in.y4m, in.png, link.png (to in.png), hard.y4m (in.y4m's)
};

void PrintTo(const OwnOutput& c, std::ostream* os) {
  *os << c.command;
}

const OwnOutput kOwnOutputs[] = {
    {"APictureByItsOwnName", "$TOOL -o 422-left in.png in.png"},
    {"APictureThroughALinkToIt", "$TOOL -o 422-left in.png link.png"},
    {"APictureReadThroughALink", "$TOOL -o 422-left link.png in.png"},
    {"ASheetOverItsPicture", "$TOOL --sheet in.png in.png"},
    {"ASheetOverAPictureReadThroughALink", "$TOOL --sheet link.png in.png"},
    {"AStreamThroughAHardLink", "$TOOL --quiet in.y4m hard.y4m"},
    {"StandardInputAsDevStdin", "$TOOL -o 422-left - /dev/stdin < in.y4m"},
    {"StandardInputAsProcSelfFd0", "$TOOL -o 422-left - /proc/self/fd/0 < in.y4m"},
    {"StandardInputAsDevFd0", "$TOOL -o 422-left - /dev/fd/0 < in.y4m"},
    {"ASheetOverStandardInput", "$TOOL --sheet /dev/stdin - < in.png"},
    {"StandardOutputAppendingToStandardInput", "$TOOL -o 422-left - - < in.y4m >> in.y4m"},
    {"DevStdoutAppendingToTheInput", "$TOOL -o 422-left in.y4m /dev/stdout >> in.y4m"},
    {"ProcSelfFd1OpenOnTheInput", "$TOOL -o 422-left in.y4m /proc/self/fd/1 1<> in.y4m"},
    {"TheInputByItsProcRootPath", "$TOOL -o 422-left in.y4m /proc/self/root$PWD/in.y4m"},
};

class TheInputIsNeverItsOwnOutput : public testing::TestWithParam<OwnOutput> {};

TEST_P(TheInputIsNeverItsOwnOutput, IsRefusedWithOneLineAndLeftAsItWas) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 4, 2));
  ASSERT_EQ(Shell("$TOOL --sheet in.png --frame 1 in.y4m", dir).exitStatus, 0);
  ASSERT_EQ(symlink("in.png", dir.File("link.png").c_str()), 0);
  ASSERT_EQ(link(dir.File("in.y4m").c_str(), dir.File("hard.y4m").c_str()), 0);
  const std::string y4m = ReadFile(dir.File("in.y4m"));
  const std::string png = ReadFile(dir.File("in.png"));
  const ShellRun r = Shell(GetParam().command, dir);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("it is the input"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_TRUE(ReadFile(dir.File("in.y4m")) == y4m);
  EXPECT_TRUE(ReadFile(dir.File("in.png")) == png);
  EXPECT_TRUE(dir.Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(OutputGuard, TheInputIsNeverItsOwnOutput, testing::ValuesIn(kOwnOutputs),
                         [](const testing::TestParamInfo<OwnOutput>& info) {
                           return std::string(info.param.name);
                         });

TEST(PreviewOutput, ARegularFileIsReplacedWholeAndKeepsItsPermissions) {
  // Modes with group and other bits, which the temporary file (created 0600) does not have.
  for (const mode_t mode : {0644u, 0640u, 0604u, 0600u, 0755u}) {
    SCOPED_TRACE(mode);
    Scratch dir;
    WriteFile(dir.File("in.y4m"), Stream(8, 2, 3));
    WriteFile(dir.File("out.y4m"), "old");
    ASSERT_EQ(chmod(dir.File("out.y4m").c_str(), mode), 0);
    const ShellRun s = Shell("umask 077; $TOOL --quiet -o 422-left in.y4m out.y4m", dir);
    ASSERT_EQ(s.exitStatus, 0) << s.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.File("out.y4m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadFile(dir.File("out.y4m")).substr(0, 23), "YUV4MPEG2 W8 H2 C444\nFR");
    EXPECT_TRUE(dir.Leftovers().empty());
  }
}

TEST(PreviewOutput, AReplacedFileKeepsItsOwnerAndGroupWhenRunAsRoot) {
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
  ASSERT_EQ(symlink("real/target.y4m", dir.File("link.y4m").c_str()), 0);
  const ShellRun r = Shell("$TOOL --quiet in.y4m link.y4m", dir);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(lstat(dir.File("link.y4m").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_EQ(ReadFile(dir.File("real/target.y4m")), Stream(8, 2, 2));
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(PreviewOutput, AFifoAndAProcessSubstitutionAreWrittenDirectly) {
  Scratch dir;
  const std::string in = Stream(16, 4, 5);
  WriteFile(dir.File("in.y4m"), in);
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  const ShellRun fifo = Shell("{ cat pipe > got & $TOOL --quiet in.y4m pipe; wait; }", dir);
  ASSERT_EQ(fifo.exitStatus, 0) << fifo.err;
  struct stat st {};
  ASSERT_EQ(lstat(dir.File("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(ReadFile(dir.File("got")), in);

  const ShellRun sub = Shell("$TOOL --quiet in.y4m >(cat > sub.y4m); sleep 0.2", dir);
  ASSERT_EQ(sub.exitStatus, 0) << sub.err;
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
  ASSERT_EQ(mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(dir.File("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  const ShellRun null = Shell("$TOOL --quiet in.y4m null", dir);
  EXPECT_EQ(null.exitStatus, 0) << null.err;
  const ShellRun fullCopy = Shell("$TOOL --quiet in.y4m full", dir);
  EXPECT_EQ(fullCopy.exitStatus, 1);
  EXPECT_NE(fullCopy.err.find("No space left on device"), std::string::npos) << fullCopy.err;
  for (const char* name : {"null", "full"}) {
    struct stat st {};
    ASSERT_EQ(lstat(dir.File(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << name << " was replaced by a regular file";
  }
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(PreviewOutput, ASheetOnAFullDeviceSaysSoOnce) {
  Scratch dir;
  const ShellRun full = Shell("$TOOL --sheet /dev/full", dir);
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_EQ(full.err, "quillmote-preview: cannot write /dev/full: No space left on device\n");
}

// Makes a PNG picture to work on: the built-in pattern's contact sheet.
void MakePicture(const Scratch& dir, const std::string& name) {
  ASSERT_EQ(Shell("$TOOL --sheet " + name + " >/dev/null", dir).exitStatus, 0);
}

TEST(PreviewOutput, AnOutputsNameAndFormatAgree) {
  Scratch dir;
  MakePicture(dir, "in.png");
  WriteFile(dir.File("in.y4m"), Stream(8, 2, 2));
  struct Case {
    const char* command;
    const char* message;  // empty: the run succeeds
  };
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
    if (*c.message == '\0') {
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
  }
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
    ASSERT_EQ(chmod(dir.File("").c_str(), 0777), 0);
    ASSERT_EQ(chown(dir.File("out.y4m").c_str(), 65534, 65534), 0);
    run = "setpriv --reuid=65534 --regid=65534 --clear-groups " + run;
  }
  const ShellRun r = Shell(run, dir);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("cannot write out.y4m: Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir.File("out.y4m")), "keep me");
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(PreviewOutput, StandardOutputFailuresNameTheirCause) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 2, 1));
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
  const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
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
    std::remove(dir.File("s.png").c_str());
    const ShellRun r = Shell(c.command, dir);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    if (*c.message != '\0') {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
    } else {
      EXPECT_NE(r.err.find("4:2:0 average, interlaced"), std::string::npos) << r.err;
    }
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
    EXPECT_EQ(r.exitStatus, 1) << c.output;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.output << ": " << r.err;
    EXPECT_EQ(r.err.find("frame 1"), std::string::npos) << "a frame was read: " << r.err;
  }
  EXPECT_EQ(ReadFile(dir.File("file")), "x");
  EXPECT_TRUE(dir.Leftovers().empty());
}

// Starts the tool with its standard input on a pipe that the test feeds.
pid_t StartReadingFromPipe(const std::vector<std::string>& args, int* writeEnd) {
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> all = {kTool};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, kTool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  *writeEnd = fds[1];
  return pid;
}

// Whether process `pid` holds a file in `folder` open: the output it is writing, named or not.
bool WritesInto(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  bool found = false;
  while (d != nullptr && !found) {
    const dirent* e = readdir(d);
    if (e == nullptr)
      break;
    char target[PATH_MAX] = {};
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
  for (int i = 0; i < 81; ++i)
    japanese += "字";
  for (const std::string& name : {japanese + ".y4m", std::string(251, 'x') + ".y4m"}) {
    const ShellRun r = Shell("$TOOL --quiet in.y4m '" + name + "'", dir);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File(name)), stream);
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
  ASSERT_GT(write(feed, stream.data(), 40), 0);
  for (int i = 0; i < 200 && !WritesInto(pid, dir.File("")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(feed);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.y4m"});
}

TEST(PreviewOutput, SignalsEndTheRunWithTheirStatusAndNoTemporaryFile) {
  // Every catchable signal whose default ends a process: the faults too, sent by another
  // process, and the real-time ones.
  for (int signal :
       {SIGINT,    SIGTERM, SIGHUP, SIGQUIT,  SIGPIPE,      SIGXCPU,      SIGUSR1, SIGUSR2, SIGALRM,
        SIGVTALRM, SIGPROF, SIGPWR, SIGIO,    SIGSTKFLT,    SIGABRT,      SIGSEGV, SIGBUS,  SIGFPE,
        SIGILL,    SIGTRAP, SIGSYS, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX - 1, SIGRTMAX}) {
    Scratch dir;
    int feed = -1;
    const pid_t pid = StartReadingFromPipe({"--quiet", "-", dir.File("out.y4m")}, &feed);
    ASSERT_GT(pid, 0);
    const std::string stream = Stream(64, 16, 3);
    // The header and part of the first frame: the tool is then waiting, its output open.
    ASSERT_GT(write(feed, stream.data(), 200), 0);
    for (int i = 0; i < 200 && !WritesInto(pid, dir.File("")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(WritesInto(pid, dir.File(""))) << "the run never opened its output";
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    close(feed);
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
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"old"}));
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
    ASSERT_EQ(chmod(dir.File("").c_str(), 0777), 0);
    run = "setpriv --reuid=65534 --regid=65534 --clear-groups " + run;
  }
  const ShellRun r = Shell(run, dir);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "quillmote-preview: cannot write the report to locked: Permission denied\n");
}

TEST(PreviewOutput, AClosedPipeEndsTheRunWithoutATemporaryFile) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(256, 64, 40));
  // The reader goes away after the first bytes: the shell reports the signal's status.
  const ShellRun r =
      Shell("{ $TOOL --quiet in.y4m - | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}; }", dir);
  EXPECT_EQ(r.exitStatus, 128 + SIGPIPE) << r.err;
  EXPECT_TRUE(dir.Leftovers().empty());
}

// The filtered stream as a plain conversion into a new file gives it.
std::string Filtered(const Scratch& dir, const std::string& input) {
  const ShellRun r = Shell("$TOOL --quiet -o 422-left " + input + " .reference.y4m", dir);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string bytes = ReadFile(dir.File(".reference.y4m"));
  std::remove(dir.File(".reference.y4m").c_str());
  return bytes;
}

TEST(OutputGuard, NamesOfOpenDescriptorsAreWrittenThroughNotReopened) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 4, 3));
  const std::string filtered = Filtered(dir, "in.y4m");
  // Appending redirections append, whichever name of the descriptor the output is given.
  ASSERT_EQ(symlink("/dev/stdout", dir.File("to-stdout").c_str()), 0);
  ASSERT_EQ(symlink("to-stdout", dir.File("to-link").c_str()), 0);
  // Links to the folders the descriptors are in: what the kernel opens decides, not the letters.
  ASSERT_EQ(symlink("/dev/fd", dir.File("fdlink").c_str()), 0);
  ASSERT_EQ(symlink("/proc/self", dir.File("pself").c_str()), 0);
  for (const char* name : {"-",
                           "/dev/stdout",
                           "/dev/fd/1",
                           "/proc/self/fd/1",
                           "/dev//stdout",
                           "/dev/./stdout",
                           "/proc//self/fd/1",
                           "/dev/fd//1",
                           "/dev/../dev/stdout",
                           "/proc/$BASHPID/../self/fd/1",
                           "/proc/self/task/$BASHPID/../../fd/1",
                           "to-stdout",
                           "to-link",
                           "./to-link",
                           "fdlink/1",
                           "./fdlink//1",
                           "pself/fd/1",
                           "pself/task/$BASHPID/fd/1",
                           "/proc/self/root/proc/self/fd/1",
                           "/proc/self/root/dev/stdout",
                           "/proc/self/cwd/fdlink/1",
                           "/proc/$BASHPID/cwd/pself/fd/1"}) {
    SCOPED_TRACE(name);
    WriteFile(dir.File("app.bin"), "the start of the file\n");
    // exec: $BASHPID is then the tool's own process, whose /proc folders the names walk.
    const ShellRun r =
        Shell("exec $TOOL --quiet -o 422-left in.y4m " + std::string(name) + " >> app.bin", dir);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir.File("app.bin")) == "the start of the file\n" + filtered);
  }
  // Another process's descriptor is not this run's to replace, nor is an empty number one.
  const ShellRun other = Shell("$TOOL --quiet -o 422-left in.y4m /proc/1/fd/1", dir);
  EXPECT_EQ(other.exitStatus, 1);
  EXPECT_NE(other.err.find("cannot write /proc/1/fd/1: it is a descriptor of another process (1)"),
            std::string::npos)
      << other.err;
  const ShellRun empty = Shell("$TOOL --quiet -o 422-left in.y4m /dev/fd/ > app.bin", dir);
  EXPECT_EQ(empty.exitStatus, 1);
  EXPECT_NE(empty.err.find("it is a directory"), std::string::npos) << empty.err;
  // A descriptor open for reading only cannot take the result.
  const ShellRun reading = Shell("$TOOL --quiet -o 422-left in.y4m /dev/fd/3 3< app.bin", dir);
  EXPECT_EQ(reading.exitStatus, 1);
  EXPECT_EQ(reading.err,
            "quillmote-preview: cannot write /dev/fd/3: it is open for reading only\n");
  EXPECT_TRUE(dir.Leftovers().empty());
}

// Another process's descriptor is not this run's to replace, however the path reaches it: through
// a link to its folder of descriptors, its working folder, or a link to its folder in /proc.
TEST(OutputGuard, AnotherProcesssDescriptorIsRefusedByWhatThePathReaches) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 4, 2));
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("o").c_str(), 0755), 0);
  for (const char* name : {"o/pfd/1", "/proc/$P/cwd/../o/pfd/1", "/proc/self/cwd/o/pfd/1",
                           "pother/fd/1", "pother/task/$P/fd/1", "pother/cwd/../pother/fd/1"}) {
    SCOPED_TRACE(name);
    WriteFile(dir.File("theirs.txt"), "another process's file\n");
    const ShellRun r = Shell(
        "(cd sub && exec sleep 30 >> ../theirs.txt) & P=$!; ln -sfn /proc/$P/fd o/pfd; "
        "ln -sfn /proc/$P pother; $TOOL --quiet -o 422-left in.y4m " +
            std::string(name) + "; s=$?; kill $P; exit $s",
        dir);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.err.find("it is a descriptor of another process"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir.File("theirs.txt")), "another process's file\n");
  }
  EXPECT_TRUE(dir.Leftovers().empty());
}

// Targets a rename could never replace are refused before any frame is read (the stream's first
// frame is broken, so a run that read one would say so), with the cause in words, and stay as
// they were. Some need root and a filesystem that takes them; those are skipped otherwise.
TEST(OutputGuard, TargetsThatCannotBeReplacedAreRefusedBeforeAnyFrame) {
  Scratch dir;
  const std::string broken = "printf 'YUV4MPEG2 W2 H2 C444\\nFRAMX\\n' | ";
  struct Case {
    const char* name;
    const char* setUp;  // a shell command; the case is skipped when it fails
    const char* command;
    const char* cause;
    const char* tearDown;
  };
  const Case cases[] = {
      {"the plug-in", "cp \"$PLUGIN\" my.so", "$TOOL --plugin my.so --quiet - my.so",
       "cannot write my.so: it is the plug-in library my.so", ""},
      {"immutable", "echo keep > t.y4m && chattr +i t.y4m 2>/dev/null", "$TOOL --quiet - t.y4m",
       "cannot write t.y4m: it is marked immutable (chattr +i)", "chattr -i t.y4m"},
      {"append-only", "echo keep > t.y4m && chattr +a t.y4m 2>/dev/null", "$TOOL --quiet - t.y4m",
       "cannot write t.y4m: it is marked append-only (chattr +a)", "chattr -a t.y4m"},
      {"a bind mount", "echo keep > t.y4m && touch host && mount --bind host t.y4m 2>/dev/null",
       "$TOOL --quiet - t.y4m", "cannot write t.y4m: it is a mount point", "umount t.y4m"},
      {"another user's, in a sticky folder",
       "[ $(id -u) = 0 ] && mkdir -m 1777 sticky && echo keep > sticky/t.y4m && chmod 666 "
       "sticky/t.y4m && chown 65534 sticky/t.y4m && chmod 755 .",
       "setpriv --reuid=1000 --regid=1000 --clear-groups $TOOL --quiet - sticky/t.y4m",
       "cannot write sticky/t.y4m: it belongs to another user, in a folder with the sticky bit",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (Shell(std::string("PLUGIN='") + QUILLMOTE_PLUGIN_PATH + "'; " + c.setUp, dir).exitStatus !=
        0) {
      std::printf("skipped: %s (needs root and a filesystem that takes it)\n", c.name);
      continue;
    }
    const ShellRun r = Shell(broken + c.command, dir);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.err.rfind(std::string("quillmote-preview: ") + c.cause, 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    Shell(c.tearDown, dir);
    if (std::string(c.name) != "the plug-in") {
      const std::string target =
          std::string(c.command).find("sticky") != std::string::npos ? "sticky/t.y4m" : "t.y4m";
      EXPECT_EQ(ReadFile(dir.File(target)), "keep\n");
      std::remove(dir.File(target).c_str());
    }
  }
  EXPECT_TRUE(dir.Leftovers().empty());
}

// An old report that the new one could not take the place of whole is refused before any frame
// is read (the stream's first frame is broken), and stays as it was. Needs root and a filesystem
// that takes chattr; skipped otherwise.
TEST(OutputGuard, AnOldReportThatCannotBeRemovedIsRefusedBeforeAnyFrame) {
  Scratch dir;
  const struct {
    const char* flag;
    const char* cause;
  } cases[] = {{"+i", "its summary.json is marked immutable (chattr +i)"},
               {"+a", "its summary.json is marked append-only (chattr +a)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    if (Shell(std::string("mkdir -p rep && echo keep > rep/summary.json && chattr ") + c.flag +
                  " rep/summary.json 2>/dev/null",
              dir)
            .exitStatus != 0) {
      GTEST_SKIP() << "no chattr here (needs root and a filesystem that takes it)";
    }
    const ShellRun r =
        Shell("printf 'YUV4MPEG2 W2 H2 C444\\nFRAMX\\n' | $TOOL --quiet --report rep -", dir);
    Shell(
        std::string("chattr ") + (c.flag[0] == '+' ? "-" : "") + (c.flag + 1) + " rep/summary.json",
        dir);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.err.rfind(
                  std::string("quillmote-preview: cannot write the report to rep: ") + c.cause, 0),
              0u)
        << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(ReadFile(dir.File("rep/summary.json")), "keep\n");
    EXPECT_EQ(ScratchDir::EntriesOf(dir.File("rep")), std::vector<std::string>{"summary.json"});
  }
  EXPECT_TRUE(dir.Leftovers().empty());
}

// A replaced file or report folder keeps its ACL and extended attributes, so that nobody may
// read or write it who could not before; a new one in a folder with the set-group bit takes the
// folder's group, as a shell's > and mkdir give it. Skipped where the filesystem has no ACLs.
TEST(OutputGuard, PermissionsAreNeverWiderThanBefore) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 4, 2));
  if (Shell("echo x > out.y4m && chmod 640 out.y4m && setfacl -m u:nobody:rw out.y4m && "
            "setfattr -n user.note -v kept out.y4m && mkdir rep && setfacl -m g::r-x rep && "
            "setfacl -d -m g::r-x rep",
            dir)
          .exitStatus != 0) {
    GTEST_SKIP() << "no ACLs or extended attributes here (apt-get install acl attr)";
  }
  const ShellRun before = Shell("getfacl -c out.y4m rep >&2; getfattr -d out.y4m >&2", dir);
  ASSERT_EQ(Shell("$TOOL --quiet -o 422-left in.y4m out.y4m", dir).exitStatus, 0);
  ASSERT_EQ(Shell("$TOOL --quiet --report rep in.y4m > /dev/null", dir).exitStatus, 0);
  const ShellRun after = Shell("getfacl -c out.y4m rep >&2; getfattr -d out.y4m >&2", dir);
  EXPECT_EQ(after.err, before.err);
  EXPECT_NE(after.err.find("user:nobody:rw-"), std::string::npos) << after.err;
  EXPECT_NE(after.err.find("user.note=\"kept\""), std::string::npos) << after.err;
  // A folder with the set-group bit, of a group this process is not in by default.
  ASSERT_EQ(Shell("mkdir shared && chgrp 100 shared && chmod 2777 shared", dir).exitStatus, 0);
  ASSERT_EQ(Shell("$TOOL --quiet in.y4m shared/new.y4m && "
                  "$TOOL --quiet --report shared/rep in.y4m > /dev/null",
                  dir)
                .exitStatus,
            0);
  const ShellRun groups = Shell(
      "stat -c '%g' shared/new.y4m shared/rep shared/rep/frames.csv >&2; "
      "stat -c '%A' shared/rep | cut -c 7 >&2",
      dir);
  EXPECT_EQ(groups.err, "100\n100\n100\ns\n") << "groups, and the folder's set-group bit";
  // A report folder that is set-group with a group of its own, and has a default ACL, keeps
  // them when replaced, on itself and on the files the new report makes in it: as a file that
  // a shell makes in a folder set up the same way (twin) has them.
  const std::string setUp =
      "chgrp 50 shared/@D && chmod 2775 shared/@D && setfacl -d -m u:nobody:rwx shared/@D";
  const std::string look =
      "stat -c '%g %A' shared/@D shared/@D/@F >&2; getfacl -c shared/@D/@F | grep -v '^#' >&2";
  auto named = [](std::string text, const std::string& folder, const std::string& file) {
    for (size_t at; (at = text.find("@D")) != std::string::npos;)
      text.replace(at, 2, folder);
    for (size_t at; (at = text.find("@F")) != std::string::npos;)
      text.replace(at, 2, file);
    return text;
  };
  ASSERT_EQ(Shell("mkdir shared/twin shared/own && " + named(setUp, "twin", "") + " && " +
                      named(setUp, "own", "") + " && touch shared/twin/x",
                  dir)
                .exitStatus,
            0);
  const ShellRun twin = Shell(named(look, "twin", "x"), dir);
  EXPECT_NE(twin.err.find("user:nobody:rwx"), std::string::npos) << twin.err;
  for (int run = 0; run < 2; ++run) {  // into the empty folder, then over its report
    SCOPED_TRACE(run);
    ASSERT_EQ(Shell("$TOOL --quiet --report shared/own in.y4m > /dev/null", dir).exitStatus, 0);
    EXPECT_EQ(Shell(named(look, "own", "frames.csv"), dir).err, twin.err);
  }
}

TEST(OutputGuard, AProcPathIsTheFileItNames) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 4, 2));
  const std::string filtered = Filtered(dir, "in.y4m");
  // An existing, larger file is replaced whole, keeping its bits; a new one is made.
  WriteFile(dir.File("old.y4m"), std::string(filtered.size() * 3, 'x'));
  ASSERT_EQ(chmod(dir.File("old.y4m").c_str(), 0640), 0);
  for (const char* name : {"old.y4m", "new.y4m"}) {
    SCOPED_TRACE(name);
    const ShellRun r =
        Shell("$TOOL --quiet -o 422-left in.y4m /proc/self/root$PWD/" + std::string(name), dir);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir.File(name)) == filtered);
  }
  struct stat st {};
  ASSERT_EQ(stat(dir.File("old.y4m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(OutputGuard, LinksAreReadFromTheirOwnFolderAndModesComeWhole) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 4, 2));
  const std::string filtered = Filtered(dir, "in.y4m");
  // A relative link in a subfolder names a file beside it, not one in the working folder.
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("target.y4m", dir.File("sub/link.y4m").c_str()), 0);
  ASSERT_EQ(Shell("$TOOL --quiet -o 422-left in.y4m sub/link.y4m", dir).exitStatus, 0);
  EXPECT_TRUE(ReadFile(dir.File("sub/target.y4m")) == filtered);
  EXPECT_FALSE(dir.Has("target.y4m"));
  struct stat st {};
  ASSERT_EQ(lstat(dir.File("sub/link.y4m").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A new file gets the user's umask; a replaced one keeps its set-user, set-group and sticky
  // bits.
  ASSERT_EQ(Shell("umask 027; $TOOL --quiet -o 422-left in.y4m new.y4m", dir).exitStatus, 0);
  ASSERT_EQ(stat(dir.File("new.y4m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (const mode_t mode : {04755u, 02750u, 01644u}) {
    SCOPED_TRACE(mode);
    WriteFile(dir.File("old.y4m"), "old");
    ASSERT_EQ(chmod(dir.File("old.y4m").c_str(), mode), 0);
    ASSERT_EQ(Shell("umask 077; $TOOL --quiet -o 422-left in.y4m old.y4m", dir).exitStatus, 0);
    ASSERT_EQ(stat(dir.File("old.y4m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  EXPECT_TRUE(dir.Leftovers().empty());
}

// The names in a folder, sorted.
std::vector<std::string> Listing(const Scratch& dir, const std::string& folder) {
  return ScratchDir::EntriesOf(dir.File(folder));
}

TEST(OutputGuard, AReportReplacesItsFolderWholeAndNeverWritesThroughIt) {
  Scratch dir;
  WriteFile(dir.File("programme.y4m"), Stream(16, 8, 4));
  const std::string programme = ReadFile(dir.File("programme.y4m"));
  // An earlier report whose files are links to the programme, and a stale sheet.
  ASSERT_EQ(mkdir(dir.File("report").c_str(), 0750), 0);
  ASSERT_EQ(symlink("../programme.y4m", dir.File("report/frames.csv").c_str()), 0);
  ASSERT_EQ(symlink("../programme.y4m", dir.File("report/worst-00001.png").c_str()), 0);
  WriteFile(dir.File("report/worst-00099.png"), "a sheet of the last stream");
  const ShellRun r = Shell("$TOOL --quiet --worst 2 --report report programme.y4m", dir);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(ReadFile(dir.File("programme.y4m")) == programme);
  const std::vector<std::string> names = Listing(dir, "report");
  // The new report's files only: no sheet of the last stream, no link.
  std::vector<std::string> files;
  for (const std::string& name : names) {
    if (name.rfind("worst-", 0) != 0)
      files.push_back(name);
    else
      EXPECT_NE(name, "worst-00099.png");
  }
  EXPECT_EQ(files, (std::vector<std::string>{"frames.csv", "report.svg", "summary.json"}));
  struct stat st {};
  ASSERT_EQ(lstat(dir.File("report/frames.csv").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(stat(dir.File("report").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "the folder keeps its permissions";
  EXPECT_EQ(Listing(dir, ""), (std::vector<std::string>{"programme.y4m", "report"}));

  // A new folder gets the bits any new folder gets under the user's umask.
  ASSERT_EQ(
      Shell("umask 027; $TOOL --quiet --worst 0 --report fresh programme.y4m", dir).exitStatus, 0);
  ASSERT_EQ(stat(dir.File("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(OutputGuard, AReportFolderHoldingTheInputOrOtherFilesIsRefused) {
  Scratch dir;
  WriteFile(dir.File("programme.y4m"), Stream(16, 8, 2));
  ASSERT_EQ(mkdir(dir.File("inside").c_str(), 0755), 0);
  WriteFile(dir.File("inside/report.svg"), Stream(16, 8, 2));
  ASSERT_EQ(mkdir(dir.File("mixed").c_str(), 0755), 0);
  WriteFile(dir.File("mixed/frames.csv"), "an old report");
  WriteFile(dir.File("mixed/notes.txt"), "the user's own notes");
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"$TOOL --quiet --report inside inside/report.svg", "its report.svg is the input"},
      {"$TOOL --quiet --report mixed programme.y4m", "it holds notes.txt, which is not a report's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ShellRun r = Shell(c.command, dir);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
  }
  EXPECT_TRUE(ReadFile(dir.File("inside/report.svg")) == Stream(16, 8, 2));
  EXPECT_EQ(ReadFile(dir.File("mixed/notes.txt")), "the user's own notes");
  EXPECT_EQ(ReadFile(dir.File("mixed/frames.csv")), "an old report");
  EXPECT_EQ(Listing(dir, "").size(), 3u);
}

TEST(OutputGuard, AFileSizeLimitEndsWithOneLineAndLeavesEverythingAsItWas) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(64, 32, 4));
  ASSERT_EQ(mkdir(dir.File("report").c_str(), 0755), 0);
  WriteFile(dir.File("report/frames.csv"), "the last report");
  WriteFile(dir.File("old.y4m"), "the old output");
  for (const char* command : {"ulimit -f 4; $TOOL --quiet -o 422-left in.y4m old.y4m",
                              "ulimit -f 4; $TOOL --quiet -o 422-left in.y4m new.y4m",
                              "ulimit -f 4; $TOOL --quiet --worst 1 --report report in.y4m"}) {
    SCOPED_TRACE(command);
    const ShellRun r = Shell(command, dir);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
  }
  EXPECT_EQ(ReadFile(dir.File("old.y4m")), "the old output");
  EXPECT_EQ(Listing(dir, "report"), (std::vector<std::string>{"frames.csv"}));
  EXPECT_EQ(ReadFile(dir.File("report/frames.csv")), "the last report");
  EXPECT_EQ(Listing(dir, "").size(), 3u) << "no new output, no temporary file or folder";
}

TEST(OutputGuard, RunningOutOfMemoryEndsWithOneLineAndNoTemporaryFile) {
#ifdef QUILLMOTE_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  // A sheet of a 4096x4096 frame needs about 300 MB; the tool itself runs in 30.
  Scratch dir;
  const int32_t side = 4096;
  std::string stream = "YUV4MPEG2 W4096 H4096 C444\nFRAME\n";
  stream.append(static_cast<size_t>(side) * side * 3, '\x50');
  WriteFile(dir.File("big.y4m"), stream);
  stream.clear();
  WriteFile(dir.File("old.png"), "the old sheet");
  const ShellRun r = Shell("ulimit -v 120000; $TOOL --quiet --sheet old.png big.y4m", dir);
  EXPECT_EQ(r.exitStatus, 1);
  // What was being worked and what its memory is for.
  EXPECT_EQ(r.err,
            "quillmote-preview: out of memory working big.y4m: the sheet of a 4096x4096 picture "
            "takes about 252 MB\n");
  EXPECT_TRUE(ReadFile(dir.File("old.png")) == "the old sheet");
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(OutputGuard, AReportUnderAnAddressSpaceLimitRunsOnTheThreadsThatFit) {
#ifdef QUILLMOTE_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  // Each thread reserves its stack and a malloc arena; a worker that the thread library cannot
  // make used to end the process with an abort. 64 threads asked for, 200 MB allowed.
  Scratch dir;
  std::string stream = "YUV4MPEG2 W64 H32 F25:1 Ip C444\n";
  for (int frame = 0; frame < 40; ++frame)
    stream += "FRAME\n" + std::string(64 * 32 * 3, static_cast<char>(frame * 5));
  WriteFile(dir.File("clip.y4m"), stream);
  const ShellRun r =
      Shell("ulimit -v 200000; $TOOL --quiet --threads 64 --report rep clip.y4m", dir);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(dir.Has("rep/summary.json"));
}

TEST(OutputGuard, WhatAFileSaysReachesTheTerminalEscaped) {
  Scratch dir;
  WriteFile(dir.File("tag.y4m"), "YUV4MPEG2 W4 H2 C4\x1b]0;owned\x07\n");
  const ShellRun tag = Shell("$TOOL --quiet tag.y4m out.y4m", dir);
  EXPECT_EQ(tag.exitStatus, 1);
  EXPECT_EQ(tag.err.find('\x1b'), std::string::npos) << tag.err;
  EXPECT_NE(tag.err.find("tag.y4m: unsupported colour space C4\\x1b]0;owned\\x07"),
            std::string::npos)
      << tag.err;
  // Y4M errors name the file, and "-" is standard input.
  WriteFile(dir.File("short.y4m"), "YUV4MPEG2 W4 H2 C444\nFRAME\nabc");
  EXPECT_EQ(Shell("$TOOL --quiet short.y4m out.y4m", dir).err,
            "quillmote-preview: short.y4m: frame 1: truncated, 3 of 24 bytes\n");
  EXPECT_EQ(Shell("$TOOL --quiet - out.y4m < short.y4m", dir).err,
            "quillmote-preview: standard input: frame 1: truncated, 3 of 24 bytes\n");
  // A file whose name holds control characters is named escaped.
  WriteFile(dir.File("a\x1b[2Jb.y4m"), "YUV4MPEG2 W4 H2\n");
  const ShellRun name = Shell("$TOOL --quiet a*b.y4m out.y4m", dir);
  EXPECT_EQ(name.err.find('\x1b'), std::string::npos) << name.err;
  EXPECT_NE(name.err.find("a\\x1b[2Jb.y4m"), std::string::npos) << name.err;
}

// The filesystems that cannot swap two folders in one step (network shares, FUSE drives): the
// swap fails as theirs does, and the report is placed by plain renames all the same.
int NoSwap(int, const char*, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}

// A file that appears in the old report while the run works (an office suite's lock file): made
// just before the swap.
std::string gAppearIn;
int SwapAfterALockAppears(int folder, const char* from, const char* to, unsigned flags) {
  WriteFile(gAppearIn + "/.~lock.frames.csv#", "locked");
  return renameat2(folder, from, folder, to, flags);
}

TEST(Report, PlacedWholeWhereFoldersCannotBeSwappedAndNothingOfTheUsersIsLost) {
  ScratchDir dir;
  WriteFile(dir.File("in.y4m"), DamagedStream(3, {{2, 3000}}));
  const std::vector<std::string> report = {"frames.csv", "report.svg", "summary.json",
                                           "worst-00002.png"};
  quillmote::system::SetFolderSwapForTesting(NoSwap);
  for (int run = 0; run < 2; ++run) {  // a new folder, then one that holds the first report
    const ToolRun r = RunTool({"--quiet", "--report", dir.File("r"), dir.File("in.y4m")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.y4m", "r"})) << "run " << run;
    EXPECT_EQ(ScratchDir::EntriesOf(dir.File("r")), report) << "run " << run;
  }
  quillmote::system::SetFolderSwapForTesting(SwapAfterALockAppears);
  gAppearIn = dir.File("r");
  const ToolRun locked = RunTool({"--quiet", "--report", dir.File("r"), dir.File("in.y4m")});
  quillmote::system::SetFolderSwapForTesting(nullptr);
  EXPECT_EQ(locked.status, 0) << locked.err;
  EXPECT_EQ(ScratchDir::EntriesOf(dir.File("r")), report);
  // The lock file stays in the old report, which keeps that name, and a warning says where.
  const std::vector<std::string> kept = dir.Entries("partial");
  ASSERT_EQ(kept.size(), 1u) << locked.err;
  EXPECT_EQ(ReadFile(dir.File(kept[0] + "/.~lock.frames.csv#")), "locked");
  EXPECT_NE(locked.err.find("warning: the report is in " + dir.File("r") +
                            "; the earlier one is removed but for .~lock.frames.csv#"),
            std::string::npos)
      << locked.err;
  EXPECT_NE(locked.err.find(kept[0]), std::string::npos) << locked.err;
  // The next run names what is left beside the report, and leaves it.
  const ToolRun next = RunTool({"--quiet", "--report", dir.File("r"), dir.File("in.y4m")});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("note: " + dir.File(kept[0]) + " beside the report is left from an " +
                          "earlier run that was ended"),
            std::string::npos)
      << next.err;
  EXPECT_EQ(dir.Entries("partial"), kept);
}

TEST(Report, AFolderNamedByDotIsItselfAndAMountPointIsRefused) {
  ScratchDir dir;
  WriteFile(dir.File("in.y4m"), DamagedStream(3, {{2, 3000}}));
  ASSERT_EQ(RunTool({"--quiet", "--report", dir.File("r"), dir.File("in.y4m")}).status, 0);
  for (const std::string& name : {dir.File("r/."), dir.File("r/../r/.")}) {
    const ToolRun r = RunTool({"--quiet", "--report", name, dir.File("in.y4m")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.Has("r/summary.json")) << name;
    EXPECT_EQ(dir.Entries("partial"), std::vector<std::string>{}) << name;
  }
  if (std::system(("mount -t tmpfs none '" + dir.File("r") + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no mount here (needs root)";
  const ToolRun r = RunTool({"--quiet", "--report", dir.File("r"), dir.File("in.y4m")});
  std::system(("umount '" + dir.File("r") + "'").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write the report to " + dir.File("r") + ": it is a mount point"),
            std::string::npos)
      << r.err;
}

}  // namespace

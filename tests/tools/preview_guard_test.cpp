// What the preview tool's one output layer promises under hostile names, files and limits, the
// tool run as its own process: no input is ever its own output (standard input included), names
// of open descriptors are written through, /proc paths are the files they name, a report
// folder is replaced whole and never written through, limits end with one line and no
// temporary file, and what a file says reaches the terminal escaped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_files.h"
#include "tool_shell.h"

namespace {

using quillmote::test::ReadFile;
using quillmote::test::Scratch;
using quillmote::test::ShellRun;
using quillmote::test::Stream;
using quillmote::test::WriteFile;

const char* const kTool = QUILLMOTE_PREVIEW_TOOL;

ShellRun Shell(const std::string& command, const Scratch& dir) {
  return quillmote::test::Shell(kTool, command, dir);
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The filtered stream as a plain conversion into a new file gives it.
std::string Filtered(const Scratch& dir, const std::string& input) {
  const ShellRun r = Shell("$TOOL --quiet -o 422-left " + input + " .reference.y4m", dir);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string bytes = ReadFile(dir.File(".reference.y4m"));
  std::remove(dir.File(".reference.y4m").c_str());
  return bytes;
}

TEST(OutputGuard, StandardInputIsNeverItsOwnOutput) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 4, 2));
  ASSERT_EQ(Shell("$TOOL --sheet in.png --frame 1 in.y4m", dir).exitStatus, 0);
  const std::string y4m = ReadFile(dir.File("in.y4m"));
  const std::string png = ReadFile(dir.File("in.png"));
  for (const char* command : {
           "$TOOL -o 422-left - /dev/stdin < in.y4m",
           "$TOOL -o 422-left - /proc/self/fd/0 < in.y4m",
           "$TOOL -o 422-left - /dev/fd/0 < in.y4m",
           "$TOOL --sheet /dev/stdin - < in.png",
           "$TOOL -o 422-left - - < in.y4m >> in.y4m",
           "$TOOL -o 422-left in.y4m /dev/stdout >> in.y4m",
           "$TOOL -o 422-left in.y4m /proc/self/fd/1 1<> in.y4m",
           "$TOOL -o 422-left in.y4m /proc/self/root$PWD/in.y4m",
       }) {
    SCOPED_TRACE(command);
    const ShellRun r = Shell(command, dir);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("it is the input"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(ReadFile(dir.File("in.y4m")) == y4m);
    EXPECT_TRUE(ReadFile(dir.File("in.png")) == png);
  }
  EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(OutputGuard, NamesOfOpenDescriptorsAreWrittenThroughNotReopened) {
  Scratch dir;
  WriteFile(dir.File("in.y4m"), Stream(8, 4, 3));
  const std::string filtered = Filtered(dir, "in.y4m");
  // Appending redirections append, whichever name of the descriptor the output is given.
  ASSERT_EQ(symlink("/dev/stdout", dir.File("to-stdout").c_str()), 0);
  ASSERT_EQ(symlink("to-stdout", dir.File("to-link").c_str()), 0);
  for (const char* name :
       {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/dev//stdout", "/dev/./stdout",
        "/proc//self/fd/1", "/dev/fd//1", "/dev/../dev/stdout", "/proc/$BASHPID/../self/fd/1",
        "/proc/self/task/$BASHPID/../../fd/1", "to-stdout", "to-link", "./to-link"}) {
    SCOPED_TRACE(name);
    WriteFile(dir.File("app.bin"), "the start of the file\n");
    const ShellRun r =
        Shell("$TOOL --quiet -o 422-left in.y4m " + std::string(name) + " >> app.bin", dir);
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
  Scratch probe;
  std::vector<std::string> names;
  const std::string list = probe.File("list");
  std::system(("ls -A '" + dir.File(folder) + "' > '" + list + "'").c_str());
  const std::string text = ReadFile(list);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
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

}  // namespace

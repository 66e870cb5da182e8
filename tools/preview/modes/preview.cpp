// The tool's entry: parses the command line, decides the mode once from it and the input's first
// byte, loads the plug-in once for the run with the options asked for, and hands the run to its
// mode.
#include "preview.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "command_line.h"
#include "input.h"
#include "messages.h"
#include "modes.h"
#include "output.h"
#include "plugin_options.h"
#include "run.h"
#include "standin_host.h"

#ifndef QUILLMOTE_VERSION
#define QUILLMOTE_VERSION "unknown"
#endif

#ifndef QUILLMOTE_DEFAULT_PLUGIN
#define QUILLMOTE_DEFAULT_PLUGIN "quillmote.so"
#endif

namespace quillmote::preview {
namespace {

// The plug-in to load when none is named: the one installed beside the tool
// (PREFIX/lib/quillmote/quillmote.so for PREFIX/bin/quillmote-preview), else the one built beside
// it in the build tree.
std::string DefaultPlugin() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string folder(exe, static_cast<size_t>(n));
    folder = folder.substr(0, folder.find_last_of('/'));
    const std::string installed = folder + "/../lib/quillmote/quillmote.so";
    if (access(installed.c_str(), R_OK) == 0)
      return installed;
  }
  return QUILLMOTE_DEFAULT_PLUGIN;
}

// --plugin, else $QUILLMOTE_PLUGIN, else the default.
std::string PluginPath(const CommandLine& c) {
  if (c.Given(Opt::Plugin))
    return c[Opt::Plugin].text;
  const char* fromEnvironment = std::getenv("QUILLMOTE_PLUGIN");
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : DefaultPlugin();
}

int Dispatch(const Run& run) {
  switch (run.mode) {
    case RunMode::StreamConversion:
      return RunStreamConversion(run);
    case RunMode::StillConversion:
      return RunStillConversion(run);
    case RunMode::Report:
      return RunReportMode(run);
    case RunMode::PatternSheet:
    case RunMode::PictureSheet:
    case RunMode::FrameSheet:
      break;
  }
  return RunSheet(run);
}

// Turns on the options the command line names, found by label in the loaded plug-in. A report
// starts each conversion from the defaults, but a name the plug-in lacks is refused the same.
bool SetOptions(const CommandLine& c, host::StandInHost* h, std::string* error) {
  for (const std::string& name : c[Opt::Option].values) {
    const int32_t index = FindOption(*h, name, error);
    if (index < 0)
      return false;
    host::SetOption(h, index, 1);
  }
  return true;
}

// What went to standard output (figures, a summary, --help) must have arrived there: `status`,
// or 1 with one line on why it did not.
int Delivered(std::FILE* out, std::FILE* err, int status) {
  errno = 0;
  if (std::fflush(out) == 0 && !std::ferror(out))
    return status;
  Fail(err, std::string("cannot write standard output: ") +
                (errno != 0 ? std::strerror(errno) : "the write failed"));
  return 1;
}

int RunPreviewOnce(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  CommandLine c;
  std::string error;
  ModeSet candidates = 0;
  int status = ParseCommandLine(argc, argv, &c, &error);
  if (status == 0 && !c.Given(Opt::Help) && !c.Given(Opt::Version))
    status = CandidateModes(c, &candidates, &error);
  if (status != 0) {
    Fail(err, error);
    return status;
  }
  if (c.Given(Opt::Help) || c.Given(Opt::Version)) {
    if (c.Given(Opt::Help))
      PrintHelp(out, DefaultPlugin());
    else
      std::fprintf(out, "quillmote-preview %s\n", QUILLMOTE_VERSION);
    return Delivered(out, err, 0);
  }
  Input input;
  const bool hasInput = !c.files.empty();
  if (hasInput && !OpenInput(c.files[0], in, &input, &error)) {
    Fail(err, error);
    return 1;
  }
  RunMode mode = RunMode::PatternSheet;
  status = DecideMode(c, input.format, input.name, &mode, &error);
  if (status != 0) {
    Fail(err, error);
    return status;
  }
  host::StandInHost h;
  if (!host::LoadPlugin(PluginPath(c), &h, &error)) {
    Fail(err, error);
    return 1;
  }
  status = 2;
  std::string need;
  if (SetOptions(c, &h, &error)) {
    try {
      status = Dispatch(Run{c, mode, &h, hasInput ? &input : nullptr, in, out, err, &need});
    } catch (const std::bad_alloc&) {
      // Said with what was being worked and what its memory is for, its temporaries removed.
      system::RemoveTemporaries();
      Fail(err, "out of memory working " +
                    (hasInput ? input.name : std::string("the test pattern")) +
                    (need.empty() ? "" : ": " + need));
      status = 1;
    }
  } else {
    Fail(err, error);
  }
  if (status == 0 || status == 3)
    status = Delivered(out, err, status);
  input.Close();
  host::UnloadPlugin(&h);
  return status;
}

}  // namespace

// Memory or threads that run out end the run with one line and its temporary files removed,
// like any other failure.
int RunPreview(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  std::string why;
  try {
    return RunPreviewOnce(argc, argv, in, out, err);
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  } catch (const std::system_error& e) {
    why = std::string("cannot go on: ") + e.what();
  } catch (const std::exception& e) {
    why = std::string("cannot go on: ") + e.what();
  }
  system::RemoveTemporaries();
  Fail(err, why);
  return 1;
}

}  // namespace quillmote::preview

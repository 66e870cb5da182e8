/*
 * Handles what surrounds a mode's own work: the colour settings, the output's opening and end, and
 * the notes on a PNG. OpenRunOutput comes first and says its own reason when it returns false;
 * after that, Finish completes the output or Abandon drops it. Both give back the exit status, so
 * WritePngOutput can return either one directly.
 */
#include "run.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "messages.h"

namespace quillmote::preview {
namespace {

enum class Named { Png, Y4m, Neither };

// The format a file name promises: names ending in .png or .y4m, in any case, must hold it.
Named NamedFormat(const std::string& path) {
  std::string lower = path;
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto ends = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The length is tested first, since size() - n would wrap for a name shorter than the suffix.
    return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
  };
  return ends(".png") ? Named::Png : ends(".y4m") ? Named::Y4m : Named::Neither;
}

const char* FormatWords(bool png) {
  return png ? "a PNG picture" : "a Y4M stream";
}

}  // namespace

colour::ColourSettings ColourOf(const CommandLine& commandLine) {
  colour::ColourSettings colour;
  if (commandLine.Given(Opt::Matrix))
    colour::ParseMatrix(commandLine[Opt::Matrix].text, &colour.matrix);
  if (commandLine.Given(Opt::Range))
    colour::ParseRange(commandLine[Opt::Range].text, &colour.range);
  return colour;
}

bool OpenRunOutput(const Run& run, const std::string& path, bool png, system::Output* output) {
  const Named named = NamedFormat(path);
  std::string error;
  // A name with neither ending passes with either format; out.png for a Y4M result is refused
  // here, before the output is opened.
  if (named != Named::Neither && (named == Named::Png) != png) {
    Fail(run.err, "cannot write " + path + ": its name promises " +
                      FormatWords(named == Named::Png) + ", but the result is " + FormatWords(png) +
                      "; name it ." + (png ? "png" : "y4m"));
    return false;
  }
  system::RunInputs inputs;
  if (run.input != nullptr)
    AddInput(*run.input, &inputs);
  system::AddPlugin(run.host->path, &inputs);
  if (!system::OpenOutput(path, system::RunStreams{run.out, run.err}, inputs, output, &error)) {
    Fail(run.err, error);
    return false;
  }
  return true;
}

bool SameOpenFile(std::FILE* a, std::FILE* b) {
  if (a == b)
    return true;
  struct stat sa {
  }, sb{};
  // A device and inode pair identifies a file, so two descriptors of one pipe match. The null
  // tests must come before fileno.
  return a != nullptr && b != nullptr && fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int Abandon(const Run& run, system::Output* output, const std::string& message) {
  // A failure to drop the output is not reported, so that only the cause in `message` is said.
  std::string ignored;
  system::FinishOutput(output, false, &ignored);
  Fail(run.err, message);
  return 1;
}

int Finish(const Run& run, system::Output* output) {
  std::string error;
  if (!system::FinishOutput(output, true, &error)) {
    Fail(run.err, error);
    return 1;
  }
  return 0;
}

int WritePngOutput(const Run& run, const media::Image& picture, system::Output* output) {
  // Cleared so that WriteError is not given a number left by an earlier call.
  errno = 0;
  if (!media::WritePng(output->file, picture))
    return Abandon(run, output, system::WriteError(*output, errno));
  return Finish(run, output);
}

void NoteDropped(const media::PngFacts& facts, size_t from, std::FILE* err) {
  for (size_t i = from; i < facts.notes.size(); ++i)
    Note(err, facts.notes[i]);
}

void NoteStill(const media::PngFacts& facts, const std::string& name,
               const colour::ColourSettings& colour, std::FILE* err) {
  NoteDropped(facts, 0, err);
  if (facts.animated) {
    Note(err, name +
                  " is an animated PNG: only its first frame is used, and the output is a "
                  "still");
  }
  // A still that declares nothing gets no note, nor does a known space whose matrix equals the one
  // in use.
  if (!facts.declaredSpace.empty() &&
      (!facts.declaresKnownSpace || facts.declaredMatrix != colour.matrix)) {
    const std::string matrix = colour::MatrixName(colour.matrix);
    Note(err, name + " declares " + facts.declaredSpace +
                  "; its samples are taken as R'G'B' in the " + matrix +
                  " colour space, as --matrix " + matrix +
                  " implies (the declaration is kept in the output)");
  }
}

}  // namespace quillmote::preview

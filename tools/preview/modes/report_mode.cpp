// A report: every frame of a stream through the conversions, into a folder, with a verdict.
#include <optional>
#include <string>
#include <vector>

#include "messages.h"
#include "modes.h"
#include "plugin_options.h"
#include "report.h"
#include "run.h"

namespace quillmote::preview {

int RunReportMode(const Run& run) {
  const CommandLine& c = run.commandLine;
  ReportSettings settings;
  settings.folder = c[Opt::Report].text;
  // The conversions by their short names; a label of another plug-in stays as it is.
  for (const std::string& name : c[Opt::Option].values) {
    const std::string shortName = ShortName(name);
    settings.options.push_back(shortName.empty() ? name : shortName);
  }
  if (c.Given(Opt::Worst))
    settings.worst = static_cast<int32_t>(c[Opt::Worst].integer);
  if (c.Given(Opt::Threads))
    settings.threads = static_cast<int32_t>(c[Opt::Threads].integer);
  settings.colour = ColourOf(c);
  settings.rangeGiven = c.Given(Opt::Range);
  settings.quiet = c.Given(Opt::Quiet);
  settings.threshold = c.Given(Opt::FailBelow);
  settings.failBelow = c[Opt::FailBelow].number;
  settings.startTimecode = c[Opt::StartTimecode].text;
  settings.need = run.need;
  settings.commandLine = c.words;
  system::RunInputs inputs;
  AddInput(*run.input, &inputs);
  system::AddPlugin(run.host->path, &inputs);
  std::optional<ReportStream> delivered;
  Input file;
  std::string error;
  if (c.Given(Opt::Delivered)) {
    if (!OpenInput(c[Opt::Delivered].text, run.in, &file, &error)) {
      Fail(run.err, error);
      return 1;
    }
    AddInput(file, &inputs);
    delivered = ReportStream{file.name, file.file};
  }
  return RunReport(settings, inputs, {run.input->name, run.input->file}, delivered, run.out,
                   run.err, *run.host);
}

}  // namespace quillmote::preview

// A stream's conversion: a 4:4:4 Y4M stream through the plug-in, frame by frame, into a stream
// of the same format, depth and tags.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "messages.h"
#include "mode_selection.h"
#include "modes.h"
#include "run.h"
#include "y4m.h"

namespace quillmote::preview {
namespace {

// Each frame goes through the plug-in in bands of this many rows: a band is converted into the
// host's pixels, filtered in place by one call of the frame routine, and converted back into
// the same bytes while it is still in the cache. Every conversion works on one row, or on rows
// paired within groups of four from row 0, so a band that starts at a multiple of four rows
// gets exactly what the whole frame gets there, and the rows without a partner, at the frame's
// end, are the last band's too.
constexpr int32_t kStreamBandRows = 8;
static_assert(kStreamBandRows % 4 == 0, "bands keep the groups of four rows");

// A note when the stream's interlacing tag and the progressive option disagree, for a 4:2:0
// conversion as the frame routine chooses it from the plug-in's five option states (a plug-in
// of fewer options gets none).
void NotePairing(const Run& run, const media::Y4mHeader& header) {
  if (run.host->optionCount < kOptionCount)
    return;
  const SelectedMode selected = SelectMode(run.host->optionStates);
  if (!PairsRows(selected.mode))
    return;
  const bool progressiveOn = selected.pairing == RowPairing::Progressive;
  const bool interlacedStream = header.interlacing == media::Interlacing::TopFieldFirst ||
                                header.interlacing == media::Interlacing::BottomFieldFirst;
  if (interlacedStream && progressiveOn) {
    Note(run.err,
         "the stream is interlaced but the progressive option is on: 4:2:0 will pair rows "
         "of different fields");
  } else if (header.interlacing == media::Interlacing::Progressive && !progressiveOn) {
    Note(run.err,
         "the stream is progressive but the progressive option is off: 4:2:0 will pair rows "
         "of the same field (add --option progressive)");
  }
}

}  // namespace

// Memory is one frame and one band, whatever the stream's length.
int RunStreamConversion(const Run& run) {
  const Input& in = *run.input;
  system::Output output;
  if (!OpenRunOutput(run, run.commandLine.files[1], false, &output))
    return 1;
  std::string error;
  media::Y4mHeader header;
  if (!media::ReadY4mHeader(in.file, &header, &error))
    return Abandon(run, &output, in.name + ": " + error);
  *run.need = "a frame of " + std::to_string(header.width) + "x" + std::to_string(header.height) +
              " takes " +
              Megabytes(static_cast<double>(header.width) * header.height * 3 *
                        (header.bitDepth > 8 ? 2 : 1));
  NotePairing(run, header);
  if (!media::WriteY4mHeader(output.file, header))
    return Abandon(run, &output, system::WriteError(output, errno));
  Progress progress = StartProgress(run.commandLine.Given(Opt::Quiet), run.err, in.file);
  media::Y4mFrame frame;
  std::vector<Pixel> pixels(static_cast<size_t>(header.width) * kStreamBandRows);
  int64_t frames = 0;
  for (;;) {
    const media::FrameRead r = media::ReadY4mFrame(in.file, header, frames + 1, &frame, &error);
    if (r == media::FrameRead::End)
      break;
    if (r == media::FrameRead::Error)
      return Abandon(run, &output, in.name + ": " + error);
    for (int32_t y = 0; y < header.height; y += kStreamBandRows) {
      const int32_t rows = std::min(kStreamBandRows, header.height - y);
      media::BytesToPixels(header, frame.bytes.data(), y, rows, pixels.data());
      host::RunFrame(run.host, pixels.data(), header.width, rows, header.width);
      media::PixelsToBytes(header, pixels.data(), y, rows, frame.bytes.data());
    }
    errno = 0;
    if (!media::WriteY4mFrame(output.file, frame))
      return Abandon(run, &output, system::WriteError(output, errno));
    ShowProgress(&progress, ++frames, false);
  }
  ShowProgress(&progress, frames, true);
  return Finish(run, &output);
}

}  // namespace quillmote::preview

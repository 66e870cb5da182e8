// Fuzzes the frame routine: the input becomes a frame geometry (zero and negative sizes,
// padding, bottom-up pitches), five option states (values other than 0 and 1 included) and the
// samples. The frame lives in a buffer that ends at its last pixel and starts 0, 2, 4 or 16 bytes
// before its first (rows at every alignment the kernels tell apart), so the sanitizers catch
// any access after the frame, and with no lead any access before it. The routine must
// return 1, leave the records and option states as they were, and give the plain conversions'
// result, which in turn must match the pixel-by-pixel model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "expected_mode.h"
#include "host_abi.h"
#include "mode_selection.h"
#include "reference_model.h"
#include "row_kernels.h"
#include "test_frame.h"

namespace {

using namespace quillmote;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  int16_t Int16() {
    const uint16_t lo = Byte();
    const uint16_t hi = Byte();
    return static_cast<int16_t>(lo | (hi << 8));
  }
};

int32_t OptionState(uint8_t b) {
  static const int32_t kOdd[] = {-1, 2, 3, 255, 256, 0x10001, INT32_MIN, INT32_MAX};
  return b < 192 ? b % 2 : b < 224 ? kOdd[b % 8] : static_cast<int8_t>(b);
}

[[noreturn]] void Fail(const char* what) {
  __builtin_trap();
  (void)what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  // Sizes stay small enough for a fast run but cover zero, negative, every group remainder and
  // long rows of up to 599 pixels.
  const int32_t width = in.Int16() % 600;
  const int32_t height = in.Int16() % 24;
  const uint8_t padByte = in.Byte();
  const int32_t padding = padByte & 0x1f;
  const bool bottomUp = (padByte & 0x80) != 0;
  static const size_t kLeads[] = {0, 2, 4, 16};
  const size_t lead = kLeads[(padByte >> 5) & 3];
  int32_t states[kOptionCount];
  for (int32_t& s : states)
    s = OptionState(in.Byte());

  const bool empty = width <= 0 || height <= 0;
  const int32_t stride = empty ? 0 : width + padding;
  const int32_t pitch = bottomUp ? -stride : stride;
  const size_t pixels =
      empty ? 0 : (static_cast<size_t>(height) - 1) * static_cast<size_t>(stride) + width;

  // The frame and its lead: an access one pixel past the end is a sanitizer finding.
  unsigned char* block =
      static_cast<unsigned char*>(std::malloc(lead + pixels * sizeof(Pixel) + (pixels == 0)));
  Pixel* buffer = reinterpret_cast<Pixel*>(block + lead);
  for (size_t i = 0; i < pixels; ++i) {
    buffer[i] = Pixel{in.Int16(), in.Int16(), in.Int16()};
  }
  Pixel* origin = bottomUp && !empty ? buffer + (static_cast<size_t>(height) - 1) * stride : buffer;
  const std::vector<Pixel> original(buffer, buffer + pixels);
  std::vector<Pixel> plain = original;
  std::vector<Pixel> model = original;

  // The host's records, with canaries in every word the routine must not touch.
  struct {
    int32_t before[4];
    FilterInstance instance;
    FrameInfo frame;
    int32_t after[4];
  } records;
  std::memset(&records, 0x5A, sizeof records);
  int32_t liveStates[kOptionCount];
  std::memcpy(liveStates, states, sizeof states);
  records.instance.optionStates = liveStates;
  records.frame.samples = origin;
  records.frame.width = width;
  records.frame.height = height;
  records.frame.pitch = pitch;
  unsigned char recordsBefore[sizeof records];
  std::memcpy(recordsBefore, &records, sizeof records);

  if (ProcessFrame(&records.instance, &records.frame) != 1)
    Fail("result");
  if (std::memcmp(recordsBefore, &records, sizeof records) != 0)
    Fail("records changed");
  if (std::memcmp(liveStates, states, sizeof states) != 0)
    Fail("option states changed");

  if (!empty) {
    const SelectedMode mode = test::ExpectedMode(states);
    const ptrdiff_t originOffset = origin - buffer;
    RunConversion(mode, FrameView{plain.data() + originOffset, width, height, pitch},
                  PlainRowKernels());
    model::ModelMode(mode, FrameView{model.data() + originOffset, width, height, pitch});
    // Whole buffers: luma and the padding between rows are compared too.
    if (std::memcmp(plain.data(), model.data(), pixels * sizeof(Pixel)) != 0)
      Fail("plain");
    if (std::memcmp(buffer, plain.data(), pixels * sizeof(Pixel)) != 0)
      Fail("fast");

    // Every kernel set the processor runs, not only the one the routine picked, each on its own
    // copy of the frame, sized and placed as the frame is.
    const std::vector<RowKernels> sets = test::RunnableKernelSets();
    for (size_t k = 0; k < sets.size(); ++k) {
      unsigned char* copyBlock =
          static_cast<unsigned char*>(std::malloc(lead + pixels * sizeof(Pixel)));
      Pixel* copy = reinterpret_cast<Pixel*>(copyBlock + lead);
      std::memcpy(copy, original.data(), pixels * sizeof(Pixel));
      RunConversion(mode, FrameView{copy + originOffset, width, height, pitch}, sets[k]);
      if (std::memcmp(copy, plain.data(), pixels * sizeof(Pixel)) != 0)
        Fail("kernel set");
      std::free(copyBlock);
    }
  }
  std::free(block);
  return 0;
}

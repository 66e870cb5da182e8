// The frame routine as the host calls it: option states through the host's record, the frame
// through its record, mode selection, and what the routine must leave alone.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "host_abi.h"
#include "mode_selection.h"
#include "reference_model.h"
#include "test_frame.h"

namespace quillmote {
namespace {

using test::FirstDifference;
using test::MakeFrame;
using test::ModeName;
using test::TestFrame;

// One row of a table: the five option states as the host would hold them, and the selection they
// must lead to. The first test compares it with SelectMode's answer; the frame test hands mode and
// pairing to the reference model instead.
struct SelectCase {
  int32_t states[kOptionCount];
  ConversionMode mode;
  RowPairing pairing;  // checked for the 4:2:0 modes only
};

TEST(SelectMode, FirstOptionAtExactlyOneWinsAndOptionFourPicksThePairing) {
  using M = ConversionMode;
  using P = RowPairing;
  // Options 0 to 3 count only when exactly 1, while any nonzero option 4 means progressive. In {0,
  // 2, 1, 0, 0} the 2 is passed over and option 2 decides. The values 0x10001 and 0x80000001 have
  // their lowest bit set yet select nothing, so a test of the low bits or of mere truth would fail
  // here.
  const SelectCase cases[] = {
      {{0, 0, 0, 0, 0}, M::None, P::Interlaced},
      {{0, 0, 0, 0, 1}, M::None, P::Progressive},
      {{1, 1, 1, 1, 1}, M::Subsample422Left, P::Progressive},
      {{1, 0, 0, 0, 0}, M::Subsample422Left, P::Interlaced},
      {{0, 1, 0, 0, 0}, M::Subsample422Average, P::Interlaced},
      {{0, 1, 1, 1, 0}, M::Subsample422Average, P::Interlaced},
      {{0, 0, 1, 0, 0}, M::Subsample420TopLeft, P::Interlaced},
      {{0, 0, 1, 1, 1}, M::Subsample420TopLeft, P::Progressive},
      {{0, 0, 0, 1, 0}, M::Subsample420Average, P::Interlaced},
      {{0, 0, 0, 1, 1}, M::Subsample420Average, P::Progressive},
      {{0, 2, 1, 0, 0}, M::Subsample420TopLeft, P::Interlaced},
      {{0, 0, 1, 0, -1}, M::Subsample420TopLeft, P::Progressive},
      {{0, 0, 0, 1, 0x7fffffff}, M::Subsample420Average, P::Progressive},
      {{-1, 2, 0x10001, 256, 0}, M::None, P::Interlaced},
      {{2, 2, 2, 1, 0}, M::Subsample420Average, P::Interlaced},
      {{static_cast<int32_t>(0x80000001), 0, 0, 0, 0}, M::None, P::Interlaced},
  };
  for (const SelectCase& c : cases) {
    const SelectedMode got = SelectMode(c.states);
    EXPECT_EQ(got.mode, c.mode) << c.states[0] << "," << c.states[1] << "," << c.states[2] << ","
                                << c.states[3] << "," << c.states[4];
    // For the other modes the listed pairing is not compared, so a change to what SelectMode
    // returns there goes unnoticed by this test.
    if (c.mode == M::Subsample420TopLeft || c.mode == M::Subsample420Average) {
      EXPECT_EQ(got.pairing, c.pairing) << ModeName(got);
    }
  }
}

// The host's records with canaries in every word the routine must not care about. The
// instance record points into the same object, so it is built in place and never copied.
struct HostCall {
  // Keeps a pointer into f's pixels, so f must outlive this object, and conversions show up in
  // f.buffer. The states are copied, so the caller's array may be a temporary.
  HostCall(const int32_t (&optionStates)[kOptionCount], TestFrame& f) {
    // The fill has to come first, since it overwrites the whole object, padding bytes included.
    // Whatever is not assigned below keeps 0xA5 in each byte.
    std::memset(static_cast<void*>(this), 0xA5, sizeof *this);
    std::memcpy(states, optionStates, sizeof states);
    // Points at this object's own array, so a later write to call.states is what the next
    // ProcessFrame call reads.
    instance.optionStates = states;
    frame.samples = f.Origin();
    frame.width = f.width;
    frame.height = f.height;
    frame.pitch = f.pitch;
  }
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

  int32_t states[kOptionCount];
  FilterInstance instance;
  FrameInfo frame;
  // Never assigned, so it keeps the fill; a write that runs past the end of the frame record
  // changes these words and fails the byte comparison.
  int32_t frameTail[4];  // further host words after the record
};

TEST(ProcessFrame, RunsTheSelectedModeAndTouchesNothingElse) {
  using M = ConversionMode;
  using P = RowPairing;
  // The mode each row of states must run, written out rather than asked of SelectMode.
  const SelectCase cases[] = {
      {{0, 0, 0, 0, 0}, M::None, P::Interlaced},
      {{0, 0, 0, 0, 1}, M::None, P::Progressive},
      {{1, 1, 1, 1, 1}, M::Subsample422Left, P::Progressive},
      {{0, 1, 0, 0, 0}, M::Subsample422Average, P::Interlaced},
      {{0, 2, 1, 0, 0}, M::Subsample420TopLeft, P::Interlaced},
      {{0, 0, 1, 0, -1}, M::Subsample420TopLeft, P::Progressive},
      {{0, 0, 0, 1, 0}, M::Subsample420Average, P::Interlaced},
      {{0, 0, 0, 1, 3}, M::Subsample420Average, P::Progressive},
      {{2, 0, 0, 1, 1}, M::Subsample420Average, P::Progressive},
  };
  for (const SelectCase& c : cases) {
    const SelectedMode expected{c.mode, c.pairing};
    // The shapes mix odd and even sizes, rows with and without padding, bottom-up pitches, a
    // single pixel, and rows of about 300 pixels for long row loops.
    for (auto [w, h, pitch] : {std::tuple{17, 7, 21},
                               {16, 8, 16},
                               {9, 5, -12},
                               {1, 1, 1},
                               {301, 6, 305},
                               {290, 5, -290}}) {
      TestFrame f = MakeFrame(w, h, pitch, 99);
      TestFrame want = f;
      // The expected frame comes from the table's mode, not from SelectMode, so a wrong selection
      // shows up as a pixel difference.
      model::ModelMode(expected, want.View());

      HostCall call(c.states, f);
      // Taken after the constructor and before the call, byte for byte, so padding and filler
      // words are compared too. The pixels lie outside this object and are checked separately
      // below.
      unsigned char before[sizeof call];
      std::memcpy(before, &call, sizeof call);
      EXPECT_EQ(ProcessFrame(&call.instance, &call.frame), 1);
      EXPECT_EQ(std::memcmp(&call, before, sizeof call), 0) << "a record or the states changed";
      EXPECT_EQ(FirstDifference(f.buffer, want.buffer), "")
          << ModeName(expected) << " " << w << "x" << h << " pitch " << pitch;
    }
  }
}

TEST(ProcessFrame, SizesOfZeroOrLessReturnOneWithoutTouchingTheFrame) {
  // Each converting mode appears, the 4:2:0 ones with both pairings. All zeros is left out because
  // it converts nothing at any size and would prove nothing here.
  const int32_t everyOption[][kOptionCount] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0},
                                               {0, 0, 1, 0, 1}, {0, 0, 0, 1, 0}, {0, 0, 0, 1, 1}};
  for (const auto& states : everyOption) {
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-3, 10}, {10, -3}, {0, 0}}) {
      TestFrame f = MakeFrame(10, 10, 10, 5);
      const std::vector<Pixel> before = f.buffer;
      HostCall call(states, f);
      // The sizes are replaced only in the record; the buffer behind it stays a full 10x10, so the
      // comparison covers real pixels.
      call.frame.width = w;
      call.frame.height = h;
      EXPECT_EQ(ProcessFrame(&call.instance, &call.frame), 1);
      EXPECT_EQ(FirstDifference(f.buffer, before), "") << w << "x" << h;
    }
  }
}

// Both calls use the same records and frame, and only one state changes between them. A selection
// remembered from the first call would leave the chroma unconverted in the second.
TEST(ProcessFrame, OptionsAreReadAfreshOnEveryCall) {
  TestFrame f = MakeFrame(8, 2, 8, 3);
  HostCall call({0, 0, 0, 0, 0}, f);
  const std::vector<Pixel> original = f.buffer;
  EXPECT_EQ(ProcessFrame(&call.instance, &call.frame), 1);
  EXPECT_EQ(FirstDifference(f.buffer, original), "");
  call.states[Option422Left] = 1;
  EXPECT_EQ(ProcessFrame(&call.instance, &call.frame), 1);
  // Left 4:2:2 gives column 1 the chroma of column 0: a pair (3, -5), (8, 9) becomes (3, -5)
  // twice. One component is checked in each of the two rows.
  EXPECT_EQ(f.At(1, 0).chroma1, f.At(0, 0).chroma1);
  EXPECT_EQ(f.At(1, 1).chroma2, f.At(0, 1).chroma2);
}

}  // namespace
}  // namespace quillmote

// The frame routine called as an old 32-bit host calls it: through a small assembly thunk that
// pushes the two record addresses and calls the routine with the caller removing them again,
// from a stack aligned to 4 bytes only (0, 4, 8 or 12 bytes off a 16-byte boundary), with
// sentinel values in the registers the callee must preserve (ebx, esi, edi, ebp) and an unusual
// x87 control word and MXCSR. The routine must come back with the stack pointer where the
// caller left it (it removes nothing itself), those registers and both control words as they
// were, the result 1 and the frame converted. Windows 32-bit only; the library's path is the
// first argument.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "expected_mode.h"
#include "reference_model.h"
#include "standin_host.h"
#include "test_arguments.h"
#include "test_frame.h"

namespace {

// Field offsets are used by the thunk below; every field is a 32-bit word.
struct CallReport {
  uint32_t entryEsp;            // 0: the thunk's own stack pointer, restored at the end
  uint32_t hostControl;         // 4: the caller's x87 control word, restored at the end
  uint32_t hostMxcsr;           // 8: the caller's MXCSR, restored at the end
  uint32_t testControl;         // 12: the x87 control word the routine is called with
  uint32_t testMxcsr;           // 16: the MXCSR the routine is called with
  uint32_t callEsp;             // 20: esp at the call instruction, arguments pushed
  uint32_t result;              // 24
  uint32_t afterEsp;            // 28: esp right after the routine returned
  uint32_t ebx, esi, edi, ebp;  // 32-44: what the routine left in them
  uint32_t controlAfter;        // 48
  uint32_t mxcsrAfter;          // 52
};
static_assert(offsetof(CallReport, controlAfter) == 48, "the thunk's offsets");

constexpr uint32_t kEbx = 0xB1B2B3B4, kEsi = 0x51525354, kEdi = 0xD1D2D3D4, kEbp = 0xE1E2E3E4;

}  // namespace

extern "C" {
CallReport* gThunkReport __asm__("quillmote_thunk_report") = nullptr;
int32_t CallAsOldHost(void* routine, const void* instance, const void* frame, uint32_t misalign,
                      CallReport* report) __asm__("quillmote_call_as_old_host");
}

__asm__(R"(
  .text
  .globl quillmote_call_as_old_host
quillmote_call_as_old_host:
  push %ebp
  push %ebx
  push %esi
  push %edi
  mov 36(%esp), %eax
  mov %eax, quillmote_thunk_report
  mov %esp, 0(%eax)
  fnstcw 4(%eax)
  stmxcsr 8(%eax)
  mov 20(%esp), %ecx
  mov 24(%esp), %edx
  mov 28(%esp), %esi
  mov 32(%esp), %edi
  fldcw 12(%eax)
  ldmxcsr 16(%eax)
  sub $64, %esp
  and $-16, %esp
  sub %edi, %esp
  add $8, %esp
  push %esi
  push %edx
  mov %esp, 20(%eax)
  mov $0xB1B2B3B4, %ebx
  mov $0x51525354, %esi
  mov $0xD1D2D3D4, %edi
  mov $0xE1E2E3E4, %ebp
  call *%ecx
  mov quillmote_thunk_report, %ecx
  mov %eax, 24(%ecx)
  mov %esp, 28(%ecx)
  mov %ebx, 32(%ecx)
  mov %esi, 36(%ecx)
  mov %edi, 40(%ecx)
  mov %ebp, 44(%ecx)
  fnstcw 48(%ecx)
  stmxcsr 52(%ecx)
  fldcw 4(%ecx)
  ldmxcsr 8(%ecx)
  mov 0(%ecx), %esp
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret
)");

namespace quillmote {
namespace {

// The plug-in under test, as the test command names it.
const std::string& PluginPath() {
  return test::Argument(0);
}

TEST(CallingConvention, AnOldHostsCallComesBackAsItLeft) {
  host::StandInHost h;
  std::string error;
  ASSERT_TRUE(host::LoadPlugin(PluginPath(), &h, &error)) << error;
  const int32_t modes[][kOptionCount] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 1},
                                         {0, 0, 1, 0, 0}, {0, 0, 0, 1, 1}, {0, 0, 0, 1, 0},
                                         {0, 0, 0, 0, 0}};
  for (const auto& states : modes) {
    for (int i = 0; i < kOptionCount; ++i)
      host::SetOption(&h, i, states[i]);
    for (uint32_t misalign : {0u, 4u, 8u, 12u}) {
      SCOPED_TRACE(testing::Message()
                   << "options " << states[0] << states[1] << states[2] << states[3] << states[4]
                   << ", stack " << misalign << " bytes off 16");
      test::TestFrame got = test::MakeFrame(301, 6, 305, misalign + 7);
      test::TestFrame want = got;
      model::ModelMode(test::ExpectedMode(states), want.View());
      FrameInfo frame;
      std::memset(&frame, 0, sizeof frame);
      frame.samples = got.Origin();
      frame.width = got.width;
      frame.height = got.height;
      frame.pitch = got.pitch;

      CallReport report;
      std::memset(&report, 0, sizeof report);
      // Round toward zero, 64-bit precision; round toward zero, flush to zero, denormals are
      // zero. All exceptions stay masked.
      report.testControl = 0x0F7F;
      report.testMxcsr = 0xFFC0;
      const int32_t result = CallAsOldHost(reinterpret_cast<void*>(h.table->processFrame),
                                           &h.instance, &frame, misalign, &report);
      EXPECT_EQ(result, 1);
      EXPECT_EQ(report.callEsp % 16, (16 - misalign) % 16) << "the thunk's own alignment";
      EXPECT_EQ(report.afterEsp, report.callEsp)
          << "the routine removed " << (report.afterEsp - report.callEsp)
          << " bytes of arguments itself: the host removes them";
      EXPECT_EQ(report.ebx, kEbx);
      EXPECT_EQ(report.esi, kEsi);
      EXPECT_EQ(report.edi, kEdi);
      EXPECT_EQ(report.ebp, kEbp);
      EXPECT_EQ(report.controlAfter & 0xFFFF, report.testControl);
      EXPECT_EQ(report.mxcsrAfter, report.testMxcsr);
      EXPECT_EQ(test::FirstDifference(got.buffer, want.buffer), "");
    }
  }
  host::UnloadPlugin(&h);
}

}  // namespace
}  // namespace quillmote

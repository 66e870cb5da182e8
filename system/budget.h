// The process's budget for threads: how many it may start beside what it has mapped and the
// limits it runs under (address space, processes). oneTBB makes its workers from its own threads,
// and a thread that cannot be made ends the process rather than the work, so a program asks
// here before it starts any.
#pragma once

#include <cstdint>

namespace quillmote::system {

// Of `wanted` threads (at least one), as many as an address-space limit (ulimit -v) leaves room
// for beside what the process has mapped, 128 MiB each for a thread's stack and malloc arena
// with room to spare.
int32_t ThreadsTheAddressSpaceAllows(int32_t wanted);

// Of those, as many as can be started now: under a limit on the user's processes (ulimit -u)
// or the system's threads, a thread that oneTBB cannot make ends the process, so the threads
// are tried first (with small stacks, at once ended) and the work runs on as many as started.
int32_t ThreadsThatCanStart(int32_t wanted);

// The bytes the process may still map under an address-space limit, or -1 without one.
int64_t AddressSpaceLeft();

}  // namespace quillmote::system

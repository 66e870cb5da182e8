#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test: the native suite (with its
# runs on emulated processors), the 32-bit Linux suite, the Windows suite on quillmote.dll under
# Wine (with its runs on emulated 32-bit processors), the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and every fuzz target for
# about a minute (QUILLMOTE_FUZZ_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
jobs=$(nproc)
passed=0
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

# Runs one CTest preset and adds its tests to the count; any failure stops the run.
run_ctest() {
  ctest --preset "$1" -j "$jobs" | tee "$summary"
  local count
  count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$summary" | tail -n 1)
  passed=$((passed + ${count:-0}))
}

echo "== native (with the emulated-processor tests, label emulated-cpu)"
cmake --preset native -DQUILLMOTE_REQUIRE_EMULATOR=ON -DQUILLMOTE_REQUIRE_HOSTS=ON
cmake --build --preset native -j "$jobs"
run_ctest native

echo "== linux-i686 (the 32-bit build that stands in on emulated processors where Wine cannot)"
cmake --preset linux-i686
cmake --build --preset linux-i686 -j "$jobs"
run_ctest linux-i686

echo "== windows-i686 (under Wine, and on emulated 32-bit processors, label emulated-cpu)"
cmake --preset windows-i686 -DQUILLMOTE_REQUIRE_WINE=ON -DQUILLMOTE_REQUIRE_EMULATOR=ON
cmake --build --preset windows-i686 -j "$jobs"
run_ctest windows-i686

echo "== sanitize (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
run_ctest sanitize

echo "== tsan (ThreadSanitizer)"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
run_ctest tsan

echo "== fuzzing"
bash scripts/fuzz.sh "${QUILLMOTE_FUZZ_SECONDS:-60}"
passed=$((passed + $(ls -d fuzz/corpus/*/ | wc -l)))

echo
echo "all: $passed passed, 0 failed"

#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test: the native suite, the
# Windows suite on quillmote.dll under Wine, the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and every fuzz target for
# about a minute (QUILLMOTE_FUZZ_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
jobs=$(nproc)

echo "== native"
cmake --preset native
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

echo "== windows-i686 (under Wine)"
cmake --preset windows-i686 -DQUILLMOTE_REQUIRE_WINE=ON
cmake --build --preset windows-i686 -j "$jobs"
ctest --preset windows-i686 -j "$jobs"

echo "== sanitize (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

echo "== tsan (ThreadSanitizer)"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

echo "== fuzzing"
bash scripts/fuzz.sh "${QUILLMOTE_FUZZ_SECONDS:-60}"

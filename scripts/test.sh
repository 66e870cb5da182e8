#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test: the native suite, and the
# Windows suite on quillmote.dll under Wine.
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

#!/usr/bin/env bash
# Builds the plug-in: quillmote.dll for the host (build/windows-i686/plugin/quillmote.dll) and
# the native build with its tools, then shows what the plug-in does: the preview tool runs the
# built-in test pattern through every conversion and writes a contact sheet.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 --target quillmote
cmake --preset native >/dev/null
cmake --build --preset native

echo
build/native/tools/preview/quillmote-preview --sheet build/quillmote-sheet.png
echo
echo "quillmote.dll: $(pwd)/build/windows-i686/plugin/quillmote.dll"
echo "Copy it into the host application's plug-in folder."

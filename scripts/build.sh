#!/usr/bin/env bash
# Builds the plug-in and its release: quillmote.dll for the host and the zip users download
# (build/windows-i686/release/), and the native build with its tools; then shows what the
# plug-in does: the preview tool runs the built-in test pattern through every conversion and
# writes a contact sheet. Ends by saying where the zip and the DLL are.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 --target quillmote package
cmake --preset native >/dev/null
cmake --build --preset native

echo
build/native/tools/preview/quillmote-preview --sheet build/quillmote-sheet.png
release=$(pwd)/build/windows-i686/release
echo
echo "release zip:   $(ls "$release"/quillmote-*-win32.zip)"
echo "               (with SHA256SUMS and toolchain.txt beside it)"
echo "quillmote.dll: $(pwd)/build/windows-i686/plugin/quillmote.dll"
echo "Copy quillmote.dll into the host application's plug-in folder."
echo "frei0r plug-in for ffmpeg and MLT: $(pwd)/build/native/frei0r/quillmote.so"

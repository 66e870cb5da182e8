#!/usr/bin/env bash
# Packs the release zip with CPack into a scratch folder and checks that it holds quillmote.dll,
# byte for byte the DLL the tests ran, and the README, at its top level and nothing else.
set -euo pipefail
build=$1
dll=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G ZIP --config CPackConfig.cmake -B "$scratch" >"$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
zip=$(ls "$scratch"/*.zip)
listing=$(unzip -Z1 "$zip" | sort)
want=$(printf '%s\n' README.md quillmote.dll)
if [ "$listing" != "$want" ]; then
  echo "FAIL: $(basename "$zip") holds: $(tr '\n' ' ' <<<"$listing")"
  exit 1
fi
unzip -q "$zip" -d "$scratch/unpacked"
if ! cmp -s "$scratch/unpacked/quillmote.dll" "$dll"; then
  echo "FAIL: the zipped quillmote.dll is not the DLL that was tested ($dll)"
  exit 1
fi
echo "ok: $(basename "$zip") holds the tested quillmote.dll and README.md"

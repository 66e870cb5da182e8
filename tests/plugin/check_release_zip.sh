#!/usr/bin/env bash
# Checks the release the build made: the zip holds exactly quillmote.dll (byte for byte the DLL
# the tests ran), the two readmes and the licence, at its top level; SHA256SUMS beside it
# verifies the zip and the DLL.
# Usage: check_release_zip.sh RELEASE_DIR ZIP_NAME TESTED_DLL
set -euo pipefail
release=$1
zip=$release/$2
dll=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[ -f "$zip" ] || { echo "FAIL: no $zip (the build makes it)"; exit 1; }
listing=$(unzip -Z1 "$zip" | sort)
want=$(printf '%s\n' LICENSE.txt quillmote.dll readme-en.txt readme-ja.txt)
if [ "$listing" != "$want" ]; then
  echo "FAIL: $(basename "$zip") holds: $(tr '\n' ' ' <<<"$listing")"
  exit 1
fi
unzip -q "$zip" -d "$scratch/unpacked"
if ! cmp -s "$scratch/unpacked/quillmote.dll" "$dll"; then
  echo "FAIL: the zipped quillmote.dll is not the DLL that was tested ($dll)"
  exit 1
fi
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || { echo "FAIL: SHA256SUMS does not verify"; exit 1; }
for name in "$(basename "$zip")" quillmote.dll; do
  grep -q "  $name\$" "$release/SHA256SUMS" || { echo "FAIL: SHA256SUMS does not cover $name"; exit 1; }
done
echo "ok: $(basename "$zip") holds the tested quillmote.dll, the readmes and the licence; SHA256SUMS verifies"

#!/usr/bin/env bash
# Checks the release the build made, as a user unpacks it: the zip's entries are exactly these,
# in this order (a folder named after the release, then the DLL, the Japanese and English
# readmes and release notes, and the licence), nothing lies outside the folder, the DLL is byte
# for byte the DLL the tests ran and the texts the ones the build made; SHA256SUMS beside the
# zip verifies the zip and the DLL, and toolchain.txt names the tools.
# Usage: check_release_zip.sh RELEASE_DIR VERSION TESTED_DLL TEXTS_DIR
set -euo pipefail
release=$1
version=$2
dll=$3
texts=$4
zip_name=quillmote-$version-win32.zip
zip=$release/$zip_name
folder=quillmote-$version
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
problem() { echo "FAIL: $*"; fail=1; }
[ -f "$zip" ] || { echo "FAIL: no $zip (the build makes it)"; exit 1; }
listing=$(unzip -Z1 "$zip")
want=$(printf '%s\n' "$folder/" "$folder/quillmote.dll" "$folder/readme-ja.txt" \
  "$folder/readme-en.txt" "$folder/changes-ja.txt" "$folder/changes-en.txt" "$folder/LICENSE.txt")
if [ "$listing" != "$want" ]; then
  problem "$zip_name holds, in this order: $(tr '\n' ' ' <<<"$listing")"
  echo "  expected: $(tr '\n' ' ' <<<"$want")"
fi
unzip -q "$zip" -d "$scratch/unpacked"
[ "$(ls -A "$scratch/unpacked")" = "$folder" ] || problem "unpacking leaves more than $folder/"
cmp -s "$scratch/unpacked/$folder/quillmote.dll" "$dll" ||
  problem "the zipped quillmote.dll is not the DLL that was tested ($dll)"
for name in readme-ja.txt readme-en.txt changes-ja.txt changes-en.txt; do
  cmp -s "$scratch/unpacked/$folder/$name" "$texts/$name" || problem "the zipped $name is not $texts/$name"
done
grep -q "MIT License" "$scratch/unpacked/$folder/LICENSE.txt" || problem "LICENSE.txt is not the MIT licence"
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || problem "SHA256SUMS does not verify"
for name in "$zip_name" quillmote.dll; do
  grep -q "  $name\$" "$release/SHA256SUMS" || problem "SHA256SUMS does not cover $name"
done
for tool in compiler linker zip; do
  grep -q "^$tool: ." "$release/toolchain.txt" || problem "toolchain.txt does not name the $tool"
done
[ $fail -eq 0 ] && echo "ok: $zip_name unpacks into $folder/ with the tested DLL and the texts in order; SHA256SUMS verifies"
exit $fail

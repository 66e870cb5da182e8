#!/usr/bin/env bash
# Reads the version resource back from the built DLL with the resource compiler and checks it:
# the numeric and text versions are the project's, both the English and the Japanese
# (0x0411, code page 932) blocks are there with every field Explorer shows, and the original
# file name is quillmote.dll.
# Usage: check_version_resource.sh WINDRES DLL VERSION
set -uo pipefail
windres=$1
dll=$2
version=$3
fail=0
problem() { echo "FAIL: $*"; fail=1; }
rc=$("$windres" -i "$dll" -O rc 2>&1) || { echo "FAIL: cannot read the resources of $dll: $rc"; exit 1; }
IFS=. read -r major minor patch <<<"$version"
grep -q "FILEVERSION $major, $minor, $patch, 0" <<<"$rc" || problem "FILEVERSION is not $version"
grep -q "PRODUCTVERSION $major, $minor, $patch, 0" <<<"$rc" || problem "PRODUCTVERSION is not $version"
for block in 040904B0 041103A4; do
  body=$(sed -n "/BLOCK \"$block\"/,/END/p" <<<"$rc")
  [ -n "$body" ] || { problem "no StringFileInfo block $block"; continue; }
  for field in FileDescription ProductName LegalCopyright CompanyName; do
    grep -q "VALUE \"$field\"" <<<"$body" || problem "block $block has no $field"
  done
  grep -q "VALUE \"FileVersion\", \"$version\"" <<<"$body" || problem "block $block: FileVersion is not $version"
  grep -q "VALUE \"ProductVersion\", \"$version\"" <<<"$body" || problem "block $block: ProductVersion is not $version"
  grep -q "VALUE \"OriginalFilename\", \"quillmote.dll\"" <<<"$body" || problem "block $block: OriginalFilename is not quillmote.dll"
done
grep -q 'VALUE "Translation", 0x409, 1200, 0x411, 932' <<<"$rc" ||
  problem "VarFileInfo does not list English (0x409, 1200) and Japanese (0x411, 932)"
[ $fail -eq 0 ] && echo "ok: $dll carries version $version in English and Japanese"
exit $fail

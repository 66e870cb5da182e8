#!/usr/bin/env bash
# Checks the release the build made, as a user unpacks it: the zip's entries are exactly these,
# in this order (a folder named after the release, then the DLL, the Japanese and English
# readmes and release notes, and the licence), nothing lies outside the folder, the DLL is byte
# for byte the DLL the tests ran and the texts the ones the build made; SHA256SUMS beside the
# zip verifies the zip and the DLL, toolchain.txt names the system, the packages, the tools and
# the source, and the folder holds nothing else.
# Usage: check_release_zip.sh RELEASE_DIR VERSION TESTED_DLL TEXTS_DIR DATE
set -euo pipefail
release=$1
version=$2
dll=$3
texts=$4
date=$5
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
source_zip=${zip_name%-win32.zip}-source.zip
for name in "$zip_name" quillmote.dll "$source_zip"; do
  grep -q "  $name\$" "$release/SHA256SUMS" || problem "SHA256SUMS does not cover $name"
done
# For Notepad before Windows 10 1809: the same sums, and toolchain.txt, with Windows line ends.
cmp -s <(sed 's/$/\r/' "$release/SHA256SUMS") "$release/SHA256SUMS.txt" ||
  problem "SHA256SUMS.txt is not SHA256SUMS with CRLF line ends"
[ "$(grep -c $'\r$' "$release/toolchain.txt")" = "$(wc -l <"$release/toolchain.txt")" ] ||
  problem "toolchain.txt does not end every line with CRLF"
for package in gcc-mingw-w64-i686-posix mingw-w64-common binutils-mingw-w64-i686; do
  grep -q "^  into the DLL: $package [0-9]" "$release/toolchain.txt" ||
    problem "toolchain.txt does not name $package, whose files are in the DLL"
done
grep -q "cmake --build --preset windows-i686 --target package" "$release/toolchain.txt" ||
  problem "toolchain.txt does not give the build command"
# The source archive: one folder, holding the tree's files as they are.
unzip -q "$release/$source_zip" -d "$scratch/source"
source_folder=${source_zip%.zip}
[ "$(ls -A "$scratch/source")" = "$source_folder" ] || problem "$source_zip unpacks into more than $source_folder/"
for name in CMakeLists.txt plugin/filter_table.cpp engine/process_frame.cpp LICENSE; do
  cmp -s "$scratch/source/$source_folder/$name" "$(dirname "$0")/../../$name" ||
    problem "$source_zip does not hold the tree's $name"
done
for field in system compiler linker "resource compiler" zip "text maker" cmake ninja source; do
  grep -q "^$field: ." "$release/toolchain.txt" || problem "toolchain.txt does not give the $field"
done
grep -q "^  package: g++-mingw-w64-i686-posix " "$release/toolchain.txt" ||
  problem "toolchain.txt does not name the compiler's package and version"
grep -q "^  runtime headers: mingw-w64-i686-dev " "$release/toolchain.txt" ||
  problem "toolchain.txt does not name the runtime headers' package"
# The release folder holds what is published and nothing of the build's own.
extra=$(ls -A "$release" | grep -v -x -e "$zip_name" -e quillmote.dll -e SHA256SUMS -e SHA256SUMS.txt \
  -e "$source_zip" -e toolchain.txt || true)
[ -z "$extra" ] || problem "the release folder holds more than is published: $extra"
# No extra fields (owners, Unix times) in any entry, every entry dated the release day at
# midnight, and the licence with Windows line ends.
python3 - "$release/$zip_name" "$date" <<'PY' || problem "the zip's entries are not as published"
import sys, zipfile
zip_path, date = sys.argv[1:3]
day = tuple(int(p) for p in date.split("-"))
ok = True
with zipfile.ZipFile(zip_path) as z:
    for info in z.infolist():
        if info.extra:
            print("FAIL: %s has extra fields %r" % (info.filename, info.extra)); ok = False
        if info.date_time != day + (0, 0, 0):
            print("FAIL: %s is dated %r" % (info.filename, info.date_time)); ok = False
    licence = z.read([n for n in z.namelist() if n.endswith("LICENSE.txt")][0])
    if b"\r\n" not in licence or licence.replace(b"\r\n", b"").count(b"\n"):
        print("FAIL: LICENSE.txt does not end every line with CRLF"); ok = False
sys.exit(0 if ok else 1)
PY
[ $fail -eq 0 ] && echo "ok: $zip_name unpacks into $folder/ with the tested DLL and the texts in order; SHA256SUMS verifies"
exit $fail

#!/usr/bin/env bash
# Packs the Windows release: quillmote-VERSION-win32.zip with the DLL, the two plain-text readmes
# and the licence, and beside it the DLL itself and SHA256SUMS covering both. The zip is the
# same bytes for the same sources wherever and whenever it is made: its files in a fixed order,
# with fixed permissions and the time of the last commit (SOURCE_DATE_EPOCH when set), no extra
# attributes.
# Usage: make-release.sh SOURCE_DIR DLL READMES_DIR OUT_DIR ZIP_NAME
set -euo pipefail
source_dir=$1
dll=$2
readmes=$3
out=$4
zip_name=$5

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
# A zip holds local times from 1980 on: earlier ones are clamped.
[ "$SOURCE_DATE_EPOCH" -ge 315532800 ] || SOURCE_DATE_EPOCH=315532800

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$dll" "$stage/quillmote.dll"
cp "$readmes/readme-en.txt" "$readmes/readme-ja.txt" "$stage/"
sed 's/$/\r/' "$source_dir/LICENSE" >"$stage/LICENSE.txt"
files=(LICENSE.txt quillmote.dll readme-en.txt readme-ja.txt)
chmod 0644 "${files[@]/#/$stage/}"
TZ=UTC touch -d "@$SOURCE_DATE_EPOCH" "${files[@]/#/$stage/}"

mkdir -p "$out"
rm -f "$out/$zip_name"
(cd "$stage" && TZ=UTC zip -X -D -q "$out/$zip_name.tmp" "${files[@]}")
mv "$out/$zip_name.tmp" "$out/$zip_name"
cp "$dll" "$out/quillmote.dll"
(cd "$out" && sha256sum "$zip_name" quillmote.dll >SHA256SUMS)
echo "release: $out/$zip_name, quillmote.dll, SHA256SUMS"

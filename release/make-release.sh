#!/usr/bin/env bash
# Packs the Windows release: quillmote-VERSION-win32.zip, which unpacks into one folder
# quillmote-VERSION/ holding the DLL, the readmes, the release notes and the licence; beside it
# the DLL itself, SHA256SUMS covering both, and toolchain.txt naming the tools that made them.
# The zip is the same bytes for the same tree wherever it is made, from a clone or an exported
# tree alike: its entries in a fixed order, fixed permissions, every time the release date's
# (given by the tree, not by a clock or by version control), no extra attributes.
# Usage: make-release.sh VERSION DATE DLL TEXTS_DIR LICENSE OUT_DIR COMPILER LINKER
set -euo pipefail
version=$1
date=$2
dll=$3
texts=$4
license=$5
out=$6
compiler=$7
linker=$8

folder=quillmote-$version
zip_name=quillmote-$version-win32.zip
epoch=$(TZ=UTC date -d "$date 00:00:00" +%s)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$folder"
cp "$dll" "$stage/$folder/quillmote.dll"
for name in readme-ja.txt readme-en.txt changes-ja.txt changes-en.txt; do
  cp "$texts/$name" "$stage/$folder/$name"
done
sed 's/$/\r/' "$license" >"$stage/$folder/LICENSE.txt"
# The order a user meets them in: the folder, the filter, the Japanese texts first.
entries=("$folder/" "$folder/quillmote.dll" "$folder/readme-ja.txt" "$folder/readme-en.txt"
         "$folder/changes-ja.txt" "$folder/changes-en.txt" "$folder/LICENSE.txt")
chmod 0755 "$stage/$folder"
chmod 0644 "$stage/$folder"/*
TZ=UTC touch -d "@$epoch" "$stage/$folder"/* "$stage/$folder"

mkdir -p "$out"
# A release folder holds one release: zips of earlier versions go.
rm -f "$out"/quillmote-*-win32.zip "$out/$zip_name.tmp"
(cd "$stage" && TZ=UTC zip -X -q "$out/$zip_name.tmp" "${entries[@]}")
mv "$out/$zip_name.tmp" "$out/$zip_name"
cp "$dll" "$out/quillmote.dll"
(cd "$out" && sha256sum "$zip_name" quillmote.dll >SHA256SUMS)
{
  echo "quillmote $version ($date) was made with:"
  echo "compiler: $("$compiler" --version | head -n 1)"
  echo "linker: $("$linker" --version | head -n 1)"
  echo "zip: $(zip -v | sed -n 2p | sed 's/^ *//')"
  echo "text maker: $(python3 --version)"
} >"$out/toolchain.txt"
echo "release: $out/$zip_name, quillmote.dll, SHA256SUMS, toolchain.txt"

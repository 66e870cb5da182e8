#!/usr/bin/env bash
# Packs the Windows release: quillmote-VERSION-win32.zip, which unpacks into one folder
# quillmote-VERSION/ holding the DLL, the readmes, the release notes and the licence; beside it
# the DLL itself, SHA256SUMS covering both, and toolchain.txt naming the system, the packages
# and tools (with their versions) and the source that made them.
# The zip is the same bytes for the same tree wherever it is made, from a clone or an exported
# tree alike: its entries in a fixed order, fixed permissions, every time the release date's
# (given by the tree, not by a clock or by version control), no extra attributes.
# Usage: make-release.sh VERSION DATE DLL TEXTS_DIR LICENSE OUT_DIR COMPILER LINKER WINDRES PYTHON
#        SOURCE_DIR
set -euo pipefail
version=$1
date=$2
dll=$3
texts=$4
license=$5
out=$6
compiler=$7
linker=$8
windres=$9
python=${10}
source_dir=${11}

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
# The package that holds a file, with its version, as Debian names them.
package_of() {
  local package
  package=$(dpkg-query -S "$(readlink -f "$1")" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  [ -n "$package" ] && dpkg-query -W -f='${Package} ${Version}' "$package" || echo "not from a package"
}
# The source: the commit of a clone (marked when the tree differs from it), else the hash of
# every file of an exported tree.
source_id() {
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    local state=""
    [ -z "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ] || state=" (with changes)"
    echo "commit $(git -C "$source_dir" rev-parse HEAD)$state"
  else
    echo "exported tree, files sha256 $(cd "$source_dir" && find . -path ./build -prune -o -type f \
      -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)"
  fi
}
{
  echo "quillmote $version ($date) was made with:"
  echo "system: $(. /etc/os-release && echo "$PRETTY_NAME"), $(dpkg --print-architecture)"
  echo "compiler: $("$compiler" --version | head -n 1)"
  echo "  package: $(package_of "$compiler")"
  echo "  runtime headers: $(dpkg-query -W -f='${Package} ${Version}' mingw-w64-i686-dev 2>/dev/null)"
  echo "linker: $("$linker" --version | head -n 1)"
  echo "  package: $(package_of "$linker")"
  echo "resource compiler: $("$windres" --version | head -n 1)"
  echo "zip: $(zip -v | sed -n 2p | sed 's/^ *//')"
  echo "  package: $(package_of "$(command -v zip)")"
  echo "text maker: $("$python" --version) ($python)"
  echo "  package: $(package_of "$python")"
  echo "cmake: $(cmake --version | head -n 1)"
  echo "  package: $(package_of "$(command -v cmake)")"
  echo "ninja: $(ninja --version 2>/dev/null || echo "not used")"
  echo "  package: $(package_of "$(command -v ninja)")"
  echo "source: $(source_id)"
} >"$out/toolchain.txt"
echo "release: $out/$zip_name, quillmote.dll, SHA256SUMS, toolchain.txt"

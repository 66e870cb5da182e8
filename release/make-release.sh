#!/usr/bin/env bash
# Packs the Windows release: quillmote-VERSION-win32.zip, which unpacks into one folder
# quillmote-VERSION/ holding the DLL, the readmes, the release notes and the licence; beside it
# the DLL itself, quillmote-VERSION-source.zip (the sources it was built from), SHA256SUMS
# covering all three (and SHA256SUMS.txt, the same with Windows line ends for Notepad), and
# toolchain.txt (Windows line ends) naming the system, the packages and tools with their
# versions, the source and the commands that made them, so that anyone can make the same bytes.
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

# The sources, as the files of the tree that was built: those version control tracks (and any
# new file it does not ignore) in a clone, every file but the builds in an exported tree. In
# one folder, in sorted order, every entry dated the release day, no extra attributes: the
# same files give the same bytes.
source_name=quillmote-$version-source.zip
source_folder=quillmote-$version-source
mkdir -p "$stage/src/$source_folder"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard
else
  (cd "$source_dir" && find . \( -path ./build -o -path ./.git \) -prune -o -type f -print0 |
    sed -z 's|^\./||')
fi | LC_ALL=C sort -z -u >"$stage/sources"
while IFS= read -r -d '' file; do
  [ -f "$source_dir/$file" ] || continue  # tracked but deleted in the tree
  mkdir -p "$stage/src/$source_folder/$(dirname "$file")"
  cp "$source_dir/$file" "$stage/src/$source_folder/$file"
  if [ -x "$source_dir/$file" ]; then mode=0755; else mode=0644; fi
  chmod "$mode" "$stage/src/$source_folder/$file"
  printf '%s\0' "$source_folder/$file" >>"$stage/source-entries"
done <"$stage/sources"
find "$stage/src" -type d -exec chmod 0755 {} +
find "$stage/src" -exec env TZ=UTC touch -h -d "@$epoch" {} +

mkdir -p "$out"
# A release folder holds one release: zips of earlier versions go.
rm -f "$out"/quillmote-*-win32.zip "$out"/quillmote-*-source.zip "$out/$zip_name.tmp"
(cd "$stage" && TZ=UTC zip -X -q "$out/$zip_name.tmp" "${entries[@]}")
mv "$out/$zip_name.tmp" "$out/$zip_name"
(cd "$stage/src" && xargs -0 -a "$stage/source-entries" env TZ=UTC zip -X -D -q "$out/$source_name.tmp")
mv "$out/$source_name.tmp" "$out/$source_name"
cp "$dll" "$out/quillmote.dll"
(cd "$out" && sha256sum "$zip_name" quillmote.dll "$source_name" >SHA256SUMS)
sed 's/$/\r/' "$out/SHA256SUMS" >"$out/SHA256SUMS.txt"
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
  echo "quillmote $version ($date) was made with the tools below. The same sources (the"
  echo "commit named under source, or $source_name) built with the same"
  echo "packages on the same system give the same bytes, whatever the folder, the time or"
  echo "the time zone:"
  echo "  cmake --preset windows-i686 && cmake --build --preset windows-i686 --target package"
  echo "leaves them in build/windows-i686/release/."
  echo "system: $(. /etc/os-release && echo "$PRETTY_NAME"), $(dpkg --print-architecture)"
  echo "compiler: $("$compiler" --version | head -n 1)"
  echo "  package: $(package_of "$compiler")"
  echo "  runtime headers: $(dpkg-query -W -f='${Package} ${Version}' mingw-w64-i686-dev 2>/dev/null)"
  # Every package whose files are in the DLL's bytes: the compiler and its runtime (libgcc,
  # the start-up code), the headers and import libraries, the assembler and linker.
  for package in g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix gcc-mingw-w64-i686-posix-runtime \
                 gcc-mingw-w64-base mingw-w64-common mingw-w64-i686-dev binutils-mingw-w64-i686; do
    echo "  into the DLL: $(dpkg-query -W -f='${Package} ${Version}' "$package" 2>/dev/null ||
      echo "$package not installed")"
  done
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
} | sed 's/$/\r/' >"$out/toolchain.txt"
echo "release: $out/$zip_name, quillmote.dll, $source_name, SHA256SUMS (and .txt), toolchain.txt"

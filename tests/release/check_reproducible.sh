#!/usr/bin/env bash
# Builds quillmote.dll and the release twice more from an exported copy of the sources (no
# version control in it, another folder, a later time) and checks that both come out byte for
# byte as the first build's: once with the preset (Ninja), once with the Unix Makefiles
# generator into a build folder spelled another way, both in another time zone (Tokyo's, nine
# hours ahead, where the release date's midnight is still the day before in UTC). No time
# stamp, no folder path, no generator, no time zone and no version-control state may reach the
# release.
# Usage: check_reproducible.sh SOURCE_DIR FIRST_DLL FIRST_RELEASE_DIR ZIP_NAME
set -euo pipefail
source_dir=$1
first_dll=$2
first_release=$3
zip_name=$4
copy=$(mktemp -d /tmp/quillmote-export-XXXXXX)
trap 'rm -rf "$copy"' EXIT
# The sources as an export has them: the files of the tree, without builds or repository.
mkdir "$copy/src"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && xargs -0 cp --parents -t "$copy/src" 2>/dev/null || true)
else
  (cd "$source_dir" && tar --exclude=./build --exclude=./.git -cf - .) | (cd "$copy/src" && tar -xf -)
fi
[ ! -e "$copy/src/.git" ] || { echo "FAIL: the export holds a repository"; exit 1; }
sleep 1  # a later time, for any stamp that would record it

# build NAME COMMAND...: runs a configure-and-build step, showing its log when it fails.
build() {
  local name=$1
  shift
  (cd "$copy/src" && "$@") >>"$copy/$name.log" 2>&1 ||
    { tail -n 30 "$copy/$name.log"; echo "FAIL: the $name build failed"; exit 1; }
}
options=(-DQUILLMOTE_BUILD_TESTS=OFF -DQUILLMOTE_BUILD_BENCHMARKS=OFF)
export TZ=Asia/Tokyo
build preset cmake --preset windows-i686 "${options[@]}"
build preset cmake --build --preset windows-i686 --target package -j "$(nproc)"
odd=$copy/src/build/../build/./made-by-make
build makefiles cmake -S . -B "$odd" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake -DQUILLMOTE_BUILD_TOOLS=OFF \
  "${options[@]}"
build makefiles cmake --build "$odd" --target package -j "$(nproc)"

fail=0
for again in "$copy/src/build/windows-i686" "$copy/src/build/made-by-make"; do
  how=$([ "${again##*/}" = windows-i686 ] && echo "the exported tree's preset build" ||
        echo "the Unix Makefiles build")
  cmp "$first_dll" "$again/plugin/quillmote.dll" || { echo "FAIL: quillmote.dll differs in $how"; fail=1; }
  cmp "$first_release/$zip_name" "$again/release/$zip_name" || { echo "FAIL: $zip_name differs in $how"; fail=1; }
  cmp "$first_release/SHA256SUMS" "$again/release/SHA256SUMS" || { echo "FAIL: SHA256SUMS differs in $how"; fail=1; }
done
[ $fail -eq 0 ] && echo "ok: an exported tree, with the preset and with Unix Makefiles, gave the same quillmote.dll and $zip_name"
exit $fail

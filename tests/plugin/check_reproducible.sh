#!/usr/bin/env bash
# Builds quillmote.dll and the release zip a second time from a copy of the sources in another
# folder, later, and checks that both come out byte for byte as the first build's: no time
# stamp, no folder path and no file order of the machine reaches them.
# Usage: check_reproducible.sh SOURCE_DIR FIRST_DLL FIRST_RELEASE_DIR ZIP_NAME
set -euo pipefail
source_dir=$1
first_dll=$2
first_release=$3
zip_name=$4
copy=$(mktemp -d /tmp/quillmote-again-XXXXXX)
trap 'rm -rf "$copy"' EXIT
# The sources as the commit has them (or, outside a repository, as they are), without builds.
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && xargs -0 cp --parents -t "$copy" 2>/dev/null || true)
  export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
else
  (cd "$source_dir" && tar --exclude=./build -cf - .) | (cd "$copy" && tar -xf -)
fi
sleep 1  # a later time, for any stamp that would record it
(cd "$copy" && cmake --preset windows-i686 -DQUILLMOTE_BUILD_TESTS=OFF \
   -DQUILLMOTE_BUILD_BENCHMARKS=OFF >"$copy/configure.log" 2>&1 &&
   cmake --build --preset windows-i686 -j "$(nproc)" >"$copy/build.log" 2>&1) ||
  { tail -n 30 "$copy/configure.log" "$copy/build.log"; echo "FAIL: the second build failed"; exit 1; }
again=$copy/build/windows-i686
fail=0
cmp "$first_dll" "$again/plugin/quillmote.dll" || { echo "FAIL: quillmote.dll differs between the two builds"; fail=1; }
cmp "$first_release/$zip_name" "$again/release/$zip_name" || { echo "FAIL: $zip_name differs between the two builds"; fail=1; }
cmp "$first_release/SHA256SUMS" "$again/release/SHA256SUMS" || { echo "FAIL: SHA256SUMS differs"; fail=1; }
[ $fail -eq 0 ] && echo "ok: a second build in $copy gave the same quillmote.dll and $zip_name"
exit $fail

#!/usr/bin/env bash
# Every example of the tool in the docs runs as written: each ```sh block of docs/*.md and
# README*.md that calls quillmote-preview is run by bash (-e, pipefail) in a folder of its own,
# where the files the examples name exist (clips, a programme, a delivered file and the title
# card, made here with ffmpeg) and build/native/tools/preview/quillmote-preview is the tool under
# test. Lines that install or build (cmake, sudo, mkdir, bash scripts/) are left out: the test
# command runs those itself. A block that fails is printed with what it said.
# Usage: check_doc_examples.sh TOOL SOURCE_DIR
set -uo pipefail
tool=$(realpath "$1")
source_dir=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/files"
cd "$scratch/files" || exit 1
mkdir -p build/native/tools/preview
ln -s "$tool" build/native/tools/preview/quillmote-preview
# The files the examples name: small, and long enough for --frame 120.
for f in clip.mp4 clip.mov programme.mov; do
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=64x48:r=25 -frames:v 121 "$f" || exit 1
done
ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=64x48:r=25 -frames:v 121 -c:v mpeg2video \
  -pix_fmt yuv420p delivered.mxf || exit 1
cp "$source_dir/docs/title.png" title.png

python3 - "$source_dir" >"$scratch/blocks.txt" <<'PY' || exit 1
import glob, os, re, sys
root = sys.argv[1]
files = sorted(glob.glob(os.path.join(root, "docs", "*.md"))) + \
        sorted(glob.glob(os.path.join(root, "README*.md")))
for path in files:
    text = open(path, encoding="utf-8").read()
    for n, block in enumerate(re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M)):
        if "quillmote-preview" not in block:
            continue
        kept = [l for l in block.splitlines()
                if not re.match(r"\s*(cmake|sudo|mkdir|bash scripts/)", l)]
        print("\0%s block %d\0%s" % (os.path.relpath(path, root), n + 1, "\n".join(kept)), end="")
PY
fail=0
count=0
while IFS= read -r -d '' name && IFS= read -r -d '' block; do
  count=$((count + 1))
  # Each block in a folder of its own, as a reader starts it: the files, and nothing the
  # blocks before it made.
  cp -a "$scratch/files" "$scratch/block-$count"
  if ! output=$(cd "$scratch/block-$count" && bash -e -o pipefail -c "$block" 2>&1 </dev/null); then
    echo "FAIL: $name does not run as written:"
    echo "$block" | sed 's/^/    /'
    echo "$output" | tail -n 5 | sed 's/^/  > /'
    fail=1
  fi
done < <(tail -c +2 "$scratch/blocks.txt")
[ "$count" -gt 0 ] || { echo "FAIL: no example of the tool found in the docs"; exit 1; }
[ "$fail" = 0 ] && echo "ok: $count blocks of examples in the docs run as written"
exit "$fail"

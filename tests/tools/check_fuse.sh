#!/usr/bin/env bash
# Reports and files on a real FUSE filesystem (bindfs), which cannot swap two folders or place
# one without replacing (renameat2 gives EINVAL, as on many shares and FUSE drives): a new
# report, one that replaces it, and a file output, each whole, nothing left behind. Skipped
# where FUSE cannot be mounted (needs root, /dev/fuse and Debian's bindfs).
# Usage: check_fuse.sh TOOL
set -u
tool=$(realpath "$1")
scratch=$(mktemp -d)
mounted=
trap 'cd /; [ -n "$mounted" ] && umount "$scratch/mnt"; rm -rf "$scratch"' EXIT
mkdir "$scratch/src" "$scratch/mnt"
if [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ] || ! command -v bindfs > /dev/null ||
   ! bindfs "$scratch/src" "$scratch/mnt" 2> /dev/null; then
  echo "skipped: no FUSE mount here (needs root, /dev/fuse and bindfs)"
  exit 0
fi
mounted=1
cd "$scratch/mnt" || exit 1
fail=0
python3 - <<'PY'
import random
random.seed(3)
with open("in.y4m", "wb") as f:
    f.write(b"YUV4MPEG2 W16 H8 F25:1 Ip C444\n")
    for _ in range(5):
        f.write(b"FRAME\n" + bytes(random.randrange(256) for _ in range(16 * 8 * 3)))
PY
for run in new replacing; do
  if ! "$tool" --quiet --report rep in.y4m > /dev/null 2> err.txt || [ ! -s rep/summary.json ]; then
    echo "FAIL: a $run report on FUSE: $(cat err.txt)"
    fail=1
  fi
done
"$tool" --quiet -o 422-left in.y4m out.y4m 2> err.txt || { echo "FAIL: a file on FUSE: $(cat err.txt)"; fail=1; }
left=$(ls -A | grep -v -x -e in.y4m -e rep -e out.y4m -e err.txt)
[ -z "$left" ] || { echo "FAIL: left behind: $left"; fail=1; }
[ "$fail" = 0 ] && echo "ok: reports and a file on FUSE, where folders cannot be swapped"
exit "$fail"

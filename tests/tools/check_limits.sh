#!/usr/bin/env bash
# A report under the limits a shared machine sets: a 4K programme of 12 frames under an
# address space of 1 GiB and 768 MiB (ulimit -v); a programme of 600,000 small frames in the
# address space one of 1,000 needs (its memory must not grow with its length); and a report
# under a limit of 4 processes for its user (prlimit --nproc, as an unprivileged user; skipped
# unless run as root). Each must finish with exit 0 and a whole report: the threads it cannot
# start, and the memory the limit leaves, make it slower, never abort it.
# Usage: check_limits.sh TOOL
set -u
tool=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
cd "$scratch" || exit 1
fail=0

stream() {  # stream W H FRAMES: a Y4M stream of random-looking 8-bit 4:4:4 frames
  python3 - "$@" <<'PY'
import os, sys
w, h, frames = map(int, sys.argv[1:4])
out = sys.stdout.buffer
out.write(b"YUV4MPEG2 W%d H%d F25:1 Ip C444\n" % (w, h))
base = os.urandom(w * h * 3)
for i in range(frames):
    out.write(b"FRAME\n" + base[i * 997:] + base[:i * 997])
PY
}

whole() {  # whole DIR: the report's files are there
  for f in frames.csv report.svg summary.json; do
    [ -s "$1/$f" ] || return 1
  done
}

for limit in 1048576 786432; do
  rm -rf rep
  status=$(stream 3840 2160 12 | (ulimit -v "$limit"; "$tool" --quiet --report rep - > /dev/null 2> err.txt; echo $?))
  if [ "$status" != 0 ] || ! whole rep; then
    echo "FAIL: 4K under ulimit -v $limit: exit $status: $(cat err.txt)"
    fail=1
  fi
done

# The address space a 1,000-frame programme of 2x2 runs in, tried in steps of 16 MiB, must hold
# one of 600,000 frames too (a run that kept every frame's figures needed about 400 MiB more).
stream 2 2 1000 > short.y4m
stream 2 2 600000 > long.y4m
for limit in $(seq 65536 16384 1048576); do
  if (ulimit -v "$limit"; "$tool" --quiet --worst 1 --report rep short.y4m > /dev/null 2>&1); then
    break
  fi
done
limit=$((limit + 16384))
rm -rf rep
status=$( (ulimit -v "$limit"; "$tool" --quiet --worst 1 --report rep long.y4m > /dev/null 2> err.txt; echo $?))
if [ "$status" != 0 ] || ! whole rep || [ "$(wc -l < rep/frames.csv)" != 3600001 ]; then
  echo "FAIL: 600,000 frames under the ulimit -v $limit of 1,000 frames: exit $status: $(cat err.txt)"
  fail=1
fi

if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  # A user of its own, with no other process that the limit would count.
  mkdir user && chown 54321:54321 user
  stream 64 48 6 > user/in.y4m
  setpriv --reuid=54321 --regid=54321 --clear-groups prlimit --nproc=4 \
    "$tool" --quiet --report "$scratch/user/rep" "$scratch/user/in.y4m" > /dev/null 2> err.txt
  status=$?
  if [ "$status" != 0 ] || ! whole user/rep; then
    echo "FAIL: under prlimit --nproc=4: exit $status: $(cat err.txt)"
    fail=1
  fi
else
  echo "skipped: the process-count limit (needs root to run as another user)"
fi
[ "$fail" = 0 ] && echo "ok: reports under address-space and process-count limits"
exit "$fail"

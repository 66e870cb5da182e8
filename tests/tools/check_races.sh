#!/usr/bin/env bash
# Paths flipped while the tool runs: the input a link flipping between the real input and the
# output, and the output's folder a link flipping between a safe folder and the input's. In
# every try the input stays as it was, the output is either refused or the filtered real input,
# and nothing is left behind. Bounded in tries and in time.
# Usage: check_races.sh TOOL
set -u
tool=$(realpath "$1")
tries=${QUILLMOTE_RACE_TRIES:-120}
scratch=$(mktemp -d)
flipper=
trap '[ -n "$flipper" ] && kill "$flipper" 2>/dev/null; rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
fail=0

# A 64x48 stream of 6 frames and another of the same size.
python3 - <<'PY'
import random
for name, seed in (("real.y4m", 1), ("other.y4m", 2)):
    random.seed(seed)
    with open(name, "wb") as f:
        f.write(b"YUV4MPEG2 W64 H48 F25:1 Ip C444\n")
        for _ in range(6):
            f.write(b"FRAME\n" + bytes(random.randrange(256) for _ in range(64 * 48 * 3)))
PY
"$tool" --quiet -o 422-left real.y4m expected.y4m || exit 1
expected=$(md5sum < expected.y4m)
real=$(md5sum < real.y4m)
other=$(md5sum < other.y4m)

flip() {  # flip LINK A B: the link names A, then B, then A ... until killed
  while true; do
    ln -sfn "$2" "$1.new" && mv -T "$1.new" "$1"
    ln -sfn "$3" "$1.new" && mv -T "$1.new" "$1"
  done
}

# The input flips between the real input and the output being written.
ln -sfn real.y4m in.y4m
flip in.y4m out.y4m real.y4m & flipper=$!
for _ in $(seq "$tries"); do
  cp other.y4m out.y4m
  if "$tool" --quiet -o 422-left in.y4m out.y4m 2>/dev/null; then
    [ "$(md5sum < out.y4m)" = "$expected" ] || { echo "FAIL: the output is not the real input's"; fail=1; break; }
  else
    [ "$(md5sum < out.y4m)" = "$other" ] || { echo "FAIL: a refused run changed the output"; fail=1; break; }
  fi
done
kill "$flipper"; wait "$flipper" 2>/dev/null; flipper=

# The output's folder flips between a safe folder and the input's own.
mkdir src safe
cp real.y4m src/in.y4m
flip o src safe & flipper=$!
for _ in $(seq "$tries"); do
  "$tool" --quiet -o 422-left src/in.y4m o/in.y4m 2>/dev/null
  [ "$(md5sum < src/in.y4m)" = "$real" ] || { echo "FAIL: the input was replaced"; fail=1; break; }
done
kill "$flipper"; wait "$flipper" 2>/dev/null; flipper=

left=$(find . -name '*partial*' | head -n 3)
[ -z "$left" ] || { echo "FAIL: left behind: $left"; fail=1; }
[ "$fail" = 0 ] && echo "ok: $tries tries of each race, the input never replaced, nothing left"
exit "$fail"

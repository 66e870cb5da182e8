#!/usr/bin/env bash
# Paths flipped while the tool runs: the input a link flipping between the real input and the
# output, and the output's folder a link flipping between a safe folder and the input's. In
# every try the input stays as it was, the output is either refused or the filtered real input,
# and nothing is left behind. Bounded in tries and in time. Then the same races made certain
# through the seam SHIM (an LD_PRELOAD library that moves a name at a chosen call of the tool):
# an output that is a link to /dev/null or a FIFO at the check, flipped to the input before it is
# opened; the input moved onto the output's name while the result is written; a report folder
# made, or replaced, by the user during the run.
# Usage: check_races.sh TOOL SHIM
set -u
tool=$(realpath "$1")
shim=$(realpath "$2")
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

# flipped ON FROM TO ASIDE COMMAND...: the command run with FROM moved to TO (TO first moved to
# ASIDE, unless empty) at the call ON; its status in $status, its messages in err.txt.
flipped() {
  QUILLMOTE_FLIP_ON=$1 QUILLMOTE_FLIP_FROM=$2 QUILLMOTE_FLIP_TO=$3 QUILLMOTE_FLIP_ASIDE=$4 \
    LD_PRELOAD=$shim "${@:5}" > /dev/null 2> err.txt
  status=$?
}
"$tool" --sheet pattern.png > /dev/null 2>&1 || exit 1
mkfifo fifo
for target in /dev/null fifo; do
  for mode in stream sheet; do
    rm -f in.y4m in.png && cp real.y4m in.y4m && cp pattern.png in.png
    ln -sfn "$target" out && ln -sfn "in.$([ $mode = stream ] && echo y4m || echo png)" out.new
    reader=
    [ "$target" = fifo ] && { cat fifo > /dev/null & reader=$!; }
    if [ $mode = stream ]; then
      flipped write out.new out "" "$tool" --quiet -o 422-left in.y4m out
    else
      flipped write out.new out "" "$tool" --sheet out in.png
    fi
    # A reader left waiting (the output never opened the FIFO) is given an end: opened for reading
    # and writing, a FIFO never blocks.
    [ -n "$reader" ] && { exec 7<> fifo; exec 7>&-; wait "$reader"; }
    [ "$(md5sum < in.y4m)" = "$real" ] && cmp -s in.png pattern.png ||
      { echo "FAIL: the $mode to a link to $target, flipped to the input at the open, wrote over the input: $(cat err.txt)"; fail=1; }
  done
done
rm -f in.y4m in.png out out.new

# A FIFO in the output's place at the check, the input's hard link in its place at the open: the
# file opened is the input, and is refused before a byte is written.
cp real.y4m in.y4m && mkfifo out && ln in.y4m out.new
flipped write out.new out "" "$tool" --quiet -o 422-left in.y4m out
[ "$(md5sum < in.y4m)" = "$real" ] && [ "$status" = 1 ] && grep -q "it is the input" err.txt ||
  { echo "FAIL: a FIFO replaced by the input's hard link at the open: status $status, $(cat err.txt)"; fail=1; }
rm -f in.y4m out out.new

# The input moved onto the output's name while the result is being written: the run fails and
# the input, now under that name, stays.
cp real.y4m moved.y4m
cp other.y4m target.y4m
flipped flush moved.y4m target.y4m "" "$tool" --quiet -o 422-left moved.y4m target.y4m
[ "$(md5sum < target.y4m)" = "$real" ] ||
  { echo "FAIL: the input moved onto the output's name during the run was replaced (status $status)"; fail=1; }
[ "$status" = 1 ] && grep -q "it is now the input moved.y4m" err.txt ||
  { echo "FAIL: the run did not say why it failed: $(cat err.txt)"; fail=1; }
rm -f moved.y4m target.y4m

# The same at the very call that puts the result in place: the input, moved onto the output's
# name just before it, is swapped back and stays.
cp real.y4m moved.y4m
cp other.y4m target.y4m
flipped rename moved.y4m target.y4m "" "$tool" --quiet -o 422-left moved.y4m target.y4m
[ "$(md5sum < target.y4m)" = "$real" ] ||
  { echo "FAIL: the input moved onto the output's name at the rename was replaced (status $status)"; fail=1; }
[ "$status" = 1 ] && grep -q "it is now the input moved.y4m" err.txt && [ -z "$(ls | grep partial)" ] ||
  { echo "FAIL: at the rename, the run did not fail saying why, or left a file: $(cat err.txt)"; fail=1; }
rm -f moved.y4m target.y4m

# A report folder the user makes where none was, or puts in place of the one checked, during the
# run: it stays as it is, their frames.csv in it.
for case in made replaced; do
  rm -rf rep rep.old mine
  [ $case = replaced ] && { "$tool" --quiet --report rep real.y4m > /dev/null || exit 1; }
  mkdir mine && echo "the user's own" > mine/frames.csv
  flipped create:summary.json mine rep "$([ $case = replaced ] && echo rep.old)" \
    "$tool" --quiet --report rep real.y4m
  [ "$(cat rep/frames.csv 2>/dev/null)" = "the user's own" ] ||
    { echo "FAIL: a report folder $case by the user during the run lost their frames.csv (status $status)"; fail=1; }
  [ "$status" = 1 ] && grep -q "another folder was put there during the run" err.txt ||
    { echo "FAIL: the run did not say why it failed: $(cat err.txt)"; fail=1; }
  [ $case = replaced ] && { [ -s rep.old/summary.json ] || { echo "FAIL: the old report moved aside was emptied"; fail=1; }; }
done
rm -rf rep rep.old mine

left=$(find . -name '*partial*' | head -n 3)
[ -z "$left" ] || { echo "FAIL: left behind: $left"; fail=1; }
[ "$fail" = 0 ] && echo "ok: $tries tries of each race and the flips at a chosen call, the input never replaced, nothing left"
exit "$fail"

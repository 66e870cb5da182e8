#!/usr/bin/env bash
# Signals at every step of putting a result in place, sent through a seam preloaded into the tool
# (signal_shim.c) so that each lands at a chosen call, never by timing:
# - every signal that ends the tool, sent to the process (as kill(1) does) just before each call
#   of a report's swap over an old report, with worker threads (--threads 3): the run ends by
#   that signal, nothing NAME.partial-* is left, and the folder holds either the old report or
#   the new one, whole;
# - SIGKILL before each call that places a new file and one that replaces a file: no partial
#   file is left beside a new file, the target is the old file or the new one, whole;
# - a fault of the tool's own (a write through a null pointer) while a report's files and a
#   stream are written: nothing is left, the old result stands, and the run ends by SIGSEGV.
# Usage: check_signals.sh TOOL SHIM
set -u
tool=$(realpath "$1")
shim=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
ulimit -c 0
failures=0
steps="renameat,renameat2,linkat,unlinkat"

python3 - <<'PY'
import random
for name, seed, frames in (("in.y4m", 1, 2), ("other.y4m", 2, 3)):
    random.seed(seed)
    with open(name, "wb") as f:
        f.write(b"YUV4MPEG2 W8 H4 F25:1 Ip C444\n")
        for _ in range(frames):
            f.write(b"FRAME\n" + bytes(random.randrange(256) for _ in range(8 * 4 * 3)))
PY

# A folder's files and their bytes, but for the run's own command line and time.
contents() {
  (cd "$1" && for f in $(ls -A); do
    printf '%s %s\n' "$f" "$(grep -a -v -e '"command_line"' -e '"run_seconds"' "$f" | md5sum)"
  done)
}

# The tool run with the seam: shim CALLS N HOW SIGNAL -- ARGS...; its exit status.
shim() {
  local calls=$1 at=$2 how=$3 signal=$4
  shift 5
  # In a shell of its own, which says nothing of the signal that ends the tool.
  (
    QUILLMOTE_SHIM_CALLS=$calls QUILLMOTE_SHIM_AT=$at QUILLMOTE_SHIM_HOW=$how \
      QUILLMOTE_SHIM_SIGNAL=$signal LD_PRELOAD=$shim "$tool" --quiet "$@"
    exit $?
  ) > /dev/null 2>&1
}

left() {
  find . -name '*partial*' | head -n 3
}

# A failure, said (the first 20), and what it left removed, so that the next run starts clean.
fail() {
  failures=$((failures + 1))
  [ "$failures" -le 20 ] && echo "FAIL: $*"
}
clean() {
  rm -rf ./*partial*
}

"$tool" --quiet --threads 3 --report old other.y4m > /dev/null || exit 1
"$tool" --quiet --threads 3 --report new in.y4m > /dev/null || exit 1
oldReport=$(contents old)
newReport=$(contents new)
rm -rf new

# The calls of a report's swap over an old report, counted once.
cp -a old rep
QUILLMOTE_SHIM_CALLS=$steps QUILLMOTE_SHIM_LOG=$scratch/calls LD_PRELOAD=$shim \
  "$tool" --quiet --threads 3 --report rep in.y4m > /dev/null
count=$(wc -l < calls)
rm -rf rep calls
[ "$count" -ge 2 ] || { echo "FAIL: the seam saw $count calls in a report's swap"; exit 1; }

# Every ending signal but the real-time ones at every step; those at the first step after the
# swap, where the old report is being removed.
signals="INT TERM HUP QUIT PIPE XCPU USR1 USR2 ALRM VTALRM PROF PWR IO STKFLT ABRT SEGV BUS FPE ILL TRAP SYS"
realtime=$(seq "$(kill -l RTMIN)" "$(kill -l RTMAX)")
runs=0
for step in $(seq "$count"); do
  list=$(for s in $signals; do kill -l "$s"; done)
  [ "$step" = 2 ] && list="$list $realtime"
  for signal in $list; do
    rm -rf rep && cp -a old rep
    shim "$steps" "$step" kill "$signal" -- --threads 3 --report rep in.y4m
    status=$?
    runs=$((runs + 1))
    what="signal $signal ($(kill -l "$signal")) at call $step of the swap"
    [ "$status" = $((128 + signal)) ] || fail "$what: exit status $status"
    [ -z "$(left)" ] || fail "$what: left behind: $(left)"
    now=$(contents rep)
    [ "$now" = "$oldReport" ] || [ "$now" = "$newReport" ] ||
      fail "$what: the folder holds neither report whole:" $(ls -A rep)
    clean
  done
done

# SIGKILL at each call that puts a stream in place: a new file, and one over an old file.
"$tool" --quiet in.y4m expected.y4m || exit 1
expected=$(md5sum < expected.y4m)
previous=$(md5sum < other.y4m)
for target in new old; do
  for step in 1 2 3 4; do
    rm -f out.y4m
    [ "$target" = old ] && cp other.y4m out.y4m
    shim "$steps" "$step" kill 9 -- in.y4m out.y4m
    runs=$((runs + 1))
    what="SIGKILL at call $step placing a $target file"
    now=$( [ -e out.y4m ] && md5sum < out.y4m)
    if [ "$target" = new ]; then
      [ -z "$(left)" ] || fail "$what: left behind: $(left)"
      [ -z "$now" ] || [ "$now" = "$expected" ] || fail "$what: out.y4m is not whole"
      clean
    else
      # Between the link to a temporary name and the removal of the old file swapped out for
      # it (three calls) a SIGKILL leaves a complete file under that name, the new one or the
      # old; never a partial one, never a target that is neither file.
      for f in $(find . -type f -name '*partial*'); do
        sum=$(md5sum < "$f")
        [ "$sum" = "$expected" ] || [ "$sum" = "$previous" ] || fail "$what: $f is not whole"
        rm -f "$f"
      done
      [ "$now" = "$previous" ] || [ "$now" = "$expected" ] || fail "$what: out.y4m is neither file"
    fi
  done
done

# A fault of the tool's own while the report's files are written, and while a stream is.
writes=$(QUILLMOTE_SHIM_CALLS=fwrite QUILLMOTE_SHIM_LOG=$scratch/writes LD_PRELOAD=$shim \
  "$tool" --quiet --threads 3 --report scratch in.y4m > /dev/null; wc -l < writes)
rm -rf scratch writes
for step in 1 $((writes / 2)) $((writes - 1)); do
  rm -rf rep && cp -a old rep
  shim fwrite "$step" fault 0 -- --threads 3 --report rep in.y4m
  status=$?
  runs=$((runs + 1))
  what="a fault at write $step of $writes of a report"
  [ "$status" = $((128 + $(kill -l SEGV))) ] || fail "$what: exit status $status"
  [ -z "$(left)" ] || fail "$what: left behind: $(left)"
  [ "$(contents rep)" = "$oldReport" ] || fail "$what: the old report changed"
  clean
done
cp other.y4m out.y4m
shim fwrite 3 fault 0 -- in.y4m out.y4m
status=$?
runs=$((runs + 1))
[ "$status" = $((128 + $(kill -l SEGV))) ] || fail "a fault writing a stream: exit status $status"
[ -z "$(left)" ] || fail "a fault writing a stream: left behind: $(left)"
[ "$(md5sum < out.y4m)" = "$previous" ] || fail "a fault writing a stream changed the old file"

[ "$failures" = 0 ] || { echo "$failures of $runs runs failed"; exit 1; }
echo "ok: $runs runs, every signal at each of the $count calls of a report's swap"

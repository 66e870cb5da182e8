#!/usr/bin/env bash
# The frei0r plug-in in ffmpeg under an address-space limit (ulimit -v), 4K frames through 4:2:0
# average: at 1 GiB and 768 MiB, where it must work, three runs each end with exit 0 and no line
# of the plug-in's; at 512 MiB, where ffmpeg itself may run out, the host is never ended by the
# plug-in (no abort from an exception it let out: an exit status, not a signal).
# Usage: check_limits.sh FREI0R_DIR
set -u
export FREI0R_PATH=$(cd "$1" && pwd)
fail=0
run() {  # run LIMIT_KB: ffmpeg's exit status and what it said, in $status and $said
  said=$( (ulimit -v "$1"; timeout 120 ffmpeg -nostdin -loglevel error -f lavfi \
    -i "testsrc2=s=3840x2160:r=25,format=rgba" -frames:v 6 \
    -vf "frei0r=filter_name=quillmote:filter_params=n|n|n|y|y" -f null - 2>&1) )
  status=$?
}
for limit in 1048576 786432; do
  for attempt in 1 2 3; do
    run "$limit"
    if [ "$status" != 0 ] || [ -n "$said" ]; then
      echo "FAIL: ulimit -v $limit, run $attempt: exit $status: $said"
      fail=1
    fi
  done
done
run 524288
if [ "$status" -ge 128 ] && [ "$status" != 124 ]; then
  echo "FAIL: ulimit -v 524288: the host was ended by signal $((status - 128)): $said"
  fail=1
fi
[ "$fail" = 0 ] && echo "ok: 4K frames under 1 GiB and 768 MiB, three runs each; no abort at 512 MiB"
exit "$fail"

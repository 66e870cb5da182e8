#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet, in a prefix of the build tree's own so
# that no run depends on (or changes) a user's prefix. Usage: wine-run.sh PREFIX PROGRAM [ARGS]
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No prompts to install components the programs do not need.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$(dirname "$prefix")"
# Several tests may start at once: the first creates the prefix, the others wait for it.
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
flock -u 9
exec 9>&-
exec wine "$@"

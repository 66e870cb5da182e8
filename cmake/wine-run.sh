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
# The prefix's session (its server and the system's own processes: services, device drivers)
# starts with the first program run in it, and those processes inherit that program's standard
# output and error. Started by a test, they would hold the test's output open after it ends, so
# that CTest waits on it, and come and go under the tests' feet. So the session is started here,
# under the lock, with its descriptors pointing nowhere, and kept for a minute after the last
# program: every test then joins a running session. (A server already running makes
# `wineserver -p` exit at once.)
wineserver -p60 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
flock -u 9
exec 9>&-
exec wine "$@"

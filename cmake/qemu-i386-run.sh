#!/usr/bin/env bash
# Runs one of the DLL's Windows test programs on an emulated 32-bit processor: Wine under
# qemu-i386 -cpu MODEL, so that every instruction the model lacks faults. Wine's start-up does
# not work under every qemu-user (with qemu 7.2 it can spin for ever in its address-space
# reservation, whose mmap hints the emulator does not honour), so a start-up probe with a time
# limit runs first, once per build tree; where Wine cannot start, the same suite from the 32-bit
# Linux build (the same sources and kernel flags, -m32) runs under qemu-i386 instead. The output
# says which of the two ran, and why.
# Usage: qemu-i386-run.sh MODEL PREFIX WINDOWS_PROGRAM LINUX_PROGRAM [WINDOWS_ARGS...] -- [LINUX_ARGS...]
set -uo pipefail
model=$1
prefix=$2
windows_program=$3
linux_program=$4
shift 4
windows_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  windows_args+=("$1")
  shift
done
[ $# -gt 0 ] && shift
linux_args=("$@")
here=$(cd "$(dirname "$0")" && pwd)
qemu=$(command -v qemu-i386) || { echo "FAILED: qemu-i386 was not found (apt-get install qemu-user)"; exit 1; }
loader=/usr/lib/wine/wine
probe_seconds=${QUILLMOTE_WINE_PROBE_SECONDS:-20}

# The probe: does Wine start under the emulator at all? Its verdict is kept beside the prefix,
# for this version of the emulator, so that the first test pays for it and the others read it.
verdict=$prefix.qemu-i386-probe-$("$qemu" --version | head -n 1 | md5sum | cut -c1-8)
mkdir -p "$(dirname "$prefix")"
exec 8>"$verdict.lock"
flock 8
if [ ! -s "$verdict" ]; then
  if [ ! -x "$loader" ]; then
    echo "no: $loader is not there" >"$verdict"
  else
    # The prefix and its session are made natively first: under the emulator they would take
    # minutes.
    "$here/wine-run.sh" "$prefix" cmd /c exit >/dev/null 2>&1 || true
    start=$(date +%s)
    if WINEPREFIX=$prefix WINEDEBUG=-all WINELOADERNOEXEC=1 \
         timeout "$probe_seconds" "$qemu" -cpu qemu32 "$loader" cmd /c exit </dev/null >/dev/null 2>&1; then
      echo "yes: Wine started under qemu-i386 in $(( $(date +%s) - start )) s" >"$verdict"
    else
      status=$?
      if [ "$status" -eq 124 ]; then
        echo "no: Wine's start-up under $("$qemu" --version | head -n 1) did not end within $probe_seconds s (its address-space reservation spins)" >"$verdict"
      else
        echo "no: Wine under qemu-i386 ended with status $status before running a program" >"$verdict"
      fi
    fi
  fi
fi
flock -u 8
exec 8>&-
read -r answer reason <"$verdict"

export QUILLMOTE_EMULATED_CPU=$model
if [ "$answer" = "yes:" ]; then
  echo "route: Wine under qemu-i386 -cpu $model ($reason)"
  export WINEPREFIX=$prefix WINEDEBUG=-all WINELOADERNOEXEC=1 WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  exec "$qemu" -cpu "$model" "$loader" "$windows_program" "${windows_args[@]}"
fi
if [ ! -x "$linux_program" ]; then
  echo "FAILED: Wine cannot run under qemu-i386 here ($reason), and the 32-bit Linux build's $linux_program is missing (cmake --preset linux-i686 && cmake --build --preset linux-i686)"
  exit 1
fi
echo "route: the 32-bit Linux build under qemu-i386 -cpu $model, since Wine cannot run under the emulator here ($reason)"
exec "$qemu" -cpu "$model" "$linux_program" "${linux_args[@]}"

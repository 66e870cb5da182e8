#!/usr/bin/env bash
# Runs the benchmarks: the shipped quillmote.dll under Wine through the stand-in host, then the
# engine's kernel sets natively with Google Benchmark. Each row gives the filter's time beside an
# in-place SSE2 pass over the same frame in the same process, and their ratio.
# Usage: scripts/bench.sh [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
repeats=${1:-30}
jobs=$(nproc)

cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 -j "$jobs" --target plugin_bench quillmote >/dev/null
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target engine_bench plugin_bench quillmote >/dev/null

win=build/windows-i686
echo "== quillmote.dll (32-bit) under Wine, $(date -u +%Y-%m-%d), $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
cmake/wine-run.sh "$PWD/$win/wineprefix" "$win/bench/plugin_bench.exe" "Z:$PWD/$win/plugin/quillmote.dll" "$repeats"

echo
echo "== engine kernel sets, native 64-bit (Google Benchmark)"
build/native/bench/engine_bench --benchmark_min_time=0.1 --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i }
                     printf "%-48s %12s %12s %7s\n", "kernels/mode/frame", "filter ms", "in-place ms", "ratio"
                     next }
           { name = $1; gsub(/"|\/manual_time/, "", name)
             printf "%-48s %12.3f %12.3f %7.2f\n", name, $col["best_ms"], $col["inplace_ms"], $col["ratio"] }'

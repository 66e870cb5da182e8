#!/usr/bin/env bash
# Runs the benchmarks: the shipped quillmote.dll under Wine through the stand-in host, then the
# engine's kernel sets natively with Google Benchmark. Each row gives the filter's time beside the
# fastest in-place pass the processor has over the same frame in the same process (16, 32 or 64
# bytes a step, the one that won named), their ratio, and the ratio to the 16-byte pass.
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
                     printf "%-48s %10s %10s %5s %7s %9s %10s\n", "kernels/mode/frame", "filter ms", "fastest ms", "pass", "ratio", "ratio/16", "/pair walk"
                     next }
           { name = $1; gsub(/"|\/manual_time/, "", name)
             pair = $col["pair_ratio"] > 0 ? sprintf("%.2f", $col["pair_ratio"]) : "-"
             printf "%-48s %10.3f %10.3f %5d %7.2f %9.2f %10s\n", name, $col["best_ms"], $col["inplace_ms"], $col["pass_bytes"], $col["ratio"], $col["ratio16"], pair }'

# quillmote-preview beside ffmpeg on the same files, in the same run: a plain Y4M copy (the
# floor for a tool that reads and writes the stream) and ffmpeg's own single-threaded round trip
# through the subsampled format. ffmpeg is the user's tool, installed here for the benchmark only.
if ! command -v ffmpeg >/dev/null; then
  quillmote_packages=(ffmpeg)
  quillmote_setup
fi
cmake --build --preset native -j "$jobs" --target quillmote-preview >/dev/null
media=build/bench-media
mkdir -p "$media"
tool=build/native/tools/preview/quillmote-preview
# Best of three wall-clock runs of a command, in seconds.
best_of_three() {
  local times=()
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($((end - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n | head -n 1 | awk '{ printf "%.3f", $1 / 1e9 }'
}
echo
echo "== quillmote-preview beside ffmpeg $(ffmpeg -version | sed -n '1s/ffmpeg version \([^ ]*\).*/\1/p'), $(date -u +%Y-%m-%d)"
printf '%-28s %10s %10s %10s %12s %12s\n' "stream" "y4m copy s" "tool s" "ffmpeg s" "tool / copy" "tool / ffmpeg"
# Each stream: frame size, its pixel format, the subsampled format of ffmpeg's round trip, frames.
for stream in "1920x1080 yuv444p10le yuv420p10le 100" "3840x2160 yuv444p yuv420p 40"; do
  set -- $stream
  file=$media/$1-$2.y4m
  if [ ! -f "$file" ]; then
    ffmpeg -v error -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$4" -pix_fmt "$2" \
      -strict -1 -f yuv4mpegpipe -y "$file"
  fi
  copy=$(best_of_three ffmpeg -v error -i "$file" -strict -1 -f yuv4mpegpipe -y /dev/null)
  ours=$(best_of_three "$tool" --quiet --option 420-average --option progressive "$file" /dev/null)
  theirs=$(best_of_three ffmpeg -v error -threads 1 -filter_threads 1 -i "$file" \
    -vf "format=$3,format=$2" -strict -1 -f yuv4mpegpipe -y /dev/null)
  awk -v s="$1 $2 x$4" -v c="$copy" -v o="$ours" -v t="$theirs" \
    'BEGIN { printf "%-28s %10s %10s %10s %12.2f %12.2f\n", s, c, o, t, o / c, o / t }'
done

# The frei0r plug-in inside ffmpeg: RGBA frames through the filter, against ffmpeg's own round
# trip through 4:2:0 on the same frames, each less a run that only makes the frames; at 1080p
# and 4K, with one thread and at ffmpeg's default settings (its threads, the plug-in's pool).
# The filter does more (a 16-bit Y'CbCr round trip, alpha kept); the target is to cost no more.
cmake --build --preset native -j "$jobs" --target quillmote_frei0r >/dev/null
frei0r_bench() {  # SIZE FRAMES THREADS_ARGS...
  local size=$1 count=$2
  shift 2
  local source=(-f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$count")
  local null_run filter_run trip_run
  null_run=$(best_of_three ffmpeg -v error "$@" "${source[@]}" -vf format=rgba,null -f null -)
  filter_run=$(best_of_three env FREI0R_PATH=build/native/frei0r ffmpeg -v error "$@" \
    "${source[@]}" -vf "format=rgba,frei0r=filter_name=quillmote:filter_params=n|n|n|y|y|bt709|limited" \
    -f null -)
  trip_run=$(best_of_three ffmpeg -v error "$@" "${source[@]}" \
    -vf format=rgba,format=yuv420p,format=rgba -f null -)
  awk -v s="$size" -v w="${*:-defaults}" -v n="$null_run" -v f="$filter_run" -v t="$trip_run" \
      -v k="$count" 'BEGIN {
    printf "%-10s %-32s %10.2f %10.2f %10.2f\n", s, w, n, (f - n) * 1000 / k, (t - n) * 1000 / k,
      (f - n) / (t - n) }'
  awk -v f="$filter_run" -v t="$trip_run" -v n="$null_run" 'BEGIN { printf "  quillmote / round trip: %.2f\n", (f - n) / (t - n) }'
}
echo
echo "== the frei0r plug-in in ffmpeg, RGBA, 4:2:0 average progressive, $(date -u +%Y-%m-%d)"
printf '%-10s %-32s %10s %10s %10s\n' "frames" "ffmpeg settings" "null s" "ours ms/f" "trip ms/f"
frei0r_bench 1920x1080 100 -threads 1 -filter_threads 1
frei0r_bench 1920x1080 100
frei0r_bench 3840x2160 40 -threads 1 -filter_threads 1
frei0r_bench 3840x2160 40

# The chroma-loss report over a 1080p 10-bit stream of 300 frames (six conversions, on every
# core) against ffmpeg measuring the PSNR of one round trip through 4:2:0 on the same stream.
# The target: the whole report in less time than ffmpeg's one conversion.
cmake --build --preset native -j "$jobs" --target quillmote-preview >/dev/null
programme=$media/1920x1080-yuv444p10le-300.y4m
if [ ! -f "$programme" ]; then
  ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v 300 \
    -pix_fmt yuv444p10le -strict -1 -f yuv4mpegpipe -y "$programme"
fi
report_dir=$(mktemp -d)
report_run=$(best_of_three "$tool" --quiet --report "$report_dir" "$programme")
rm -rf "$report_dir"
psnr_run=$(best_of_three ffmpeg -v error -i "$programme" \
  -lavfi "split[a][b];[b]format=yuv420p10le,format=yuv444p10le[c];[a][c]psnr" -f null -)
echo
echo "== the report over 300 frames of 1920x1080 10-bit, $(nproc) threads"
awk -v r="$report_run" -v p="$psnr_run" 'BEGIN {
  printf "%-58s %8s\n", "run", "s"
  printf "%-58s %8.3f\n", "quillmote-preview --report (six conversions, 3 sheets)", r
  printf "%-58s %8.3f\n", "ffmpeg psnr of one round trip through yuv420p10le", p
  printf "report / ffmpeg: %.2f\n", r / p }'

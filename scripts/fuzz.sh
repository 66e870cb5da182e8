#!/usr/bin/env bash
# Runs every libFuzzer target of the sanitize build (AddressSanitizer and
# UndefinedBehaviorSanitizer) for a bounded time, starting from its committed corpus. New inputs
# go to a scratch folder, never into the repository; a finding stops the run with a non-zero exit
# and leaves its input in build/sanitize/fuzz-findings/, to be committed to the corpus with its
# fix. Usage: scripts/fuzz.sh [SECONDS_EACH] (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/sanitize
findings=$build/fuzz-findings
mkdir -p "$findings"
status=0
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")_fuzzer
  target=$build/fuzz/$name
  if [ ! -x "$target" ]; then
    echo "fuzz: $target is not built (configure and build the sanitize preset first)" >&2
    exit 1
  fi
  scratch=$(mktemp -d)
  echo "== $name for ${seconds}s"
  if "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
      "$scratch" "$corpus" >"$scratch.log" 2>&1; then
    grep -E "^stat::(number_of_executed_units|new_units_added)" "$scratch.log" || true
    echo "$name: no finding"
  else
    tail -n 40 "$scratch.log"
    echo "$name: FINDING, input saved under $findings/"
    status=1
  fi
  rm -rf "$scratch" "$scratch.log"
done
exit $status

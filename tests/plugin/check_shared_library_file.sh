#!/usr/bin/env bash
# The native plug-in library exports GetFilterTable and nothing else.
set -uo pipefail
lib=$1
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort -u)
if [ "$exports" != "GetFilterTable" ]; then
  echo "FAIL: $lib exports: $(tr '\n' ' ' <<<"$exports")"
  exit 1
fi
echo "ok: $lib exports only GetFilterTable"

#!/usr/bin/env bash
# Makes a plain-text readme for Windows users from README.md, so that the two cannot drift
# apart: the English part (everything before the Japanese section) or the Japanese section,
# with the Markdown markup taken out, in UTF-8 with a byte order mark and CRLF line ends, which
# Notepad opens correctly on every Windows from 7 on.
# Usage: readme-text.sh README.md en|ja OUTPUT
set -euo pipefail
readme=$1
part=$2
out=$3
marker='^## 日本語'
case "$part" in
  en) section=$(sed "/$marker/,\$d" "$readme") ;;
  ja) section=$(sed -n "/$marker/,\$p" "$readme") ;;
  *) echo "readme-text.sh: part must be en or ja" >&2; exit 2 ;;
esac
text=$(awk '
  /^```/ { code = !code; next }
  code { print "    " $0; next }
  /^!\[/ { next }                                   # pictures
  /^\|[-| :]+\|$/ { next }                          # table rules
  /^\|/ { sub(/^\| */, ""); sub(/ *\|$/, ""); gsub(/ *\| */, "   "); print "  " $0; next }
  /^# / { sub(/^# /, ""); print; print "=========================================="; next }
  /^## / { sub(/^## /, ""); print; print "------------------------------------------"; next }
  /^### / { sub(/^### /, ""); print; next }
  { print }
' <<<"$section" | sed -E 's/`//g; s/\*\*//g; s/\[([^]]*)\]\(([^)]*)\)/\1 (\2)/g')
{
  printf '\xEF\xBB\xBF'
  printf '%s\n' "$text" | sed 's/$/\r/'
} >"$out.tmp"
mv "$out.tmp" "$out"

#!/usr/bin/env bash
# Inspects the built quillmote.dll with the cross objdump: a 32-bit DLL whose one export is
# GetFilterTable, whose export directory names the module quillmote.dll, which imports nothing
# but system DLLs, which asks for ASLR and DEP, and which keeps no 256-bit value on its stack.
set -uo pipefail
objdump=$1
dll=$2
fail=0
problem() { echo "FAIL: $*"; fail=1; }

headers=$("$objdump" -p "$dll") || { echo "FAIL: objdump cannot read $dll"; exit 1; }

"$objdump" -f "$dll" | grep -q "file format pei-i386" || problem "not a 32-bit PE file"
sed -n '/^Characteristics/,/^$/p' <<<"$headers" | grep -q "DLL" || problem "not flagged as a DLL"

name=$(sed -n 's/^Name[[:space:]]*[0-9a-fA-F]* //p' <<<"$headers" | head -n 1)
[ "$name" = "quillmote.dll" ] || problem "export directory names the module '$name', not quillmote.dll"

# The export name table: lines of the form "	[   0] GetFilterTable".
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
  sed -nE 's/^[[:space:]]+\[[[:space:]]*[0-9]+\] //p')
addresses=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$headers" | head -n 1)
[ "$((16#${addresses:-0}))" -eq 1 ] || problem "the export address table has ${addresses:-no} entries, not 1"
[ "$exports" = "GetFilterTable" ] || problem "exports are '$(tr '\n' ' ' <<<"$exports")', not just GetFilterTable"

imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
for dllname in $imports; do
  case "$dllname" in
    kernel32.dll | msvcrt.dll) ;;
    *) problem "imports $dllname, which a user's system may lack" ;;
  esac
done
grep -q "kernel32.dll" <<<"$imports" || problem "no KERNEL32 import: unexpected link"

dllchars=$(sed -n 's/^DllCharacteristics[[:space:]]*//p' <<<"$headers" | head -n 1)
value=$((16#${dllchars%% *}))
(( value & 0x0040 )) || problem "DYNAMIC_BASE (ASLR) not set: DllCharacteristics $dllchars"
(( value & 0x0100 )) || problem "NX_COMPAT (DEP) not set: DllCharacteristics $dllchars"

# The 32-bit target does not align the stack for 32-byte values, so no 256-bit register may be
# spilled to it or reloaded from it: no instruction may name a ymm register beside a stack
# address.
spills=$("$objdump" -d --no-show-raw-insn "$dll" | grep "%ymm" | grep -E "\(%e(sp|bp)" || true)
if [ -n "$spills" ]; then
  problem "256-bit values on the stack, which the 32-bit target does not align: $(head -n 3 <<<"$spills")"
fi

[ $fail -eq 0 ] && echo "ok: $dll exports GetFilterTable as quillmote.dll, imports: $(tr '\n' ' ' <<<"$imports")"
exit $fail

#!/usr/bin/env bash
# Inspects the built quillmote.dll with the cross objdump: a 32-bit DLL whose one export is
# GetFilterTable, whose export directory names the module quillmote.dll, which imports nothing
# but system DLLs and asks for ASLR and DEP. Then the objects of ours it is linked from (with
# their symbols, which the shipped file has stripped): none asks cpuid but the constructor that
# reads the processor's maker and family once, when the DLL is loaded, so no frame pays for a
# trap to a hypervisor; and none makes an aligned 32- or 64-byte access to the stack in a
# function that does not align its stack that far first (the host promises 4-byte alignment at
# most).
# Usage: check_dll_file.sh OBJDUMP DLL OBJECT_FILE_OR_ARCHIVE...
set -uo pipefail
objdump=$1
dll=$2
shift 2
ours=("$@")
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

[ ${#ours[@]} -gt 0 ] || problem "no object files of ours given to inspect"
code=$("$objdump" -d -C --no-show-raw-insn "${ours[@]}") || problem "objdump cannot read ${ours[*]}"

# Per function: how often it runs cpuid.
asks=$(awk '
  /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ /, "", fn); next }
  /[ \t]cpuid/ { count[fn]++ }
  END { for (f in count) printf "%s %d\n", f, count[f] }' <<<"$code")
[ -n "$asks" ] || problem "no cpuid at all: the constructor that reads the maker and family is not linked"
others=$(grep -v "ReadZmmFeatures" <<<"$asks")
[ -z "$others" ] || problem "our code runs cpuid outside the load-time constructor: every frame would trap under a hypervisor: $others"

# The 4:2:0 walks of large frames ask for both rows ahead: in each kernel set's object, the
# functions of its runs of row pairs that ask ahead (Pairs<..., true>, their lambdas among them)
# prefetch from two address registers at least, the upper and the lower row's (one only, and
# only the rows that stand in for their own partners asked: GCC once merged the pair walk that
# asks into the one that does not).
one_row=$(awk '
  /file format/ { obj = $1; next }
  /^[0-9a-f]+ <.*>:$/ { fn = $0; pairs = (fn ~ /Pairs</ && fn ~ /, true>/); next }
  pairs && /prefetcht0/ { reg = $0; sub(/.*\(/, "", reg); sub(/[,)].*/, "", reg); seen[obj, reg] = 1; objs[obj] = 1 }
  END {
    for (o in objs) { n = 0; for (k in seen) { split(k, part, SUBSEP); if (part[1] == o) n++ }
                      if (n < 2) print o }
  }' <<<"$code")
[ -z "$one_row" ] || problem "the ask-ahead 4:2:0 walks prefetch from one row only in: $one_row"
objects_asking=$(awk '/file format/ { obj = $1 } /^[0-9a-f]+ <.*Pairs<.*, true>/ { print obj }' <<<"$code" | sort -u | wc -l)
[ "$objects_asking" -ge 4 ] || problem "ask-ahead 4:2:0 walks found in $objects_asking kernel objects, not the 4 or more expected"

# Per function: how far it aligns its stack pointer (and $0xffffffe0, $0xffffffc0 or a wider
# mask), and which aligned 256- or 512-bit moves name a stack address beyond that.
hazards=$(awk '
  /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ /, "", fn); aligned[fn] = 4; next }
  /and +\$0xff+[0-9a-f]0,%esp/ {
    mask = $0; sub(/.*\$0x/, "", mask); sub(/,.*/, "", mask)
    low = substr(mask, length(mask) - 1)
    a = (low == "e0") ? 32 : (low == "c0") ? 64 : (low == "80" || low == "00") ? 128 : 16
    if (a > aligned[fn]) aligned[fn] = a
  }
  /vmov(dqa|aps|apd|ntdq|ntps|ntpd)[0-9]* .*%ymm/ && /\(%e(sp|bp)/ && aligned[fn] < 32 { bad[fn] = bad[fn] "\n    " $0 }
  /vmov(dqa|aps|apd|ntdq|ntps|ntpd)[0-9]* .*%zmm/ && /\(%e(sp|bp)/ && aligned[fn] < 64 { bad[fn] = bad[fn] "\n    " $0 }
  END { for (f in bad) printf "%s:%s\n", f, bad[f] }' <<<"$code")
if [ -n "$hazards" ]; then
  problem "aligned wide stack accesses without the stack aligned as far: $hazards"
fi

[ $fail -eq 0 ] && echo "ok: $dll exports GetFilterTable as quillmote.dll, imports: $(tr '\n' ' ' <<<"$imports")"
exit $fail

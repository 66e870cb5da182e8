#!/usr/bin/env python3
"""The DLL runs on every x86 processor the host runs on: outside the kernel sets' own objects no
instruction needs more than an i686 (a Pentium Pro) has: no SSE, MMX or AVX register, no
fence, prefetch or cache-line instruction, nothing of the later integer extensions. The kernel
sets' SSE and AVX code is only in their objects, which the frame routine reaches only where the
processor has their instructions; XGETBV only in the toolchain's processor check, which asks
CPUID first whether the system has it.

Usage: check_instructions.py OBJDUMP DLL MAP

The link map says which object each byte of the code section came from; the disassembly says
what each instruction needs. Prints each instruction outside the kernel sets that an i686
lacks, with its object, and exits 1 if there is any.
"""
import re
import subprocess
import sys

# What the DLL's code may hold outside the kernel sets: the i686 integer and x87 instructions
# (CMOV and FCMOV among them). A vector register operand, or one of these mnemonics, needs more.
VECTOR_REGISTER = re.compile(r"%(?:[xyz]mm\d+|mm\d|k[0-7]\b)")
LATER = re.compile(r"^(?:sfence|lfence|mfence|prefetch\w*|"
                   r"clflush\w*|movnti|ldmxcsr|stmxcsr|fxsave|fxrstor|emms|popcnt|lzcnt|tzcnt|"
                   r"andn|bextr|blsi|blsmsk|blsr|bzhi|pdep|pext|sarx|shlx|shrx|rorx|mulx|"
                   r"movbe|crc32|xgetbv|rdtscp)$")
# The kernel sets' own objects: SSE2 and later are allowed there.
KERNEL_OBJECT = re.compile(r"\((?:sse2|sse41|avx|avx2|avx512)_rows\.cpp\.obj\)$")
# The toolchain's processor check, which runs XGETBV only where CPUID reports OSXSAVE.
GUARDED = {"xgetbv": re.compile(r"libgcc\.a\(cpuinfo\.o\)$")}
SECTION = re.compile(r"^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$")
SECTION_NAME_ONLY = re.compile(r"^ (\.text\S*)$")
ADDRESS_LINE = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$")


def code_ranges(map_path):
    """(start, end, object) of every input section of code in the map."""
    ranges = []
    lines = open(map_path, encoding="utf-8", errors="replace").read().splitlines()
    for i, line in enumerate(lines):
        m = SECTION.match(line)
        if not m and SECTION_NAME_ONLY.match(line) and i + 1 < len(lines):
            m2 = ADDRESS_LINE.match(lines[i + 1])
            if m2:
                m = (None, None, m2.group(1), m2.group(2), m2.group(3))
                start, size, obj = int(m[2], 16), int(m[3], 16), m[4]
                if start and size:
                    ranges.append((start, start + size, obj))
                continue
        if m:
            start, size, obj = int(m.group(2), 16), int(m.group(3), 16), m.group(4)
            if start and size:
                ranges.append((start, start + size, obj))
    return sorted(ranges)


def main():
    objdump, dll, map_path = sys.argv[1:4]
    ranges = code_ranges(map_path)
    if not ranges:
        print("no code sections in %s" % map_path)
        return 1
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-j", ".text", dll],
                             check=True, capture_output=True, text=True).stdout
    problems, seen, kernel_vector = [], 0, 0
    at = 0
    for line in listing.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if not m:
            continue
        address, mnemonic, operands = int(m.group(1), 16), m.group(2), m.group(3)
        seen += 1
        while at < len(ranges) and ranges[at][1] <= address:
            at += 1
        obj = ranges[at][2] if at < len(ranges) and ranges[at][0] <= address else "?"
        needs_more = VECTOR_REGISTER.search(operands) or LATER.match(mnemonic)
        if not needs_more:
            continue
        if KERNEL_OBJECT.search(obj):
            kernel_vector += 1
            continue
        if mnemonic in GUARDED and GUARDED[mnemonic].search(obj):
            continue
        problems.append("%08x %s %s  (%s)" % (address, mnemonic, operands, obj))
    for p in problems[:50]:
        print(p)
    if problems:
        print("%d instructions an i686 lacks outside the kernel sets" % len(problems))
        return 1
    if kernel_vector == 0:
        print("no vector instruction found in the kernel sets: the check reads nothing")
        return 1
    print("ok: %d instructions, none beyond an i686's outside the kernel sets (%d vector "
          "instructions in them)" % (seen, kernel_vector))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""File names no text format expects, through every output a name reaches: summary.json must
parse as UTF-8 JSON and give the name back (each invalid byte as U+FFFD), report.svg must be
well-formed XML, and what reaches a terminal (messages, the summary on standard output) must
hold no control character, no bidirectional control and no invalid UTF-8.

Usage: check_hostile_names.py TOOL
"""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

tool = sys.argv[1]
NAMES = [b"tab\there", b"back\\slash & <b>", b"esc\x1b[2Jdel\x7f", b"c1\xc2\x9bcsi",
         b"bidi\xe2\x80\xaeevil", b"latin1 caf\xe9", b"cut\xe3\x81", b"bad\xff\xfe",
         b"overlong\xc0\xaf surrogate\xed\xa0\x80 past\xf4\x90\x80\x80 ok\xf0\x9f\x8e\xac"]
RAW = [b"\x1b", b"\x7f", b"\t", b"\xc2\x9b", b"\xe2\x80\xae"]


def stream(path):
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W4 H4 F25:1 Ip C444\n")
        for n in range(2):
            f.write(b"FRAME\n" + bytes((i * 7 + n * 31) % 256 for i in range(48)))


def terminal_safe(data, where, problems):
    for raw in RAW:
        if raw in data:
            problems.append("%s holds %r raw" % (where, raw))
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        problems.append("%s is not UTF-8" % where)


problems = []
with tempfile.TemporaryDirectory() as scratch:
    for i, name in enumerate(NAMES):
        base = os.fsencode(scratch) + b"/" + name + b".y4m"
        stream(base)
        folder = os.fsencode(scratch) + b"/r%d" % i
        run = subprocess.run([tool, "--quiet", "--report", folder, "--delivered", base, base],
                             capture_output=True)
        if run.returncode != 0:
            problems.append("%r: exit %d: %r" % (name, run.returncode, run.stderr))
            continue
        terminal_safe(run.stdout, "%r: standard output" % name, problems)
        terminal_safe(run.stderr, "%r: standard error" % name, problems)
        shown = base.decode("utf-8", errors="replace")
        with open(folder + b"/summary.json", encoding="utf-8", errors="strict") as f:
            summary = json.load(f)
        if summary["source"]["name"] != shown:
            problems.append("%r: summary.json names %r" % (name, summary["source"]["name"]))
        if summary["delivered"]["name"] != shown:
            problems.append("%r: the delivered file is named %r" % (name, summary["delivered"]))
        ElementTree.parse(folder + b"/report.svg")
        if shown != base.decode("utf-8", errors="ignore") and b"not UTF-8" not in run.stderr:
            problems.append("%r: no warning that the name is not UTF-8" % name)
        # A message naming the file: a missing input of that name.
        missing = subprocess.run([tool, base + b".missing", os.fsencode(scratch) + b"/o.y4m"],
                                 capture_output=True)
        if missing.returncode != 1 or missing.stderr.count(b"\n") != 1:
            problems.append("%r: a missing input gave %d, %r" % (name, missing.returncode,
                                                                  missing.stderr))
        terminal_safe(missing.stderr, "%r: the message of a missing input" % name, problems)
for line in problems:
    print("FAIL: " + line)
if not problems:
    print("ok: %d hostile names through summary.json, report.svg and messages" % len(NAMES))
sys.exit(1 if problems else 0)

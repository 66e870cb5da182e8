#!/usr/bin/env python3
"""The text maker refuses a line one column wider than 80, counting an ambiguous-width
character (which Japanese fonts draw full width) as two, and accepts a line of exactly 80.

Usage: check_text_maker.py RELEASE_SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

release = sys.argv[1]
table = os.path.join(release, "..", "plugin", "filter_table.cpp")
names = os.path.join(release, "..", "plugin", "option_names.h")
cases = [("x" * 80, True), ("x" * 81, False), ("x" * 79 + "\u2022", False),
         ("x" * 78 + "\u2022", True), ("x" * 76 + "\u5e73\u5747", True),
         ("x" * 77 + "\u5e73\u5747", False)]
failures = 0
with tempfile.TemporaryDirectory() as scratch:
    for line, fits in cases:
        template = os.path.join(scratch, "t.txt.in")
        with open(template, "w", encoding="utf-8") as f:
            f.write("@NAME@\n" + line + "\n")
        made = subprocess.run([sys.executable, os.path.join(release, "make-text.py"), template,
                               os.path.join(release, "options.txt"), names, table, "en", "0.0.0",
                               "2026-01-01", os.path.join(scratch, "out.txt")],
                              capture_output=True, text=True)
        if (made.returncode == 0) != fits:
            print("FAIL: a line of %d characters ending %r was %s" %
                  (len(line), line[-2:], "refused" if fits else "accepted"))
            failures += 1
if not failures:
    print("ok: 80 columns pass, 81 do not, ambiguous and wide characters counting two")
sys.exit(1 if failures else 0)

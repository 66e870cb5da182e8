#!/usr/bin/env python3
"""File names no text format expects, through every output a name reaches, each read back:
- what reaches a terminal (messages, the summary and the lines naming a report folder or a
  contact sheet on standard output) must hold no control character, no bidirectional control
  and no invalid UTF-8, and must show the name as messages do (controls and bytes that are not
  UTF-8 as \\xNN, the C1 and bidirectional controls as \\uNNNN);
- summary.json must parse as UTF-8 JSON and give the name back (each invalid byte as U+FFFD);
- report.svg must be well-formed XML, to Python's parser and to xmllint where it is installed,
  every character inside XML 1.0's range, and show the source and the delivered file by name;
- frames.csv must parse as CSV of its eleven columns, no name in it;
- the PNG text of a worst frame's contact sheet (its Title, which is also the title drawn on
  it), of a contact sheet and of a still's conversion must be valid UTF-8 with no control.
The names are those of the inputs and of every output (report folder, sheet, still).

Usage: check_hostile_names.py TOOL
"""
import csv
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib

tool = sys.argv[1]
NAMES = [b"tab\there", b"back\\slash & <b>", b"esc\x1b[2Jdel\x7f", b"c1\xc2\x9bcsi",
         b"bidi\xe2\x80\xaeevil", b"latin1 caf\xe9", b"cut\xe3\x81", b"bad\xff\xfe",
         b"overlong\xc0\xaf surrogate\xed\xa0\x80 past\xf4\x90\x80\x80 ok\xf0\x9f\x8e\xac",
         b"nonchar\xef\xbf\xbe and \xef\xbf\xbf", b"line\nfeed\rreturn\x01",
         b"isolate\xe2\x81\xa6 mark\xe2\x80\x8f alm\xd8\x9c", b"next line\xc2\x85 nbsp\xc2\xa0",
         b"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e plain"]
# A line feed in a name shows as a line cut in two: the lines looked for whole below catch it.
RAW = [b"\x1b", b"\x7f", b"\t", b"\r", b"\x01", b"\xc2\x9b", b"\xc2\x85",
       b"\xe2\x80\xae", b"\xe2\x81\xa6", b"\xe2\x80\x8f", b"\xd8\x9c"]
BIDI = {0x061C, 0x200E, 0x200F} | set(range(0x202A, 0x202F)) | set(range(0x2066, 0x206A))
XMLLINT = shutil.which("xmllint")


def shown(raw):
    """The name as the tool's messages show it: the reference escaping, from its description."""
    out = []
    for ch in raw.decode("utf-8", errors="surrogateescape"):
        c = ord(ch)
        if 0xDC80 <= c <= 0xDCFF:
            out.append("\\x%02x" % (c - 0xDC00))
        elif c < 0x20 or c == 0x7F:
            out.append("\\x%02x" % c)
        elif 0x80 <= c <= 0x9F or c in BIDI:
            out.append("\\u%04x" % c)
        else:
            out.append(ch)
    return "".join(out).encode("utf-8")


def xml_char(c):
    return c in (0x9, 0xA, 0xD) or 0x20 <= c <= 0xD7FF or 0xE000 <= c <= 0xFFFD or c >= 0x10000


def in_xml(raw):
    """The name as XML can hold it: invalid UTF-8 and what XML 1.0 cannot hold as U+FFFD."""
    text = raw.decode("utf-8", errors="replace")
    return "".join(ch if xml_char(ord(ch)) else "\ufffd" for ch in text)


def stream(path, step=7):
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W4 H4 F25:1 Ip C444\n")
        for n in range(2):
            f.write(b"FRAME\n" + bytes((i * step + n * 31) % 256 for i in range(48)))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def picture(path):
    rows = b"".join(b"\0" + bytes((x * 60 + y * 17 + k * 90) % 256 for x in range(4)
                                  for k in range(3)) for y in range(4))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_texts(path):
    """Every text chunk of a PNG: (chunk type, keyword, text bytes, how the text is encoded)."""
    with open(path, "rb") as f:
        data = f.read()
    texts, at = [], 8
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        at += 12 + size
        if kind == b"tEXt":
            key, _, text = body.partition(b"\0")
            texts.append((kind, key, text, "latin-1"))
        elif kind == b"iTXt":
            key, _, rest = body.partition(b"\0")
            compressed, rest = rest[0], rest[2:]
            _, _, rest = rest.partition(b"\0")  # the language
            _, _, text = rest.partition(b"\0")  # the translated keyword
            texts.append((kind, key, zlib.decompress(text) if compressed else text, "utf-8"))
    return texts


def terminal_safe(data, where, problems):
    for raw in RAW:
        if raw in data:
            problems.append("%s holds %r raw" % (where, raw))
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        problems.append("%s is not UTF-8" % where)


def says(data, line, where, problems):
    if line not in data.split(b"\n"):
        problems.append("%s: no line %r in %r" % (where, line, data))


def text_safe(text, where, problems):
    """PNG text as a viewer shows it: UTF-8, no control or bidirectional control."""
    try:
        decoded = text.decode("utf-8")
    except UnicodeDecodeError:
        problems.append("%s is not UTF-8: %r" % (where, text))
        return
    for ch in decoded:
        if ord(ch) < 0x20 or 0x7F <= ord(ch) <= 0x9F or ord(ch) in BIDI:
            problems.append("%s holds U+%04X: %r" % (where, ord(ch), decoded))
            return


def pngs_safe(path, where, problems):
    for kind, key, text, encoding in png_texts(path):
        text_safe(key, "%s: the key of its %s" % (where, kind.decode()), problems)
        if encoding == "utf-8":
            text_safe(text, "%s: its %s %r" % (where, kind.decode(), key), problems)


def svg_texts(path):
    return ["".join(e.itertext()) for e in ElementTree.parse(path).iter()
            if e.tag.endswith("}text")]


def check_svg(path, name, source, delivered, problems):
    try:
        texts = svg_texts(path)
    except ElementTree.ParseError as e:
        problems.append("%r: report.svg is not well-formed XML: %s" % (name, e))
        return
    if XMLLINT:
        lint = subprocess.run([XMLLINT, "--noout", path], capture_output=True)
        if lint.returncode != 0:
            problems.append("%r: xmllint refuses report.svg: %r" % (name, lint.stderr[:300]))
    for ch in "".join(texts):
        if not xml_char(ord(ch)):
            problems.append("%r: report.svg holds U+%04X" % (name, ord(ch)))
    if not any(t.startswith(in_xml(source) + " \u2014 ") for t in texts):
        problems.append("%r: report.svg's title does not name %r" % (name, in_xml(source)))
    if in_xml(delivered) not in texts:
        problems.append("%r: report.svg's legend does not name %r" % (name, in_xml(delivered)))


def check_csv(path, name, problems):
    with open(path, "rb") as f:
        data = f.read()
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
    if rows[0][1] != "conversion" or any(len(r) != 11 for r in rows):
        problems.append("%r: frames.csv is not eleven columns a row" % name)
    if any(part and part in data for part in name.split(b"\n") if len(part) > 3):
        problems.append("%r: frames.csv names the file" % name)


def check_report(scratch, i, name, problems):
    base = scratch + b"/" + name + b".y4m"
    stream(base)
    # A delivered file that differs from the source, so that the report has worst frames.
    delivered = scratch + b"/" + name + b" delivered.y4m"
    stream(delivered, 5)
    folder = scratch + b"/" + name + b" report%d" % i
    run = subprocess.run([tool, "--quiet", "--report", folder, "--delivered", delivered, base],
                         capture_output=True)
    if run.returncode != 0:
        problems.append("%r: exit %d: %r" % (name, run.returncode, run.stderr))
        return
    terminal_safe(run.stdout, "%r: standard output" % name, problems)
    terminal_safe(run.stderr, "%r: standard error" % name, problems)
    prefix = b"report: " + shown(folder) + b" (frames.csv, report.svg, summary.json and "
    if not any(line.startswith(prefix) for line in run.stdout.split(b"\n")):
        problems.append("%r: the report's folder is not shown as %r" % (name, prefix))
    replaced = base.decode("utf-8", errors="replace")
    with open(folder + b"/summary.json", encoding="utf-8", errors="strict") as f:
        summary = json.load(f)
    if summary["source"]["name"] != replaced:
        problems.append("%r: summary.json names %r" % (name, summary["source"]["name"]))
    if summary["delivered"]["name"] != delivered.decode("utf-8", errors="replace"):
        problems.append("%r: the delivered file is named %r" % (name, summary["delivered"]))
    check_svg(folder + b"/report.svg", name, base, delivered, problems)
    check_csv(folder + b"/frames.csv", name, problems)
    if replaced != base.decode("utf-8", errors="ignore") and b"not UTF-8" not in run.stderr:
        problems.append("%r: no warning that the name is not UTF-8" % name)
    sheets = sorted(f for f in os.listdir(folder) if f.startswith(b"worst-"))
    if not sheets:
        problems.append("%r: the report has no contact sheet" % name)
    for sheet in sheets:
        where = "%r: %s" % (name, sheet.decode())
        titles = [t for kind, key, t, _ in png_texts(folder + b"/" + sheet) if key == b"Title"]
        pngs_safe(folder + b"/" + sheet, where, problems)
        # The title names the source as messages do (when it is short enough to be whole).
        whole = len(base.decode("utf-8", errors="replace")) <= 64
        if len(titles) != 1 or (whole and not titles[0].startswith(shown(base) + b", frame ")):
            problems.append("%s: its Title is %r, not of %r" % (where, titles, shown(base)))


def check_sheets(scratch, i, name, problems):
    base = scratch + b"/" + name
    stream(base + b".y4m")
    picture(base + b".png")
    runs = [("a stream frame's sheet", [b"--sheet", base + b" sheet.png", base + b".y4m"],
             base + b" sheet.png"),
            ("a picture's sheet", [b"--sheet", base + b" picture sheet.png", base + b".png"],
             base + b" picture sheet.png"),
            ("the test pattern's sheet", [b"--sheet", base + b" pattern%d.png" % i],
             base + b" pattern%d.png" % i),
            ("a still", [base + b".png", base + b" still.png"], None),
            ("a stream", [base + b".y4m", base + b" out.y4m"], None)]
    for what, words, sheet in runs:
        where = "%r: %s" % (name, what)
        run = subprocess.run([tool] + words, capture_output=True)
        if run.returncode != 0:
            problems.append("%s: exit %d: %r" % (where, run.returncode, run.stderr))
            continue
        terminal_safe(run.stdout, where + ": standard output", problems)
        terminal_safe(run.stderr, where + ": standard error", problems)
        if sheet is not None:
            says(run.stdout, b"contact sheet: " + shown(sheet), where, problems)
            pngs_safe(sheet, where, problems)
    pngs_safe(base + b" still.png", "%r: a still" % name, problems)


def check_missing(scratch, name, problems):
    """A message naming the file: a missing input of that name."""
    base = scratch + b"/" + name + b".y4m"
    missing = subprocess.run([tool, base + b".missing", scratch + b"/o.y4m"], capture_output=True)
    if missing.returncode != 1 or missing.stderr.count(b"\n") != 1:
        problems.append("%r: a missing input gave %d, %r" % (name, missing.returncode,
                                                              missing.stderr))
    terminal_safe(missing.stderr, "%r: the message of a missing input" % name, problems)
    if shown(base + b".missing") not in missing.stderr:
        problems.append("%r: the message does not show %r" % (name, shown(base + b".missing")))


problems = []
with tempfile.TemporaryDirectory() as scratch:
    for i, name in enumerate(NAMES):
        check_report(os.fsencode(scratch), i, name, problems)
        check_sheets(os.fsencode(scratch), i, name, problems)
        check_missing(os.fsencode(scratch), name, problems)
for line in problems:
    print("FAIL: " + line)
if not problems:
    print("ok: %d hostile names through standard output and error, summary.json, report.svg, "
          "frames.csv and the PNG text of sheets and stills" % len(NAMES))
sys.exit(1 if problems else 0)

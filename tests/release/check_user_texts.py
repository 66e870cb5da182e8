#!/usr/bin/env python3
"""Checks the plain-text files a user of the host unpacks, as Notepad shows them: UTF-8 with a
byte order mark, every line ended by CRLF and none wider than 80 display columns (a full-width
character counts two); no word of building or of the developers' tools; the readmes name the
release, the zip, its folder and every file in it; the release notes open with this release
and its date.

Both readmes also state the requirements and one account of the versions: the information
line's version is the filter table's, the same for the whole series, and the release number is
the file's product version and, with a fourth part, its file version. The English readme shows
what a system with another code page makes of a label, derived here from the table's bytes.

Usage: check_user_texts.py TEXTS_DIR VERSION DATE FILTER_TABLE_CPP
"""
import os
import re
import sys
import unicodedata

texts_dir, version, date, table_cpp = sys.argv[1:5]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(table_cpp)), "..", "release"))
sys.dont_write_bytecode = True  # nothing written into the source tree
table = __import__("make-text").table_strings(table_cpp)[0]
host_version = re.search(r"version (\S+)", table["gInformation"]).group(1)
series = ".".join(version.split(".")[:2]) + ".x"
# What each readme must say of the requirements and the versions.
STATEMENTS = {
    "readme-ja.txt": ["■ 動作環境", "32 ビット版のホスト", "SSE2", "Windows XP 以降", "■ 免責",
                      "製品バージョン " + version, "ファイル バージョン",
                      "「version %s」はフィルタに固定された表記" % host_version, series],
    "readme-en.txt": ["Requirements", "32-bit edition of the host", "SSE2", "Windows XP or later",
                      "No warranty", "Product version " + version, "File version " + version + ".0",
                      "\"version %s\" is fixed" % host_version, "every %s release" % series,
                      # 平均 as a Western code page shows its Shift_JIS bytes.
                      "平均".encode("cp932").decode("cp1252")],
}
failures = []


def fail(message):
    failures.append(message)


def width(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WFA" else 1 for c in line)


# Words that belong to building or to the developers' machines, not to a user of the host.
BUILD_WORDS = ["apt-get", "sudo", "cmake", "ctest", "ninja", "bash", "mingw", "wine", "qemu",
               "git ", "gcc", "g++", "build/", "scripts/", ".sh", "preset", "fuzz", "sanitiz",
               "benchmark", "zimg", "libpng", "docs/", "tools/", "the sheet above"]
FILES = ["quillmote.dll", "readme-ja.txt", "readme-en.txt", "changes-ja.txt", "changes-en.txt",
         "LICENSE.txt"]

for name in ["readme-ja.txt", "readme-en.txt", "changes-ja.txt", "changes-en.txt"]:
    path = os.path.join(texts_dir, name)
    data = open(path, "rb").read()
    if not data.startswith(b"\xef\xbb\xbf"):
        fail("%s: no UTF-8 byte order mark" % name)
    body = data[3:]
    if not body.endswith(b"\r\n"):
        fail("%s: the last line does not end with CRLF" % name)
    if re.search(rb"(?<!\r)\n", body) or re.search(rb"\r(?!\n)", body):
        fail("%s: a line ends otherwise than with CRLF" % name)
    text = body.decode("utf-8")
    for number, line in enumerate(text.split("\r\n"), 1):
        if width(line) > 80:
            fail("%s:%d is %d columns wide" % (name, number, width(line)))
        if "\t" in line:
            fail("%s:%d has a tab, which Notepad shows at its own width" % (name, number))
    if name.endswith("-ja.txt"):
        lines = text.split("\r\n")
        katakana = r"[\u30a1-\u30fa\u30fc]"
        for number in range(len(lines) - 1):
            before, after = lines[number].rstrip(), lines[number + 1].lstrip()
            # A katakana word broken across two lines reads as two words.
            if before and after and re.match(katakana, before[-1]) and re.match(katakana, after[0]):
                fail("%s:%d splits a katakana word across lines" % (name, number + 1))
        for number, line in enumerate(lines, 1):
            # Japanese text takes the full-width colon and a hyphen-minus in figures.
            if re.search(r"[\u3040-\u30ff\u4e00-\u9fff]: ", line):
                fail("%s:%d has a half-width colon after Japanese text" % (name, number))
            if "\u2212" in line:
                fail("%s:%d has U+2212, which Japanese fonts draw full-width" % (name, number))
    lowered = text.lower()
    for word in BUILD_WORDS:
        if word in lowered:
            fail("%s: says %r, which is for developers" % (name, word))
    # At most one line may mention Linux: the one saying where the preview tool is described.
    if len([line for line in text.split("\r\n") if "Linux" in line]) > 1:
        fail("%s: mentions Linux more than once" % name)
    for statement in STATEMENTS.get(name, []):
        if statement not in " ".join(text.replace("\r\n", " ").split()):
            fail("%s: does not say %r" % (name, statement))
    if name.startswith("readme"):
        for needed in ["quillmote-%s-win32.zip" % version, "quillmote-%s" % version,
                       "certutil -hashfile", "SHA256SUMS", "version 0.02", "4:4:4->4:2:0"] + FILES:
            if needed not in text:
                fail("%s: does not mention %s" % (name, needed))
    else:
        first = re.search(r"^.*\b(\d+\.\d+\.\d+)\b.*?(\d{4}-\d{2}-\d{2}).*$", text, re.M)
        if not first or first.group(1) != version or first.group(2) != date:
            fail("%s: the first release listed is not %s (%s)" % (name, version, date))

for message in failures:
    print("FAIL: " + message)
if not failures:
    print("ok: the readmes and release notes of %s are fit for Notepad and for the host's users"
          % version)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Makes one of the plain-text files of the Windows release from its template.

The filter's name, its option labels and its information line are taken from the filter
table's own bytes in plugin/filter_table.cpp (code page 932), each option's short name and
English gloss from the project's one table of option names (plugin/option_names.h), which must
give the table's labels, and the option descriptions from release/options.txt, so that both
languages show exactly what the host shows. The result is
UTF-8 with a byte order mark and CRLF line ends, which Notepad opens correctly on every Windows
from 7 on. A line wider than 80 display columns (a full-width character counting two) stops the
build: without word wrap it would run off Notepad's window.

Usage: make-text.py TEMPLATE OPTIONS OPTION_NAMES_H FILTER_TABLE_CPP LANG VERSION DATE OUTPUT
"""
import codecs
import os
import re
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugin"))
from option_names import option_names  # noqa: E402

MAX_COLUMNS = 80


def columns(line):
    """Display columns of a line: wide, full-width and ambiguous characters take two, as they
    do in the Japanese fonts Notepad uses."""
    return sum(2 if unicodedata.east_asian_width(c) in "WFA" else 1 for c in line)


def table_strings(path):
    """The NUL-terminated strings of the filter table source, decoded from code page 932, and
    the option labels in the order of the label array."""
    source = open(path, encoding="utf-8").read()
    strings = {}
    for name, literals in re.findall(r'char\s+(\w+)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);',
                                     source):
        raw = b"".join(codecs.escape_decode(part.encode("ascii"))[0]
                       for part in re.findall(r'"((?:[^"\\]|\\.)*)"', literals))
        strings[name] = raw.decode("cp932")
    order = re.search(r"gOptionLabels\[[^\]]*\]\s*=\s*\{([^}]*)\}", source)
    if not order:
        sys.exit("make-text.py: no option label array in " + path)
    labels = [strings[n.strip()] for n in order.group(1).split(",")
              if n.strip() and n.strip() != "nullptr"]
    return strings, labels


def option_descriptions(path, names, lang):
    """Short name, English gloss and description lines of each option, in the table's order:
    the descriptions file gives each short name's lines."""
    lines = {}
    current = None
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("#") or not line.strip():
            continue
        if line.startswith("["):
            current = line.strip("[]")
            lines[current] = []
        elif line.startswith(lang + ": "):
            lines[current].append(line[len(lang) + 2:])
    shorts = [short for short, _, _, _ in names]
    if sorted(lines) != sorted(shorts):
        sys.exit("make-text.py: %s describes %s, the table of option names has %s"
                 % (path, ", ".join(sorted(lines)), ", ".join(shorts)))
    return [(short, gloss, lines[short]) for short, _, gloss, _ in names]


ORDINALS = ["1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th"]


def option_listing(labels, options, lang):
    """The readme's list of the options: in Japanese each label as the host shows it; in
    English each with its position in the host's list and its meaning, since a system whose
    language for non-Unicode programs is not Japanese shows the labels garbled."""
    listing = []
    for n, (label, (_, gloss, lines)) in enumerate(zip(labels, options)):
        if lang == "en":
            listing.append("  %s: %s (%s)" % (ORDINALS[n], label, gloss))
        else:
            listing.append("  " + label)
        listing.extend("      " + text for text in lines)
    return listing


def main():
    template, options_path, names_path, table_path, lang, version, date, output = sys.argv[1:9]
    strings, labels = table_strings(table_path)
    names = option_names(names_path)
    if [label for _, label, _, _ in names] != labels:
        sys.exit("make-text.py: the table of option names (%s) gives the labels %s, the filter "
                 "table %s" % (names_path, [n[1] for n in names], labels))
    options = option_descriptions(options_path, names, lang)
    listing = option_listing(labels, options, lang)
    information = strings["gInformation"]
    host_version = re.search(r"version (\S+)", information).group(1)
    values = {
        "VERSION": version,
        "DATE": date,
        "FOLDER": "quillmote-" + version,
        "ZIP": "quillmote-%s-win32.zip" % version,
        "SOURCE_ZIP": "quillmote-%s-source.zip" % version,
        "NAME": strings["gFilterName"],
        "INFORMATION": information,
        "HOST_VERSION": host_version,
        "FILE_VERSION": version + ".0",
        "SERIES": ".".join(version.split(".")[:2]) + ".x",
        "OPTIONS": "\n".join(listing),
    }
    text = open(template, encoding="utf-8").read()
    text = re.sub(r"@([A-Z_]+)@", lambda m: values[m.group(1)], text)
    problems = ["%s:%d: %d columns" % (os.path.basename(output), n, columns(line))
                for n, line in enumerate(text.split("\n"), 1) if columns(line) > MAX_COLUMNS]
    if problems:
        sys.exit("make-text.py: lines wider than %d columns:\n  " % MAX_COLUMNS
                 + "\n  ".join(problems))
    data = b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode("utf-8")
    with open(output + ".tmp", "wb") as f:
        f.write(data)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()

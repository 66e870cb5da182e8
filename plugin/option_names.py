"""The filter's options as plugin/option_names.h names them, for the build's scripts that make
files which cannot include the header: each option's short name, label (UTF-8), English gloss
and what it does, in the filter table's order."""
import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "option_names.h")


def option_names(path=HEADER):
    """(short name, label, gloss, what) of each option, in the table's order. A C++ string
    literal split over lines is joined."""
    source = open(path, encoding="utf-8").read()
    table = source[source.index("kOptionNames[kOptionCount] = {"):]
    rows = []
    for row in re.findall(r"\{Option\w+,((?:\s*(?:\"(?:[^\"\\]|\\.)*\"\s*)+,?)+)\}", table):
        fields = re.findall(r"((?:\"(?:[^\"\\]|\\.)*\"\s*)+)(?:,|$)", row.strip())
        rows.append(tuple("".join(re.findall(r"\"((?:[^\"\\]|\\.)*)\"", f)) for f in fields))
    return rows

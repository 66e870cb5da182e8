#!/usr/bin/env python3
"""Kdenlive's effect description as built: well-formed XML whose first five parameters, by
index, name the filter's options by the labels the filter table itself stores (decoded from its
code page 932 bytes) and are booleans that start as Shotcut's filter does (4:2:0 average with
progressive pairing on, the rest off), followed by the matrix and the range.

Usage: check_kdenlive_effect.py EFFECT_XML FILTER_TABLE_CPP
"""
import importlib.util
import os
import sys
import xml.etree.ElementTree as ElementTree

effect, table = sys.argv[1:3]
maker = os.path.join(os.path.dirname(table), "..", "release", "make-text.py")
found = importlib.util.spec_from_file_location("make_text", maker)
make_text = importlib.util.module_from_spec(found)
found.loader.exec_module(make_text)
_, labels = make_text.table_strings(table)

root = ElementTree.parse(effect).getroot()
parameters = root.findall("parameter")
problems = []
if [p.get("name") for p in parameters] != [str(i) for i in range(7)]:
    problems.append("parameters are not 0 to 6 in order")
for i, label in enumerate(labels):
    p = parameters[i]
    name = p.find("name").text
    if not name.endswith("(" + label + ")"):
        problems.append("parameter %d is named %r, not after %r" % (i, name, label))
    # What Shotcut's filter turns on when it is added: 4:2:0 average and progressive.
    on = {3: "1", 4: "1"}.get(i, "0")
    if p.get("type") != "bool" or p.get("default") != on or not p.find("comment").text:
        problems.append("parameter %d is not a described boolean that starts %s"
                        % (i, "on" if on == "1" else "off"))
if [p.find("name").text for p in parameters[5:]] != ["Matrix", "Range"]:
    problems.append("parameters 5 and 6 are not the matrix and the range")
for line in problems:
    print("FAIL: " + line)
if not problems:
    print("ok: %d parameters, the options by the filter table's labels" % len(parameters))
sys.exit(1 if problems else 0)

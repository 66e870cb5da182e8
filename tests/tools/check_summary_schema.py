#!/usr/bin/env python3
"""Holds a report's summary.json to the types the README's schema gives.

Usage: check_summary_schema.py README.md summary.json

The schema is the JSON block between "<!-- summary.json schema -->" and "<!-- end of schema -->":
a leaf is a type name or several joined by "|" (string, integer, number, boolean, null); a list
holds the schema of its items; an object lists its keys, a key ending in "?" may be missing,
"|null": true lets the object be null, and "...": true allows keys beyond those listed. Prints
each field that does not hold, and exits 1 if any.
"""
import json
import re
import sys

TYPES = {
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


def check(schema, value, path, problems):
    if isinstance(schema, str):
        if not any(TYPES[t](value) for t in schema.split("|")):
            problems.append("%s: %r is not %s" % (path, value, schema))
    elif isinstance(schema, list):
        if not isinstance(value, list):
            problems.append("%s: %r is not a list" % (path, value))
            return
        for i, item in enumerate(value):
            check(schema[0], item, "%s[%d]" % (path, i), problems)
    else:
        if value is None and schema.get("|null"):
            return
        if not isinstance(value, dict):
            problems.append("%s: %r is not an object" % (path, value))
            return
        keys = {k.rstrip("?"): k for k in schema if k not in ("|null", "...")}
        for name, key in keys.items():
            if name in value:
                check(schema[key], value[name], path + "." + name, problems)
            elif not key.endswith("?"):
                problems.append("%s: no %s" % (path, name))
        if not schema.get("..."):
            for name in value:
                if name not in keys:
                    problems.append("%s: %s is not in the schema" % (path, name))


def main():
    readme = open(sys.argv[1], encoding="utf-8").read()
    block = re.search(r"<!-- summary.json schema -->\n```json\n(.*?)```\n<!-- end of schema -->",
                      readme, re.S)
    if not block:
        print("no schema in %s" % sys.argv[1])
        return 1
    schema = json.loads(block.group(1))
    problems = []
    check(schema, json.load(open(sys.argv[2], encoding="utf-8")), "summary", problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

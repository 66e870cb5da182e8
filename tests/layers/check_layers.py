#!/usr/bin/env python3
"""The source tree's layers, held against its includes.

Each folder of the product is a layer that may use only the layers listed for it below (and,
through them, what those may use). Every quoted include of every source file is resolved as the
compiler resolves it (beside the including file first, then by the folders the build puts on the
include path, which are the layers' own folders), and the check fails on:

- an include of a file in a layer the includer's layer may not use (a lower layer reaching up,
  or one wing of a layer reaching into another);
- an include that resolves to no file of the tree, other than a header made by the build;
- a circle of includes between files.

Usage: check_layers.py SOURCE_DIR
"""

import os
import re
import sys

# Each layer and the layers it may use directly. Layers not named here (tests, benchmarks,
# fuzzers) are checked only against circles and for the rule below on fuzzers.
USES = {
    "engine": [],
    "engine/simd": ["engine"],
    "engine/x86": ["engine/simd", "engine"],
    "plugin": ["engine"],
    "host": ["plugin"],
    "system": [],
    "media": ["engine"],
    "tools/preview": ["media", "system", "host"],
    "tools/preview/sheet": ["tools/preview"],
    "tools/preview/report": ["tools/preview/sheet"],
    "tools/preview/modes": ["tools/preview/report"],
    "frei0r": ["media", "system", "plugin"],
    # The fuzzers drive the libraries, never a tool.
    "fuzz": ["media", "system", "plugin", "tests/support"],
    "tests/support": ["plugin", "host"],
}

# Files that stand above their folder's layer: the engine's selector chooses among the instruction
# sets' files, which themselves build on the engine's vocabulary of rows and kernels.
# The tests' one way of running the preview tool stands beside the fixtures the fuzzers share,
# and alone among them reaches the tool.
FILE_USES = {
    "engine/kernel_sets.cpp": ["engine/x86"],
    "tests/support/tool_run.h": ["tools/preview/modes"],
}

# Headers the build makes (not in the tree), by name.
GENERATED = {"glyphs.h"}

SOURCE_ENDINGS = (".cpp", ".h", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SKIPPED = {".git", "build"}


def sources(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED)
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(folder, name), root)


def layer_of(path):
    """The deepest layer folder holding the file, or None."""
    folder = os.path.dirname(path)
    while folder:
        if folder in USES:
            return folder
        folder = os.path.dirname(folder)
    return None


def allowed(layer):
    """The layer itself and every layer it may use, directly or through others."""
    seen, todo = {layer}, [layer]
    while todo:
        for used in USES.get(todo.pop(), []):
            if used not in seen:
                seen.add(used)
                todo.append(used)
    return seen


def resolve(path, name, files, by_folder_name):
    beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
    if beside in files:
        return beside
    # On the include path: a layer's folder, so the name is relative to some folder of the tree.
    matches = by_folder_name.get(name, [])
    return matches[0] if len(matches) == 1 else None


def find_circle(graph):
    """A circle of includes as a list of files, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, ()):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = sys.argv[1]
    files = set(sources(root))
    by_folder_name = {}
    for f in files:
        parts = f.split("/")
        for i in range(len(parts)):
            by_folder_name.setdefault("/".join(parts[i:]), []).append(f)
    faults = []
    graph = {}
    for path in sorted(files):
        with open(os.path.join(root, path), encoding="utf-8") as text:
            names = INCLUDE.findall(text.read())
        layer = layer_of(path)
        for name in names:
            target = resolve(path, name, files, by_folder_name)
            if target is None:
                if os.path.basename(name) not in GENERATED:
                    faults.append(f"{path}: includes \"{name}\", which is no file of the tree")
                continue
            graph.setdefault(path, []).append(target)
            used = layer_of(target)
            may = allowed(layer) if layer is not None else set()
            for extra in FILE_USES.get(path, []):
                may |= allowed(extra)
            if layer is not None and used is not None and used not in may:
                faults.append(f"{path}: the layer {layer} may not use {used} ({target})")
    circle = find_circle(graph)
    if circle:
        faults.append("a circle of includes: " + " -> ".join(circle))
    for fault in faults:
        print(fault)
    print(f"{len(files)} files, {sum(len(v) for v in graph.values())} includes, "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

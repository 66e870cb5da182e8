#!/usr/bin/env python3
"""Makes Kdenlive's effect description of the frei0r plug-in from its template: the five
options' parameters, by index, each named by its English gloss beside the label as the host
shows it, with what it does, from the table of option names. The effect starts as Shotcut's
filter does, at 4:2:0 average with progressive pairing, so that adding it shows something;
the plug-in's own parameters, and the host's options, still start off.

Usage: make_effect.py TEMPLATE OUTPUT
"""
import os
import sys
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "plugin"))
from option_names import option_names  # noqa: E402


def sentence(text):
    return text[:1].upper() + text[1:] + "."


def after(index):
    """What a conversion's comment adds on which of several ticked ones runs."""
    if index == 0:
        return " When several conversions are ticked, the first one runs."
    if 1 <= index <= 3:
        return " Runs only when the conversions above are off."
    return ""


# The options on when the effect is added: 4:2:0 average (3) and progressive pairing (4), as in
# Shotcut.
ON_WHEN_ADDED = {3, 4}


def main():
    template, output = sys.argv[1:3]
    blocks = []
    for index, (_, label, gloss, what) in enumerate(option_names()):
        blocks.append('    <parameter type="bool" name="%d" default="%d">\n'
                      '        <name>%s (%s)</name>\n'
                      '        <comment>%s</comment>\n'
                      '    </parameter>' % (index, 1 if index in ON_WHEN_ADDED else 0,
                                            escape(gloss[:1].upper() + gloss[1:]),
                                            escape(label), escape(sentence(what) + after(index))))
    text = open(template, encoding="utf-8").read().replace("@OPTION_PARAMETERS@",
                                                         "\n".join(blocks))
    with open(output + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()

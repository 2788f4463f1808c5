#!/usr/bin/env python3
"""Parses an SVG picture from quavel-lab as XML and prints what it holds.

Usage: check_svg.py FILE. Prints one JSON object: the number of squares,
the closed paths by class ("tour" or "cycle") with the move segments of
each, the separate move lines, and whether a start mark is there. Exits
with status 1 when the file is not well-formed XML or not an SVG document.
"""
import json
import re
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def path_segments(d):
    """Segments of a path made of one M, then L commands, then Z."""
    commands = re.findall(r"[A-Za-z]", d)
    if not commands or commands[0] != "M" or commands[-1] != "Z" or set(commands[1:-1]) - {"L"}:
        raise ValueError("unexpected path data: " + d[:80])
    return len(commands) - 1  # every L and the closing Z draw one move


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as error:
        print("not well-formed XML: %s" % error, file=sys.stderr)
        return 1
    if root.tag != SVG + "svg":
        print("root element is %s, not svg" % root.tag, file=sys.stderr)
        return 1
    paths = [{"class": p.get("class"), "segments": path_segments(p.get("d", ""))} for p in root.iter(SVG + "path")]
    report = {
        "squares": sum(1 for r in root.iter(SVG + "rect") if r.get("class") == "square"),
        "paths": paths,
        "lines": sum(1 for l in root.iter(SVG + "line") if l.get("class") == "move"),
        "start": any(c.get("class") == "start" for c in root.iter(SVG + "circle")),
        "segments": sum(p["segments"] for p in paths)
        + sum(1 for l in root.iter(SVG + "line") if l.get("class") == "move"),
    }
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())

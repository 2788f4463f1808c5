#!/usr/bin/env python3
"""Parses an SVG picture from quavel-lab as XML and prints what it holds.

Usage: check_svg.py FILE. Prints one JSON object:
  width, height       the page in pixels
  nrow, ncolumn       the board (from the board group), squares = nrow * ncolumn
  paths               closed paths by class ("tour" or "cycle"): segments, stroke
  lines               separate move lines
  start               the square under the start mark, or null
  first_step          whether the first step's arrow is drawn
  steps               for each step number drawn, the square it stands on
  square_numbers      [number, square it stands on] for every square number
  not_two             the squares marked as not on two moves
  legend              legend items: text, lengths ("8-12") and colour when given
  min_contrast        the lowest contrast of a number against what is behind it
Squares are found from positions, by the board's geometry alone. Exits with
status 1 when the file is not well-formed XML or not an SVG document.
"""
import json
import math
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


def luminance(colour):
    """Relative luminance of #rrggbb (WCAG 2)."""
    value = colour.lstrip("#")
    channels = [int(value[i:i + 2], 16) / 255 for i in (0, 2, 4)]
    linear = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(a, b):
    high, low = sorted([luminance(a), luminance(b)], reverse=True)
    return (high + 0.05) / (low + 0.05)


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as error:
        print("not well-formed XML: %s" % error, file=sys.stderr)
        return 1
    if root.tag != SVG + "svg":
        print("root element is %s, not svg" % root.tag, file=sys.stderr)
        return 1
    board = next(g for g in root.iter(SVG + "g") if g.get("class") == "board")
    nrow, ncolumn = int(board.get("data-nrow")), int(board.get("data-ncolumn"))
    area = board.find(SVG + "rect")
    left, top = float(area.get("x")), float(area.get("y"))
    cell = float(area.get("width")) / nrow if nrow else 0
    light = area.get("fill")
    pattern = next(p for p in root.iter(SVG + "pattern") if p.get("id") == "dark-squares")
    dark = pattern.find(SVG + "rect").get("fill")

    def square_at(x, y):
        column, row = math.floor((x - left) / cell), math.floor((y - top) / cell)
        if not (0 <= column < nrow and 0 <= row < ncolumn):
            return None
        return row * nrow + column + 1

    def square_colour(square):
        x, y = (square - 1) % nrow, (square - 1) // nrow
        return light if (x + y) % 2 == 0 else dark

    paths = [{"class": p.get("class"), "segments": path_segments(p.get("d", "")), "stroke": p.get("stroke")}
             for p in root.iter(SVG + "path") if p.get("class") in ("tour", "cycle")]
    start = next((e for e in root.iter() if e.get("class") == "start"), None)
    report = {
        "width": float(root.get("width")),
        "height": float(root.get("height")),
        "nrow": nrow,
        "ncolumn": ncolumn,
        "squares": nrow * ncolumn,
        "paths": paths,
        "lines": sum(1 for l in root.iter(SVG + "line") if l.get("class") == "move"),
        "start": square_at(float(start.get("cx")), float(start.get("cy"))) if start is not None else None,
        "first_step": any(e.get("class") == "first-step" for e in root.iter()),
        "steps": {},
        "square_numbers": [],
        "not_two": [],
        "legend": [],
        "min_contrast": None,
    }
    contrasts = []
    # Numbers in discs stand on the disc drawn just before them; corner
    # numbers on the plate just before them.
    for parent in root.iter():
        children = list(parent)
        for i, e in enumerate(children):
            if e.tag != SVG + "text" or e.get("class") not in ("step", "square-number"):
                continue
            x, y = float(e.get("x")), float(e.get("y"))
            behind = children[i - 1] if i > 0 else None
            if behind is not None and behind.tag == SVG + "circle":
                square = square_at(float(behind.get("cx")), float(behind.get("cy")))
            else:
                square = square_at(x, y - 1)
            fill = e.get("fill") or parent.get("fill") or root.get("fill")
            background = behind.get("fill") if behind is not None else square_colour(square)
            contrasts.append(contrast(fill, background))
            if e.get("class") == "step":
                report["steps"][e.text] = square
            else:
                report["square_numbers"].append([int(e.text), square])
    for e in root.iter():
        if e.get("class") == "not-two" and e.tag != SVG + "g":
            if e.tag == SVG + "circle":
                report["not_two"].append(square_at(float(e.get("cx")), float(e.get("cy"))))
            else:
                report["not_two"].append(square_at(float(e.get("x")) + cell / 2, float(e.get("y")) + cell / 2))
        if e.get("class") == "legend-item":
            report["legend"].append({"text": e.text, "lengths": e.get("data-lengths"), "colour": e.get("data-colour")})
    report["min_contrast"] = min(contrasts) if contrasts else None
    report["segments"] = sum(p["segments"] for p in paths) + report["lines"]
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())

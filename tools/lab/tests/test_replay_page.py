"""The animated run in headless Chromium: the page's status after chosen
sweeps agrees with the lab's own count of chosen moves, the outcome is
drawn, nothing is loaded from the network and the console stays empty.

    test_replay_page.py QUAVEL_LAB

Exits 77 (skipped) when Chromium is not installed.
"""

import html
import os
import re
import subprocess
import sys
import tempfile
import unittest

LAB = sys.argv[1]  # further arguments: names of tests to run
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

STATUS = re.compile(r'<div id="status"[^>]*>Sweep (\d+) of (\d+): (\d+) chosen moves([^<]*)</div>')


def config(directory, side_x, side_y, check_max):
    path = os.path.join(directory, "q%dx%d-%d.cfg" % (side_x, side_y, check_max))
    with open(path, "w") as f:
        f.write("NROW      = %d\nNCOLUMN   = %d\nA         = 1\nUTP       = 3\nLTP       = -3\nUMAX      = 10\n"
                "UMIN      = -10\nCHECKER   = 10\nCHECK_MAX = %d\n" % (side_x, side_y, check_max))
    return path


class ReplayPage(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quavel-replay-")

    def record(self, cfg, seed):
        page = os.path.join(self.dir, "run-%d.html" % seed)
        counts = os.path.join(self.dir, "counts-%d.txt" % seed)
        run = subprocess.run([LAB, "run", cfg, "--seed", str(seed), "--html", page, "--chosen-counts", counts],
                             capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(counts) as f:
            chosen = [int(line.split()[1]) for line in f]
        with open(page, encoding="utf-8") as f:
            text = f.read()
        # Self-contained: no address outside the page but the SVG namespace.
        self.assertEqual(re.findall(r"https?://(?!www\.w3\.org/2000/svg)", text), [])
        return page, chosen

    def status_at(self, page, sweep):
        dom, console = chromium.dump_dom(page, "sweep=%d" % sweep if sweep is not None else "")
        self.assertEqual(console, [], "console messages at sweep %s" % sweep)
        match = STATUS.search(dom)
        self.assertIsNotNone(match, "no status in the page at sweep %s" % sweep)
        return int(match.group(1)), int(match.group(2)), int(match.group(3)), html.unescape(match.group(4)), dom

    def check_sweeps(self, page, chosen, sweeps):
        last = len(chosen) - 1
        for k in sweeps:
            shown, of, count, _, _ = self.status_at(page, k)
            self.assertEqual((shown, of), (min(k, last), last), "sweep %d" % k)
            self.assertEqual(count, chosen[min(k, last)], "chosen moves at sweep %d" % k)

    def test_tour_6x6_seed_3(self):
        page, chosen = self.record(config(self.dir, 6, 6, 2000), 3)
        self.assertEqual(len(chosen), 31)
        shown, of, count, rest, dom = self.status_at(page, 30)
        self.assertEqual((shown, of, count), (30, 30, 36))
        self.assertIn("stability test passed", rest)
        self.assertIn("closed tour from square 1", rest)
        self.assertIn("the tour, 36 moves", dom)
        self.check_sweeps(page, chosen, [0, 1, 2, 7, 10, 19, 20, 29])
        # Without a fragment the page opens at sweep 0.
        self.assertEqual(self.status_at(page, None)[0], 0)

    def test_keyboard_and_controls(self):
        page, chosen = self.record(config(self.dir, 6, 6, 2000), 3)
        session = chromium.Session(page, "sweep=5")
        try:
            def shown():
                match = re.match(r"Sweep (\d+) of 30: (\d+) chosen moves",
                                 session.evaluate("document.getElementById('status').textContent"))
                self.assertIsNotNone(match)
                self.assertEqual(int(match.group(2)), chosen[int(match.group(1))])
                return int(match.group(1))
            self.assertEqual(shown(), 5)
            session.key("ArrowRight", "ArrowRight", 39)
            self.assertEqual(shown(), 6)
            session.key("ArrowLeft", "ArrowLeft", 37)
            session.key("ArrowLeft", "ArrowLeft", 37)
            self.assertEqual(shown(), 4)
            session.key("End", "End", 35)
            self.assertEqual(shown(), 30)
            self.assertEqual(session.evaluate("location.hash"), "#sweep=30")
            session.key("Home", "Home", 36)
            self.assertEqual(shown(), 0)
            # Space plays at the fastest speed until the last sweep.
            for _ in range(6):
                session.key("+", "Equal", 187, "+")
            session.key(" ", "Space", 32, " ")
            self.assertEqual(session.evaluate("document.getElementById('play').textContent"), "\u23F8 Pause")
            session.call("Runtime.evaluate", {"expression": "new Promise(r => setTimeout(r, 1500))",
                                              "awaitPromise": True}, session=True)
            self.assertEqual(shown(), 30)
            # The buttons and the slider do the same.
            session.evaluate("document.getElementById('back').click()")
            self.assertEqual(shown(), 29)
            session.evaluate("var s = document.getElementById('slider'); s.value = 12;"
                             "s.dispatchEvent(new Event('input'))")
            self.assertEqual(shown(), 12)
            # A new fragment moves the page.
            session.evaluate("location.hash = '#sweep=20'")
            session.call("Runtime.evaluate", {"expression": "new Promise(r => setTimeout(r, 100))",
                                              "awaitPromise": True}, session=True)
            self.assertEqual(shown(), 20)
            self.assertEqual(session.problems, [])
        finally:
            session.close()

    def test_local_minimum_8x8(self):
        cfg = config(self.dir, 8, 8, 2000)
        page, chosen = self.record(cfg, 1)  # settles after sweep 90 in cycles of 8, 20 and 36 moves
        self.assertEqual(len(chosen) - 1, 90)
        _, _, count, rest, dom = self.status_at(page, 90)
        self.assertEqual(count, 64)
        self.assertIn("local minimum of 3 cycles", rest)
        legend = sorted(int(m) for m in re.findall(r"1 cycle of (\d+) moves", dom))
        self.assertEqual(legend, [8, 20, 36])
        self.check_sweeps(page, chosen, [0, 5, 33, 50, 89, 1000])
        # Before the end no outcome is drawn, only the sweep's changes.
        _, _, _, rest, dom = self.status_at(page, 89)
        self.assertNotIn("Outcome", rest)
        self.assertIn("switched on in this sweep", dom)

    def test_20x20_run_of_300_sweeps_stays_small(self):
        page, chosen = self.record(config(self.dir, 20, 20, 300), 0)
        self.assertEqual(len(chosen) - 1, 300)
        self.assertLess(os.path.getsize(page), 1_000_000)
        shown, _, count, rest, _ = self.status_at(page, 300)
        self.assertEqual((shown, count), (300, chosen[300]))
        self.assertIn("no solution", rest)
        self.check_sweeps(page, chosen, [0, 1, 150, 299])

    # The picture (--svg) and the page of one run: the same colour for each
    # cycle (by its length), the same marks on square 1 and on the squares
    # not on two moves, and the same words for the cycles in both legends.
    def test_svg_and_page_agree(self):
        cases = [(config(self.dir, 6, 6, 2000), 0, "6x6 local minimum"),
                 (config(self.dir, 6, 6, 2000), 3, "6x6 tour"),
                 (config(self.dir, 8, 8, 2000), 1, "8x8 local minimum"),
                 (config(self.dir, 6, 6, 7), 2, "6x6 unsettled"),
                 (config(self.dir, 30, 30, 120), 5, "30x30 unsettled"),
                 (config(self.dir, 20, 20, 2000), 4, "20x20")]
        for cfg, seed, name in cases:
            svg_path = os.path.join(self.dir, "pic-%d.svg" % seed)
            page = os.path.join(self.dir, "page-%d.html" % seed)
            run = subprocess.run([LAB, "run", cfg, "--seed", str(seed), "--svg", svg_path, "--html", page],
                                 capture_output=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(svg_path, encoding="utf-8") as f:
                svg = f.read()
            dom, console = chromium.dump_dom(page, "sweep=999999")
            self.assertEqual(console, [], name)
            board = dom[dom.index('<svg id="board"'):dom.index("</ul>", dom.index('<ul id="legend"'))]

            def attributes(tag):
                return dict(re.findall(r'([\w-]+)="([^"]*)"', tag))

            # Cycles: length -> colours, in each.
            svg_cycles = {}
            for tag, length in re.findall(r'(<path class="(?:cycle|tour)"[^>]*>)<title>(?:closed tour|cycle) of (\d+)',
                                          svg):
                svg_cycles.setdefault(int(length), set()).add(attributes(tag)["stroke"])
            page_cycles = {}
            for tag in re.findall(r'<path class="(?:cycle|tour)"[^>]*>', board):
                a = attributes(tag)
                page_cycles.setdefault(int(a["data-length"]), set()).add(a["stroke"])
            self.assertEqual(page_cycles, svg_cycles, name)
            for colours in svg_cycles.values():
                self.assertEqual(len(colours), 1, name + ": one colour for each length")
            svg_groups = re.findall(r'<text class="legend-item" data-lengths="[^"]*"[^>]*>([^<]*)</text>', svg)
            page_groups = re.findall(r'<li class="cycle-group"><svg.*?</svg>([^<]*)</li>', board)
            self.assertEqual(page_groups, svg_groups, name)

            # Square 1: the same dark disc.
            svg_start = attributes(re.search(r'<circle class="start"[^>]*>', svg).group(0))
            page_start = attributes(re.search(r'<g class="start"><circle[^>]*>', board).group(0))
            self.assertEqual((page_start["fill"], page_start["stroke"]), (svg_start["fill"], svg_start["stroke"]), name)

            # Squares not on two chosen moves: the same squares, the same colour.
            svg_marks = {int(square): attributes(tag)["stroke"] for tag, square in
                         re.findall(r'(<(?:rect|circle) class="not-two"[^>]*>)<title>square (\d+):', svg)}
            page_marks = {int(attributes(tag)["data-square"]): attributes(tag)["stroke"] for tag in
                          re.findall(r'<(?:rect|circle)[^>]*data-square="\d+"[^>]*>', board)}
            self.assertEqual(page_marks, svg_marks, name)
            if "unsettled" in name:
                self.assertTrue(svg_marks, name + ": the run should end with squares not on two moves")
            else:
                self.assertTrue(svg_cycles, name + ": the run should end in cycles")

    def test_potentials_layer(self):
        page, chosen = self.record(config(self.dir, 6, 6, 2000), 0)
        # Without the switch: no layer; with it, every move once, and the
        # chosen ones never below LTP (their output would be 0).
        dom, _ = chromium.dump_dom(page, "sweep=12")
        self.assertIn('<g class="potentials" stroke-linecap="round"></g>', dom)
        dom, console = chromium.dump_dom(page, "sweep=12&potentials=1")
        self.assertEqual(console, [])
        self.assertIn("potential above UTP (3)", dom)
        widths = {}
        for band, width, d in [(m.group(2), m.group(3), m.group(1)) for m in re.finditer(
                r'<path d="([^"]*)" fill="none" stroke="[^"]*" data-band="(\d)" stroke-width="([\d.]+)"', dom)]:
            widths.setdefault((band, width), 0)
            widths[(band, width)] += d.count("M")
        self.assertEqual(sum(widths.values()), 80)  # every neuron of the 6 x 6 board
        chosen_moves = sum(count for (band, width), count in widths.items() if width == "5")
        self.assertEqual(chosen_moves, chosen[12])
        self.assertNotIn(("0", "5"), widths)
        self.assertNotIn(("2", "1.5"), widths)
        # Stepping back undoes the bands: sweep 12 reached from the end draws the same.
        session = chromium.Session(page, "sweep=40&potentials=1")
        try:
            session.evaluate("location.hash = '#sweep=12&potentials=1'")
            session.call("Runtime.evaluate", {"expression": "new Promise(r => setTimeout(r, 100))",
                                              "awaitPromise": True}, session=True)
            back = session.evaluate("document.querySelector('.potentials').innerHTML")
            self.assertEqual(session.problems, [])
        finally:
            session.close()
        forward = dom[dom.index('<g class="potentials"'):]
        forward = forward[forward.index(">") + 1:forward.index("</g>")]
        self.assertEqual(back, forward)

    def test_30x30(self):
        page, chosen = self.record(config(self.dir, 30, 30, 200), 5)
        self.check_sweeps(page, chosen, [0, 3, 100, len(chosen) - 1])


if __name__ == "__main__":
    if not chromium.available():
        print("skipped: chromium is not installed (Debian package chromium)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])

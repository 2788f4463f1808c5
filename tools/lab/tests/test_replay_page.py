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
    path = os.path.join(directory, "q%dx%d.cfg" % (side_x, side_y))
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
        legend = sorted(int(m) for m in re.findall(r"cycle \d+: (\d+) moves", dom))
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

    def test_30x30(self):
        page, chosen = self.record(config(self.dir, 30, 30, 200), 5)
        self.check_sweeps(page, chosen, [0, 3, 100, len(chosen) - 1])


if __name__ == "__main__":
    if not chromium.available():
        print("skipped: chromium is not installed (Debian package chromium)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])

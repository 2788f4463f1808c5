"""The live page in headless Chromium: its runs print what quavel-lab
prints for the same board, parameters and seed; the address reproduces a
run; a parameter file loaded through the page is read as the program reads
it; bad input is named beside its field; the console stays empty.

    test_live_page.py QUAVEL_LIVE_HTML QUAVEL_LAB [test names]

Exits 77 (skipped) when Chromium is not installed.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

PAGE = os.path.abspath(sys.argv[1])
LAB = sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "lab", "tests"))
import chromium  # noqa: E402

KEYS = ["NROW", "NCOLUMN", "A", "UTP", "LTP", "UMAX", "UMIN", "CHECKER", "CHECK_MAX"]
BUNDLED = {"NROW": 6, "NCOLUMN": 6, "A": 1, "UTP": 3, "LTP": -3, "UMAX": 10, "UMIN": -10, "CHECKER": 10,
           "CHECK_MAX": 2000}
COUNTER = re.compile(r"-?\d+\u56de\u76ee\r")


def config_text(p):
    return "".join("%-9s = %d\n" % (key, p[key]) for key in KEYS)


def lab_text(directory, config_path, seed):
    """quavel-lab's standard output for the run, less the sweep counters.

    The page reads a file by the program's rules, whatever it holds, and so
    does the lab with --as-read (some files here are odd on purpose)."""
    run = subprocess.run([LAB, "run", config_path, "--as-read", "--seed", str(seed)], capture_output=True)
    assert run.returncode == 0, run.stderr
    return COUNTER.sub("", run.stdout.decode("utf-8"))


class LivePage(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quavel-live-")
        self.session = chromium.Session(PAGE)
        self.wait("document.body.dataset.ready === '1'")

    def tearDown(self):
        problems = self.session.problems
        self.session.close()
        self.assertEqual(problems, [], "console messages or exceptions")

    def evaluate(self, expression):
        return self.session.evaluate(expression)

    def wait(self, condition, seconds=120):
        """Waits until the page's `condition` holds (polling inside the page)."""
        done = self.session.call("Runtime.evaluate", {
            "expression": "new Promise(function (resolve) { const end = Date.now() + %d;"
                          " (function poll() { if (%s) resolve(true); else if (Date.now() > end) resolve(false);"
                          " else setTimeout(poll, 20); })(); })" % (seconds * 1000, condition),
            "awaitPromise": True, "returnByValue": True}, session=True)["result"]["value"]
        self.assertTrue(done, "the page never reached: " + condition)

    def go(self, fragment):
        """Opens the fragment (a run starts by itself) and waits for its end."""
        self.evaluate("location.hash = %r" % ("#" + fragment))
        self.wait("quavelLive.status() > 0")

    def field(self, key):
        return self.evaluate("document.getElementById(%r).value" % key)

    def problem(self, key):
        return self.evaluate("document.getElementById('problem-%s').textContent" % key)

    def check_run(self, p, seed):
        """The page's run of p from seed against quavel-lab's."""
        path = os.path.join(self.dir, "q.cfg")
        with open(path, "w") as f:
            f.write(config_text(p))
        expected = lab_text(self.dir, path, seed)
        text = self.evaluate("quavelLive.text()")
        self.assertEqual(text, expected, "%s seed %d" % (p, seed))
        # The text on the page is the program's, as a terminal shows it.
        shown = self.evaluate("document.getElementById('output').textContent")
        self.assertEqual(shown.split("\n", 1)[1], expected.replace("\x1b[2;1H", ""))
        return text

    def test_runs_print_what_the_lab_prints(self):
        cases = [  # board, seed, parameters other than the bundled ones
            ((6, 6), 3, {}),                                # a tour
            ((8, 8), 1, {}),                                # a local minimum of three cycles
            ((5, 5), 0, {"CHECK_MAX": 300}),                # no tour exists: never settles
            ((10, 10), 7, {}),
            ((12, 6), 42, {"CHECKER": 7, "UTP": 2}),
            ((6, 6), 4294967295, {"A": 0, "CHECK_MAX": 50}),  # A = 0: settles as soon as N moves are chosen
            ((3, 4), 1000, {"CHECKER": 0, "CHECK_MAX": 40}),  # only the final test
            ((6, 6), 5, {"CHECK_MAX": 0}),                  # no sweep at all
        ]
        outcomes = set()
        for (width, height), seed, changes in cases:
            p = dict(BUNDLED, NROW=width, NCOLUMN=height, **changes)
            fragment = "board=%dx%d&seed=%d" % (width, height, seed) + "".join(
                "&%s=%d" % (key, value) for key, value in changes.items())
            self.go(fragment)
            text = self.check_run(p, seed)
            for key in KEYS:
                self.assertEqual(int(self.field(key)), p[key], fragment)
            outcomes.add(self.evaluate("quavelLive.status()"))
            if "\u89e3\u3051\u307e\u3057\u305f" in text:  # solved: the drawn tour is the printed walk
                walk = [int(s) for s in re.findall(r"\[ *(\d+)\]", text)]
                cycles = self.evaluate("quavelLive.cycles()")
                self.assertEqual(len(cycles), 1)
                self.assertEqual(cycles[0] + [cycles[0][0]], walk)
                self.assertIn("closed tour from square 1", self.evaluate(
                    "document.getElementById('status').textContent"))
        self.assertEqual(outcomes, {1, 2})  # settled and unsettled runs both seen

    def test_fragment_with_a_seed_runs_by_itself(self):
        # A fresh page given only board and seed runs the bundled parameters:
        # the run quavel-lab makes of Quavel.cfg.
        page = chromium.Session(PAGE, "board=6x6&seed=3")
        try:
            page.call("Runtime.evaluate", {
                "expression": "new Promise(function (r) { (function poll() { if (window.quavelLive &&"
                              " quavelLive.status() > 0) r(); else setTimeout(poll, 20); })(); })",
                "awaitPromise": True}, session=True)
            text = page.evaluate("quavelLive.text()")
            self.assertEqual(text, lab_text(self.dir, os.path.join(HERE, "..", "..", "Quavel.cfg"), 3))
            self.assertIn("\u89e3\u3051\u307e\u3057\u305f", text)  # solved
            self.assertIn(text.replace("\x1b[2;1H", ""), page.evaluate("document.getElementById('output').textContent"))
            self.assertEqual(page.problems, [])
        finally:
            page.close()

    def test_replay_page_is_the_labs(self):
        cases = [((6, 6), 3, {}), ((8, 8), 1, {}), ((5, 5), 0, {"CHECK_MAX": 120}),
                 ((6, 6), 2, {"A": 0, "CHECK_MAX": 30})]
        for (width, height), seed, changes in cases:
            p = dict(BUNDLED, NROW=width, NCOLUMN=height, **changes)
            self.go("board=%dx%d&seed=%d" % (width, height, seed) +
                    "".join("&%s=%d" % item for item in changes.items()))
            path = os.path.join(self.dir, "q.cfg")
            with open(path, "w") as f:
                f.write(config_text(p))
            html = os.path.join(self.dir, "replay.html")
            subprocess.run([LAB, "run", path, "--seed", str(seed), "--html", html], check=True, capture_output=True)
            with open(html, encoding="utf-8") as f:
                self.assertEqual(self.evaluate("quavelLive.replayPage()"), f.read(), p)
            self.assertEqual(self.evaluate("document.getElementById('download').download"),
                             "quavel-replay-%dx%d-seed-%d.html" % (width, height, seed))
            self.assertFalse(self.evaluate("document.getElementById('download').hidden"))
        # While a run goes on there is nothing to download.
        self.evaluate("document.getElementById('reset').click()")
        self.assertTrue(self.evaluate("document.getElementById('download').hidden"))

    def test_local_minimum_is_drawn_in_cycles(self):
        self.go("board=8x8&seed=1")
        status = self.evaluate("document.getElementById('status').textContent")
        self.assertIn("local minimum of 3 cycles", status)
        legend = self.evaluate("document.getElementById('legend').textContent")
        self.assertEqual(sorted(int(m) for m in re.findall(r"1 cycle of (\d+) moves", legend)), [8, 20, 36])

    def test_join_gives_the_labs_verified_tour(self):
        # The join works on the network's moves as they stand: a local minimum
        # and an unsettled end give the tour quavel-lab solve --join prints for
        # the same seed; mid-run, the moves of that sweep are joined.
        # 3 x 2000 from seed 9, stopped after one sweep: cycles that no exchange
        # joins, left to the rebuild.
        cases = [((8, 8), 1, {}), ((10, 10), 7, {"CHECK_MAX": 40}), ((20, 20), 2, {}), ((3, 2000), 9, {"CHECK_MAX": 1})]
        for (width, height), seed, changes in cases:
            p = dict(BUNDLED, NROW=width, NCOLUMN=height, **changes)
            self.go("board=%dx%d&seed=%d" % (width, height, seed) +
                    "".join("&%s=%d" % item for item in changes.items()))
            self.evaluate("document.getElementById('join').click()")
            joined = self.evaluate("quavelLive.joined()")
            self.assertTrue(joined["ok"], joined)
            path = os.path.join(self.dir, "q.cfg")
            with open(path, "w") as f:
                f.write(config_text(p))
            lab = subprocess.run([LAB, "solve", path, "--from-seed", str(seed), "--join"], capture_output=True)
            self.assertEqual(lab.returncode, 0, lab.stderr)
            walk = [int(s) for s in re.findall(r"\[ *(\d+)\]", lab.stdout.decode("utf-8"))]
            self.assertEqual(joined["tour"] + [joined["tour"][0]], walk, p)
            changed = int(re.search(r"(\d+) moves changed", lab.stderr.decode("utf-8")).group(1))
            self.assertEqual(joined["changed"], changed)
            status = self.evaluate("document.getElementById('status').textContent")
            self.assertIn("a closed tour of %d squares" % (width * height), status)
            self.assertIn("verified", status)
            legend = self.evaluate("document.getElementById('legend').textContent")
            self.assertIn("the tour, %d moves" % (width * height), legend)
            if changed:
                self.assertIn("moves the repair chose", legend)
        # A board without a closed tour: the join says why, in the words of
        # quavel-lab solve, and draws nothing new; a long one as soon as a small.
        for board in ("5x5", "4x2000"):
            self.go("board=%s&seed=0&CHECK_MAX=50" % board)
            self.evaluate("document.getElementById('join').click()")
            joined = self.evaluate("quavelLive.joined()")
            self.assertFalse(joined["ok"])
            lab = subprocess.run([LAB, "solve", os.path.join(HERE, "..", "..", "Quavel.cfg"), "--board", board],
                                 capture_output=True)
            self.assertEqual(lab.returncode, 3, lab.stderr)
            reason = lab.stderr.decode("utf-8").split(" has no closed tour: ", 1)[1].rstrip("\n")
            self.assertEqual(joined["problem"], "the board has no closed tour: " + reason)
            self.assertIn("no tour", self.evaluate("document.getElementById('status').textContent"))
            self.assertIn(reason, self.evaluate("document.getElementById('status').textContent"))
        # Going on with the run forgets the join.
        self.evaluate("document.getElementById('NROW').value = '6'; document.getElementById('NCOLUMN').value = '6';"
                      "document.getElementById('seed').value = '3';"
                      "document.getElementById('reset').click();"
                      "document.getElementById('step').click(); document.getElementById('join').click()")
        self.assertTrue(self.evaluate("quavelLive.joined().ok"))
        self.evaluate("document.getElementById('step').click()")
        self.assertIsNone(self.evaluate("quavelLive.joined()"))
        self.assertIn("Sweep 2 of", self.evaluate("document.getElementById('status').textContent"))

    def test_link_reproduces_a_run_from_the_clock(self):
        self.evaluate("document.getElementById('NROW').value = '8';"
                      "document.getElementById('NCOLUMN').value = '8';"
                      "document.getElementById('UTP').value = '2';"
                      "document.getElementById('seed').value = '';"
                      "document.getElementById('reset').click(); document.getElementById('run').click()")
        self.wait("quavelLive.status() > 0")
        seed = self.evaluate("quavelLive.seed()")
        self.assertEqual(self.field("seed"), str(seed))
        self.assertIn("from the clock", self.evaluate("document.getElementById('seed-note').textContent"))
        href = self.evaluate("document.getElementById('link').getAttribute('href')")
        self.assertEqual(href, "#board=8x8&seed=%d&A=1&UTP=2&LTP=-3&UMAX=10&UMIN=-10&CHECKER=10&CHECK_MAX=2000"
                         % seed)
        first = self.evaluate("quavelLive.text()")
        # The same run in a fresh page from the link alone.
        other = chromium.Session(PAGE, href[1:])
        try:
            other.call("Runtime.evaluate", {
                "expression": "new Promise(function (r) { (function poll() { if (window.quavelLive &&"
                              " quavelLive.status() > 0) r(); else setTimeout(poll, 20); })(); })",
                "awaitPromise": True}, session=True)
            self.assertEqual(other.evaluate("quavelLive.text()"), first)
            self.assertEqual(other.evaluate("quavelLive.seed()"), seed)
            self.assertEqual(other.problems, [])
        finally:
            other.close()
        self.check_run(dict(BUNDLED, NROW=8, NCOLUMN=8, UTP=2), seed)

    def load_file(self, path):
        document = self.session.call("DOM.getDocument", session=True)["root"]["nodeId"]
        node = self.session.call("DOM.querySelector", {"nodeId": document, "selector": "#file"},
                                 session=True)["nodeId"]
        self.evaluate("document.getElementById('file-note').textContent = ''")
        self.session.call("DOM.setFileInputFiles", {"files": [path], "nodeId": node}, session=True)
        self.wait("document.getElementById('file-note').textContent !== ''")

    def test_parameter_file_is_read_as_the_program_reads_it(self):
        cases = [  # file bytes, the values the program reads
            (config_text(dict(BUNDLED, NROW=8, NCOLUMN=8)).encode(), dict(BUNDLED, NROW=8, NCOLUMN=8)),
            # The UTP line missing: UTP stays 0, LTP reads on.
            (config_text(BUNDLED).replace("UTP       = 3\n", "").encode(), dict(BUNDLED, UTP=0)),
            # A sign and spaces around the value.
            (config_text(BUNDLED).replace("UTP       = 3", "UTP   =   +2   ").replace("UMIN      = -10",
                                                                                     "UMIN=-9").encode(),
             dict(BUNDLED, UTP=2, UMIN=-9)),
            # A sign apart from its digits stores nothing, and every entry after it fails.
            (config_text(BUNDLED).replace("LTP       = -3", "LTP = - 3").encode(),
             dict(BUNDLED, LTP=0, UMAX=0, UMIN=0, CHECKER=0, CHECK_MAX=0)),
            # Line ends of the original console, and Ctrl-Z ending the content.
            (config_text(dict(BUNDLED, CHECK_MAX=500)).replace("\n", "\r\n").encode() + b"\x1aNROW = 9",
             dict(BUNDLED, CHECK_MAX=500)),
        ]
        for k, (content, values) in enumerate(cases):
            path = os.path.join(self.dir, "file-%d.cfg" % k)
            with open(path, "wb") as f:
                f.write(content)
            self.load_file(path)
            self.assertEqual({key: int(self.field(key)) for key in KEYS}, values, content)
            # The run from those values is the program's run of that file.
            self.evaluate("document.getElementById('seed').value = '3';"
                          "document.getElementById('reset').click(); document.getElementById('run').click()")
            self.wait("quavelLive.status() > 0")
            self.assertEqual(self.evaluate("quavelLive.text()"), lab_text(self.dir, path, 3), content)

    def test_bad_input_is_named_beside_its_field(self):
        cases = [  # field, text, words of the message
            ("NROW", "0", "1 to 5000"),
            ("NCOLUMN", "x", "not a whole number"),
            ("NCOLUMN", "", "needed"),
            ("UTP", "1.5", "not a whole number"),
            ("LTP", "2147483648", "-2147483648 to 2147483647"),
            ("seed", "-1", "0 to 4294967295"),
            ("seed", "4294967296", "0 to 4294967295"),
        ]
        good = dict(BUNDLED, seed=3)
        for key, text, words in cases:
            self.evaluate("".join("document.getElementById(%r).value = '%s';" % item for item in good.items()) +
                          "document.getElementById('reset').click()")
            self.assertEqual(self.problem(key), "")
            self.evaluate("document.getElementById(%r).value = %r;"
                          "document.getElementById(%r).dispatchEvent(new Event('input'));"
                          "document.getElementById('run').click()" % (key, text, key))
            self.assertIn(words, self.problem(key), (key, text))
            self.assertTrue(self.evaluate("document.getElementById(%r).classList.contains('bad')" % key))
            # Nothing runs from bad input.
            self.assertFalse(self.evaluate("document.getElementById('run').disabled"))
            self.assertEqual(self.evaluate("quavelLive.sweeps()"), 0)
        # A board whose network does not fit in the page's memory.
        self.evaluate("document.getElementById('NROW').value = '2000';"
                      "document.getElementById('NCOLUMN').value = '2000';"
                      "document.getElementById('seed').value = '3';"
                      "document.getElementById('reset').click()")
        self.assertRegex(self.problem("NROW"), r"2000 \u00d7 2000 board needs about \d+ MB .* more than the 512 MB")
        # Corrected, the message goes and the page runs again.
        self.evaluate("document.getElementById('NROW').value = '5';"
                      "document.getElementById('NCOLUMN').value = '6';"
                      "document.getElementById('NROW').dispatchEvent(new Event('input'));"
                      "document.getElementById('run').click()")
        self.wait("quavelLive.status() > 0")
        self.assertEqual(self.problem("NROW"), "")
        self.check_run(dict(BUNDLED, NROW=5, NCOLUMN=6), 3)

    def test_one_sweep_pause_and_run(self):
        self.evaluate("location.hash = '#board=10x10&CHECK_MAX=2000'")  # no seed: nothing starts by itself
        self.evaluate("document.getElementById('seed').value = '7'; document.getElementById('reset').click()")
        self.assertEqual(self.evaluate("quavelLive.sweeps()"), 0)
        for sweeps in (1, 2, 3):
            self.evaluate("document.getElementById('step').click()")
            self.assertEqual(self.evaluate("quavelLive.sweeps()"), sweeps)
            self.assertRegex(self.evaluate("document.getElementById('status').textContent"),
                             r"^Sweep %d of at most 2000: \d+ chosen moves" % sweeps)
        self.evaluate("document.getElementById('speed').value = '5'; document.getElementById('run').click()")
        self.wait("quavelLive.sweeps() >= 4")
        self.evaluate("document.getElementById('pause').click()")
        paused = self.evaluate("quavelLive.sweeps()")
        self.session.call("Runtime.evaluate", {"expression": "new Promise(r => setTimeout(r, 500))",
                                               "awaitPromise": True}, session=True)
        self.assertEqual(self.evaluate("quavelLive.sweeps()"), paused)
        self.evaluate("document.getElementById('speed').value = '0'; document.getElementById('run').click()")
        self.wait("quavelLive.status() > 0")
        # Stepped, paused and run at two speeds, the run is still the program's.
        self.check_run(dict(BUNDLED, NROW=10, NCOLUMN=10), 7)


if __name__ == "__main__":
    if not chromium.available():
        print("skipped: chromium is not installed (Debian package chromium)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])

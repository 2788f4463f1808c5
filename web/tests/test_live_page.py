"""The live page in headless Chromium: its runs print what quavel-lab
prints for the same board, parameters and seed, and draw the cycles, their
colours and a tour's order as the lab's pictures do; the address reproduces
a run, and one it cannot read is named; a parameter file loaded through the
page is read as the program reads it; bad input is named beside its field
and nothing runs from it; a long run keeps its memory bounded and ends as
the lab's does; a join on a board without a tour says why at once, and a
long one leaves the page live; the console stays empty.

    test_live_page.py QUAVEL_LIVE_HTML QUAVEL_LAB [test names]

Exits 77 (skipped) when Chromium is not installed.
"""

import html
import json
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


def write_config(directory, p, name="q.cfg"):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(config_text(p))
    return path


def attributes(tag):
    return dict(re.findall(r'([\w-]+)="([^"]*)"', tag))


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
            # Boards past the page's quick joins (3 x 2000) are joined in its worker.
            self.evaluate("document.getElementById('join').click()")
            self.wait("quavelLive.joined() !== null")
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
        # Boards without a closed tour: the join says why as the lab does, at
        # once (4 x 2000 took the join 22 s to give up), and draws nothing new.
        for width, height in [(5, 5), (4, 2000)]:
            self.go("board=%dx%d&seed=0&CHECK_MAX=1" % (width, height))
            legend = self.evaluate("document.getElementById('legend').innerHTML")
            path = write_config(self.dir, dict(BUNDLED, NROW=width, NCOLUMN=height, CHECK_MAX=1))
            lab = subprocess.run([LAB, "solve", path, "--from-seed", "0", "--join"], capture_output=True)
            self.assertEqual(lab.returncode, 3, lab.stderr)
            reason = lab.stderr.decode("utf-8").split("has no closed tour: ", 1)[1].strip()
            joined = self.evaluate("document.getElementById('join').click(); quavelLive.joined()")
            self.assertFalse(joined["ok"])
            self.assertEqual(joined["problem"], reason)
            self.assertEqual(self.evaluate("document.getElementById('status').textContent"),
                             "Join: the %d \u00d7 %d board has no closed tour: %s." % (width, height, reason))
            self.assertEqual(self.evaluate("document.getElementById('legend').innerHTML"), legend)
        # Going on with the run forgets the join.
        self.evaluate("document.getElementById('NROW').value = '6'; document.getElementById('NCOLUMN').value = '6';"
                      "document.getElementById('seed').value = '3'; document.getElementById('CHECK_MAX').value = '2000';"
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
        """A field the study library refuses is refused on the page with the
        library's words, the ones quavel-lab says for the same text (its
        --set for a parameter, its --seed for the seed), and nothing runs."""
        def lab_refusal(arguments):
            refused = subprocess.run([LAB] + arguments, capture_output=True, text=True)
            self.assertEqual(refused.returncode, 2, arguments)
            return refused.stderr.splitlines()[0]

        config = write_config(self.dir, BUNDLED)
        cases = [  # field, text, what the page says (None: the lab's words for it)
            ("NROW", "0", None),
            ("NCOLUMN", "x", None),
            ("NCOLUMN", "", "no value: expected a whole number in 32 bits"),
            ("UTP", "1.5", None),
            ("LTP", "2147483648", None),
            ("CHECK_MAX", "-2147483649", None),
            ("A", "3 4", None),
            ("NROW", "5001", "the page draws at most 5000 squares a side"),
            ("seed", "-1", None),
            ("seed", "4294967296", None),
            ("seed", "+7", None),
        ]
        good = dict(BUNDLED, seed=3)
        for key, text, words in cases:
            self.evaluate("".join("document.getElementById(%r).value = '%s';" % item for item in good.items()) +
                          "document.getElementById('reset').click()")
            self.assertEqual(self.problem(key), "")
            self.assertFalse(self.evaluate("document.getElementById('run').disabled"))
            self.evaluate("document.getElementById(%r).value = %r;"
                          "document.getElementById(%r).dispatchEvent(new Event('input'));"
                          "document.getElementById('run').click()" % (key, text, key))
            shown = self.problem(key)
            if words is None:
                lab_line = lab_refusal(["run", config, "--seed", text] if key == "seed" else
                                       ["batch", config, "--seeds", "0..0", "--set", "%s=%s" % (key, text)])
                self.assertTrue(shown and lab_line.endswith(": " + shown), (key, text, shown, lab_line))
                if key == "seed":
                    self.assertEqual("quavel-lab: " + shown, lab_line)
            else:
                self.assertEqual(shown, words, (key, text))
            self.assertTrue(self.evaluate("document.getElementById(%r).classList.contains('bad')" % key))
            # Nothing runs from bad input: Run and One sweep wait until it is right.
            self.assertTrue(self.evaluate("document.getElementById('run').disabled"), (key, text))
            self.assertTrue(self.evaluate("document.getElementById('step').disabled"), (key, text))
            self.evaluate("document.getElementById('step').click()")
            self.assertEqual(self.evaluate("quavelLive.sweeps()"), 0)
        # A board whose network does not fit in the page's memory.
        self.evaluate("document.getElementById('NROW').value = '2000';"
                      "document.getElementById('NCOLUMN').value = '2000';"
                      "document.getElementById('seed').value = '3';"
                      "document.getElementById('reset').click()")
        self.assertRegex(self.problem("NROW"), r"2000 \u00d7 2000 board needs about \d+ MB .* more than the 512 MB")
        # Corrected, the message goes and the page runs again (white space
        # around a number is left out).
        self.evaluate("document.getElementById('NROW').value = ' 5 ';"
                      "document.getElementById('NCOLUMN').value = '6';"
                      "document.getElementById('NROW').dispatchEvent(new Event('input'));"
                      "document.getElementById('run').click()")
        self.wait("quavelLive.status() > 0")
        self.assertEqual(self.problem("NROW"), "")
        self.assertFalse(self.evaluate("document.getElementById('step').disabled"))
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

    def test_cycles_colours_and_tour_order_are_the_labs(self):
        # The page's cycles, their colours and legend, and a tour's numbered
        # squares against quavel-lab's SVG picture and replay record of the
        # same run. 20 x 20 seed 6 has more cycle lengths than colours: the
        # shortest share one.
        cases = [((6, 6), 3), ((8, 8), 1), ((20, 20), 6)]
        for (width, height), seed in cases:
            name = "%dx%d seed %d" % (width, height, seed)
            path = write_config(self.dir, dict(BUNDLED, NROW=width, NCOLUMN=height))
            svg_path, html_path = os.path.join(self.dir, "run.svg"), os.path.join(self.dir, "run.html")
            lab = subprocess.run([LAB, "run", path, "--seed", str(seed), "--svg", svg_path, "--html", html_path],
                                 capture_output=True)
            self.assertEqual(lab.returncode, 0, lab.stderr)
            with open(svg_path, encoding="utf-8") as f:
                svg = f.read()
            with open(html_path, encoding="utf-8") as f:
                record = json.loads(re.search(r'<script id="record" type="application/json">(.*?)</script>',
                                              f.read(), re.S).group(1))
            self.go("board=%dx%d&seed=%d" % (width, height, seed))
            self.assertEqual(self.evaluate("quavelLive.cycles()"), record["cycles"], name)
            board = self.evaluate("document.getElementById('board').outerHTML + "
                                  "document.getElementById('legend').outerHTML")
            svg_cycles = sorted((int(length), attributes(tag)["stroke"]) for tag, length in re.findall(
                r'(<path class="(?:cycle|tour)"[^>]*>)<title>(?:closed tour|cycle) of (\d+)', svg))
            page_cycles = sorted((int(attributes(tag)["data-length"]), attributes(tag)["stroke"])
                                 for tag in re.findall(r'<path class="(?:cycle|tour)"[^>]*>', board))
            self.assertEqual(page_cycles, svg_cycles, name)
            svg_groups = [html.unescape(g) for g in re.findall(
                r'<text class="legend-item" data-lengths="[^"]*"[^>]*>([^<]*)</text>', svg)]
            page_groups = re.findall(r'<li class="cycle-group"><svg.*?</svg>([^<]*)</li>', board)
            self.assertEqual(page_groups, svg_groups, name)
            if len(record["cycles"]) == 1:
                # A tour: every square but the first (square 1's dark disc)
                # shows its place in the walk, as the SVG's discs do.
                svg_places = [int(place) for place in re.findall(r'<text class="step"[^>]*>(\d+)<', svg)]
                tour = record["cycles"][0]
                page_places = {int(attributes(tag)["data-square"]): int(place) for tag, place in
                               re.findall(r'(<text [^>]*data-square="\d+"[^>]*>)(\d+)</text>', board)
                               if 'class' not in tag}
                self.assertEqual(page_places, {square: k + 1 for k, square in enumerate(tour) if k > 0}, name)
                self.assertEqual(sorted(svg_places), list(range(1, len(tour) + 1)), name)
                self.assertIn("place in the tour", board)
            else:
                self.assertGreater(len(page_groups), 1, name)
        self.assertTrue(any(" to " in group for group in page_groups), "no shared colour seen")

    def test_long_run_keeps_its_memory_bounded_and_ends_as_the_labs(self):
        # A 1 x 1 board has no neuron, never settles and tests every sweep:
        # a run of 12 million sweeps. The page's memory must not grow with
        # the sweeps once the replay record has stopped (every list per sweep
        # is bounded), and the run ends with the lab's outcome and text.
        p = dict(BUNDLED, NROW=1, NCOLUMN=1, CHECKER=1, CHECK_MAX=12000000)
        self.evaluate("location.hash = '#board=1x1&CHECKER=1&CHECK_MAX=12000000&seed=1'")
        self.wait("quavelLive.sweeps() >= 2000000")
        early = self.evaluate("quavelLive.module().HEAPU8.length")
        self.wait("quavelLive.status() > 0", seconds=300)
        self.assertEqual(self.evaluate("quavelLive.module().HEAPU8.length"), early)
        self.assertEqual(self.evaluate("quavelLive.status()"), 2)
        self.check_run(p, 1)
        status = self.evaluate("document.getElementById('status').textContent")
        self.assertIn("Outcome: no solution", status)
        self.assertIn("past 1000000 sweeps", self.evaluate("document.getElementById('replay-note').textContent"))

    def test_an_address_it_cannot_read_is_named(self):
        for fragment, part in [("board=6x6&seed=%", "seed=%"), ("board=6x6&seed=%E0%A4%A", "seed=%E0%A4%A"),
                               ("board=7x%ZZ&seed=2", "board=7x%ZZ")]:
            page = chromium.Session(PAGE, fragment)
            try:
                page.call("Runtime.evaluate", {
                    "expression": "new Promise(function (r) { const end = Date.now() + 60000; (function poll() {"
                                  " if (document.body.dataset.ready === '1' || Date.now() > end) r();"
                                  " else setTimeout(poll, 20); })(); })", "awaitPromise": True}, session=True)
                self.assertEqual(page.evaluate("document.body.dataset.ready"), "1", fragment)
                said = page.evaluate("document.getElementById('address-problem').textContent")
                self.assertIn("\u201c" + part + "\u201d", said, fragment)
                # The rest of the address is used; nothing runs by itself.
                if part.startswith("seed"):
                    self.assertEqual(page.evaluate("document.getElementById('NROW').value"), "6")
                self.assertEqual(page.evaluate("quavelLive.sweeps()"), 0)
                self.assertEqual(page.problems, [], fragment)
            finally:
                page.close()
        # A good address afterwards clears the message.
        self.go("board=6x6&seed=3")
        self.assertEqual(self.evaluate("document.getElementById('address-problem').textContent"), "")

    def test_long_join_runs_beside_the_page(self):
        # A board past the page's quick joins (4000 squares) is joined in a
        # worker: the page answers meanwhile, and the tour is the lab's.
        p = dict(BUNDLED, NROW=120, NCOLUMN=90, CHECK_MAX=3)
        self.go("board=120x90&seed=4&CHECK_MAX=3")
        self.assertTrue(self.evaluate("document.getElementById('join').click(); quavelLive.joining()"))
        self.assertIn("in the background", self.evaluate("document.getElementById('status').textContent"))
        self.assertTrue(self.evaluate("document.getElementById('join').disabled"))
        self.wait("quavelLive.joined() !== null")
        joined = self.evaluate("quavelLive.joined()")
        self.assertTrue(joined["ok"], joined)
        lab = subprocess.run([LAB, "solve", write_config(self.dir, p), "--from-seed", "4", "--join"],
                             capture_output=True)
        self.assertEqual(lab.returncode, 0, lab.stderr)
        walk = [int(s) for s in re.findall(r"\[ *(\d+)\]", lab.stdout.decode("utf-8"))]
        self.assertEqual(joined["tour"] + [joined["tour"][0]], walk)
        self.assertIn("a closed tour of 10800 squares", self.evaluate("document.getElementById('status').textContent"))
        # A join overtaken by the run is dropped.
        self.go("board=120x90&seed=5&CHECK_MAX=30")
        self.evaluate("document.getElementById('reset').click(); document.getElementById('step').click();"
                      "document.getElementById('join').click(); document.getElementById('step').click()")
        self.assertFalse(self.evaluate("quavelLive.joining()"))
        self.session.call("Runtime.evaluate", {"expression": "new Promise(r => setTimeout(r, 1500))",
                                               "awaitPromise": True}, session=True)
        self.assertIsNone(self.evaluate("quavelLive.joined()"))
        self.assertIn("Sweep 2 of", self.evaluate("document.getElementById('status').textContent"))


if __name__ == "__main__":
    if not chromium.available():
        print("skipped: chromium is not installed (Debian package chromium)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])

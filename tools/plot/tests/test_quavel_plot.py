"""quavel-plot against quavel-lab: the numbers behind every figure are the
lab's own JSON summary of the same runs; the report page loads in headless
Chromium without errors and without the network.

    test_quavel_plot.py QUAVEL_LAB QUAVEL_PLOT CHROMIUM_HELPER_DIR

Exits 77 (skipped) when pandas, matplotlib or statsmodels is missing.
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# Nothing is written into the source tree: no __pycache__ beside the
# script, this file or the Chromium helper.
sys.dont_write_bytecode = True
LAB, PLOT, HELPERS = sys.argv[1:4]
SOURCE_PLOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "quavel-plot")
sys.path.insert(0, HELPERS)
import chromium  # noqa: E402

CONFIG = """NROW      = 6
NCOLUMN   = 6
A         = 1
UTP       = 3
LTP       = -3
UMAX      = 10
UMIN      = -10
CHECKER   = 10
CHECK_MAX = 2000
"""


def lab(*arguments):
    return subprocess.run([LAB] + list(arguments), capture_output=True, text=True, check=True).stdout


def plot(directory, *csvs):
    return subprocess.run([sys.executable, PLOT] + list(csvs) + ["-o", directory], capture_output=True, text=True)


_script = None


def script():
    """The script as a module. It has no .py suffix: loaded by its own loader
    into a module of its name, so that its main() does not run."""
    global _script
    if _script is None:
        import importlib.machinery
        import types
        loader = importlib.machinery.SourceFileLoader("quavel_plot", PLOT)
        _script = types.ModuleType(loader.name)
        _script.__file__ = PLOT
        loader.exec_module(_script)
    return _script


def plot_in_process(directory, *csvs):
    """The script's main() in this interpreter, for the many refusals: the
    exit status and standard error a process would give (an uncaught
    exception's traceback is its standard error, as there), without
    starting pandas and matplotlib anew for each."""
    import contextlib
    import io
    import traceback
    import types
    stdout, stderr = io.StringIO(), io.StringIO()
    status = 0
    saved = sys.argv
    sys.argv = [PLOT] + list(csvs) + ["-o", directory]
    try:
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            try:
                script().main()
            except SystemExit as end:
                status = end.code if isinstance(end.code, int) else 1
            except Exception:  # noqa: BLE001 - what a process would print
                traceback.print_exc(file=stderr)
                status = 1
    finally:
        sys.argv = saved
    return types.SimpleNamespace(returncode=status, stdout=stdout.getvalue(), stderr=stderr.getvalue())


class PlotAgreesWithTheLab(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quavel-plot-")
        self.config = os.path.join(self.dir, "q.cfg")
        with open(self.config, "w") as f:
            f.write(CONFIG)

    def check_study(self, study, parts=None):
        """Runs `study` once with --csv and --json, plots the CSV (or its parts), compares."""
        csv = os.path.join(self.dir, "runs.csv")
        summary = json.loads(lab("batch", self.config, *study, "--csv", csv, "--json"))
        csvs = [csv]
        if parts:
            csvs = []
            for k in range(1, parts + 1):
                part = os.path.join(self.dir, "part-%d.csv" % k)
                lab("batch", self.config, *study, "--part", "%d/%d" % (k, parts), "--csv", part)
                csvs.append(part)
        out = os.path.join(self.dir, "report")
        result = plot(out, *csvs)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in ("outcomes", "settle", "cycles"):
            for extension in ("png", "svg"):
                path = os.path.join(out, name + "." + extension)
                self.assertTrue(os.path.getsize(path) > 1000, path)
        with open(os.path.join(out, "summary.json")) as f:
            plotted = json.load(f)
        self.assertEqual(plotted["varied"], summary["varied"])
        self.assertEqual(len(plotted["combinations"]), len(summary["combinations"]))
        for mine, theirs in zip(plotted["combinations"], summary["combinations"], strict=True):
            name = theirs["board"] + " " + json.dumps(theirs["parameters"])
            self.assertEqual(mine["parameters"], theirs["parameters"], name)
            self.assertEqual(mine["runs"], theirs["runs"], name)
            for outcome, numbers in theirs["outcomes"].items():
                self.assertEqual(mine["outcomes"][outcome]["count"], numbers["count"], name + " " + outcome)
                self.assertAlmostEqual(mine["outcomes"][outcome]["rate"], numbers["rate"], 12, name)
                for a, b in zip(mine["outcomes"][outcome]["interval95"], numbers["interval95"], strict=True):
                    self.assertAlmostEqual(a, b, 9, name + " " + outcome + " interval")
            for key in ("runs", "histogram", "max"):
                self.assertEqual(mine["settled_at"].get(key), theirs["settled_at"].get(key), name + " settle " + key)
            for key in ("median", "p90"):  # pandas interpolates in floating point
                if key in theirs["settled_at"]:
                    self.assertAlmostEqual(mine["settled_at"][key], theirs["settled_at"][key], 9, name + " " + key)
                else:
                    self.assertNotIn(key, mine["settled_at"], name)
            self.assertEqual(mine["local_minima"], theirs["local_minima"], name + " local minima")
            # The censored settle times: statsmodels' Kaplan-Meier in the plot, the lab's own in C++.
            for key in ("settled", "censored", "censored_at", "median", "interval95"):
                self.assertEqual(mine["settle_survival"][key], theirs["settle_survival"][key], name + " km " + key)
            self.assertEqual(len(mine["settle_survival"]["curve"]), len(theirs["settle_survival"]["curve"]), name)
            for a, b in zip(mine["settle_survival"]["curve"], theirs["settle_survival"]["curve"], strict=True):
                self.assertEqual(a[:3], b[:3], name + " km step")
                self.assertAlmostEqual(a[3], b[3], 12, name + " km survival")
                self.assertEqual(a[4] is None, b[4] is None, name + " km se")
                if a[4] is not None:
                    self.assertAlmostEqual(a[4], b[4], 12, name + " km se")
            self.check_ends(mine, theirs, name)
            self.assertEqual("lab_join" in mine, "lab_join" in theirs, name + " lab_join")
            if "lab_join" in theirs:
                ours, their_lab = mine["lab_join"], theirs["lab_join"]
                self.assertEqual(ours["tour"]["count"], their_lab["tour"]["count"], name + " lab tours")
                for a, b in zip(ours["tour"]["interval95"], their_lab["tour"]["interval95"], strict=True):
                    self.assertAlmostEqual(a, b, 9, name + " lab interval")
                for key in ("moves_changed", "joins"):
                    for field in ("runs", "histogram", "max"):
                        self.assertEqual(ours[key].get(field), their_lab[key].get(field), name + " " + key + field)
                    self.assertAlmostEqual(ours[key]["median"], their_lab[key]["median"], 9, name + " " + key)
        self.assertEqual(len(plotted["paired"]), len(summary["paired"]))
        for mine, theirs in zip(plotted["paired"], summary["paired"], strict=True):
            for key in ("first", "second", "varied", "table"):
                self.assertEqual(mine[key], theirs[key], key)
            self.assertAlmostEqual(mine["difference"], theirs["difference"], 12)
            self.assertAlmostEqual(mine["mcnemar_exact_p"], theirs["mcnemar_exact_p"], 9)
            for a, b in zip(mine["interval95"], theirs["interval95"], strict=True):
                self.assertAlmostEqual(a, b, 9, "paired interval")
        return out

    def check_ends(self, mine, theirs, name):
        for end in ("repeats", "drifting"):
            ours, lab_end = mine["no_solution_ends"][end], theirs["no_solution_ends"][end]
            self.assertEqual(ours["count"], lab_end["count"], name + " " + end)
            self.assertEqual(ours.get("periods"), lab_end.get("periods"), name + " periods")
            for a, b in zip(ours["interval95"], lab_end["interval95"], strict=True):
                self.assertAlmostEqual(a, b, 9, name + " " + end + " interval")
        for key in ("longest_cycle", "unsettled_squares"):
            ours, lab_near = mine["near_miss"][key], theirs["near_miss"][key]
            for field in ("runs", "histogram", "max"):
                self.assertEqual(ours.get(field), lab_near.get(field), name + " " + key + " " + field)
            for field in ("median", "median_share"):
                self.assertEqual(field in ours, field in lab_near, name + " " + key + " " + field)
                if field in ours:
                    self.assertAlmostEqual(ours[field], lab_near[field], 12, name + " " + key + " " + field)

    def test_censored_settle_times_and_paired_tours_match_statsmodels(self):
        """The lab's Kaplan-Meier median with its interval, and its McNemar
        test, against statsmodels run here on the lab's own CSV."""
        import numpy as np
        import pandas as pd
        from statsmodels.duration.survfunc import SurvfuncRight
        from statsmodels.stats.contingency_tables import mcnemar
        csv = os.path.join(self.dir, "runs.csv")
        # 8x8 with CHECK_MAX 120 leaves many runs unsettled (censored), and
        # CHECKER 7 / 3 makes two grids of test sweeps; two UTP values pair.
        summary = json.loads(lab("batch", self.config, "--board", "8x8", "--seeds", "0..299", "--set", "UTP=2,3",
                                 "--set", "CHECKER=3,7", "--set", "CHECK_MAX=120", "--csv", csv, "--json"))
        runs = pd.read_csv(csv)
        checked = 0
        for entry in summary["combinations"]:
            p = entry["parameters"]
            group = runs[(runs["UTP"] == p["UTP"]) & (runs["CHECKER"] == p["CHECKER"])]
            settled = group["settled_at"].notna().to_numpy()
            self.assertTrue(0 < settled.sum() < len(group), "some runs censored, some not")
            time = np.where(settled, group["settled_at"].fillna(0), group["sweeps"]).astype(float)
            fit = SurvfuncRight(time, settled.astype(float))
            km = entry["settle_survival"]
            median = fit.quantile(0.5)
            self.assertEqual(km["median"], None if np.isnan(median) else int(median), p)
            low, high = fit.quantile_ci(0.5)
            self.assertEqual(km["interval95"], [None if np.isnan(low) else int(low),
                                                None if np.isnan(high) or np.isinf(high) else int(high)], p)
            self.assertEqual(km["censored"], int((~settled).sum()))
            checked += km["interval95"][0] is not None
        self.assertGreater(checked, 0, "some interval exists to compare")
        self.assertEqual(len(summary["paired"]), 4)  # UTP at each CHECKER, CHECKER at each UTP
        for pair in summary["paired"]:
            first = summary["combinations"][pair["first"]]["parameters"]
            second = summary["combinations"][pair["second"]]["parameters"]
            pick = lambda q: runs[(runs["UTP"] == q["UTP"]) & (runs["CHECKER"] == q["CHECKER"])].set_index("seed")
            a = pick(first)["outcome"] == "tour"
            b = pick(second)["outcome"] == "tour"
            table = [[int((a & b).sum()), int((a & ~b).sum())], [int((~a & b).sum()), int((~a & ~b).sum())]]
            self.assertEqual(pair["table"], {"both": table[0][0], "first_only": table[0][1],
                                             "second_only": table[1][0], "neither": table[1][1]})
            self.assertAlmostEqual(pair["mcnemar_exact_p"], float(mcnemar(table, exact=True).pvalue), 10)
            low, high = pair["interval95"]
            self.assertLessEqual(low, pair["difference"])
            self.assertLessEqual(pair["difference"], high)
        self.assertTrue(any(pair["table"]["first_only"] != pair["table"]["second_only"] for pair in summary["paired"]))

    def test_grid_study(self):
        self.check_study(["--seeds", "0..199", "--set", "UTP=2,3", "--set", "LTP=-3..-2", "--threads", "2"])

    def test_boards_and_a_study_in_parts(self):
        # Boards with unsettled runs (5x5 has no tour) and a short CHECK_MAX.
        self.check_study(["--seeds", "0..149", "--board", "6x6", "--board", "5x5", "--board", "5x8",
                          "--set", "CHECK_MAX=60,2000"], parts=4)

    def test_joined_study_and_its_page(self):
        # Boards where the network rarely finds a tour and the lab always
        # does, one with runs that never settle (CHECK_MAX 60).
        out = self.check_study(["--seeds", "0..59", "--board", "6x6", "--board", "12x12",
                                "--set", "CHECK_MAX=60,2000", "--join", "--threads", "2"])
        with open(os.path.join(out, "index.html")) as f:
            page = f.read()
        self.assertIn('id="lab-summary"', page)
        self.assertIn("repair and join", page)
        # Without --join the page has no lab table.
        plain = self.check_study(["--seeds", "0..9"])
        with open(os.path.join(plain, "index.html")) as f:
            self.assertNotIn('id="lab-summary"', f.read())

    def test_report_page_in_chromium(self):
        out = self.check_study(["--seeds", "0..99", "--set", "CHECKER=5..15:5"])
        with open(os.path.join(out, "index.html")) as f:
            page = f.read()
        # Nothing on the page comes from the network.
        self.assertIsNone(re.search(r"""(src|href)\s*=\s*["']?(https?:)?//""", page))
        self.assertIn("CHECKER", page)
        if not chromium.available():
            self.skipTest("chromium is not installed")
        dom, console = chromium.dump_dom(os.path.join(out, "index.html"))
        self.assertEqual(console, [], "console messages")
        self.assertEqual(len(re.findall(r"<img ", dom)), 6)
        self.assertIn('id="summary"', dom)
        # In a window 1400 pixels wide the page is no wider than the window:
        # the summary table, wider than that, scrolls inside its own box,
        # and every column can be scrolled to.
        session = chromium.Session()
        try:
            session.call("Emulation.setDeviceMetricsOverride", {"width": 1400, "height": 2000,
                                                                "deviceScaleFactor": 1, "mobile": False}, session=True)
            session.open(os.path.join(out, "index.html"))
            self.assertEqual(session.evaluate("window.innerWidth"), 1400)
            self.assertLessEqual(session.evaluate("document.documentElement.scrollWidth"), 1400)
            box = "document.getElementById('summary').parentElement"
            self.assertLessEqual(session.evaluate(box + ".getBoundingClientRect().right"), 1400)
            self.assertEqual(session.evaluate("getComputedStyle(%s).overflowX" % box), "auto")
            last = "document.querySelector('#summary thead tr:last-child th:last-child')"
            self.assertEqual(session.evaluate(last + ".textContent"), "unsettled squares")
            session.evaluate(box + ".scrollLeft = 100000")
            self.assertLessEqual(session.evaluate(last + ".getBoundingClientRect().right"), 1400)
            widest = session.evaluate("Math.max(...[...document.images].map(i => i.getBoundingClientRect().right))")
            self.assertLessEqual(widest, 1400)
        finally:
            session.close()

    def test_two_parameter_grid_is_a_heat_map(self):
        # Two varied keys: one map per outcome, each cell the rate and the runs
        # of its combination, the values along the axes (no rotated labels).
        csv = os.path.join(self.dir, "runs.csv")
        summary = json.loads(lab("batch", self.config, "--seeds", "0..99", "--set", "UTP=2,3,4", "--set", "LTP=-3,-2",
                                 "--csv", csv, "--json"))
        out = os.path.join(self.dir, "report")
        result = plot(out, csv)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(out, "outcomes.svg")) as f:
            svg = f.read()
        self.assertEqual(len(re.findall(r"<image ", svg)), 6, "a map and its colour bar for each outcome")
        for combination in summary["combinations"]:
            for outcome in ("tour", "local_minimum", "no_solution"):
                count = combination["outcomes"][outcome]["count"]
                self.assertIn(">%d/100<" % count, svg.replace("\n", ""))
        self.assertNotIn("rotate(-30", svg)
        self.assertIn("Outcomes over UTP and LTP", svg)

    def test_trace_of_a_run(self):
        trace = os.path.join(self.dir, "trace.csv")
        subprocess.run([LAB, "run", self.config, "--seed", "0", "--trace", trace], capture_output=True, check=True)
        with open(trace) as f:
            rows = [line.split(",") for line in f.read().splitlines()]
        out = os.path.join(self.dir, "traced")
        result = plot(out, trace)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(out)), ["index.html", "trace-1.png", "trace-1.svg"])
        with open(os.path.join(out, "index.html")) as f:
            page = f.read()
        # The table: the board, the seed, the sweeps, the last sweep with a
        # flip and the end, read off the trace here.
        flips = [int(r[0]) for r in rows[1:] if int(r[1]) > 0]
        last = rows[-1]
        self.assertIn("<td>6x6</td><td>0</td><td>%s</td><td>%d</td><td>%s</td><td>%s</td>" % (
            last[0], flips[-1], last[2], last[3]), page)
        with open(os.path.join(out, "trace-1.svg")) as f:
            svg = f.read()
        self.assertIn("UTP 3: above it the output turns to 1", svg)
        self.assertIn("LTP -3: below it the output turns to 0", svg)
        self.assertIn("<image ", svg)  # the potentials' map
        if chromium.available():
            dom, console = chromium.dump_dom(os.path.join(out, "index.html"))
            self.assertEqual(console, [])
            self.assertEqual(len(re.findall(r"<img ", dom)), 1)
        # A trace with a row cut short, or sweeps out of order, is refused
        # with its line; a trace among batch files too.
        with open(trace) as f:
            lines = f.read().splitlines()
        cases = [(lines[:3] + [lines[3][:5]] + lines[4:], "bad-trace.csv:4: not"),
                 (lines[:3] + lines[4:], "bad-trace.csv:4: sweep 3 where 2 comes next")]
        for body, message in cases:
            bad = os.path.join(self.dir, "bad-trace.csv")
            with open(bad, "w") as f:
                f.write("\n".join(body) + "\n")
            result = plot_in_process(os.path.join(self.dir, "bad-out"), bad)
            self.assertEqual(result.returncode, 1)
            self.assertIn(message, result.stderr)
            self.assertNotIn("Traceback", result.stderr)
        runs = os.path.join(self.dir, "runs.csv")
        lab("batch", self.config, "--seeds", "0..9", "--csv", runs)
        result = plot(os.path.join(self.dir, "mixed"), runs, trace)
        self.assertEqual(result.returncode, 1)
        self.assertIn("not both", result.stderr)

    def test_rare_rates_keep_their_digits(self):
        # One tour among 3000 runs: the table says 0.00033, not 0.000.
        csv = os.path.join(self.dir, "runs.csv")
        lab("batch", self.config, "--seeds", "0..2999", "--threads", "2", "--csv", csv)
        with open(csv) as f:
            header, *rows = f.read().splitlines()
        column = header.split(",").index("outcome")
        kept = False
        for k, row in enumerate(rows):
            fields = row.split(",")
            if fields[column] == "tour":
                if kept:
                    fields[column] = "local_minimum"
                kept = True
            rows[k] = ",".join(fields)
        with open(csv, "w") as f:
            f.write("\n".join([header] + rows) + "\n")
        out = os.path.join(self.dir, "report")
        self.assertEqual(plot(out, csv).returncode, 0)
        with open(os.path.join(out, "index.html")) as f:
            page = f.read()
        self.assertIn("<td>1</td><td>0.00033</td>", page)

    def test_page_prints_the_labs_summary_text(self):
        """Every rate and bound, median and 90th percentile on the page is
        what the lab's summary text prints for the same runs: the study
        library's digits (rare rates with two of them) and percentiles."""
        csv = os.path.join(self.dir, "runs.csv")
        text = lab("batch", self.config, "--board", "8x8", "--seeds", "0..2999", "--set", "CHECK_MAX=60,2000",
                   "--threads", "2", "--csv", csv)
        out = os.path.join(self.dir, "report")
        result = plot(out, csv)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(out, "index.html")) as f:
            page = f.read()
        body = page[page.index('<table id="summary">'):]
        body = body[body.index("<tbody>"):body.index("</tbody>")]
        rows = [re.findall(r"<t[hd][^>]*>(.*?)</t[hd]>", row) for row in re.findall(r"<tr>(.*?)</tr>", body)]
        blocks = re.split(r"^board .*: \d+ runs in .*$", text, flags=re.MULTILINE)[1:]
        self.assertEqual(len(rows), 2)
        self.assertEqual(len(blocks), 2)
        rare = False
        for cells, block in zip(rows, blocks, strict=True):
            printed = {name: (count, rate, "%s&ndash;%s" % (low, high)) for name, count, rate, low, high in re.findall(
                r"^  (tour|local_minimum|no_solution) +(\d+) +(\S+) +(\S+) \.\. (\S+)$", block, re.MULTILINE)}
            for k, name in enumerate(["tour", "local_minimum", "no_solution"]):
                self.assertEqual(tuple(cells[2 + 3 * k:5 + 3 * k]), printed[name], name)
                rare = rare or any(len(figure) > 5 for figure in printed[name][1:])
            settle = re.search(r"sweeps to settle: median (\S+), 90th percentile (\S+), maximum (\d+) "
                               r"\((\d+) settled runs\)", block)
            self.assertEqual(cells[11:15], [settle.group(4), settle.group(1), settle.group(2), settle.group(3)])
            longest = re.search(r"longest cycle: median (\S+) of the squares", block).group(1)
            unsettled = re.search(r"unsettled squares at the end: median (\S+),", block).group(1)
            self.assertEqual(cells[-2:], [longest, unsettled])
        self.assertTrue(rare, "some rate or bound below 0.01 is compared")

    def test_bad_input(self):
        bad = os.path.join(self.dir, "bad.csv")
        with open(bad, "w") as f:
            f.write("board,seed\n6x6,1\n")
        result = plot(os.path.join(self.dir, "r"), bad)
        self.assertEqual(result.returncode, 1)
        self.assertIn("not a quavel-lab batch CSV", result.stderr)
        result = plot(os.path.join(self.dir, "r"), os.path.join(self.dir, "missing.csv"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read", result.stderr)


    def test_every_row_is_used_or_refused_with_its_line(self):
        csv = os.path.join(self.dir, "runs.csv")
        lab("batch", self.config, "--seeds", "0..9", "--csv", csv)
        with open(csv) as f:
            good = f.read().splitlines()
        header, first, rest = good[0], good[1], good[2:]
        fields = header.split(",")

        def with_field(row, column, value):
            parts = row.split(",")
            parts[fields.index(column)] = value
            return ",".join(parts)

        settled = next(r for r in rest if with_field(r, "outcome", "") != r and ",local_minimum," in r)
        # (what the file holds after the header, the line refused, a part of the message)
        cases = [
            ([first, first[:len(first) // 2]] + rest, 3, "fields where the header has"),
            ([first, with_field(first, "UTP", "")] + rest, 3, "UTP '' is not a whole number"),
            ([first, with_field(first, "LTP", "x")] + rest, 3, "LTP 'x' is not a whole number"),
            ([first, with_field(settled, "outcome", "LOCAL_MINIMUM")] + rest, 3, "outcome 'LOCAL_MINIMUM'"),
            ([first, with_field(settled, "outcome", "tour ")] + rest, 3, "outcome 'tour '"),
            ([first, first, header] + rest, 4, "a header row among the runs"),
            ([first, with_field(settled, "settled_at", "99999999999999999999999")] + rest, 3,
             "settled_at '99999999999999999999999'"),
            ([with_field(r, "settled_at", "") for r in [settled] + rest], 2, "settled_at ''"),
            # How the run ended must agree with its outcome and form.
            ([first, with_field(settled, "end", "drifting")] + rest, 3, "end 'drifting'"),
            ([first, with_field(settled, "period", "4")] + rest, 3, "period '4'"),
            ([first, with_field(settled, "longest_cycle_share", "1.5")] + rest, 3, "longest_cycle_share '1.5'"),
            ([first, with_field(settled, "longest_cycle_share", "")] + rest, 3, "empty longest_cycle_share"),
            ([first, with_field(settled, "last_flip", "-1")] + rest, 3, "last_flip '-1'"),
            # Numbers only in the forms the lab writes: ASCII digits, no sign
            # but a minus, no space, no leading zero, no digit separator.
            ([first, with_field(first, "seed", "\u00b2")] + rest, 3, "seed '\u00b2' is not a seed"),
            ([first, with_field(first, "seed", "007")] + rest, 3, "seed '007' is not a seed"),
            ([first, with_field(first, "seed", " 7")] + rest, 3, "seed ' 7' is not a seed"),
            ([first, with_field(first, "seed", "7.0")] + rest, 3, "seed '7.0' is not a seed"),
            ([first, with_field(first, "NROW", "\u0666")] + rest, 3, "NROW '\u0666' is not a whole number"),
            ([first, with_field(first, "UTP", "+3")] + rest, 3, "UTP '+3' is not a whole number"),
            ([first, with_field(first, "sweeps", "1e3")] + rest, 3, "sweeps '1e3' is not a count"),
            ([first, with_field(settled, "settled_at", "4\u0660")] + rest, 3, "settled_at '4\u0660'"),
            ([first, with_field(settled, "longest_cycle_share", " 0.5")] + rest, 3, "longest_cycle_share ' 0.5'"),
            ([first, with_field(settled, "longest_cycle_share", "0.4_4")] + rest, 3, "longest_cycle_share '0.4_4'"),
            ([first, with_field(settled, "longest_cycle_share", ".5")] + rest, 3, "longest_cycle_share '.5'"),
            ([first, "", ] + rest, 3, "1 fields where the header has"),
        ]
        for body, line, message in cases:
            bad = os.path.join(self.dir, "bad.csv")
            with open(bad, "w") as f:
                f.write("\n".join([header] + body) + "\n")
            out = os.path.join(self.dir, "report-bad")
            result = plot_in_process(out, bad)
            self.assertEqual(result.returncode, 1, message + ": " + result.stderr)
            self.assertIn("%s:%d: " % (bad, line), result.stderr)
            self.assertIn(message, result.stderr)
            self.assertNotIn("Traceback", result.stderr)
            self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [], message + ": files were written")
        # As a user meets it: a process that names the file and line and
        # ends with status 1, writing nothing.
        bad = os.path.join(self.dir, "bad.csv")
        with open(bad, "wb") as f:
            f.write("\n".join([header, first, with_field(first, "seed", "\u00b2")]).encode("utf-8") +
                    b"\n" + with_field(first, "seed", "\x01").encode("ascii").replace(b"\x01", b"\xff") + b"\n")
        out = os.path.join(self.dir, "report-odd")
        result = plot(out, bad)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("%s:3: seed '\u00b2' is not a seed (0 to 4294967295)" % bad, result.stderr)
        self.assertIn("%s:4: not UTF-8 text" % bad, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_a_failed_report_leaves_the_older_one_whole(self):
        csv = os.path.join(self.dir, "runs.csv")
        lab("batch", self.config, "--seeds", "0..9", "--csv", csv)
        out = os.path.join(self.dir, "report")
        self.assertEqual(plot(out, csv).returncode, 0)

        def files():
            found = {}
            for name in os.listdir(out):
                with open(os.path.join(out, name), "rb") as f:
                    found[name] = f.read()
            return found

        before = files()
        bad = os.path.join(self.dir, "bad.csv")
        with open(csv) as f, open(bad, "w") as b:
            b.write(f.read().replace(",tour,", ",TOUR,"))
        result = plot(out, csv, bad)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(files(), before)


class Styles(unittest.TestCase):
    """The report's colours, series styles, rate digits and shared scales, from the script itself."""

    @classmethod
    def setUpClass(cls):
        cls.plot = script()

    def test_every_colour_stands_out_on_white(self):
        p = self.plot
        colours = p.SERIES_COLOURS + list(p.OUTCOME_COLOURS.values()) + [p.LAB_TOUR_COLOUR]
        for colour in colours:
            self.assertGreaterEqual(p.contrast_on_white(colour), 3.0, colour)
        self.assertAlmostEqual(p.contrast_on_white("#000000"), 21.0)
        self.assertLess(p.contrast_on_white("#F0E442"), 3.0)  # the yellow that was left out

    def test_series_stay_apart_past_eight(self):
        styles = [self.plot.series_style(k) for k in range(24)]
        self.assertEqual(len({(s["color"], s["marker"], s["linestyle"]) for s in styles}), 24)
        self.assertEqual(len({(s["color"], s["hatch"]) for s in styles}), 24)

    def test_rate_text_and_percentile_are_the_librarys(self):
        """The plot's digits and percentiles, against the study library's
        in the module it imports and against what the lab prints."""
        import numpy as np
        import quavel
        self.assertEqual(self.plot.KEYS, list(quavel.PARAMETER_KEYS))
        for rate, text in [(0.303, "0.303"), (0, "0.000"), (1, "1.000"), (0.01, "0.010"), (1 / 3000, "0.00033"),
                           (0.00033, "0.00033"), (0.99967, "0.99967"), (1e-10, "0.00000000010"), (1e-13, "0.000"), (0.005, "0.0050"),
                           (1 - 1 / 3000, "0.99967"), (0.00001, "0.000010"), (1 - 1e-16, "1.000")]:
            self.assertEqual(self.plot.rate_text(rate), text, rate)
            self.assertEqual(quavel.rate_text(rate), text, rate)
        for values, percent, expected in [([7], 50, 7), ([1, 2], 50, 1.5), ([10, 20, 30, 40], 90, 37),
                                          ([3, 1, 2, 9, 4], 50, 3), ([5] * 9 + [60], 90, 10.5)]:
            self.assertEqual(self.plot.percentile(np.array(values, dtype=np.int64), percent), expected)

    def test_settle_panels_share_bins(self):
        def entry(values):
            return {"settled_at": {"histogram": [[v, 1] for v in values]}}
        edges, logarithmic = self.plot.settle_bins([entry([30, 40, 60]), entry([50, 70])])
        self.assertFalse(logarithmic)
        self.assertEqual(list(edges[:3]), [25, 35, 45])  # a bin a test step of 10, centred on the sweeps
        edges, logarithmic = self.plot.settle_bins([entry([30, 40]), entry([1700, 2000])])
        self.assertTrue(logarithmic)
        self.assertLess(edges[0], 30)
        self.assertGreater(edges[-1], 2000)


def png_size(path):
    """A PNG's width and height from its header."""
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def folder(path):
    """Every name in a folder (hidden ones too) with its bytes; None when there is no folder."""
    if not os.path.isdir(path):
        return None
    found = {}
    for name in os.listdir(path):
        full = os.path.join(path, name)
        if os.path.isdir(full):
            found[name] = folder(full)
        else:
            with open(full, "rb") as f:
                found[name] = f.read()
    return found


class LargeGrids(unittest.TestCase):
    """Grids as large as the lab makes without --large-grid, with two runs
    each: the report finishes, its numbers are the lab's, every picture
    stays within bounds; a report stopped by a signal leaves the folder as
    it was."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="quavel-plot-grid-")
        cls.config = os.path.join(cls.dir, "q.cfg")
        with open(cls.config, "w") as f:
            f.write(CONFIG)
        cls.grid = os.path.join(cls.dir, "grid.csv")
        cls.summary = json.loads(lab("batch", cls.config, "--seeds", "0..1", "--set", "UTP=1..10", "--set",
                                     "LTP=-10..-1", "--set", "CHECKER=1..10", "--threads", "2", "--csv", cls.grid,
                                     "--json"))

    def check_bounded(self, out):
        inches = script().MOST_INCHES
        most = (round(inches[0] * script().DPI), round(inches[1] * script().DPI))
        for name in sorted(os.listdir(out)):
            path = os.path.join(out, name)
            if name.endswith(".png"):
                width, height = png_size(path)
                self.assertLessEqual(width, most[0], name)
                self.assertLessEqual(height, most[1], name)
            self.assertLess(os.path.getsize(path), 4 << 20, name)

    def test_a_thousand_combinations(self):
        self.assertEqual(len(self.summary["combinations"]), 1000)
        out = os.path.join(self.dir, "report")
        result = plot(out, self.grid)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.check_bounded(out)
        with open(os.path.join(out, "summary.json")) as f:
            plotted = json.load(f)
        for mine, theirs in zip(plotted["combinations"], self.summary["combinations"], strict=True):
            self.assertEqual(mine["parameters"], theirs["parameters"])
            self.assertEqual({o: n["count"] for o, n in mine["outcomes"].items()},
                             {o: n["count"] for o, n in theirs["outcomes"].items()})
            self.assertEqual(mine["settled_at"]["histogram"], theirs["settled_at"]["histogram"])
            self.assertEqual(mine["settle_survival"]["median"], theirs["settle_survival"]["median"])
        # Past what reads one by one, a row per combination in one map.
        for name in ("settle", "survival", "cycles"):
            with open(os.path.join(out, name + ".svg")) as f:
                svg = f.read()
            self.assertIn("a row each", svg, name)
            self.assertIn("<image ", svg, name)
        with open(os.path.join(out, "outcomes.svg")) as f:
            self.assertIn("Outcomes over UTP and LTP and CHECKER", f.read())
        with open(os.path.join(out, "index.html")) as f:
            self.assertEqual(f.read().count("<tr><th scope=\"row\">UTP "), 1000)

    def test_one_key_of_a_thousand_values(self):
        csv = os.path.join(self.dir, "key.csv")
        lab("batch", self.config, "--seeds", "0..1", "--set", "CHECK_MAX=1001..2000", "--threads", "2", "--csv", csv)
        out = os.path.join(self.dir, "key-report")
        result = plot(out, csv)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.check_bounded(out)
        self.assertIn("1000 combinations", result.stdout)

    def test_a_signal_leaves_the_folder_as_it_was(self):
        small = os.path.join(self.dir, "small.csv")
        lab("batch", self.config, "--seeds", "0..9", "--csv", small)
        # Over an older report, and into folders the report makes.
        for signum, kept in ((signal.SIGTERM, True), (signal.SIGINT, False)):
            top = os.path.join(self.dir, "stopped-%d-%d" % (signum, kept))
            out = top if kept else os.path.join(top, "inner")
            if kept:  # an older report there
                self.assertEqual(plot(out, small).returncode, 0)
            before = folder(top)
            process = subprocess.Popen([sys.executable, PLOT, self.grid, "-o", out], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
            # Stopped once the first figure is being written.
            deadline = time.monotonic() + 300
            while time.monotonic() < deadline and process.poll() is None:
                staged = [n for n in os.listdir(out) if n.startswith(".quavel-plot-")] if os.path.isdir(out) else []
                if staged and os.listdir(os.path.join(out, staged[0])):
                    break
                time.sleep(0.01)
            self.assertIsNone(process.poll(), "the report ended before it was stopped")
            process.send_signal(signum)
            _, stderr = process.communicate(timeout=300)
            self.assertEqual(process.returncode, -signum, stderr)
            self.assertNotIn("Traceback", stderr)
            self.assertEqual(folder(top), before, "%s: the folder changed" % signal.Signals(signum).name)


class FigureContent(unittest.TestCase):
    """What the figures show: axes fitted to the data, plain tick labels,
    bins without combs, labels inside their panels. Drawn by the script's
    own functions from the numbers of a real report, in this process."""

    @classmethod
    def setUpClass(cls):
        import matplotlib
        matplotlib.use("Agg")
        cls.plot = script()
        cls.dir = tempfile.mkdtemp(prefix="quavel-plot-figures-")
        cls.config = os.path.join(cls.dir, "q.cfg")
        with open(cls.config, "w") as f:
            f.write(CONFIG)

    def report(self, *study):
        """The numbers of the report of a study, as summary.json has them."""
        csv = os.path.join(self.dir, "runs.csv")
        lab("batch", self.config, *study, "--threads", "2", "--csv", csv)
        pd, _, proportion_confint = self.plot.load_modules()
        varied, entries, _ = self.plot.summarise(proportion_confint, self.plot.read_runs(pd, [csv]))
        return {"varied": varied, "combinations": entries}

    def figures(self, summary):
        """The report's figures of summary.json, drawn, by name."""
        import matplotlib.pyplot as plt
        p = self.plot
        drawn = {}
        saved = p.save
        p.save = lambda plt, figure, staged, name, tight=True: drawn.__setitem__(name, figure)
        try:
            entries, varied = summary["combinations"], summary["varied"]
            p.plot_outcomes(plt, entries, varied, None)
            p.plot_settle(plt, entries, None)
            p.plot_survival(plt, entries, None)
            p.plot_ends(plt, entries, varied, None)
            p.plot_cycles(plt, entries, None)
        finally:
            p.save = saved
        for figure in drawn.values():
            figure.canvas.draw()
        return drawn

    def shown_labels(self, axis, low, high):
        return [t.get_text() for t in axis.get_ticklabels() if t.get_text() and low <= t.get_position()[
            0 if axis.axis_name == "x" else 1] <= high]

    def assert_plain(self, labels):
        self.assertGreaterEqual(len(labels), 2, labels)
        for label in labels:
            self.assertRegex(label, r"^[0-9]+(\.[0-9]+)?$", labels)  # not 10^-3, not 3x10^1

    def test_rates_and_lengths_on_axes_fitted_to_them(self):
        summary = self.report("--seeds", "0..399", "--board", "12x12", "--board", "16x16", "--board", "20x20")
        figures = self.figures(summary)
        rates = [n["rate"] for e in summary["combinations"] for n in e["outcomes"].values()]
        self.assertLess(min(r for r in rates if r > 0), 0.05)  # the study has rare and common outcomes
        outcomes = figures["outcomes"].axes[0]
        self.assertEqual(outcomes.get_yscale(), "log")
        low, high = outcomes.get_ylim()
        self.assertLess(low, min(r for r in rates if r > 0))
        self.assertLessEqual(high, 1.3)
        labels = self.shown_labels(outcomes.yaxis, low, high)
        self.assert_plain(labels)
        self.assertIn("0.01", labels)
        self.assertIn("0.1", labels)
        # How the unsolved runs ended: rates of a few per cent on an axis
        # that ends near them, not at 1.
        ends = figures["ends"].axes[0]
        drawn = [v for e in summary["combinations"] for n in e["no_solution_ends"].values()
                 for v in [n["rate"]] + n["interval95"]]
        self.assertLess(ends.get_ylim()[1], 1.3 * max(drawn) if ends.get_yscale() == "log" else 0.2)
        self.assertGreater(ends.get_ylim()[1], max(drawn))
        # Cycle lengths 4 to a few hundred: a log axis with plain labels.
        lengths = figures["cycles"].axes[1]
        self.assertEqual(lengths.get_xscale(), "log")
        self.assert_plain(self.shown_labels(lengths.xaxis, *lengths.get_xlim()))

    def test_kaplan_meier_axis_ends_near_the_last_event(self):
        summary = self.report("--seeds", "0..299")
        survival = figures = self.figures(summary)["survival"].axes[0]
        del figures
        km = summary["combinations"][0]["settle_survival"]
        right = survival.get_xlim()[1]
        self.assertLess(right, 2000 / 2, "CHECK_MAX is 2000, the runs settle by a few hundred sweeps")
        self.assertGreater(right, km["median"])
        final = km["curve"][-1][3]
        within = [t for t, _, _, p, _ in km["curve"] if t <= right]
        self.assertLessEqual(km["curve"][len(within) - 1][3] - final, 0.01 * (1 - final) + 1e-12,
                             "the curve has made 99 % of its fall within the axis")
        if km["censored"]:
            self.assertIn("censored at 2000", survival.get_xlabel())

    def test_settle_bins_on_the_values_that_occur(self):
        import numpy as np
        # Every multiple of 10 once: the histogram is flat, on a log axis
        # (30 to 3000) and on a linear one (300 to 2000) alike.
        for low, high, logarithmic in ((30, 3000, True), (300, 2000, False)):
            entry = {"label": "flat", "settled_at": {"runs": (high - low) // 10 + 1, "median": (low + high) / 2,
                                                      "p90": high, "histogram": [[v, 1] for v in range(low, high + 1, 10)]}}
            figure = self.figures_of_settle([entry])
            ax = figure.axes[0]
            self.assertEqual(ax.get_xscale(), "log" if logarithmic else "linear")
            steps = ax.patches[0].get_data()
            heights, edges = steps.values, steps.edges
            self.assertTrue(np.allclose(heights, 1.0), (low, high, heights))
            self.assertLessEqual(edges[0], low)
            self.assertGreaterEqual(edges[-1], high)
            self.assertEqual(ax.get_ylabel(), "runs per 10 sweeps")
            if logarithmic:
                self.assert_plain(self.shown_labels(ax.xaxis, *ax.get_xlim()))

    def figures_of_settle(self, entries):
        import matplotlib.pyplot as plt
        drawn = {}
        saved = self.plot.save
        self.plot.save = lambda plt, figure, staged, name, tight=True: drawn.__setitem__(name, figure)
        try:
            self.plot.plot_settle(plt, entries, None)
        finally:
            self.plot.save = saved
        drawn["settle"].canvas.draw()
        return drawn["settle"]

    def test_heat_map_labels_stay_in_their_panels(self):
        summary = self.report("--seeds", "0..49", "--set", "UTP=2,3,4", "--set", "LTP=-3,-2", "--set",
                              "CHECKER=5,10")
        figure = self.figures(summary)["outcomes"]
        renderer = figure.canvas.get_renderer()
        panels = [ax for ax in figure.axes if ax.get_title() in ("tour", "local minimum", "no solution")]
        self.assertEqual(len(panels), 3)
        boxes = [ax.get_window_extent(renderer) for ax in panels]
        # Each panel's column: halfway into the gap to its neighbours.
        columns = []
        for k, box in enumerate(boxes):
            left = (boxes[k - 1].x1 + box.x0) / 2 if k else 0
            right = (box.x1 + boxes[k + 1].x0) / 2 if k + 1 < len(boxes) else figure.bbox.width
            columns.append((left, right))
        bars = [ax for ax in figure.axes if ax not in panels]
        self.assertEqual(len(bars), 3, "a colour bar for each map")
        for k, ax in enumerate(panels):
            bar = min(bars, key=lambda b: abs(b.get_window_extent(renderer).x0 - boxes[k].x0))

            def drawn(axes, labels, along):
                low, high = sorted(axes.get_xlim() if along == 0 else axes.get_ylim())
                return [t for t in labels if low <= t.get_position()[along] <= high]
            texts = (drawn(ax, ax.get_xticklabels(), 0) + drawn(ax, ax.get_yticklabels(), 1) + ax.texts +
                     [ax.xaxis.label, ax.yaxis.label] + drawn(bar, bar.get_xticklabels(), 0) + [bar.xaxis.label])
            for text in texts:
                if not text.get_visible() or not text.get_text():
                    continue
                extent = text.get_window_extent(renderer)
                self.assertGreaterEqual(extent.x0, columns[k][0] - 0.5, (ax.get_title(), text.get_text()))
                self.assertLessEqual(extent.x1, columns[k][1] + 0.5, (ax.get_title(), text.get_text()))
        # The rows are the other two dimensions together.
        self.assertIn("LTP -3, CHECKER 5", [t.get_text() for t in panels[0].get_yticklabels()])


class CommandLine(unittest.TestCase):
    def test_version_is_the_labs(self):
        version = lab("--version").split()[-1]
        # The copy in the source tree finds the module on Python's path.
        on_path = dict(os.environ, PYTHONPATH=script().MODULE_DIR)
        for program, environment in ((PLOT, None), (SOURCE_PLOT, on_path)):  # built, and run from the source tree
            for flag in ("-V", "--version"):
                result = subprocess.run([sys.executable, program, flag], capture_output=True, text=True,
                                        env=environment)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "quavel-plot %s\n" % version)

    def test_without_the_module_one_line_says_what_to_build(self):
        """The built script pointed at a folder without the module, and the
        source tree's copy with Python's own path only (-I: no PYTHONPATH,
        no user site): one line that says what to build or install, status
        1, for any command line."""
        folder = tempfile.mkdtemp(prefix="quavel-plot-nomodule-")
        built = script().MODULE_DIR
        with open(PLOT) as f:
            text = f.read()
        self.assertIn('MODULE_DIR = "%s"' % built, text)
        copy = os.path.join(folder, "quavel-plot")
        with open(copy, "w") as f:
            f.write(text.replace('MODULE_DIR = "%s"' % built, 'MODULE_DIR = "%s"' % os.path.join(folder, "python")))
        for program, where in ((copy, os.path.join(folder, "python")), (SOURCE_PLOT, "Python's path")):
            for arguments in (["--version"], ["runs.csv", "-o", os.path.join(folder, "out")]):
                result = subprocess.run([sys.executable, "-I", program] + arguments, capture_output=True, text=True)
                self.assertEqual(result.returncode, 1, (program, arguments))
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.startswith("quavel-plot: the Python module quavel is not in %s: "
                                                         "build it with the project (cmake --build BUILD" % where),
                                result.stderr)
                self.assertIn("or install it (cmake --install BUILD)", result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(folder, "out")))

    def test_usage_errors(self):
        for arguments, message in (
                (["runs.csv", "--outptu", "r"], "unknown option '--outptu' (did you mean --output?)"),
                (["runs.csv", "--verison"], "unknown option '--verison' (did you mean --version?)"),
                (["runs.csv"], "the following arguments are required: -o/--output"),
                ([], "the following arguments are required")):
            result = subprocess.run([sys.executable, PLOT] + arguments, capture_output=True, text=True)
            self.assertEqual(result.returncode, 2, arguments)
            self.assertIn("quavel-plot: " + message, result.stderr)
            self.assertTrue(result.stderr.endswith("Run 'quavel-plot --help' for usage.\n"), result.stderr)
        # An option shortened to what it can only mean is that option.
        result = subprocess.run([sys.executable, PLOT, "--vers"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)


STARTED = time.time()


def tearDownModule():
    """The tests wrote no bytecode beside the script or themselves (the
    Chromium helper's folder is left out: other tests that run at the same
    time import it too)."""
    plot_dir = os.path.dirname(SOURCE_PLOT)
    for where in (plot_dir, os.path.join(plot_dir, "tests")):
        cache = os.path.join(where, "__pycache__")
        if os.path.isdir(cache):
            fresh = [n for n in os.listdir(cache) if os.path.getmtime(os.path.join(cache, n)) >= STARTED - 1]
            if fresh:
                raise AssertionError("written into the source tree: %s %s" % (cache, fresh))


if __name__ == "__main__":
    try:
        import matplotlib  # noqa: F401
        import pandas  # noqa: F401
        import statsmodels  # noqa: F401
    except ImportError as error:
        print("skipped: %s (Debian packages python3-pandas, python3-matplotlib, python3-statsmodels)" % error)
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])

"""scripts/scaling-study's page: its rates are written by the study
library's rate_text (from the module beside the lab in its build tree), as
the lab's summary prints them; without the module it says in one line what
to build, before any run."""
import json
import os
import re
import subprocess
import sys

import quavel

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "scaling-study")


def study(lab, *arguments):
    # -I: neither PYTHONPATH nor the user's site; the module comes from the lab's build tree.
    return subprocess.run([sys.executable, "-I", SCRIPT, "--lab", lab, *arguments], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300)


def test_the_page_writes_rates_as_the_lab_prints_them(lab, config, tmp_path):
    lab_program = os.environ["QUAVEL_LAB"]
    arguments = ("batch", config, "--board", "6x6", "--seeds", "0..2999", "--threads", 2)
    combination = json.loads(lab(*arguments, "--json").stdout)["combinations"][0]
    text = lab(*arguments).stdout.decode()
    out, doc = tmp_path / "out", tmp_path / "doc"
    out.mkdir()
    with open(out / "program-6.json", "w") as f:
        json.dump(combination, f)
    result = study(lab_program, "--only", "doc", "--out", str(out), "--doc", str(doc))
    assert result.returncode == 0, result.stderr
    page = (doc / "scaling.md").read_text()
    o = combination["outcomes"]
    runs = combination["runs"]
    tour = re.search(r"^  tour +(\d+) +(\S+) +(\S+) \.\. (\S+)$", text, re.MULTILINE).groups()
    diverged = re.search(r"^  no_solution +\d+ +(\S+) ", text, re.MULTILINE).group(1)
    converged = (o["tour"]["count"] + o["local_minimum"]["count"]) / runs
    row = "| 6x6 | %d | %s | %s | %s .. %s | %s | %s |" % ((runs,) + tour + (quavel.rate_text(converged), diverged))
    assert row in page.splitlines(), page
    assert len(quavel.rate_text(converged)) > 5, "a converged rate above 0.99 keeps two digits of its distance"


def test_without_the_module_it_says_what_to_build(tmp_path):
    lab_program = str(tmp_path / "build" / "tools" / "lab" / "quavel-lab")
    result = study(lab_program, "--out", str(tmp_path / "out"), "--doc", str(tmp_path / "doc"), "--budget", "600")
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == ("scaling-study: the Python module quavel is not in %s, beside the lab %s: build it with "
                             "the lab (cmake --build BUILD, with pybind11 installed: Debian packages pybind11-dev, "
                             "python3-pybind11, python3-dev)\n" % (tmp_path / "build" / "python", lab_program))
    assert not (tmp_path / "out").exists() or not os.listdir(tmp_path / "out"), "no run before the module is found"

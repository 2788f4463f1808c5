import os
import re

import pytest

import quavel

KNIGHT_STEPS = {(1, 2), (2, 1)}


def knight_move(nrow, a, b):
    """True iff squares a and b (numbered from 1 along rows of nrow) are a
    knight's move apart."""
    ax, ay = (a - 1) % nrow, (a - 1) // nrow
    bx, by = (b - 1) % nrow, (b - 1) // nrow
    return (abs(ax - bx), abs(ay - by)) in KNIGHT_STEPS


@pytest.mark.parametrize("seed, board, check_max", [
    (3, None, None),          # the README's tour
    (0, None, None),
    (1, None, None),
    (42, (5, 7), None),       # an odd board: no tour possible
    (7, (8, 6), None),
    (4294967295, None, None),
    (5, None, 3),             # stops before any test passes: no solution
])
def test_text_equals_quavel_lab_run(lab, config, tmp_path, seed, board, check_max):
    p = quavel.Parameters.from_file(config)
    arguments = ["run", config, "--seed", seed]
    if board:
        p = p.replace(board=board)
        arguments += ["--board", "%dx%d" % board]
    if check_max is not None:
        p = p.replace(CHECK_MAX=check_max)
        cfg = tmp_path / "short.cfg"
        cfg.write_text(str(p))
        arguments[1] = cfg
    result = quavel.run(p, seed=seed)
    process = lab(*arguments)
    assert result.text_bytes == process.stdout
    assert result.text.encode(quavel.TEXT_ENCODING) == process.stdout
    assert result.seed == seed and result.parameters == p
    if check_max is not None:
        assert (result.outcome, result.settled_at, result.sweeps, result.cycles) == ("no_solution", None, 3, [])


def test_a_tour_and_a_local_minimum_are_what_they_say(config):
    p = quavel.Parameters.from_file(config)
    outcomes = {}
    for seed in range(40):
        result = quavel.run(p, seed=seed)
        outcomes.setdefault(result.outcome, result)
    assert {"tour", "local_minimum"} <= set(outcomes)
    for result in (outcomes["tour"], outcomes["local_minimum"]):
        assert result.settled_at is not None and 0 < result.settled_at <= result.sweeps
        assert len(result.moves) == p.N
        # The cycles cover every square once and step by knight's moves,
        # the last back to the first.
        assert sorted(s for cycle in result.cycles for s in cycle) == list(range(1, p.N + 1))
        for cycle in result.cycles:
            assert all(knight_move(p.NROW, a, b) for a, b in zip(cycle, cycle[1:] + cycle[:1]))
    tour = outcomes["tour"]
    assert len(tour.cycles) == 1 and len(outcomes["local_minimum"].cycles) > 1
    # The program's walk went round the tour: every square, back to square 1.
    assert tour.walk[0] == tour.walk[-1] == 1 and sorted(set(tour.walk)) == list(range(1, p.N + 1))


def test_the_readme_line():
    import os
    from conftest import CONFIG
    assert quavel.run(quavel.Parameters.from_file(CONFIG), seed=3).outcome == "tour"


@pytest.mark.parametrize("seed, message", [
    (-1, "bad seed '-1': expected a whole number from 0 to 4294967295"),
    (2**32, "bad seed '4294967296': expected a whole number from 0 to 4294967295"),
])
def test_bad_seed_is_value_error_with_the_labs_message(lab, config, seed, message):
    for call in (lambda: quavel.run(quavel.Parameters(), seed=seed), lambda: quavel.Network(quavel.Parameters(), seed)):
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value) == message
    process = lab("run", config, "--seed=%d" % seed, check=False)
    assert process.returncode == 2 and process.stderr.decode().startswith("quavel-lab: %s\n" % message)


def test_a_board_too_large_for_memory_is_memory_error_with_the_labs_message(lab, config):
    p = quavel.Parameters(board=(46000, 46000))
    for call in (lambda: quavel.run(p, seed=1), lambda: quavel.Network(p, 1),
                 lambda: quavel.batch(p, range(2))):
        with pytest.raises(MemoryError) as error:
            call()
        message = str(error.value)
        assert message.startswith("the 46000x46000 board needs about ") and message.isascii()
    process = lab("run", config, "--seed", 1, "--board", "46000x46000", check=False)
    assert process.returncode == 1
    # The memory this machine can give changes from moment to moment.
    available = re.compile(r"the \d+ MB this machine")
    assert available.sub("the ? MB this machine", process.stderr.decode()) == \
        "quavel-lab: %s\n" % available.sub("the ? MB this machine", message)


REFUSED = r"""
import resource, sys
import quavel
# Room for what is loaded now and a little more, not for a 3000 x 3000 network.
size = int(next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmSize:"))) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20),) * 2)
big = quavel.Parameters(board=(3000, 3000))
for call in (lambda: quavel.run(big, 1), lambda: quavel.Network(big, 1), lambda: quavel.batch(big, range(2), threads=2)):
    try:
        call()
        print("no error")
    except MemoryError as error:
        print("MemoryError:", error)
# The interpreter and the module go on as before.
print(quavel.run(quavel.Parameters(), 3).outcome)
"""


def test_refused_memory_is_memory_error_and_the_interpreter_goes_on(lab, config):
    import subprocess
    import sys
    process = subprocess.run([sys.executable, "-c", REFUSED], capture_output=True, timeout=300)
    assert process.returncode == 0, process.stderr.decode()
    lines = process.stdout.decode().splitlines()
    # The lab's own words for it, from the lab under a limit of its own.
    limited = subprocess.run(["prlimit", "--as=%d" % (256 << 20), os.environ["QUAVEL_LAB"], "run", config,
                              "--seed", "1", "--board", "3000x3000"], capture_output=True, timeout=300)
    assert limited.returncode == 1
    # After the line that names the seed.
    message = limited.stderr.decode().splitlines()[-1].removeprefix("quavel-lab: ")
    assert message == "out of memory: an allocation was refused, the work is not done"
    assert lines == ["MemoryError: " + message] * 3 + ["tour"]
    assert process.stderr == b""


@pytest.mark.parametrize("seed, board", [(3, "6x6"), (0, "6x6"), (8, "5x7")])
def test_picture_page_and_trace_are_the_labs_bytes(lab, config, tmp_path, seed, board):
    svg, html, trace = tmp_path / "lab.svg", tmp_path / "lab.html", tmp_path / "lab.csv"
    lab("run", config, "--seed", seed, "--board", board, "--svg", svg, "--html", html, "--trace", trace)
    result = quavel.run(quavel.Parameters.from_file(config).replace(board=board), seed)
    assert result._repr_svg_() == result.svg() == svg.read_text()
    result.write_html(tmp_path / "module.html")
    result.write_trace(str(tmp_path / "module.csv").encode())
    assert (tmp_path / "module.html").read_bytes() == html.read_bytes()
    assert (tmp_path / "module.csv").read_bytes() == trace.read_bytes()
    with pytest.raises(OSError, match="cannot write"):
        result.write_html(tmp_path / "no such folder" / "page.html")


def test_a_result_is_a_value(config):
    import pickle
    p = quavel.Parameters.from_file(config)
    result = quavel.run(p, 3)
    copy = pickle.loads(pickle.dumps(result))
    assert copy == result and result == result and hash(copy) == hash(result)
    assert copy.text == result.text and copy.moves == result.moves and copy.cycles == result.cycles
    assert quavel.run(p, 4) != result and quavel.run(p, 3, text=False) != result
    quiet = quavel.run(p, 3, text=False)
    assert quiet.text is None and quiet.text_bytes is None and quiet.moves == result.moves
    assert pickle.loads(pickle.dumps(quiet)) == quiet


def test_a_text_that_could_not_fit_is_refused_before_the_run():
    # A 1 x 1 board runs every one of CHECK_MAX sweeps: a line of text each.
    p = quavel.Parameters(board=(1, 1), CHECK_MAX=2**31 - 1)
    # Each line is at least "2147483647" and the counter's word: 17 bytes.
    if quavel._quavel._memory_budget() > 2**31 * 17:
        pytest.skip("this machine can give the memory for the whole text")
    with pytest.raises(MemoryError, match=r"the run's console text may take up to \d+ MB .* text=False\) keeps no text"):
        quavel.run(p, 1)


def test_solve_is_the_labs(lab, config):
    p = quavel.Parameters.from_file(config)
    process = lab("solve", config, "--from-seed", 5)
    solution = quavel.solve(p, 5)
    seed, runs = process.stdout.decode().splitlines()[:2]
    assert (seed, runs) == ("seed %d" % solution.seed, "runs %d" % solution.runs)
    assert solution.run.outcome == "tour" and not solution.joined and solution.figures is None
    assert sorted(solution.tour) == list(range(1, p.N + 1)) and solution.tour[0] == 1
    with pytest.raises(ValueError, match="no tour in 2 runs from seed 5"):
        quavel.solve(p, 5, max_runs=2)
    with pytest.raises(ValueError, match=r"board 5x7 \(5 wide, 7 high\) has no closed tour: "):
        quavel.solve(p.replace(board=(5, 7)), 1)


def test_solve_with_join_is_the_labs(lab, config, tmp_path):
    svg = tmp_path / "tour.svg"
    process = lab("solve", config, "--from-seed", 5, "--join", "--svg", svg)
    solution = quavel.solve(quavel.Parameters.from_file(config), 5, join=True)
    walk = [int(entry.strip(" [")) for entry in process.stdout.decode().replace("\n", "").split("]->") if entry]
    assert walk == solution.tour + [1]
    figures = solution.figures
    stderr = process.stderr.decode()
    assert "network: %s after %d sweeps" % (figures["network_outcome"], figures["network_sweeps"]) in stderr
    assert "lab repair: %d squares not on two moves, %d moves changed (%d dropped, %d added)" % (
        figures["squares_repaired"], figures["moves_changed"], figures["moves_dropped"], figures["moves_added"]) in stderr
    assert "lab join: joined %d cycles with %d join" % (figures["cycles"], figures["joins"]) in stderr
    assert figures["verified"] and figures["network_outcome"] == "local_minimum"
    assert solution.svg() == svg.read_text()

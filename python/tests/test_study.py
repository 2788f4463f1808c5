"""Studies as quavel-lab batch runs them: the summary beside --json, the
lab's join columns, the frame's categoricals and attrs, the cycles as a
second frame."""
import json
import re

import numpy as np
import pandas as pd
import pytest

import quavel

# Two boards of as many squares and a key of two values: paired
# comparisons of both kinds; CHECK_MAX 15 leaves runs unsettled.
STUDIES = [
    (["6x6", "4x9"], {"A": [0, 1]}, False),
    (["6x6"], {"CHECK_MAX": [15, 2000], "UTP": [2, 3]}, True),
    (["6x6", "9x4"], {}, False),
]


def lab_arguments(boards, grid, join):
    arguments = []
    for board in boards:
        arguments += ["--board", board]
    for key, values in grid.items():
        arguments += ["--set", "%s=%s" % (key, ",".join(map(str, values)))]
    return arguments + (["--join"] if join else [])


def without_timing(document):
    for entry in document["combinations"]:
        assert entry.pop("seconds") >= 0 and entry.pop("runs_per_second") >= 0
    return document


@pytest.mark.parametrize("boards, grid, join", STUDIES)
def test_summary_is_the_labs_json_summary(lab, config, boards, grid, join):
    process = lab("batch", config, "--seeds", "0..59", "--threads", 2, "--json", *lab_arguments(boards, grid, join))
    expected = json.loads(process.stdout)
    frame = quavel.batch(quavel.Parameters.from_file(config), range(60), boards=boards, grid=grid, threads=2,
                         join=join)
    got = quavel.summary(frame)
    # The batch's own seconds, per combination.
    assert [entry["seconds"] for entry in got["combinations"]] == frame.attrs["seconds"]
    assert without_timing(got) == without_timing(expected)
    if len(boards) == 2 or len(grid.get("A", [])) == 2:
        assert got["paired"], "the study compares in pairs"
    if join:
        assert all("lab_join" in entry for entry in got["combinations"])


def test_summary_of_parts_put_together_and_of_a_filtered_frame(config):
    p = quavel.Parameters.from_file(config)
    whole = quavel.batch(p, range(50), boards=["6x6", "4x9"], threads=2)
    parts = quavel.concat(quavel.batch(p, range(50), boards=["6x6", "4x9"], part=(k, 4), threads=2)
                          for k in range(1, 5))
    assert without_timing(quavel.summary(parts)) == without_timing(quavel.summary(whole))
    # A filtered frame's summary counts its own rows: a board left out is
    # not in it, and the seconds are not the batch's.
    only = whole[whole["board"] == "6x6"]
    document = quavel.summary(only)
    assert [c["board"] for c in document["combinations"]] == ["6x6"]
    assert document["combinations"][0]["runs"] == 50 and document["combinations"][0]["seconds"] == 0
    with pytest.raises(ValueError, match="summary needs the study's plan"):
        quavel.summary(_no_attrs(whole))
    bad = whole.copy()
    bad.loc[0, "seed"] = 99
    with pytest.raises(ValueError, match="row 0 ran seed 99, not one of the study's 0..49"):
        quavel.summary(bad)


def _no_attrs(frame):
    frame = frame.copy()
    frame.attrs.clear()
    return frame


def test_join_columns_are_the_labs(lab, config, tmp_path):
    csv = tmp_path / "joined.csv"
    lab("batch", config, "--seeds", "0..39", "--board", "6x6", "--board", "8x8", "--join", "--csv", csv)
    frame = quavel.batch(quavel.Parameters.from_file(config), range(40), boards=["6x6", "8x8"], join=True)
    assert list(frame.columns) == csv.read_text().splitlines()[0].split(",")
    assert frame["lab_tour"].dtype == bool and frame["lab_tour"].any()
    pd.testing.assert_frame_equal(frame, quavel.read_csv(csv))
    # Without the join, no lab_* columns.
    assert not [c for c in quavel.batch(quavel.Parameters(), range(3)).columns if c.startswith("lab_")]


def test_boards_outcomes_and_ends_are_ordered_categoricals(config):
    p = quavel.Parameters.from_file(config).replace(CHECK_MAX=200)
    frame = quavel.batch(p, range(4), boards=["12x12", "6x6", "10x10", "8x8"], threads=2)
    board = frame["board"].dtype
    assert board.ordered and list(board.categories) == ["6x6", "8x8", "10x10", "12x12"]
    # Ordered by size, not as text; the rows keep the order given.
    assert (frame["board"] < "10x10").sum() == 8 and frame["board"].iloc[0] == "12x12"
    assert frame.sort_values("board", kind="stable")["nrow"].tolist() == [6] * 4 + [8] * 4 + [10] * 4 + [12] * 4
    assert list(frame["outcome"].cat.categories) == ["tour", "local_minimum", "no_solution"]
    assert frame["outcome"].dtype.ordered and list(frame["end"].cat.categories) == ["repeats", "drifting"]
    assert list(frame["form"].cat.categories) == ["cycles", "other"]
    assert dict(frame.dtypes.astype(str)) == quavel.CSV_DTYPES
    # The parameters, the plan and the version ride along.
    assert frame.attrs["parameters"] == p and frame.attrs["version"] == quavel.__version__
    assert frame.attrs["plan"]["boards"] == ["12x12", "6x6", "10x10", "8x8"] and frame.attrs["plan"]["seeds"] == "0..3"


def test_cycle_lengths_as_a_second_frame(config):
    frame = quavel.batch(quavel.Parameters.from_file(config), range(60), threads=2)
    cycles = quavel.cycle_lengths(frame)
    assert list(cycles.columns) == ["run", "length"]
    texts = cycles.groupby("run")["length"].apply(lambda lengths: "+".join(map(str, lengths)))
    made_of_cycles = frame["cycle_lengths"].notna()
    assert texts.index.tolist() == frame.index[made_of_cycles].tolist()
    assert texts.tolist() == frame["cycle_lengths"][made_of_cycles].astype(str).tolist()
    # Each run's cycles cover the board.
    assert (cycles.groupby("run")["length"].sum() == 36).all()
    assert cycles.groupby("run").size().tolist() == frame["cycles"][made_of_cycles].tolist()


def test_a_frame_takes_few_bytes_a_row():
    frame = quavel.batch(quavel.Parameters(), range(20000), threads=2)
    per_row = frame.memory_usage(deep=True).sum() / len(frame)
    # Measured: 94 bytes a row (440 when the columns were Python objects).
    assert per_row <= 120


def test_rate_text_and_percentile_are_the_summaries(lab, config):
    """The lab's summary text prints every rate and bound of its JSON as
    quavel.rate_text writes them (rare ones with their two digits), and its
    medians and 90th percentiles of the sweeps to settle are
    quavel.percentile's of the runs' values."""
    study = ["batch", config, "--seeds", "0..2999", "--board", "8x8", "--set", "CHECK_MAX=60,2000", "--threads", 2]
    text = lab(*study).stdout.decode()
    document = json.loads(lab(*study, "--json").stdout)
    row = re.compile(r"^ +(tour|local_minimum|no_solution|repeats|drifting) +(\d+) +(\S+) +(\S+) \.\. (\S+)$",
                     re.MULTILINE)
    printed = row.findall(text)
    expected = []
    for entry in document["combinations"]:
        figures = dict(entry["outcomes"], **entry["no_solution_ends"])
        for name in ("tour", "local_minimum", "no_solution", "repeats", "drifting"):
            f = figures[name]
            expected.append((name, str(f["count"]), quavel.rate_text(f["rate"]),
                             quavel.rate_text(f["interval95"][0]), quavel.rate_text(f["interval95"][1])))
    assert printed == expected
    assert any(len(rate) > 5 for _, _, *rates in printed for rate in rates), "some rate below 0.01 is printed"
    frame = quavel.batch(quavel.Parameters.from_file(config), range(3000), boards=["8x8"],
                         grid={"CHECK_MAX": [60, 2000]}, threads=2)
    for entry in document["combinations"]:
        runs = frame[frame["CHECK_MAX"] == entry["parameters"]["CHECK_MAX"]]
        settled = runs["settled_at"].dropna().to_numpy(dtype=np.int64)
        assert quavel.percentile(settled, 50) == entry["settled_at"]["median"]
        assert quavel.percentile(settled, 90) == entry["settled_at"]["p90"]
        assert quavel.percentile(list(settled), 90) == entry["settled_at"]["p90"]


@pytest.mark.parametrize("values", [[7], [1, 2], [5, 1, 4, 4, 9, 2, 30], list(range(-50, 1000, 7))])
def test_percentile_interpolates_as_numpy(values):
    for percent in (0, 10, 25, 50, 90, 99, 100):
        assert quavel.percentile(np.array(values, dtype=np.int32), percent) == \
            pytest.approx(np.percentile(values, percent), abs=1e-9)


@pytest.mark.parametrize("values, percent, error", [
    ([1.5], 50, TypeError), ([True, 2], 50, TypeError), (np.array([1.0, 2.0]), 50, TypeError),
    (np.array([True]), 50, TypeError), ([], 50, ValueError), ([1], 101, ValueError), ([1], -1, ValueError),
    ([1], 50.0, TypeError), ([2 ** 64], 50, ValueError),
])
def test_percentile_refuses_what_is_not_whole_numbers(values, percent, error):
    with pytest.raises(error):
        quavel.percentile(values, percent)

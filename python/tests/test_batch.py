import io

import pandas as pd
import pytest

import quavel

# A grid study with every kind of row: tours, local minima, runs stopped
# before any test passed (CHECK_MAX 15), and with A = 0 settled networks
# that are not cycles.
BOARDS = [(6, 6), (5, 7)]
GRID = {"A": [0, 1], "CHECK_MAX": [15, 2000]}
LAB_GRID = ["--board", "6x6", "--board", "5x7", "--set", "A=0,1", "--set", "CHECK_MAX=15,2000"]
SEEDS = range(0, 40)


@pytest.fixture(scope="module")
def study(lab, config, tmp_path_factory):
    """The study's frame from the module and the lab's CSV for it."""
    csv = tmp_path_factory.mktemp("batch") / "runs.csv"
    lab("batch", config, "--seeds", "0..39", *LAB_GRID, "--threads", 2, "--csv", csv)
    frame = quavel.batch(quavel.Parameters.from_file(config), SEEDS, boards=BOARDS, grid=GRID, threads=2)
    return frame, csv


def test_frame_equals_the_labs_csv(study):
    frame, csv = study
    assert len(frame) == 2 * 4 * 40
    # Every kind of row is there, so that each column's values are compared.
    assert set(frame["outcome"]) == {"tour", "local_minimum", "no_solution"}
    assert set(frame["form"].dropna()) == {"cycles", "other"}
    assert frame["settled_at"].isna().any() and frame["cycle_lengths"].isna().any()
    # The same columns, dtypes and values as the CSV read with them ...
    pd.testing.assert_frame_equal(frame, quavel.read_csv(csv))
    # ... the same values as plain pandas reads them ...
    plain = pd.read_csv(csv)
    assert list(plain.columns) == list(frame.columns)
    pd.testing.assert_frame_equal(frame.astype(object).where(frame.notna(), None),
                                  plain.astype(object).where(plain.notna(), None), check_dtype=False)
    # ... and the same bytes written back.
    assert frame.to_csv(index=False) == csv.read_text()


def test_dtypes_are_fixed_whatever_the_rows(config):
    # All settled: settled_at stays nullable Int64, not int64 or float.
    frame = quavel.batch(quavel.Parameters.from_file(config), [3])
    assert dict(frame.dtypes.astype(str)) == quavel.CSV_DTYPES
    empty = quavel.batch(quavel.Parameters.from_file(config), range(3), part=(1, 5))
    assert len(empty) == 0 and dict(empty.dtypes.astype(str)) == quavel.CSV_DTYPES


def test_threads_parts_and_seed_forms_give_the_same_frame(study, config):
    frame, _ = study
    p = quavel.Parameters.from_file(config)
    one = quavel.batch(p, SEEDS, boards=BOARDS, grid=GRID, threads=1)
    pd.testing.assert_frame_equal(one, frame)
    texts = quavel.batch(p, "0..39", boards=["6x6", "5x7"], grid={"A": "0..1", "CHECK_MAX": "15,2000"}, threads=0)
    pd.testing.assert_frame_equal(texts, frame)
    parts = [quavel.batch(p, list(SEEDS), boards=BOARDS, grid=GRID, part=(k, 3)) for k in (1, 2, 3)]
    assert all(len(part) > 0 for part in parts)
    # The parts met different cycle lengths: concat puts their categories together.
    assert len({tuple(part["cycle_lengths"].cat.categories) for part in parts}) > 1
    whole = quavel.concat(parts)
    pd.testing.assert_frame_equal(whole, frame)
    assert whole.attrs["plan"] == dict(frame.attrs["plan"], threads=1)
    # Seeds as a numpy array or any sequence of consecutive whole numbers.
    import numpy as np
    pd.testing.assert_frame_equal(quavel.batch(p, np.arange(40, dtype=np.uint32), boards=BOARDS, grid=GRID), frame)
    pd.testing.assert_frame_equal(quavel.batch(p, tuple(SEEDS), boards=BOARDS, grid=GRID), frame)


# In-process workers, and worker processes (parameters pickled, the module
# imported again there).
@pytest.mark.parametrize("processes", [False, True])
def test_dask_cluster_gives_the_same_frame(study, config, processes):
    distributed = pytest.importorskip("distributed")
    frame, _ = study
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=processes,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        p = quavel.Parameters.from_file(config)
        on_cluster = quavel.batch(p, SEEDS, boards=BOARDS, grid=GRID, client=client, parts=5)
        pd.testing.assert_frame_equal(on_cluster, frame)
        assert len(client.nthreads()) == 2
        # A plan the lab refuses fails with its message from the workers.
        with pytest.raises(ValueError, match="bad board '0x6'"):
            quavel.batch(p, SEEDS, boards=[(0, 6)], client=client)


# The library's refusals the lab shares; its words for its own options
# become the module's arguments.
@pytest.mark.parametrize("call, lab_arguments, message", [
    (dict(seeds="9..3"), ["--seeds", "9..3"], "bad seeds '9..3': FIRST is above LAST"),
    (dict(boards=[(6, 0)]), ["--board", "6x0"], "bad board '6x0': both sides need at least one square"),
    (dict(grid={"UTP": "5..1:1"}), ["--set", "UTP=5..1:1"],
     "bad grid entry 'UTP=5..1:1': '5..1:1': a step of 1 never goes from 5 to 1"),
    (dict(grid={"UTP": [1, 1]}), ["--set", "UTP=1,1"], "bad grid entry 'UTP=1,1': UTP 1 is given twice"),
    (dict(grid={"A": range(1001)}), ["--set", "A=0..1000"],
     "bad grid entry 'A=0..1000': more than 1000 values (large_grid=True allows more)"),
    (dict(grid={"NROW": [6, 8]}, boards=[(6, 6)]), ["--set", "NROW=6,8", "--board", "6x6"],
     "grid NROW and boards both choose the board: give one of them"),
    (dict(part=(4, 3)), ["--part", "4/3"], "bad part '4/3': expected K/M with 1 <= K <= M, such as 3/8"),
    (dict(part="1/0"), ["--part", "1/0"], "bad part '1/0': expected K/M with 1 <= K <= M, such as 3/8"),
    (dict(threads=4097), ["--threads", "4097"], "threads needs 0 to 4096 (0: one per processor)"),
])
def test_bad_studies_are_value_errors_in_pythons_words(lab, config, call, lab_arguments, message):
    arguments = dict(seeds=range(5))
    arguments.update(call)
    with pytest.raises(ValueError) as error:
        quavel.batch(quavel.Parameters.from_file(config), **arguments)
    assert str(error.value) == message
    # The lab refuses the same study as bad usage.
    if "--seeds" not in lab_arguments:
        lab_arguments = ["--seeds", "0..4"] + lab_arguments
    assert lab("batch", config, *lab_arguments, check=False).returncode == 2


@pytest.mark.parametrize("seeds, error, message", [
    ([], ValueError, "seeds is empty: a batch needs at least one seed"),
    (range(3, 3), ValueError, "is empty: a batch needs at least one seed"),
    ([-1, 0], ValueError, "seeds: -1 is negative: a seed is a whole number from 0 to 4294967295"),
    (-1, ValueError, "seeds: -1 is negative"),
    ([2**32], ValueError, "seeds: 4294967296 is too large: a seed is a whole number from 0 to 4294967295"),
    ([1, 3], ValueError, r"seeds must be consecutive, each one more than the one before .*: seeds\[1\] is 3, not 2"),
    (range(0, 10, 2), ValueError, "a batch runs consecutive seeds"),
    ([1.5], TypeError, "a seed needs a whole number, not float"),
    ([True], TypeError, "a seed needs a whole number, not bool"),
    ("0..x", ValueError, "bad seeds '0..x'"),
    (2.0, TypeError, "seeds are a range, an int, a sequence or an array of whole numbers, not float"),
])
def test_bad_seeds_say_what_is_wrong(seeds, error, message):
    import numpy as np
    with pytest.raises(error, match=message):
        quavel.batch(quavel.Parameters(), seeds)
    if isinstance(seeds, list) and seeds and error is TypeError:
        with pytest.raises(TypeError, match="seeds need whole numbers, not an array of"):
            quavel.batch(quavel.Parameters(), np.array(seeds))


@pytest.mark.parametrize("arguments, error, message", [
    (dict(grid={"utp": [1]}), ValueError,
     "unknown parameter 'utp' in grid \\(the keys are NROW, NCOLUMN, A, UTP, LTP, UMAX, UMIN, CHECKER, CHECK_MAX\\)"),
    (dict(grid={"UTP": []}), ValueError, "grid\\['UTP'\\] has no values"),
    (dict(grid={"UTP": [1.5]}), TypeError, "needs a whole number, not float"),
    (dict(grid={"UTP": None}), TypeError, "grid\\['UTP'\\] is a whole number, a list or range of them"),
    (dict(grid=[("UTP", 1)]), TypeError, "grid is a dict"),
    (dict(boards="6x6"), TypeError, "boards is a list of boards"),
    (dict(boards=[6]), TypeError, "a board is \\(width, height\\) or 'WIDTHxHEIGHT', not 6"),
    (dict(boards=[(6.0, 6)]), TypeError, "a board's width needs a whole number, not float"),
    (dict(threads=1.5), TypeError, "threads needs a whole number, not float"),
    (dict(threads="2"), TypeError, "threads needs a whole number, not str"),
    (dict(threads=True), TypeError, "threads needs a whole number, not bool"),
    (dict(threads=-1), ValueError, "threads needs 0 to 4096"),
    (dict(part=3), TypeError, "part is \\(K, M\\) or 'K/M', not 3"),
])
def test_bad_arguments_speak_python(arguments, error, message):
    with pytest.raises(error, match=message):
        quavel.batch(quavel.Parameters(), range(2), **arguments)


def test_the_gil_is_released_while_a_batch_runs():
    """Another Python thread runs while a batch is inside the core: it sees
    the batch's thread stopped in quavel.batch itself (the call into the
    extension) time after time. With the GIL held through the call it could
    look only just before and just after."""
    import sys
    import threading
    import time
    worker = threading.Thread(target=quavel.batch, args=(quavel.Parameters(board=(8, 8)), range(40000)))
    sightings = 0
    worker.start()
    while worker.is_alive():
        frame = sys._current_frames().get(worker.ident)
        if frame is not None and frame.f_code is quavel.batch.__code__:
            sightings += 1
        time.sleep(0.001)
    worker.join()
    # Measured: about 500 here with the GIL released; 7 for a call of the
    # same length that holds it (Network.sweep).
    assert sightings >= 100

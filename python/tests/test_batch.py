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
    pd.testing.assert_frame_equal(pd.concat(parts, ignore_index=True), frame)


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


@pytest.mark.parametrize("call, lab_arguments", [
    (dict(seeds="9..3"), ["--seeds", "9..3"]),
    (dict(seeds=-1), ["--seeds", "-1"]),
    (dict(boards=[(6, 0)]), ["--board", "6x0"]),
    (dict(grid={"UTP": "5..1:1"}), ["--set", "UTP=5..1:1"]),
    (dict(grid={"UTQ": [1]}), ["--set", "UTQ=1"]),
    (dict(grid={"UTP": [1, 1]}), ["--set", "UTP=1,1"]),
    (dict(grid={"A": range(1001)}), ["--set", "A=0..1000"]),
    (dict(grid={"NROW": [6, 8]}, boards=[(6, 6)]), ["--set", "NROW=6,8", "--board", "6x6"]),
    (dict(part=(4, 3)), ["--part", "4/3"]),
    (dict(part="1/0"), ["--part", "1/0"]),
])
def test_bad_studies_are_value_errors_with_the_labs_messages(lab, config, call, lab_arguments):
    arguments = dict(seeds=range(5))
    arguments.update(call)
    with pytest.raises(ValueError) as error:
        quavel.batch(quavel.Parameters.from_file(config), **arguments)
    message = str(error.value)
    assert message.isascii()
    if "--seeds" not in lab_arguments:
        lab_arguments = ["--seeds", "0..4"] + lab_arguments
    process = lab("batch", config, *lab_arguments, check=False)
    assert process.returncode == 2
    assert process.stderr.decode().startswith("quavel-lab: %s\n" % message)


def test_seeds_that_are_not_a_range_are_refused():
    with pytest.raises(ValueError, match="consecutive"):
        quavel.batch(quavel.Parameters(), [1, 3])
    with pytest.raises(ValueError, match="consecutive"):
        quavel.batch(quavel.Parameters(), range(0, 10, 2))
    with pytest.raises(ValueError, match="threads"):
        quavel.batch(quavel.Parameters(), range(2), threads=-1)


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

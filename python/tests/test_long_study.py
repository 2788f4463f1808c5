"""Long studies from Python: the protocols, hunts, summaries without rows,
progress, and Ctrl-C in a batch on this machine and on a Dask cluster, the
last ones as real child processes sent SIGINT."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pandas as pd
import pytest

import quavel


def test_protocols_as_keywords(lab, config, tmp_path):
    p = quavel.Parameters.from_file(config)
    frame = quavel.batch(p, range(300), protocol="study", threads=2)
    assert list(frame.columns[-3:]) == ["start", "schedule", "stop"]
    assert set(frame["stop"]) == {"still"} and set(frame["start"]) == {"outputs"}
    assert set(frame["CHECK_MAX"]) == {1000} and set(frame["LTP"]) == {0}
    # The lab's CSV of the same study, row for row.
    csv = tmp_path / "runs.csv"
    lab("batch", config, "--protocol", "study", "--seeds", "0..299", "--csv", csv)
    pd.testing.assert_frame_equal(frame, quavel.read_csv(csv))
    assert quavel.summary(frame)["protocol"] == {"start": "outputs", "schedule": "sequential", "stop": "still"}
    parallel = quavel.batch(p, range(50), protocol="study", schedule="parallel")
    assert set(parallel["schedule"]) == {"parallel"}
    assert "start" not in quavel.batch(p, range(5)).columns, "the program's own protocol adds no columns"
    with pytest.raises(ValueError, match="stop 'never' is not one of its names: test, still"):
        quavel.batch(p, range(5), stop="never")


def test_summary_without_rows_is_the_frames_summary(config):
    p = quavel.Parameters.from_file(config)
    whole = quavel.summary(quavel.batch(p, range(2000), boards=[(6, 6), (8, 8)], threads=2))
    counts = quavel.batch(p, range(2000), boards=[(6, 6), (8, 8)], threads=3, rows=False)
    assert isinstance(counts, dict)
    for a, b in zip(counts["combinations"], whole["combinations"]):
        for key in ("outcomes", "settled_at", "settle_survival", "no_solution_ends", "near_miss", "local_minima"):
            assert a[key] == b[key], key


def test_hunt_finds_the_first_tours_in_seed_order(lab, config):
    p = quavel.Parameters.from_file(config).replace(board=(10, 10))
    found = quavel.hunt(p, 4, from_seed=50, threads=3)
    printed = lab("hunt", config, "--board", "10x10", "--tours", 4, "--from-seed", 50, "--json").stdout
    expected = __import__("json").loads(printed)
    for key in ("seeds", "runs", "tours", "rate", "interval95"):
        assert found[key] == expected[key], key
    assert all(quavel.run(p, seed).outcome == "tour" for seed in found["seeds"])
    assert quavel.hunt(p, 4, from_seed=50, threads=1)["seeds"] == found["seeds"]
    seen = []
    quavel.hunt(p.replace(board=(20, 20)), 2, threads=2, progress=lambda runs, tours, seconds: seen.append(runs))
    assert seen and seen == sorted(seen)
    with pytest.raises(ValueError, match="has no closed tour"):
        quavel.hunt(p.replace(board=(5, 5)), 1)


def test_hunt_stopped_and_resumed_finds_the_same_tours(config, tmp_path):
    p = quavel.Parameters.from_file(config).replace(board=(20, 20))
    whole = quavel.hunt(p, 60, threads=2)

    def stop(runs, tours, seconds):
        if runs > 0:
            raise KeyboardInterrupt()

    partial = tmp_path / "hunt.partial"
    with pytest.raises(KeyboardInterrupt):
        quavel.hunt(p, 60, threads=1, progress=stop, resume=partial)
    assert partial.exists()
    resumed = quavel.hunt(p, 60, threads=3, resume=partial)
    assert not partial.exists()
    assert (resumed["seeds"], resumed["runs"]) == (whole["seeds"], whole["runs"])


def test_progress_callback_sees_the_runs_and_may_stop_the_batch(config, tmp_path):
    p = quavel.Parameters.from_file(config).replace(board=(8, 8))
    seen = []
    quavel.batch(p, range(3000), progress=lambda done, total, seconds: seen.append((done, total)))
    assert seen[-1] == (3000, 3000)
    assert all(b == 3000 for _, b in seen) and [a for a, _ in seen] == sorted(a for a, _ in seen)

    class Enough(Exception):
        pass

    def stop(done, total, seconds):
        raise Enough()

    partial = tmp_path / "study.partial"
    with pytest.raises(Enough):
        quavel.batch(p, range(200000), threads=1, progress=stop, resume=partial)
    assert partial.exists()
    resumed = quavel.batch(p, range(200000), threads=2, resume=partial)
    assert not partial.exists()
    whole = quavel.batch(p, range(200000), threads=2)
    pd.testing.assert_frame_equal(resumed, whole)


def test_progress_bar_with_tqdm(config, capsys):
    pytest.importorskip("tqdm")
    quavel.batch(quavel.Parameters.from_file(config), range(500), progress=True)
    assert "500/500" in capsys.readouterr().err


CHILD = textwrap.dedent("""
    import sys, time
    import quavel
    p = quavel.Parameters.from_file(sys.argv[1]).replace(board=(8, 8))
    cluster = client = None
    if sys.argv[2] == "dask":
        import distributed
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           dashboard_address=None)
        client = distributed.Client(cluster)
    print("ready", flush=True)
    try:
        if client is None:
            quavel.batch(p, range(10**8), threads=1, resume=sys.argv[3])
        else:
            quavel.batch(p, range(10**8), client=client, parts=4)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    if client is not None:
        # The parts on the workers must have stopped too.
        time.sleep(0.5)
        running = sum(client.run(lambda dask_worker: len(dask_worker.state.executing)).values())
        print("running tasks", running, flush=True)
        client.close()
        cluster.close()
""")


def interactive_signals():
    # As an interpreter at a terminal has it: a shell that starts the tests in
    # the background (as a CI runner may) leaves SIGINT ignored, and Python
    # then installs no KeyboardInterrupt handler.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def interrupt_child(config, where, partial, wait):
    child = subprocess.Popen([sys.executable, "-c", CHILD, config, where, str(partial)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True,
                             preexec_fn=interactive_signals)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(wait)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
    return "ready\n" + out, err, time.monotonic() - sent


def test_ctrl_c_stops_a_batch_and_keeps_its_runs(config, tmp_path):
    partial = tmp_path / "study.partial"
    out, err, seconds = interrupt_child(config, "local", partial, 1.0)
    assert "interrupted\n" in out, out + err
    assert seconds < 60, "the hang guard"
    lines = [line for line in err.splitlines() if line.startswith("quavel: stopped")]
    assert len(lines) == 1, err
    assert "kept in %s" % partial in lines[0]
    assert "Traceback" not in err
    assert partial.exists()


def test_ctrl_c_stops_a_dask_batch_on_the_workers(config, tmp_path):
    pytest.importorskip("distributed")
    out, err, seconds = interrupt_child(config, "dask", tmp_path / "unused", 4.0)
    assert "interrupted\n" in out, out + err
    assert "running tasks 0\n" in out, out + err
    assert seconds < 60, "the hang guard"
    lines = [line for line in err.splitlines() if line.startswith("quavel: stopped")]
    assert len(lines) == 1, err
    assert "Task exception was never retrieved" not in err, err
    assert "Traceback" not in err and "Compute Failed" not in err, err


def test_dask_summary_and_hunt_equal_the_local_ones(config):
    distributed = pytest.importorskip("distributed")
    p = quavel.Parameters.from_file(config)
    local = quavel.batch(p, range(3000), boards=[(6, 6), (8, 8)], rows=False, threads=2)
    hunted = quavel.hunt(p.replace(board=(12, 12)), 5, threads=2)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        # Five parts: a combination's runs split over parts, added up on the workers.
        counts = quavel.batch(p, range(3000), boards=[(6, 6), (8, 8)], rows=False, client=client, parts=5)
        on_cluster = quavel.hunt(p.replace(board=(12, 12)), 5, client=client, block=25)
    for a, b in zip(counts["combinations"], local["combinations"]):
        assert a["runs"] == b["runs"] == 3000
        for key in ("outcomes", "settled_at", "settle_survival", "no_solution_ends", "near_miss", "local_minima"):
            assert a[key] == b[key], key
    for key in ("seeds", "runs", "tours", "rate"):
        assert on_cluster[key] == hunted[key], key
    assert on_cluster["interval95"] == pytest.approx(hunted["interval95"])

"""quavel: the knight's tour network of hysteresis neurons, from Python.

The network, its runs, batches, summaries, pictures and replays are the
program's own (the core and the study library of quavel-lab, compiled into
the extension quavel._quavel): results equal the programs' byte for byte
and row for row. For example::

    import quavel
    p = quavel.Parameters.from_file(quavel.sample_config())
    result = quavel.run(p, seed=3)                   # draws itself in a notebook
    result.outcome                                   # 'tour'
    net = quavel.Network(p, seed=3); net.sweep()     # step it yourself
    frame = quavel.batch(p, range(1000), boards=[(6, 6), (8, 8)],
                         grid={"UTP": [2, 3]}, threads=4)
    quavel.summary(frame)                            # quavel-lab batch --json's figures

Errors are Python exceptions: TypeError for a value of the wrong type,
ValueError for values the library refuses (seeds, boards, grids, parts,
a parameter file that breaks the format), MemoryError for what cannot fit,
FileNotFoundError for a parameter file that cannot be read.
"""

import json as _json
import operator as _operator
import os as _os


def _require(name, package):
    try:
        return __import__(name)
    except ImportError:
        raise ImportError(
            "quavel needs %s, which this Python (%s) does not have: install Debian's package %s "
            "(apt-get install %s) and run Debian's /usr/bin/python3, which sees Debian's packages"
            % (name, _os.sys.executable, package, package)) from None


_np = _require("numpy", "python3-numpy")
_pd = _require("pandas", "python3-pandas")

from ._quavel import (GRID_LIMIT, RATE_ROUNDING, TEXT_ENCODING, Network, Parameters, RunResult, Solution,  # noqa: E402
                      percentile, rate_text, run, solve)
from . import _quavel  # noqa: E402

__version__ = _quavel.VERSION

__all__ = ["Parameters", "RunResult", "Solution", "Network", "run", "solve", "batch", "hunt", "summary",
           "cycle_lengths", "concat", "read_csv", "sample_config", "CSV_DTYPES", "TEXT_ENCODING", "GRID_LIMIT",
           "PARAMETER_KEYS", "PROTOCOLS", "RATE_ROUNDING", "rate_text", "percentile"]

#: The protocols' names (quavel-lab --protocol, --start, --schedule, --stop):
#: the program's own first.
PROTOCOLS = {"protocol": ("study",), "start": ("potentials", "outputs"), "schedule": ("sequential", "parallel"),
             "stop": ("test", "still")}

#: The nine keys of a parameter file, in its order.
PARAMETER_KEYS = _quavel.PARAMETER_KEYS

_SEED_MAX = 4294967295


def sample_config():
    """The path of the sample parameter file Quavel.cfg shipped with the
    module (6 x 6, the values Parameters() takes), wherever the module is."""
    return _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "Quavel.cfg")


def _dtype_name(kind, may_be_empty):
    if kind == "category":
        return "category"
    if kind == "float64":
        return "Float64"
    if kind == "bool":
        return "bool"
    return kind.capitalize() if may_be_empty else kind


def _dtypes(join):
    return {name: _dtype_name(kind, may_be_empty) for name, kind, may_be_empty, _, _ in _quavel._csv_column_kinds(join)}


#: The batch's columns as quavel-lab's CSV has them, with the dtype each
#: takes in a data frame: whole numbers as int32 (the seed int64), those
#: that may be empty as pandas' nullable Int32, the share of the longest
#: cycle as nullable Float64, an empty cell as <NA>; the texts as
#: categoricals: board (ordered by size), outcome, form and end (ordered, in
#: a fixed order), cycle_lengths (the lengths met, in their order); the
#: lab's lab_tour as bool.
CSV_DTYPES = _dtypes(False)


def _categorical(values, categories, ordered):
    return _pd.Categorical(values, categories=categories, ordered=ordered)


def _open_categories(texts):
    """The texts of cycle lengths in the order a batch gives them: by the
    lengths, shortest first."""
    texts = sorted(set(texts))
    lists = _quavel._lengths_of(texts)
    return [text for _, text in sorted(zip(lists, texts))]


def read_csv(path, join=None):
    """Reads a quavel-lab batch CSV file into the data frame batch() gives
    for the same study: the same columns, dtypes and values (the lab's
    columns with --join when the file has them). The frame has no study
    plan in its attrs, so summary() does not take it."""
    with open(path, newline="") as f:
        header = f.readline().rstrip("\r\n").split(",")
    if join is None:
        join = "lab_tour" in header
    # Under a protocol other than the program's the rows name it (any such
    # protocol has the same columns).
    kinds = _quavel._csv_column_kinds(bool(join), ["", "", "", "still"] if "stop" in header else [])
    dtypes, na_values = {}, {}
    for name, kind, may_be_empty, _, _ in kinds:
        dtypes[name] = "object" if kind == "category" else _dtype_name(kind, may_be_empty)
        if may_be_empty:
            na_values[name] = [""]
    frame = _pd.read_csv(path, dtype=dtypes, keep_default_na=False, na_values=na_values)
    for name, kind, _, ordered, categories in kinds:
        if kind != "category":
            continue
        present = [v for v in frame[name].dropna().unique()]
        if name == "board":
            categories = _quavel._boards_in_order(present)
        elif categories is None:
            categories = _open_categories(present)
        frame[name] = _categorical(frame[name], categories, ordered)
    return frame


def _is_whole(value):
    return not isinstance(value, (bool, _np.bool_, _np.ndarray)) and hasattr(type(value), "__index__")


def _whole(what, value):
    if not _is_whole(value):
        raise TypeError("%s needs a whole number, not %s" % (what, type(value).__name__))
    return _operator.index(value)


def _seed_span(seeds):
    """(first, last) of consecutive seeds, from a range, an int, a sequence
    or a numpy array of whole numbers; the lab's text "FIRST..LAST" as it is."""
    if isinstance(seeds, str):
        return seeds
    if isinstance(seeds, range):
        if len(seeds) == 0:
            raise ValueError("seeds %r is empty: a batch needs at least one seed" % (seeds,))
        if seeds.step != 1 and len(seeds) > 1:
            raise ValueError("seeds %r: a batch runs consecutive seeds, FIRST..LAST (a range with step 1)"
                             % (seeds,))
        values = _np.array([seeds[0], seeds[-1]], dtype=object)
        first, last = seeds[0], seeds[-1]
    elif _is_whole(seeds):
        first = last = _operator.index(seeds)
        values = _np.array([first], dtype=object)
    else:
        if isinstance(seeds, _np.ndarray):
            array = seeds.ravel()
            if array.dtype.kind not in "iuO":
                raise TypeError("seeds need whole numbers, not an array of %s" % array.dtype)
        else:
            try:
                array = list(seeds)
            except TypeError:
                raise TypeError("seeds are a range, an int, a sequence or an array of whole numbers, not %s"
                                % type(seeds).__name__) from None
        if len(array) == 0:
            raise ValueError("seeds is empty: a batch needs at least one seed")
        if not isinstance(array, _np.ndarray) or array.dtype.kind == "O":
            array = [_whole("a seed", value) for value in array]
            values = _np.array(array, dtype=object)
        else:
            values = array.astype(object)
        first, last = int(values[0]), int(values[-1])
    low, high = min(values), max(values)
    if low < 0:
        raise ValueError("seeds: %d is negative: a seed is a whole number from 0 to %d" % (low, _SEED_MAX))
    if high > _SEED_MAX:
        raise ValueError("seeds: %d is too large: a seed is a whole number from 0 to %d" % (high, _SEED_MAX))
    if len(values) > 2 or not isinstance(seeds, range):
        expected = _np.arange(len(values), dtype=object) + first
        wrong = _np.flatnonzero(values != expected)
        if len(wrong) > 0:
            k = int(wrong[0])
            raise ValueError("seeds must be consecutive, each one more than the one before (a batch runs "
                             "FIRST..LAST): seeds[%d] is %d, not %d" % (k, values[k], expected[k]))
    return "%d..%d" % (first, last)


def _board_text(board):
    if isinstance(board, str):
        return board
    try:
        width, height = board
    except (TypeError, ValueError):
        raise TypeError("a board is (width, height) or 'WIDTHxHEIGHT', not %r" % (board,)) from None
    return "%dx%d" % (_whole("a board's width", width), _whole("a board's height", height))


def _grid_texts(grid):
    """KEY=VALUES texts for the library's grid reader, in the dict's order."""
    if grid is None:
        return []
    if not hasattr(grid, "items"):
        raise TypeError("grid is a dict {KEY: values}, not %s" % type(grid).__name__)
    texts = []
    for key, values in grid.items():
        if key not in PARAMETER_KEYS:
            raise ValueError("unknown parameter %r in grid (the keys are %s)" % (key, ", ".join(PARAMETER_KEYS)))
        if isinstance(values, str):
            texts.append("%s=%s" % (key, values))
            continue
        if _is_whole(values):
            values = [values]
        if isinstance(values, range) and len(values) > 1:
            # As the library's range LO..HI:STEP.
            step = "" if values.step == 1 else ":%d" % values.step
            texts.append("%s=%d..%d%s" % (key, values[0], values[-1], step))
            continue
        try:
            items = list(values)
        except TypeError:
            raise TypeError("grid[%r] is a whole number, a list or range of them, or text such as '5..50:5', "
                            "not %s" % (key, type(values).__name__)) from None
        if not items:
            raise ValueError("grid[%r] has no values" % (key,))
        texts.append("%s=%s" % (key, ",".join(str(_whole("grid[%r]" % (key,), v)) for v in items)))
    return texts


def _part_text(part):
    if part is None:
        return ""
    if isinstance(part, str):
        return part
    try:
        k, m = part
    except (TypeError, ValueError):
        raise TypeError("part is (K, M) or 'K/M', not %r" % (part,)) from None
    return "%d/%d" % (_whole("part's K", k), _whole("part's M", m))


def _frame(result, attrs):
    data = {}
    for name, kind, _, ordered, categories, values, empty in result["columns"]:
        if kind == "category":
            data[name] = _pd.Categorical.from_codes(values, dtype=_pd.CategoricalDtype(categories, ordered=ordered))
        elif empty is not None:
            array_type = _pd.arrays.FloatingArray if kind == "float64" else _pd.arrays.IntegerArray
            data[name] = array_type(values, empty)
        else:
            data[name] = values
    # copy=False: the columns stay the arrays the library wrote.
    frame = _pd.DataFrame(data, copy=False)
    frame.attrs.update(attrs)
    frame.attrs["plan"] = dict(attrs["plan"], threads=result["threads"])
    frame.attrs["seconds"] = result["seconds"]
    frame.attrs["rows"] = len(frame)
    return frame


def _attrs(params, seeds_text, board_texts, sets, part_text, large_grid, join, threads, protocol=("", "", "", "")):
    return {"parameters": params, "version": __version__,
            "plan": {"seeds": seeds_text, "boards": board_texts, "grid": sets, "part": part_text,
                     "large_grid": bool(large_grid), "join": bool(join), "threads": threads,
                     "protocol": list(protocol)}}


def _protocol_texts(protocol, start, schedule, stop):
    """(protocol, start, schedule, stop) for the library, "" where not given."""
    texts = []
    for key, value in (("protocol", protocol), ("start", start), ("schedule", schedule), ("stop", stop)):
        if value is None:
            texts.append("")
            continue
        if not isinstance(value, str) or value not in PROTOCOLS[key]:
            raise ValueError("%s %r is not one of its names: %s" % (key, value, ", ".join(PROTOCOLS[key])))
        texts.append(value)
    return texts


def _progress_callback(progress, what):
    """None, a callable taking (done, total, seconds), or True for a bar
    (tqdm's, which shows in notebooks and on terminals)."""
    if progress is None or progress is False:
        return None, None
    if callable(progress):
        return progress, None
    if progress is True:
        try:
            from tqdm.auto import tqdm
        except ImportError:
            raise ImportError("progress=True needs tqdm: install Debian's python3-tqdm, or give a callable") from None
        bar = tqdm(total=None, unit=what, smoothing=0.1)

        def show(done, total, seconds):
            if bar.total != total:
                bar.total = total
            bar.n = done
            bar.refresh()
        return show, bar
    raise TypeError("progress is None, True or a callable taking (done, total, seconds)")


def _partial_rows(path):
    """The CSV rows a partial file holds (the text before its last line)."""
    with open(path, "rb") as f:
        text = f.read()
    end = text.rfind(b"\n#quavel-lab partial ")
    return text[:end + 1] if end >= 0 else b""


def _joined(earlier, later):
    """earlier's rows, then later's, in later's columns and categories."""
    columns = {}
    for name in later.columns:
        a, b = earlier[name], later[name]
        if isinstance(b.dtype, _pd.CategoricalDtype):
            categories = list(b.cat.categories)
            if name == "cycle_lengths":
                categories = _open_categories([str(c) for c in a.cat.categories] + [str(c) for c in categories])
            a = a.astype(str).where(a.notna(), None)
            a = _pd.Series(_pd.Categorical(a, categories=categories, ordered=b.cat.ordered))
            b = b.cat.set_categories(categories)
        else:
            a = a.astype(b.dtype)
        columns[name] = _pd.concat([a, b], ignore_index=True)
    return _pd.DataFrame(columns, copy=False)


def batch(params, seeds, boards=None, grid=None, threads=1, part=None, large_grid=False, join=False, client=None,
          parts=None, protocol=None, start=None, schedule=None, stop=None, rows=True, progress=None, resume=None):
    """Runs a study and returns one row per run as a pandas DataFrame.

    The study is quavel-lab batch's: every board (in the order given), every
    combination of the grid's values (the first key varying slowest), every
    seed; the columns and values are those of its CSV (see CSV_DTYPES and
    read_csv), whatever the number of threads or workers. The library writes
    the rows into the frame's arrays as its threads finish them. The frame's
    attrs hold the parameters, the plan and the module's version:
    summary(frame) gives quavel-lab batch --json's figures for it.

    params
        Parameters: the nine parameters (each board replaces NROW and
        NCOLUMN).
    seeds
        consecutive seeds: range(first, last + 1), an int, a sequence or
        numpy array of consecutive whole numbers, or the text "FIRST..LAST".
    boards
        list of (width, height) or "WIDTHxHEIGHT"; None: params'.
    grid
        {"KEY": values}: values a whole number, a list or range of them, or
        the lab's text such as "5..50:5"; the keys as in the parameter file
        (PARAMETER_KEYS).
    threads
        networks run at once (0: one per processor); the GIL is released
        while they run.
    part
        (K, M): only part K of M of the study's runs, in their order
        (quavel-lab batch --part K/M); concat() of the parts' frames, in
        order, is the study's. "slurm" or "slurm/M": the part of this Slurm
        array task (quavel-lab's --part slurm).
    large_grid
        allow more than GRID_LIMIT combinations.
    join
        after each run, the lab's repair and join (quavel-lab batch --join):
        the columns lab_* after the network's.
    protocol, start, schedule, stop
        the protocol (PROTOCOLS; quavel-lab's options of the same names):
        protocol="study" for the published scalability study's,
        start="outputs", schedule="parallel", stop="still" for one rule
        alone. Under any but the program's own the frame has the columns
        start, schedule and stop.
    rows
        False: no rows at all, only the counts: the summary (as
        summary(frame) gives it) is returned instead of a frame, in memory
        that does not grow with the runs (no paired comparisons, which keep
        a tour per seed).
    progress
        True for a progress bar (tqdm), or a callable taking (runs done,
        runs in all, seconds), called about four times a second; raising in
        it stops the batch. With a client it counts the parts finished
        (with rows=False, the last merges), not the runs.
    resume
        PATH: a batch stopped by Ctrl-C (or by its progress callback) keeps
        what it did in PATH (the lab's partial file) before
        KeyboardInterrupt is raised, and the same call goes on from PATH
        when it exists, ending as one that never stopped (PATH is then
        removed). Without it Ctrl-C keeps nothing.
    client
        a dask.distributed Client: the study is split into `parts` parts
        (default: the cluster's threads), run on its workers with `threads`
        networks each, and put together in order (with rows=False, their
        counts are added up on the workers). Ctrl-C stops the parts on the
        workers too.

    Ctrl-C stops a batch within a second: KeyboardInterrupt, after one line
    on standard error that says how far it came. Raises TypeError for
    arguments of the wrong type, ValueError for bad seeds, boards, grid keys
    or values, parts, protocols or thread counts, MemoryError when a network
    or the frame cannot fit.
    """
    if not isinstance(params, Parameters):
        raise TypeError("params needs quavel.Parameters, not %s" % type(params).__name__)
    seeds_text = _seed_span(seeds)
    if boards is not None and isinstance(boards, (str, bytes)):
        raise TypeError("boards is a list of boards, such as [(6, 6)] or ['6x6'], not a %s" % type(boards).__name__)
    board_texts = [_board_text(b) for b in (boards or [])]
    sets = _grid_texts(grid)
    threads = _whole("threads", threads)
    part_text = _part_text(part)
    texts = _protocol_texts(protocol, start, schedule, stop)
    attrs = _attrs(params, seeds_text, board_texts, sets, part_text, large_grid, join, threads, texts)
    if client is not None:
        if part is not None:
            raise ValueError("give part or client, not both: the client runs the parts itself")
        if resume is not None:
            raise ValueError("resume is for a batch on this machine: a client's parts that finished are kept "
                             "by Dask")
        return _batch_on_client(client, params, seeds_text, board_texts, sets, threads, large_grid, join, parts,
                                texts, bool(rows), progress)
    partial = "" if resume is None else _os.fspath(resume)
    resuming = partial != "" and _os.path.exists(partial)
    earlier = None
    if resuming and rows:
        import tempfile
        with tempfile.NamedTemporaryFile(suffix=".csv") as copy:
            copy.write(_partial_rows(partial))
            copy.flush()
            earlier = read_csv(copy.name, join)
    callback, bar = _progress_callback(progress, "runs")
    try:
        result = _quavel._batch_columns(params, seeds_text, board_texts, sets, bool(large_grid), part_text, threads,
                                        bool(join), texts, bool(rows), callback, None, partial, resuming)
    finally:
        if bar is not None:
            bar.close()
    if not rows:
        return _json.loads(result["summary"])
    frame = _frame(result, attrs)
    if earlier is not None and len(earlier) > 0:
        joined = _joined(earlier, frame)
        joined.attrs.update(frame.attrs)
        joined.attrs["rows"] = len(joined)
        frame = joined
    return frame


def hunt(params, tours, from_seed=0, max_runs=0, threads=0, protocol=None, start=None, schedule=None, stop=None,
         progress=None, resume=None, client=None, block=None):
    """Runs seeds in order from `from_seed` until the network has found
    `tours` tours (its own: no repair, no join) and returns quavel-lab hunt
    --json's document as a dict: "seeds" (the first `tours` tours' seeds, in
    order, whatever the threads), "runs" (up to the last tour, or
    max_runs), "tours", "rate" with its exact (Clopper-Pearson) 95 %
    "interval95", "seconds". Each seed replays with run(params, seed).

    max_runs
        give up after that many runs (0: at the last seed); the document
        then has fewer seeds.
    threads
        networks at once (0: one per processor).
    protocol, start, schedule, stop, progress, resume
        as for batch (progress is called with (runs, tours found,
        seconds)).
    client
        a dask.distributed Client: blocks of `block` seeds (default 10000)
        are hunted on the workers, `threads` networks each, and their tours
        taken in seed order; Ctrl-C stops them.

    Raises ValueError for a board without a closed tour or a bad protocol.
    """
    if not isinstance(params, Parameters):
        raise TypeError("params needs quavel.Parameters, not %s" % type(params).__name__)
    tours = _whole("tours", tours)
    max_runs = _whole("max_runs", max_runs)
    threads = _whole("threads", threads)
    texts = _protocol_texts(protocol, start, schedule, stop)
    if client is not None:
        return _hunt_on_client(client, params, tours, from_seed, max_runs, threads, texts,
                               10000 if block is None else _whole("block", block))
    partial = "" if resume is None else _os.fspath(resume)
    callback, bar = _progress_callback(progress, "runs")
    try:
        text = _quavel._hunt(params, tours, from_seed, max_runs, threads, texts, callback, None, partial,
                             partial != "" and _os.path.exists(partial))
    finally:
        if bar is not None:
            bar.close()
    return _json.loads(text)


def _stop_event(client):
    """A Dask Event the client sets to stop its parts, and the callable a
    part polls to see it."""
    import uuid
    from distributed import Event
    return Event("quavel-stop-" + uuid.uuid4().hex, client=client)


def _wait_quietly(futures, progress=None):
    """Waits for the futures by looking at their state: a Ctrl-C then
    meets a plain sleep, not the client's own waiting, which would leave
    tasks of its event loop failing unseen (and printing tracebacks).
    `progress` (a callable) hears (parts done, parts, seconds) about four
    times a second."""
    import time
    begin = last = time.monotonic()
    while True:
        done = sum(1 for f in futures if f.done())
        now = time.monotonic()
        if progress is not None and (now - last >= 0.25 or done == len(futures)):
            progress(done, len(futures), now - begin)
            last = now
        if done == len(futures):
            return
        time.sleep(0.05)


def _stop_parts(client, futures, event):
    """Stops the parts on the workers: the event they poll is set, their
    futures cancelled, and the parts under way are waited for (they see
    the event within a second), so that the workers are free afterwards."""
    import time
    event.set()
    client.cancel(futures)
    keys = {str(f.key) for f in futures}
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        running = client.run(lambda dask_worker: [str(task.key) for task in dask_worker.state.executing])
        if not keys.intersection(key for listed in running.values() for key in listed):
            break
        time.sleep(0.1)


def _gather_or_stop(client, futures, event, what, progress=None):
    """The parts' results in order; on Ctrl-C the parts are stopped on the
    workers (_stop_parts), one line says so, and KeyboardInterrupt is
    raised."""
    callback, bar = _progress_callback(progress, what)
    try:
        _wait_quietly(futures, callback)
        return client.gather(futures)
    except KeyboardInterrupt:
        done = sum(1 for f in futures if f.status == "finished")
        _stop_parts(client, futures, event)
        if bar is not None:
            bar.close()
            bar = None
        _os.sys.stderr.write("quavel: stopped: %d of %d %s had finished; the others were stopped on the workers\n"
                             % (done, len(futures), what))
        raise KeyboardInterrupt("the %s were stopped" % what) from None
    finally:
        if bar is not None:
            bar.close()


def _batch_on_client(client, params, seeds_text, board_texts, sets, threads, large_grid, join, parts, texts, rows,
                     progress):
    if parts is None:
        parts = max(1, sum(client.nthreads().values()))
    if not _is_whole(parts) or parts < 1:
        raise ValueError("parts needs a whole number from 1 up")
    event = _stop_event(client)
    # A plan the library refuses fails on the workers with its message,
    # which gather raises here.
    futures = [client.submit(_batch_part, params, seeds_text, board_texts, sets, threads, large_grid, join,
                             "%d/%d" % (k, parts), texts, rows, event.name, pure=False)
               for k in range(1, parts + 1)]
    if not rows:
        # The counts are added up on the workers, pairwise, and only the
        # study's come back.
        while len(futures) > 1:
            pairs = [client.submit(_merge_parts, params, seeds_text, board_texts, sets, large_grid, join, texts,
                                   futures[k], futures[k + 1], pure=False)
                     for k in range(0, len(futures) - 1, 2)]
            futures = pairs + ([futures[-1]] if len(futures) % 2 == 1 else [])
        tallies = _gather_or_stop(client, futures, event, "parts", progress)[0]
        return _json.loads(_quavel._summary_of_tallies(params, seeds_text, board_texts, sets, bool(large_grid),
                                                       threads, bool(join), texts, tallies))
    return concat(_gather_or_stop(client, futures, event, "parts", progress))


def _part_stop(event_name):
    """A callable that answers whether the client asked the parts to stop."""
    from distributed import Event, get_client
    event = Event(event_name, client=get_client())
    return lambda: event.is_set()


def _batch_part(params, seeds_text, board_texts, sets, threads, large_grid, join, part_text, texts=("", "", "", ""),
                rows=True, event_name=None):
    stop_asked = _part_stop(event_name) if event_name else None
    try:
        result = _quavel._batch_columns(params, seeds_text, board_texts, sets, bool(large_grid), part_text, threads,
                                        bool(join), list(texts), bool(rows), None, stop_asked, "", False)
    except _quavel.Stopped:
        return None  # the client stopped the study and wants nothing of it: quietly

    if not rows:
        return result["tallies"]
    return _frame(result, _attrs(params, seeds_text, board_texts, sets, part_text, large_grid, join, threads, texts))


def _merge_parts(params, seeds_text, board_texts, sets, large_grid, join, texts, first, second):
    return _quavel._merge_tallies(params, seeds_text, board_texts, sets, bool(large_grid), bool(join), list(texts),
                                  [first, second])


def _hunt_block(params, tours, first, runs, threads, texts, event_name):
    stop_asked = _part_stop(event_name)
    try:
        return _json.loads(_quavel._hunt(params, tours, first, runs, threads, list(texts), None, stop_asked, "", False))
    except _quavel.Stopped:
        return None  # the client stopped the hunt: quietly


def _hunt_on_client(client, params, tours, from_seed, max_runs, threads, texts, block):
    """Blocks of seeds in order on the workers, a few per worker thread at a
    time; their tours taken in seed order until there are enough."""
    first = int(from_seed)
    end = min(_SEED_MAX + 1, first + max_runs) if max_runs > 0 else _SEED_MAX + 1
    event = _stop_event(client)
    ahead = 2 * max(1, sum(client.nthreads().values()))
    pending, next_first = [], first
    found, runs, seconds = [], 0, 0.0
    try:
        while True:
            while len(pending) < ahead and next_first < end:
                size = min(block, end - next_first)
                pending.append((next_first, size, client.submit(_hunt_block, params, tours, next_first, size, threads,
                                                                texts, event.name, pure=False)))
                next_first += size
            if not pending:
                break
            start, size, future = pending.pop(0)
            _wait_quietly([future])
            document = future.result()
            seconds += document["seconds"]
            for seed in document["seeds"]:
                if len(found) < tours:
                    found.append(seed)
                    runs = seed - first + 1
            if len(found) >= tours:
                break
            runs = start + size - first
    except KeyboardInterrupt:
        _stop_parts(client, [f for _, _, f in pending], event)
        _os.sys.stderr.write("quavel: stopped after %d runs and %d of %d tours; the blocks under way were stopped "
                             "on the workers\n" % (runs, len(found), tours))
        raise KeyboardInterrupt("the hunt was stopped") from None
    event.set()
    client.cancel([f for _, _, f in pending])
    low, high = _quavel._clopper_pearson(len(found), runs) if runs > 0 else (0.0, 1.0)
    return {"from_seed": first, "tours_wanted": tours, "seeds": found, "runs": runs, "tours": len(found),
            "rate": len(found) / runs if runs else 0.0, "interval95": [low, high], "seconds": seconds}


def concat(frames):
    """The frames of parts of one study (batch(..., part=(K, M)) for K = 1
    ... M, in order) as the study's frame: their rows in order, the
    categories of cycle_lengths put together in their order, and the
    study's plan in attrs (without the part)."""
    frames = list(frames)
    if not frames:
        raise ValueError("concat needs at least one frame")
    columns = {}
    for name in frames[0].columns:
        series = [frame[name] for frame in frames]
        dtype = series[0].dtype
        if isinstance(dtype, _pd.CategoricalDtype) and any(s.dtype != dtype for s in series):
            categories = _open_categories([c for s in series for c in s.cat.categories])
            series = [s.cat.set_categories(categories) for s in series]
        columns[name] = _pd.concat(series, ignore_index=True)
    frame = _pd.DataFrame(columns, copy=False)
    attrs = dict(frames[0].attrs)
    if "plan" in attrs:
        attrs["plan"] = dict(attrs["plan"], part="")
        attrs.pop("seconds", None)
        attrs["rows"] = len(frame)
    frame.attrs.update(attrs)
    return frame


def summary(frame):
    """The summary of a study's frame (from batch or concat): every figure
    of quavel-lab batch --json for the same study, as a dict of the same
    document (per combination the outcomes with their Wilson intervals, the
    sweeps to settle with the Kaplan-Meier median, how the unsettled runs
    ended, near misses, local minima, with join the lab's figures; the
    paired comparisons with McNemar's test and Newcombe's interval).

    It is the library's summary of the frame's rows, recomputed from its
    columns, so it holds for the rows the frame has (a filtered frame's are
    fewer); the seconds are the batch's when the frame has all its rows,
    else 0. Raises ValueError for a frame without the study's plan in its
    attrs, or with rows that are not of the study."""
    plan = frame.attrs.get("plan")
    params = frame.attrs.get("parameters")
    if plan is None or not isinstance(params, Parameters):
        raise ValueError("summary needs the study's plan in frame.attrs['plan'] and its parameters in "
                         "frame.attrs['parameters'], as frames from quavel.batch and quavel.concat have them")
    columns = []
    for name, kind, may_be_empty, _, _ in _quavel._csv_column_kinds(plan["join"], plan.get("protocol", [])):
        if name not in frame.columns:
            raise ValueError("summary needs the frame's column %r" % name)
        series = frame[name]
        if kind == "category":
            if not isinstance(series.dtype, _pd.CategoricalDtype):
                series = series.astype("category")
            columns.append((series.cat.codes.to_numpy().astype(_np.int32),
                            None, [str(c) for c in series.cat.categories]))
        elif kind == "bool":
            columns.append((_np.ascontiguousarray(series.to_numpy(dtype=bool)), None, None))
        else:
            mask = _np.ascontiguousarray(series.isna().to_numpy()) if may_be_empty else None
            values = series.to_numpy(dtype=kind, na_value=0.0 if kind == "float64" else 0)
            columns.append((_np.ascontiguousarray(values), mask, None))
    seconds = frame.attrs.get("seconds") or []
    if frame.attrs.get("rows") != len(frame):
        seconds = []
    text = _quavel._summary(params, plan["seeds"], plan["boards"], plan["grid"], plan["large_grid"], plan["part"],
                            plan["threads"], plan["join"], columns, list(seconds), len(frame),
                            plan.get("protocol", []))
    return _json.loads(text)


def cycle_lengths(frame):
    """The cycles of the frame's runs as a second frame, one row per cycle:
    `run` (the run's label in the frame's index) and `length` (in moves),
    each run's cycles in ascending length. Runs that are not made of cycles
    have none."""
    column = frame["cycle_lengths"]
    if not isinstance(column.dtype, _pd.CategoricalDtype):
        column = column.astype("category")
    lists = _quavel._lengths_of([str(c) for c in column.cat.categories])
    codes = column.cat.codes.to_numpy()
    counts = _np.array([len(one) for one in lists], dtype=_np.int64)
    flat = _np.array([length for one in lists for length in one], dtype=_np.int32)
    offsets = _np.cumsum(counts) - counts
    runs = codes >= 0
    per_run = counts[codes[runs]]
    total = int(per_run.sum())
    # Each run's cycles are its category's slice of `flat`.
    first_of_run = _np.repeat(_np.cumsum(per_run) - per_run, per_run)
    at = _np.arange(total) - first_of_run + _np.repeat(offsets[codes[runs]], per_run)
    return _pd.DataFrame({"run": _np.repeat(frame.index.to_numpy()[runs], per_run), "length": flat[at]})

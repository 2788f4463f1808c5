"""quavel: the knight's tour network of hysteresis neurons, from Python.

The network, its runs and its batches are the program's own (the core and
quavel-lab, compiled into the extension quavel._quavel): results equal the
programs' byte for byte and row for row.

    import quavel
    p = quavel.Parameters.from_file("Quavel.cfg")
    quavel.run(p, seed=3).outcome                    # 'tour'
    net = quavel.Network(p, seed=3); net.sweep()     # step it yourself
    frame = quavel.batch(p, range(1000), boards=[(6, 6), (8, 8)],
                         grid={"UTP": [2, 3]}, threads=4)

Errors are Python exceptions with quavel-lab's messages: ValueError for
parameters, seeds, boards and grids it refuses, MemoryError for a network
that cannot fit, FileNotFoundError for a parameter file it cannot read.
A parameter file that breaks the format (a comment, a lowercase key, text
after a value: anything the program would read otherwise than it seems to
say) is a ValueError naming its lines; Parameters.from_file(path,
as_read=True) takes the program's own reading instead.
"""

from ._quavel import GRID_LIMIT, TEXT_ENCODING, Network, Parameters, RunResult, run
from . import _quavel

__all__ = ["Parameters", "RunResult", "Network", "run", "batch", "read_csv", "CSV_DTYPES", "TEXT_ENCODING"]

# The batch's columns as quavel-lab's CSV has them, with the dtype each
# takes in a data frame: whole numbers as int64, those that may be empty
# (settled_at, cycles) as pandas' nullable Int64, texts as pandas' string
# dtype, the share of the longest cycle as pandas' nullable Float64, an
# empty cell as <NA>.
CSV_DTYPES = {
    name: ("string" if text else "Float64" if real else "Int64" if may_be_empty else "int64")
    for name, text, may_be_empty, real in _quavel._column_kinds()
}


def read_csv(path):
    """Reads a quavel-lab batch CSV file into the data frame batch() gives
    for the same study: the same columns, dtypes and values."""
    import pandas as pd

    nullable = [name for name, dtype in CSV_DTYPES.items() if dtype != "int64"]
    return pd.read_csv(path, dtype=CSV_DTYPES, keep_default_na=False,
                       na_values={name: [""] for name in nullable})


def _seeds_text(seeds):
    """FIRST..LAST for the lab's reader, which says what is wrong with it."""
    if isinstance(seeds, str):
        return seeds
    if isinstance(seeds, int) and not isinstance(seeds, bool):
        return str(seeds)
    if isinstance(seeds, range):
        if seeds.step != 1 or len(seeds) == 0:
            raise ValueError("seeds %r: a batch runs consecutive seeds, FIRST..LAST (a range with step 1, "
                             "not empty)" % (seeds,))
        return "%d..%d" % (seeds.start, seeds.stop - 1)
    values = list(seeds)
    if not values or any(not isinstance(v, int) or isinstance(v, bool) for v in values) or \
            values != list(range(values[0], values[0] + len(values))):
        raise ValueError("seeds: a batch runs consecutive whole seeds, FIRST..LAST (give a range)")
    return "%d..%d" % (values[0], values[-1])


def _board_text(board):
    if isinstance(board, str):
        return board
    try:
        width, height = board
    except (TypeError, ValueError):
        raise TypeError("a board is (width, height) or 'WIDTHxHEIGHT', not %r" % (board,)) from None
    return "%sx%s" % (width, height)


def _grid_texts(grid):
    """KEY=VALUES texts for the lab's grid reader, in the dict's order."""
    texts = []
    for key, values in (grid or {}).items():
        if isinstance(values, str):
            texts.append("%s=%s" % (key, values))
            continue
        if isinstance(values, int) and not isinstance(values, bool):
            values = [values]
        if isinstance(values, range) and len(values) > 1:
            # As the lab's range LO..HI:STEP, which its messages quote.
            step = "" if values.step == 1 else ":%d" % values.step
            texts.append("%s=%d..%d%s" % (key, values[0], values[-1], step))
            continue
        texts.append("%s=%s" % (key, ",".join(str(v) for v in values)))
    return texts


def _part_text(part):
    if part is None:
        return ""
    if isinstance(part, str):
        return part
    k, m = part
    return "%s/%s" % (k, m)


def _frame(columns):
    import numpy as np
    import pandas as pd

    data = {}
    for name, text, may_be_empty, values, empty, real in columns:
        if text:
            data[name] = pd.array(values, dtype="string")
        elif real:
            data[name] = pd.arrays.FloatingArray(np.asarray(values, dtype=np.float64), np.asarray(empty, dtype=bool))
        elif may_be_empty:
            data[name] = pd.arrays.IntegerArray(np.asarray(values, dtype=np.int64), np.asarray(empty, dtype=bool))
        else:
            data[name] = pd.Series(values, dtype="int64")
    return pd.DataFrame(data)


def batch(params, seeds, boards=None, grid=None, threads=1, part=None, large_grid=False, client=None,
          parts=None):
    """Runs a study and returns one row per run as a pandas DataFrame.

    The study is quavel-lab batch's: every board (in the order given), every
    combination of the grid's values (the first key varying slowest), every
    seed; the columns and values are those of its CSV (see CSV_DTYPES and
    read_csv), whatever the number of threads or workers.

    params      Parameters: the nine parameters (each board replaces NROW
                and NCOLUMN).
    seeds       consecutive seeds: range(first, last + 1), an int, a list of
                consecutive ints or the text "FIRST..LAST".
    boards      list of (width, height) or "WIDTHxHEIGHT"; None: params'.
    grid        {"KEY": values}: values a list of ints, a range or the lab's
                text such as "5..50:5"; the keys as in the parameter file.
    threads     networks run at once (0: one per processor); the GIL is
                released while they run.
    part        (K, M): only part K of M of the study's runs, in their order
                (quavel-lab batch --part K/M); the parts' frames, concatenated
                in order, are the study's.
    large_grid  allow more than GRID_LIMIT combinations.
    client      a dask.distributed Client: the study is split into `parts`
                parts (default: the cluster's threads), run on its workers
                with `threads` networks each, and put together in order.

    Raises ValueError (with quavel-lab's message) for bad seeds, boards,
    grids or parts, MemoryError when a network cannot fit.
    """
    if not isinstance(params, Parameters):
        raise TypeError("params needs quavel.Parameters, not %s" % type(params).__name__)
    seeds_text = _seeds_text(seeds)
    board_texts = [_board_text(b) for b in (boards or [])]
    sets = _grid_texts(grid)
    if client is not None:
        if part is not None:
            raise ValueError("give part or client, not both: the client runs the parts itself")
        return _batch_on_client(client, params, seeds_text, board_texts, sets, threads, large_grid, parts)
    columns = _quavel._batch_columns(params, seeds_text, board_texts, sets, bool(large_grid), _part_text(part),
                                     int(threads))
    return _frame(columns)


def _batch_on_client(client, params, seeds_text, board_texts, sets, threads, large_grid, parts):
    import pandas as pd

    if parts is None:
        parts = max(1, sum(client.nthreads().values()))
    if not isinstance(parts, int) or parts < 1:
        raise ValueError("parts needs a whole number from 1 up")
    # A plan the lab refuses fails on the workers with its message, which
    # gather raises here.
    futures = [client.submit(_batch_part, params, seeds_text, board_texts, sets, threads, large_grid,
                             "%d/%d" % (k, parts), pure=False)
               for k in range(1, parts + 1)]
    frames = client.gather(futures)
    return pd.concat(frames, ignore_index=True)


def _batch_part(params, seeds_text, board_texts, sets, threads, large_grid, part_text):
    return _frame(_quavel._batch_columns(params, seeds_text, board_texts, sets, bool(large_grid), part_text,
                                         int(threads)))

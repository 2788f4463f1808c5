"""The module under odd use: a FIFO for a parameter file, objects not made
by their constructor, an __index__ that raises, names as open() takes
them, bools where whole numbers go. Each crashed, hung or misled before.

Left alone: a refused allocation inside pybind11's own registration of a
new instance ends the interpreter; that is pybind11's code, not ours."""
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import quavel

TYPICAL = ("NROW      = 6\nNCOLUMN   = 6\nA         = 1\nUTP       = 3\nLTP       = -3\nUMAX      = 10\n"
           "UMIN      = -10\nCHECKER   = 10\nCHECK_MAX = 2000\n")


def test_a_fifo_is_waited_for_without_stopping_other_threads(tmp_path):
    fifo = tmp_path / "params.fifo"
    os.mkfifo(fifo)
    read = {}
    reader = threading.Thread(target=lambda: read.setdefault("p", quavel.Parameters.from_file(fifo)))
    reader.start()
    # This thread runs while the reader waits for a writer: the GIL is free.
    ticks, deadline = 0, time.monotonic() + 0.5
    while time.monotonic() < deadline:
        ticks += 1
    assert reader.is_alive() and ticks > 1000
    with open(fifo, "w") as writer:  # the writer comes; its text is the file
        writer.write(TYPICAL.replace("= 6\nNCOLUMN", "= 8\nNCOLUMN"))
    reader.join(timeout=60)
    assert not reader.is_alive() and read["p"] == quavel.Parameters(NROW=8)


CTRL_C = r"""
import os, sys
import quavel
print("waiting", flush=True)
try:
    quavel.Parameters.from_file(sys.argv[1])
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def interactive_signals():
    # As an interpreter at a terminal has it: a shell that starts the tests in
    # the background (as a CI runner may) leaves SIGINT ignored, and Python
    # then installs no KeyboardInterrupt handler.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def test_ctrl_c_ends_the_wait_for_a_fifo(tmp_path):
    fifo = tmp_path / "params.fifo"
    os.mkfifo(fifo)
    process = subprocess.Popen([sys.executable, "-c", CTRL_C, str(fifo)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=interactive_signals)
    try:
        assert process.stdout.readline() == b"waiting\n"
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert out == b"interrupted\n", err.decode()
    assert process.returncode == 0


NOT_CONSTRUCTED = r"""
import pickle
import quavel
results = []
for cls in (quavel.Parameters, quavel.RunResult, quavel.Network, quavel.Solution):
    # The class's own methods, and the special ones it defines itself.
    special = ("__repr__", "__str__", "__eq__", "__hash__", "__getstate__")
    names = sorted(n for n in dir(cls) if not n.startswith("__") or (n in special and n in cls.__dict__))
    for name in names:
        obj = cls.__new__(cls)
        try:
            attribute = getattr(obj, name)
            if callable(attribute):
                if name in ("replace",):
                    attribute(A=1)
                elif name in ("write_html", "write_trace"):
                    attribute("/tmp/never-written")
                elif name == "__eq__":
                    attribute(obj)
                elif name in ("from_file", "from_text"):
                    continue
                else:
                    attribute()
            results.append("%s.%s: no error" % (cls.__name__, name))
        except TypeError as error:
            results.append("TypeError")
    if "__getstate__" in cls.__dict__:
        try:
            pickle.dumps(cls.__new__(cls))
            results.append("%s: pickled" % cls.__name__)
        except TypeError:
            results.append("ok")
print("\n".join(results))
"""


def test_objects_not_made_by_their_constructor_raise_instead_of_crashing():
    process = subprocess.run([sys.executable, "-c", NOT_CONSTRUCTED], capture_output=True, timeout=120)
    assert process.returncode == 0, process.stderr.decode()
    lines = process.stdout.decode().splitlines()
    assert [line for line in lines if line not in ("TypeError", "ok")] == []
    assert lines.count("TypeError") > 30
    with pytest.raises(TypeError, match="not made by its constructor"):
        quavel.Network.__new__(quavel.Network).chosen_moves()
    with pytest.raises(TypeError, match="not made by its constructor"):
        repr(quavel.RunResult.__new__(quavel.RunResult))


class Failing:
    def __index__(self):
        raise ZeroDivisionError("from __index__")


@pytest.mark.parametrize("call", [
    lambda: quavel.Parameters(A=Failing()),
    lambda: quavel.Parameters(board=(Failing(), 6)),
    lambda: quavel.run(quavel.Parameters(), Failing()),
    lambda: quavel.Network(quavel.Parameters(), Failing()),
    lambda: quavel.batch(quavel.Parameters(), Failing()),
    lambda: quavel.batch(quavel.Parameters(), [Failing()]),
    lambda: quavel.batch(quavel.Parameters(), range(2), grid={"A": [Failing()]}),
    lambda: quavel.batch(quavel.Parameters(), range(2), threads=Failing()),
])
def test_an_index_that_raises_raises_as_it_did(call):
    with pytest.raises(ZeroDivisionError, match="from __index__"):
        call()


def test_file_names_as_open_takes_them(tmp_path):
    good = tmp_path / "good.cfg"
    good.write_text(TYPICAL.replace("UTP       = 3", "UTP       = 2"))
    expected = quavel.Parameters(UTP=2)
    assert quavel.Parameters.from_file(good) == expected
    assert quavel.Parameters.from_file(os.fsencode(good)) == expected
    assert quavel.Parameters.from_file(str(good)) == expected
    with pytest.raises(ValueError, match="embedded null byte"):
        quavel.Parameters.from_file(str(good) + "\x00x")
    with pytest.raises(ValueError, match="embedded null byte"):
        quavel.Parameters.from_file(os.fsencode(good) + b"\x00x")
    with pytest.raises(TypeError):
        quavel.Parameters.from_file(3.5)
    # A name that is not UTF-8, as os.listdir gives it.
    odd = os.path.join(os.fsencode(tmp_path), b"caf\xe9.cfg")
    with open(odd, "wb") as f:
        f.write(TYPICAL.encode())
    listed = [name for name in os.listdir(tmp_path) if name.startswith("caf")]
    assert quavel.Parameters.from_file(os.path.join(tmp_path, listed[0])) == quavel.Parameters()
    with pytest.raises(FileNotFoundError, match="cannot read the parameter file '.*caf.*x.cfg'"):
        quavel.Parameters.from_file(os.path.join(tmp_path, listed[0][:-4] + "x.cfg"))


@pytest.mark.parametrize("call", [
    lambda: quavel.Parameters(A=True),
    lambda: quavel.Parameters(A=np.bool_(True)),
    lambda: quavel.Parameters(A=1.5),
    lambda: quavel.Parameters(A="1"),
    lambda: quavel.run(quavel.Parameters(), np.bool_(False)),
    lambda: quavel.batch(quavel.Parameters(), range(2), threads=1.5),
    lambda: quavel.batch(quavel.Parameters(), range(2), threads="2"),
    lambda: quavel.batch(quavel.Parameters(), range(2), threads=np.bool_(True)),
    lambda: quavel.batch(quavel.Parameters(), [np.bool_(True)]),
    lambda: quavel.Network(quavel.Parameters(), 1).sweep(2.0),
])
def test_bools_floats_and_texts_are_not_whole_numbers(call):
    with pytest.raises(TypeError, match="needs a whole number"):
        call()

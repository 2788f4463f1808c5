"""Shared fixtures: the quavel-lab program built beside the module, the
sample parameter file, and a runner of real quavel-lab processes."""

import os
import subprocess

import pytest

SOURCE = os.environ.get("QUAVEL_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(SOURCE, "Quavel.cfg")


@pytest.fixture(scope="session")
def lab():
    """Runs quavel-lab with the given arguments; returns the finished process
    (standard output and error as bytes)."""
    program = os.environ.get("QUAVEL_LAB")
    if not program or not os.access(program, os.X_OK):
        pytest.fail("QUAVEL_LAB must name the quavel-lab program built beside the module")

    def run(*arguments, check=True):
        process = subprocess.run([program, *map(str, arguments)], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=300)
        if check and process.returncode != 0:
            raise AssertionError("quavel-lab %s failed (%d): %s" %
                                 (" ".join(map(str, arguments)), process.returncode, process.stderr.decode()))
        return process

    return run


@pytest.fixture(scope="session")
def config():
    return CONFIG

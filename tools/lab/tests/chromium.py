"""Headless Chromium for page tests: load a file, return its DOM after the
scripts ran and every message the page wrote to its console."""

import os
import re
import shutil
import subprocess
import tempfile

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--enable-logging=stderr", "--v=0", "--virtual-time-budget=5000"]


def binary():
    return shutil.which("chromium") or shutil.which("chromium-browser")


def available():
    return binary() is not None


def run(path, fragment, action):
    """Runs Chromium on file `path` (with `#fragment`) doing `action` (a list of flags)."""
    profile = tempfile.mkdtemp(prefix="quavel-chromium-")
    try:
        url = "file://" + os.path.abspath(path) + (("#" + fragment) if fragment else "")
        result = subprocess.run([binary()] + FLAGS + ["--user-data-dir=" + profile] + action + [url],
                                capture_output=True, text=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if result.returncode != 0:
        raise RuntimeError("chromium failed (%d): %s" % (result.returncode, result.stderr[-2000:]))
    console = [line for line in result.stderr.splitlines() if re.search(r":CONSOLE[:(]", line)]
    return result.stdout, console


def dump_dom(path, fragment=""):
    """The page's DOM after its scripts ran, and its console messages."""
    return run(path, fragment, ["--dump-dom"])


def screenshot(path, png, fragment="", size="1200,900"):
    """A screenshot of the page; returns its console messages."""
    return run(path, fragment, ["--hide-scrollbars", "--window-size=" + size, "--screenshot=" + png])[1]

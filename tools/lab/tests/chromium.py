"""Headless Chromium for page tests: load a file, return its DOM after the
scripts ran and every message the page wrote to its console.

The DOM dumps of one test program share one browser, started on the first
and closed at exit: a start takes about two seconds, a page a fraction of
that."""

import atexit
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


_shared = None


def _close_shared():
    if _shared is not None:
        _shared.close()


def dump_dom(path, fragment=""):
    """The page's DOM after its scripts ran, and its console messages (each
    a line of text; an uncaught exception is one too)."""
    global _shared
    if _shared is None:
        _shared = Session()
        atexit.register(_close_shared)
    _shared.open(path, fragment)
    dom = _shared.evaluate("document.documentElement.outerHTML")
    return dom, [_problem_text(p) for p in _shared.problems]


def _problem_text(event):
    params = event.get("params", {})
    if event.get("method") == "Runtime.consoleAPICalled":
        words = [str(a.get("value", a.get("description", ""))) for a in params.get("args", [])]
        return "CONSOLE(%s): %s" % (params.get("type"), " ".join(words))
    if event.get("method") == "Runtime.exceptionThrown":
        details = params.get("exceptionDetails", {})
        return "EXCEPTION: %s" % details.get("exception", {}).get("description", details.get("text"))
    entry = params.get("entry", {})
    return "LOG(%s): %s" % (entry.get("level"), entry.get("text"))


def screenshot(path, png, fragment="", size="1200,900"):
    """A screenshot of the page; returns its console messages."""
    return run(path, fragment, ["--hide-scrollbars", "--window-size=" + size, "--screenshot=" + png])[1]


class Session:
    """A page driven over the DevTools protocol (--remote-debugging-pipe):
    keys are typed as a person would, and expressions read the page back.
    Console messages and uncaught exceptions are collected in `problems`."""

    def __init__(self, path=None, fragment=""):
        import json
        self._json = json
        self._profile = tempfile.mkdtemp(prefix="quavel-chromium-")
        commands_read, self._commands = os.pipe()
        self._replies, replies_write = os.pipe()
        # Chromium reads commands on descriptor 3 and writes replies on 4.
        def descriptors():
            # Through copies: a pipe end may itself be 3 or 4.
            commands, replies = os.dup(commands_read), os.dup(replies_write)
            os.dup2(commands, 3)
            os.dup2(replies, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)
        flags = [f for f in FLAGS if not f.startswith(("--enable-logging", "--v=", "--virtual-time"))]
        self._process = subprocess.Popen([binary()] + flags + ["--user-data-dir=" + self._profile,
                                                               "--remote-debugging-pipe", "about:blank"],
                                         preexec_fn=descriptors, close_fds=False,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_read)
        os.close(replies_write)
        self._buffer = b""
        self._next = 0
        self.problems = []
        targets = self.call("Target.getTargets")["targetInfos"]
        page = [t for t in targets if t["type"] == "page"][0]
        self._session = self.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True})["sessionId"]
        self.call("Runtime.enable", session=True)
        self.call("Log.enable", session=True)
        if path is not None:
            self.open(path, fragment)

    def open(self, path, fragment=""):
        """Loads file `path` afresh (also when only the fragment differs from
        the page shown), waits until it has loaded and its scripts have had a
        frame to draw, and forgets the messages of earlier pages."""
        url = "file://" + os.path.abspath(path) + (("#" + fragment) if fragment else "")
        self.call("Page.navigate", {"url": "about:blank"}, session=True)
        self._wait_for("location.href === 'about:blank' && document.readyState === 'complete'", "about:blank")
        self.problems = []
        self.call("Page.navigate", {"url": url}, session=True)
        self._wait_for("location.href !== 'about:blank' && document.readyState === 'complete'", url)
        self.call("Runtime.evaluate", {"expression": "new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)))",
                                       "awaitPromise": True}, session=True)

    def _wait_for(self, condition, what):
        import time
        for _ in range(2400):
            try:
                if self.evaluate(condition):
                    return
            except RuntimeError:
                pass  # asked while the old document was going away
            time.sleep(0.05)
        raise RuntimeError("chromium did not load %s" % what)

    def _send(self, message):
        os.write(self._commands, self._json.dumps(message).encode() + b"\0")

    def _receive(self):
        while b"\0" not in self._buffer:
            chunk = os.read(self._replies, 65536)
            if not chunk:
                raise RuntimeError("chromium closed the pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return self._json.loads(message)

    def call(self, method, params=None, session=False):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self._session
        self._send(message)
        while True:
            reply = self._receive()
            if reply.get("method") in ("Runtime.consoleAPICalled", "Runtime.exceptionThrown", "Log.entryAdded"):
                self.problems.append(reply)
            if reply.get("id") == self._next:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply["result"]

    def evaluate(self, expression):
        return self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                         session=True)["result"].get("value")

    def key(self, key, code, key_code, text=""):
        for kind in ("keyDown", "keyUp"):
            params = {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": key_code}
            if text and kind == "keyDown":
                params["text"] = text
            self.call("Input.dispatchKeyEvent", params, session=True)

    def close(self):
        try:
            self._process.kill()
            self._process.wait(timeout=30)
        finally:
            os.close(self._commands)
            os.close(self._replies)
            shutil.rmtree(self._profile, ignore_errors=True)

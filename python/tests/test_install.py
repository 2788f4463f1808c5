"""pip installs the checkout as a real package, into a virtual
environment that sees Debian's packages, writing nothing into the
checkout; its version is the programs'."""
import os
import subprocess
import sys

import pytest

import quavel
from conftest import SOURCE


def ignored_and_untracked(folder):
    """What git sees in the checkout beside its files, or None without git."""
    process = subprocess.run(["git", "-C", folder, "status", "--porcelain", "--ignored", "--untracked-files=all"],
                             capture_output=True, text=True)
    return sorted(process.stdout.splitlines()) if process.returncode == 0 else None


def test_pip_installs_the_checkout_with_the_programs_version(lab, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True, timeout=300)
    # The extension of the build under test is reused (brought up to date
    # by CMake); the interpreters see the installed package, not the build's.
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(quavel.__file__))))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["QUAVEL_BUILD_DIR"] = build
    # The build tree brought up to date first, as setup.py will: a fresh
    # tree's first rebuild writes files of CMake's own (compiler_depend.
    # internal), which are not the install's doing.
    subprocess.run(["cmake", "--build", build, "--target", "quavel_python"], check=True, capture_output=True,
                   timeout=600)
    before = ignored_and_untracked(SOURCE)
    install = subprocess.run([venv / "bin" / "pip", "install", "--no-build-isolation", "--no-index", SOURCE],
                             capture_output=True, text=True, env=env, cwd=tmp_path, timeout=600)
    assert install.returncode == 0, install.stdout + install.stderr
    assert ignored_and_untracked(SOURCE) == before, "the install wrote into the checkout"

    version = lab("--version").stdout.decode().split()[-1]
    show = subprocess.run([venv / "bin" / "pip", "show", "quavel"], capture_output=True, text=True, env=env,
                          check=True, timeout=120).stdout
    assert "Name: quavel\n" in show and "Version: %s\n" % version in show
    probe = ("import importlib.metadata, quavel; "
             "print(quavel.__version__, importlib.metadata.version('quavel'), quavel.__file__, "
             "quavel.Parameters.from_file(quavel.sample_config()) == quavel.Parameters(), "
             "quavel.run(quavel.Parameters(), 3).outcome)")
    out = subprocess.run([venv / "bin" / "python", "-c", probe], capture_output=True, text=True, env=env,
                         cwd=tmp_path, check=True, timeout=120).stdout.split()
    assert out[:2] == [version, version]
    assert out[2].startswith(str(venv)) and out[3:] == ["True", "tour"]


def test_an_interpreter_without_numpy_says_which_package_to_install(tmp_path):
    # An interpreter that cannot see numpy: Debian's, without its packages.
    process = subprocess.run([sys.executable, "-S", "-c", "import sys; sys.path = [p for p in sys.path if "
                              "'dist-packages' not in p] + [%r]; import quavel" %
                              os.path.dirname(os.path.dirname(os.path.abspath(quavel.__file__)))],
                             capture_output=True, text=True, timeout=120)
    assert process.returncode == 1
    assert "quavel needs numpy" in process.stderr and "python3-numpy" in process.stderr

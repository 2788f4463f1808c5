"""Builds the package quavel: the files of python/quavel and the extension
_quavel, which the project's CMake builds (target quavel_python).

The extension is built in a temporary folder outside the checkout, or taken
from an existing build tree: QUAVEL_BUILD_DIR=build reuses build/ (it is
brought up to date first). setuptools' own folders (build/, *.egg-info) go
to a temporary folder too: nothing is written into the checkout. The
version is the project's, read from CMakeLists.txt."""
import atexit
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))
SCRATCH = tempfile.mkdtemp(prefix="quavel-setup-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(quavel VERSION ([0-9.]+)", f.read()).group(1)


class BuildWithCMake(build_py):
    """The package's Python files, then the extension from CMake beside them."""

    def run(self):
        super().run()
        build = os.environ.get("QUAVEL_BUILD_DIR")
        if build:
            build = os.path.abspath(build)
        else:
            build = os.path.join(SCRATCH, "cmake")
            subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                            "-DQUAVEL_TESTS=OFF", "-DPython_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "quavel_python", "-j", str(min(4, os.cpu_count()))],
                       check=True)
        built = glob.glob(os.path.join(build, "python", "quavel", "_quavel*.so"))
        if not built:
            sys.exit("setup.py: CMake built no extension in %s (it needs pybind11: Debian's pybind11-dev, "
                     "python3-pybind11 and python3-dev)" % build)
        target = os.path.join(self.build_lib, "quavel")
        os.makedirs(target, exist_ok=True)
        for path in built + [os.path.join(ROOT, "Quavel.cfg")]:
            shutil.copy(path, target)


class BinaryDistribution(Distribution):
    """A wheel for this platform and interpreter: the package holds an extension."""

    def has_ext_modules(self):
        return True


setup(
    version=project_version(),
    packages=["quavel"],
    package_dir={"quavel": "python/quavel"},
    package_data={"quavel": ["__init__.pyi", "py.typed"]},
    cmdclass={"build_py": BuildWithCMake},
    distclass=BinaryDistribution,
    zip_safe=False,
    options={"build": {"build_base": os.path.join(SCRATCH, "build")},
             "egg_info": {"egg_base": SCRATCH}},
)

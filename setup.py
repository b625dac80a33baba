"""Builds the package tolvane for pip: the extension module, the package's Python files and the
typing stubs come from the CMake target tolvane_python_package (bindings/python/), built with
the tests, Qt and the benchmarks left out; the version is the project's, from CMakeLists.txt.

TOLVANE_BUILD_DIR names a CMake build folder configured already with the Python module on (a
`make` build, say): the package is then built there, and nothing is configured again.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
OPTIONS = [
    "-DCMAKE_BUILD_TYPE=Release",
    "-DTOLVANE_PYTHON=ON",
    "-DTOLVANE_TESTS=OFF",
    "-DTOLVANE_INTEROP=OFF",
    "-DTOLVANE_BENCH=OFF",
    "-DTOLVANE_FUZZ=OFF",
    "-DTOLVANE_QT=OFF",
]


def version():
    found = re.search(r"project\(Tolvane VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("TOLVANE_BUILD_DIR")
        build = Path(given).resolve() if given else Path(self.build_temp).resolve() / "cmake"
        if not given:
            # The interpreter that runs pip is the one the module is built for.
            options = OPTIONS + [f"-DTOLVANE_PYTHON_EXECUTABLE={sys.executable}"]
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *options], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "tolvane_python_package",
                        "--parallel", jobs], check=True)
        built = build / "python" / "tolvane"
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        module = next(built.glob("_tolvane*.so"), None)
        if module is None:
            sys.exit(f"setup.py: {build} built no Python module")
        shutil.copy2(module, target)
        for stub in built.glob("*.pyi"):
            shutil.copy2(stub, target.parent / stub.name)


setup(
    version=version(),
    packages=["tolvane"],
    package_dir={"": "bindings/python"},
    package_data={"tolvane": ["py.typed"]},
    ext_modules=[Extension("tolvane._tolvane", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own folders, beside the CMake ones and out of the sources.
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)

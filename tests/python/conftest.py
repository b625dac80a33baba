"""Fixtures of the Python module's tests: simulators (`tolvane slave --pty`) started and ended
by the test, and the paths the build gives in the environment (tests/python/CMakeLists.txt)."""

import os
import subprocess

import pytest

PROGRAM = os.environ.get("TOLVANE_PROGRAM", "")
BINARY_DIR = os.environ.get("TOLVANE_BINARY_DIR", "")
SOURCE_DIR = os.environ.get("TOLVANE_SOURCE_DIR", "")
# The build's own programs bring their sanitizers' runtime, if any, themselves: the one preloaded
# into the interpreter for the module is not theirs.
PROGRAM_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

# What checks how the package is made and installed, the same from either build (the stubs
# against the module's signatures, pip into a venv), runs in the plain build's run only.
PLAIN_RUN_ONLY = pytest.mark.skipif(
    os.environ.get("TOLVANE_SANITIZED") == "1",
    reason="the package's making is checked by the plain build's run")


class Simulator:
    """One `tolvane slave --pty` process; path is the pseudo-terminal it serves."""

    def __init__(self, *options):
        self.process = subprocess.Popen(
            [PROGRAM, "slave", "--pty", *options], stdout=subprocess.PIPE, text=True,
            env=PROGRAM_ENV)
        line = self.process.stdout.readline().strip()
        if not line.startswith("PTY "):
            self.stop()
            raise RuntimeError(f"the simulator did not start: {line!r}")
        self.path = line[4:]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


@pytest.fixture
def simulators():
    """simulators(*options) starts one more simulator; all end with the test."""
    started = []

    def start(*options):
        started.append(Simulator(*options))
        return started[-1]

    yield start
    for simulator in started:
        simulator.stop()


@pytest.fixture
def slave(simulators):
    """The path of one simulator with its default options."""
    return simulators().path

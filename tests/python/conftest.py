"""Fixtures of the Python module's tests: simulators (`tolvane slave --pty`) started and ended
by the test, and the paths the build gives in the environment (tests/python/CMakeLists.txt)."""

import os
import subprocess

import pytest

PROGRAM = os.environ.get("TOLVANE_PROGRAM", "")
BINARY_DIR = os.environ.get("TOLVANE_BINARY_DIR", "")
SOURCE_DIR = os.environ.get("TOLVANE_SOURCE_DIR", "")


class Simulator:
    """One `tolvane slave --pty` process; path is the pseudo-terminal it serves."""

    def __init__(self, *options):
        self.process = subprocess.Popen(
            [PROGRAM, "slave", "--pty", *options], stdout=subprocess.PIPE, text=True
        )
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

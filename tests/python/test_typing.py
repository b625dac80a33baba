"""The typing stubs as a type checker reads them: true to the module (mypy.stubtest), and giving
call() and loop their types, the event of each request, with nothing left as Any."""

import os
import pathlib
import re
import subprocess
import sys

from conftest import PLAIN_RUN_ONLY, SOURCE_DIR

pytestmark = PLAIN_RUN_ONLY

HERE = pathlib.Path(__file__).parent


def typecheck(tool, *args, cwd):
    env = dict(os.environ, MYPY_CACHE_DIR=str(pathlib.Path(cwd, "mypy-cache")))
    return subprocess.run([sys.executable, str(HERE / "typecheck.py"), tool, *args], cwd=cwd,
                          env=env, capture_output=True, text=True, timeout=240)


def test_stubtest_finds_the_stubs_true_to_the_module(tmp_path):
    allowlist = pathlib.Path(SOURCE_DIR, "bindings/python/stubtest-allowlist.txt")
    run = typecheck("stubtest", "tolvane", "--allowlist", str(allowlist), cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr


PROGRAM = '''
import tolvane
import tolvane.aio

m = tolvane.Modbus(ports={1: "/dev/ttyUSB0"})
reveal_type(m.loop)
reveal_type(m.call("FC03_ReadHoldingRegister_4X", 1, 0, 10, check=True).RegisterData)
reveal_type(m.call("FC06_PresetSingleRegister_4X", SlaveAddress=1, RegisterAddress=0, PresetData=5))
reveal_type(m.call("DirectSendData", b"\\\\x01\\\\x03", reply_length=7, check=True))
reveal_type(m.call("fc03_readholdingregister_4x", 1, 0, 10))
reveal_type(tolvane.STATUS_TIMED_OUT)


async def awaited(a: tolvane.aio.Modbus) -> None:
    reveal_type(a.loop)
    reveal_type(await a.call("FC01_ReadCoilStatus_0X", 1, 0, 8, check=True))
'''

REVEALED = [
    "tolvane.Loop",
    "builtins.list[builtins.int]",
    "Union[tolvane.FC06PresetSingleRegisterRespond4X, None]",
    "tolvane.DirectSendDataRespond",
    "Union[tolvane.Event, None]",
    "builtins.int",
    "asyncio.events.AbstractEventLoop",
    "tolvane.FC01ReadCoilStatusRespond0X",
]


def test_a_checker_knows_what_call_and_loop_give(tmp_path):
    program = tmp_path / "program.py"
    program.write_text(PROGRAM)
    run = typecheck("mypy", "--strict", str(program), cwd=tmp_path)
    revealed = re.findall(r'Revealed type is "(.*)"', run.stdout)
    assert revealed == REVEALED, run.stdout + run.stderr
    assert "Any" not in run.stdout


def test_the_examples_pass_a_strict_check(tmp_path):
    examples = pathlib.Path(SOURCE_DIR, "examples/python")
    run = typecheck("mypy", "--strict", *map(str, sorted(examples.glob("*.py"))), cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr

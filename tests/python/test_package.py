"""The package as users meet it: help(), the typing stub, and an installed prefix with its
examples."""

import ast
import keyword
import os
import pathlib
import pydoc
import shutil
import subprocess
import sys
import tempfile

import tolvane
from conftest import BINARY_DIR, PLAIN_RUN_ONLY, PROGRAM, SOURCE_DIR

LIBRARY = tolvane._tolvane.type_library()


def test_help_shows_every_member_with_its_parameters():
    text = pydoc.render_doc(tolvane.Modbus, renderer=pydoc.plaintext)
    for name, params, result, _ in LIBRARY["methods"]:
        arguments = ", ".join(["self"] + [f"{p}: {'bool' if k == 'VT_BOOL' else 'int'}"
                                          if not k.startswith("VT_ARRAY") else p for p, k in params])
        if not any(k.startswith("VT_ARRAY") for _, k in params):
            assert f"{name}({arguments}) -> {'int' if result else 'None'}" in text, name
        else:
            assert f"{name}(self, " in text and params[-1][0] in text, name
    for name, kind, _ in LIBRARY["properties"]:
        assert f" |  {name}\n |      {name}: " in text, name


def test_the_stub_names_everything_the_type_library_has():
    stub = ast.parse(pathlib.Path(tolvane.__file__).with_name("__init__.pyi").read_text())
    classes = {node.name: node for node in stub.body if isinstance(node, ast.ClassDef)}
    modbus = classes["Modbus"]
    methods = {n.name: [a.arg for a in n.args.args[1:]] for n in modbus.body
               if isinstance(n, ast.FunctionDef)}
    fields = {n.target.id for n in modbus.body if isinstance(n, ast.AnnAssign)}
    for name, params, _, _ in LIBRARY["methods"]:
        assert methods[name] == [p for p, _ in params], name
    assert {name for name, _, _ in LIBRARY["properties"]} <= fields
    for name, members in LIBRARY["enumerations"]:
        spelled = [m + "_" if keyword.iskeyword(m) else m for m, _ in members]
        assert [t.targets[0].id for t in classes[name].body] == spelled
    for _, name, params in LIBRARY["events"]:
        declared = [n.target.id for n in classes[name].body if isinstance(n, ast.AnnAssign)]
        assert declared[2:] == [p for p, _ in params], name


def test_installed_prefix_imports_and_its_examples_read_registers(slave):
    with tempfile.TemporaryDirectory() as prefix:
        install = subprocess.run(["cmake", "--install", BINARY_DIR, "--prefix", prefix],
                                 capture_output=True, text=True)
        assert install.returncode == 0, install.stdout + install.stderr
        site = pathlib.Path(prefix, "lib/python3/dist-packages")
        assert (site / "tolvane/__init__.pyi").exists() and (site / "tolvane/py.typed").exists()
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        env["PYTHONPATH"] = str(site)
        imported = subprocess.run([sys.executable, "-c", "import tolvane; print(tolvane.__file__)"],
                                  capture_output=True, text=True, env=env, cwd=prefix)
        assert imported.returncode == 0, imported.stderr
        assert imported.stdout.startswith(str(site))
        examples = pathlib.Path(prefix, "share/doc/tolvane/examples/python")
        for example, expected in (("poll.py", "registers 0-9: [0, 0,"),
                                  ("poll_asyncio.py", "read 2: holding [10, 20, 30, 40] input [100, 101")):
            ran = subprocess.run([sys.executable, str(examples / example), slave, "2"],
                                 capture_output=True, text=True, env=env, cwd=prefix, timeout=60)
            assert ran.returncode == 0, ran.stdout + ran.stderr
            assert expected in ran.stdout, ran.stdout


@PLAIN_RUN_ONLY
def test_pip_installs_the_package_into_a_venv_that_reads_registers(slave, tmp_path):
    # pip builds in the sources it is given: a copy, built in this test's own build folder.
    sources = tmp_path / "sources"
    shutil.copytree(SOURCE_DIR, sources,
                    ignore=lambda folder, names: [n for n in names if folder == SOURCE_DIR
                                                  and (n.startswith("build") or n == ".git")])
    venv = tmp_path / "venv"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["TOLVANE_BUILD_DIR"] = BINARY_DIR
    installed = subprocess.run(
        ["/usr/bin/python3", str(pathlib.Path(__file__).with_name("pip_install.py")), str(venv),
         str(sources)], capture_output=True, text=True, env=env, cwd=tmp_path, timeout=600)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    read = subprocess.run(
        [str(venv / "bin/python"), "-c", READ_REGISTERS, slave], capture_output=True, text=True,
        env=env, cwd=tmp_path, timeout=60)
    assert read.returncode == 0, read.stdout + read.stderr
    site = venv / f"lib/python{sys.version_info.major}.{sys.version_info.minor}/site-packages"
    assert read.stdout.splitlines() == [str(site / "tolvane/__init__.py"), "[100, 101, 102]"]
    assert (site / "tolvane/aio.pyi").exists() and (site / "tolvane/py.typed").exists()


READ_REGISTERS = """
import sys
import tolvane

print(tolvane.__file__)
with tolvane.Modbus(ports={1: sys.argv[1]}) as m:
    m.OpenPort()
    print(m.call("FC04_ReadInputRegister_3X", 1, 100, 3, check=True).RegisterData)
"""

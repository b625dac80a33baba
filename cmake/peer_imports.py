"""Runs the import statements of a Python test peer, as the peer itself would, for the configure
step (cmake/TolvanePackages.cmake). One line on standard output per finding:

    missing MODULE STATEMENT   MODULE (top level) could not be found while running STATEMENT
    broken STATEMENT: ERROR    STATEMENT failed otherwise (a module without the name asked for)
    uses MODULE                a top-level module outside the standard library that got loaded

    python3 peer_imports.py PEER
"""

import ast
import sys


def main():
    path = sys.argv[1]
    with open(path, encoding="utf-8") as source:
        tree = ast.parse(source.read(), path)
    before = set(sys.modules)
    for node in ast.walk(tree):
        if not isinstance(node, (ast.Import, ast.ImportFrom)) or getattr(node, "level", 0):
            continue
        statement = ast.unparse(node)
        try:
            exec(compile(ast.Module([node], []), path, "exec"), {})
        except ModuleNotFoundError as error:
            top = (error.name or "").partition(".")[0]
            if top and top not in sys.modules:
                print("missing", top, statement)
            else:
                print(f"broken {statement}: {error}")
        except Exception as error:  # the peer would stop the same way
            print(f"broken {statement}: {type(error).__name__}: {error}")
    loaded = {name.partition(".")[0] for name in set(sys.modules) - before}
    # A package compiled with mypyc loads its runtime as a module named after a hash, the
    # package's own; the interpreter's build configuration is named after its platform.
    loaded = {name for name in loaded
              if not name.endswith("__mypyc") and not name.startswith("_sysconfigdata_")}
    for name in sorted(loaded - set(sys.stdlib_module_names)):
        print("uses", name)


if __name__ == "__main__":
    main()

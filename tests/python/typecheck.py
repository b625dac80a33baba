"""mypy as the typing test runs it (the configure step reads the imports of this file):

    python3 typecheck.py stubtest ARGS...   mypy.stubtest on the package's stubs
    python3 typecheck.py mypy ARGS...       the type checker on a program
"""

import sys

import mypy.api
import mypy.stubtest


def main():
    tool, args = sys.argv[1], sys.argv[2:]
    if tool == "stubtest":
        sys.argv = ["stubtest", *args]
        sys.exit(mypy.stubtest.main())
    out, err, status = mypy.api.run(args)
    sys.stdout.write(out)
    sys.stderr.write(err)
    sys.exit(status)


if __name__ == "__main__":
    main()

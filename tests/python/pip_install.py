"""What the pip test runs (the configure step reads the imports of this file): makes a virtual
environment that sees the system's packages, then pip-installs SOURCES into it offline, as a
user without network does.

    python3 pip_install.py VENV SOURCES
"""

import ensurepip  # noqa: F401  (venv installs pip with it)
import subprocess
import sys
import venv


def main():
    folder, sources = sys.argv[1], sys.argv[2]
    venv.create(folder, system_site_packages=True, with_pip=True)
    sys.exit(subprocess.run([f"{folder}/bin/pip", "install", "--no-build-isolation", "--no-index",
                             "--no-cache-dir", sources]).returncode)


if __name__ == "__main__":
    main()

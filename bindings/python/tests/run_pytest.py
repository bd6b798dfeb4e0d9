"""Runs pytest with every temporary file of the run (pytest's own folders,
the Dask workers' space) in one folder of its own, removed afterwards, so
that a run leaves nothing in the system's temporary folder.

Usage: python3 run_pytest.py PYTEST_ARGUMENT...
"""
import os
import sys
import tempfile

import pytest


def main():
    with tempfile.TemporaryDirectory(prefix="qvmoc-pytest-") as folder:
        # Worker processes inherit the variable; this process reads tempdir.
        os.environ["TMPDIR"] = folder
        tempfile.tempdir = folder
        return pytest.main(["--basetemp", os.path.join(folder, "pytest"), *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())

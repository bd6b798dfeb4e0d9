"""Fixtures of the Python module's tests: the command-line tool (its output
is the reference) and generated fingers read as numpy arrays."""
import os
import shutil
import subprocess

import pytest

import qvmoc


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: runs a Dask cluster (make test-python)")


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("QVMOC_TOOL") or shutil.which("qvmoc")
    if not path:
        pytest.skip("the qvmoc tool is needed (QVMOC_TOOL)")
    return path


@pytest.fixture(scope="session")
def run_tool(tool):
    def run(*arguments, cwd, check=True):
        return subprocess.run([tool, *arguments], cwd=cwd, check=check, capture_output=True, text=True)
    return run


@pytest.fixture(scope="session")
def fingers(tmp_path_factory, run_tool):
    """Files and arrays of a generated finger, another impression of it
    (one that matches) and another finger."""
    folder = tmp_path_factory.mktemp("fingers")
    variants = {"finger": ["--finger", "1", "--impression", "1"], "again": ["--finger", "1", "--impression", "3"],
                "other": ["--finger", "9", "--impression", "1"]}
    images = {}
    for name, options in variants.items():
        run_tool("synth", *options, "-o", f"{name}.pgm", cwd=folder)
        images[name] = qvmoc.read_image((folder / f"{name}.pgm").read_bytes())
    return folder, images

"""Fixtures of the Python module's tests: the command-line tool (its output
is the reference) and generated fingers read as numpy arrays."""
import os
import shutil
import subprocess

import numpy as np
import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: runs a Dask cluster (make test-python)")


def read_pgm(path):
    """An 8-bit binary PGM file as a 2-D uint8 array."""
    with open(path, "rb") as f:
        data = f.read()
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P5" and fields[3] == b"255", path
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(data, np.uint8, width * height, position + 1).reshape(height, width)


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
    """Files and arrays of a generated finger, a shifted and turned second
    impression of it, and another finger."""
    folder = tmp_path_factory.mktemp("fingers")
    variants = {"finger": [], "again": ["--dx", "6", "--dy", "-5", "--rotate", "3"], "other": ["--seed", "9"]}
    images = {}
    for name, options in variants.items():
        run_tool("synth", *options, "-o", f"{name}.pgm", cwd=folder)
        images[name] = read_pgm(folder / f"{name}.pgm")
    return folder, images

"""examples/dask_eval.py on a generated FVC-style set with a two-worker
LocalCluster: the protocol's pairs, and every score equal to the tool's
`validate` on the same files at the same level."""
import json
import os
import subprocess
import sys

import pytest

import qvmoc

pytest.importorskip("distributed", reason="python3-distributed is needed for the Dask example")
pytestmark = pytest.mark.slow

LEVELS = ["1e-4", "1e-2"]
FINGERS, IMPRESSIONS = 3, 3


@pytest.fixture(scope="module")
def fvc_set(tmp_path_factory, run_tool):
    folder = tmp_path_factory.mktemp("fvc")
    run_tool("synth", "--set", str(folder), "--fingers", str(FINGERS), "--impressions", str(IMPRESSIONS),
             cwd=folder)
    return folder


def test_scores_equal_the_tools(fvc_set, run_tool, tmp_path):
    example = os.path.join(os.environ["QV_SOURCE_DIR"], "examples", "dask_eval.py")
    # The workers import the module this test imported.
    module_dir = os.path.dirname(os.path.abspath(qvmoc.__file__))
    environment = dict(os.environ, DASK_TEMPORARY_DIRECTORY=str(tmp_path),
                       PYTHONPATH=os.pathsep.join([module_dir, os.environ.get("PYTHONPATH", "")]))
    subprocess.run([sys.executable, example, str(fvc_set), "--workers", "2", "--levels", ",".join(LEVELS),
                    "--json", str(tmp_path / "report.json")], cwd=tmp_path, env=environment, check=True,
                   timeout=600)
    report = json.loads((tmp_path / "report.json").read_text())

    comparisons = report["comparisons"]
    genuine_pairs = FINGERS * IMPRESSIONS * (IMPRESSIONS - 1) // 2
    impostor_pairs = FINGERS * (FINGERS - 1) // 2
    for level in LEVELS:
        figures = report["levels"][level]
        assert figures["genuine"]["pairs"] == genuine_pairs
        assert figures["impostor"]["pairs"] == impostor_pairs
    genuine = {(os.path.basename(r["enrolled"]), os.path.basename(r["probe"]))
               for r in comparisons if r["kind"] == "genuine"}
    assert ("1_1.png", "1_3.png") in genuine and ("1_3.png", "1_1.png") not in genuine
    impostor = {(os.path.basename(r["enrolled"]), os.path.basename(r["probe"]))
                for r in comparisons if r["kind"] == "impostor"}
    assert impostor == {("1_1.png", "2_1.png"), ("1_1.png", "3_1.png"), ("2_1.png", "3_1.png")}

    far_values = {"1e-4": 214748, "1e-2": 21474836}
    matched = {level: {"genuine": 0, "impostor": 0} for level in LEVELS}
    for level in LEVELS:
        for enrolled in sorted({r["enrolled"] for r in comparisons}):
            prefix = tmp_path / f"{os.path.basename(enrolled)}.{level}"
            run_tool("enrol", enrolled, "--level", level, "-o", str(prefix), cwd=tmp_path)
            for r in comparisons:
                if r["enrolled"] != enrolled or r["far_value"] != far_values[level]:
                    continue
                result = run_tool("--json", "validate", r["probe"], "--header", f"{prefix}.hdr",
                                  "--template", f"{prefix}.tpl", cwd=tmp_path, check=False)
                assert (r["code"], r["score"]) == (0, json.loads(result.stdout)["score"]), r
                matched[level][r["kind"]] += r["score"] > 0
    for level in LEVELS:
        figures = report["levels"][level]
        assert figures["genuine"]["FNMR_count"] == genuine_pairs - matched[level]["genuine"]
        assert figures["impostor"]["FMR_count"] == matched[level]["impostor"]

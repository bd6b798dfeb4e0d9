"""qvmoc.evaluate through examples/dask_eval.py and `python3 -m qvmoc.eval` on a
generated FVC-style set with a four-worker LocalCluster: its report is `qvmoc eval`'s, byte for
byte, with one probe that shows no finger and one file that is no image in
the set."""
import os
import shutil
import subprocess
import sys

import pytest

import qvmoc

pytest.importorskip("distributed", reason="python3-distributed is needed for the Dask example")
pytestmark = pytest.mark.slow

FINGERS, IMPRESSIONS = 3, 3


@pytest.fixture(scope="module")
def fvc_set(tmp_path_factory, run_tool):
    folder = tmp_path_factory.mktemp("fvc")
    run_tool("synth", "--set", str(folder), "--fingers", str(FINGERS), "--impressions", str(IMPRESSIONS),
             cwd=folder)
    # A blank capture and a broken file as fourth impressions.
    blank = folder / "1_4.pgm"
    blank.write_bytes(b"P5\n300 360\n255\n" + bytes([200]) * (300 * 360))
    (folder / "2_4.pgm").write_bytes(b"P5\n300 360\n255\ncut short")
    return folder


# Through the example script and through `python3 -m qvmoc.eval`, the
# capture gating report included.
@pytest.mark.parametrize("options, runner", [("--protocol fvc", "example"), ("--protocol full", "module"),
                                             ("--protocol multi:1 --captures 2 --capture-rule reference,quality",
                                              "module")])
def test_report_equals_the_tools(fvc_set, run_tool, tmp_path, options, runner):
    example = os.path.join(os.environ["QV_SOURCE_DIR"], "examples", "dask_eval.py")
    command = [sys.executable, example] if runner == "example" else [sys.executable, "-m", "qvmoc.eval"]
    # The workers import the package this test imported.
    package_dir = os.path.dirname(os.path.dirname(os.path.abspath(qvmoc.__file__)))
    environment = dict(os.environ, DASK_TEMPORARY_DIRECTORY=str(tmp_path),
                       PYTHONPATH=os.pathsep.join([package_dir, os.environ.get("PYTHONPATH", "")]))
    subprocess.run(command + [str(fvc_set), "--workers", "4", *options.split(), "-o", str(tmp_path / "dask" / "report")],
                   cwd=tmp_path, env=environment, check=True, timeout=600, capture_output=True)
    run_tool("eval", str(fvc_set), "-q", *options.split(), "-j", "2", "-o", str(tmp_path / "tool"), cwd=tmp_path)
    for suffix in (".json", ".csv", ".records.jsonl", ".txt", "-det.svg", "-histogram.svg"):
        assert (tmp_path / "dask" / f"report{suffix}").read_text() == (tmp_path / f"tool{suffix}").read_text(), suffix
    table = (tmp_path / "tool.txt").read_text()
    assert "1_4.pgm: no finger found" in table and "2_4.pgm: probe image not read" in table
    if "--captures" in options:
        assert '"capture_gating"' in (tmp_path / "tool.json").read_text()


def test_captures_are_refused_before_the_cluster_runs(fvc_set):
    with pytest.raises(ValueError, match="select:K or multi:K"):
        qvmoc.evaluate(str(fvc_set), client=object(), protocol="fvc", captures=2)


def test_module_plan_and_comparisons_are_the_tools(fvc_set):
    names = qvmoc.evaluation_images(str(fvc_set))
    assert names[:4] == ["1_1.png", "1_2.png", "1_3.png", "1_4.pgm"]
    plan = qvmoc.evaluation_plan(names)
    assert sum(kind == "genuine" for _, _, kind in plan) == 6 + 6 + 3  # fingers 1 and 2 have a fourth impression
    assert [(e, p) for e, p, kind in plan if kind == "impostor"] == [("1_1.png", "2_1.png"), ("1_1.png", "3_1.png"),
                                                                     ("2_1.png", "3_1.png")]
    files = {n: (fvc_set / n).read_bytes() for n in ("1_1.png", "1_2.png", "1_4.pgm", "2_4.pgm")}
    real, blank, broken = qvmoc.evaluate_enrolment(files["1_1.png"], [files["1_2.png"], files["1_4.pgm"], files["2_4.pgm"]])
    assert real["probe_capture"] == "acquired" and real["m"] == real["comparison_only_m"]
    assert blank["probe_capture"] == "no_finger" and blank["m"] == -1
    assert broken["probe_capture"] == "unreadable" and broken["comparison_only_m"] == -1
    with pytest.raises(ValueError, match="the plan has"):
        qvmoc.evaluation_report("x", names, [real])
    # The module's own pieces: every outcome of one enrolment, and a report
    # from them, as the shards' merge gives it.
    plan = qvmoc.evaluation_plan(names)
    by_enrolment = {}
    for index, (enrol, probe, _) in enumerate(plan):
        by_enrolment.setdefault(enrol, []).append((index, probe))
    outcomes = [None] * len(plan)
    for enrol, pairs in by_enrolment.items():
        found = qvmoc.evaluate_enrolment((fvc_set / enrol).read_bytes(), [(fvc_set / p).read_bytes() for _, p in pairs])
        for (index, _), outcome in zip(pairs, found):
            outcomes[index] = outcome
    whole = qvmoc.evaluation_report(fvc_set.name, names, outcomes)
    shards = [qvmoc.evaluation_shard(str(fvc_set), shard=f"{i}/3") for i in (1, 2, 3)]
    assert qvmoc.evaluation_merge(shards) == whole

#!/usr/bin/python3
"""Genuine and impostor comparisons of an FVC-style folder on a Dask cluster.

The folder holds FINGER_IMPRESSION.ext images (101_1.tif, 101_2.tif, ...; any
format the qvmoc tool reads).  The FVC protocol:

  genuine   every pair of impressions of one finger, enrolled on the first
            of the pair and probed with the second;
  impostor  the first impressions of every two different fingers, enrolled on
            the finger that sorts first.

Each enrolment (one image at one level) is a task: it enrols the image and
validates every probe of its comparisons, so that a cluster spreads the work
by enrolled image.  The images are read here and scattered to the workers, so
a real cluster needs no shared file system, only the qvmoc module on every
worker.

    dask_eval.py DIR                          # a LocalCluster on this machine
    dask_eval.py DIR --workers 2              # ... with two worker processes
    dask_eval.py DIR --scheduler tcp://HOST:8786   # a running cluster
    dask_eval.py DIR --levels all --json report.json

Per level it prints the genuine and impostor pair counts, FNMR and FMR with
their counts, and the failures to enrol and to compare with their result
codes: the figures of an FVC report at the level's own threshold.
"""
import argparse
import collections
import json
import os
import re
import sys

LEVELS = {"1e-2": 21474836, "1e-3": 2147483, "1e-4": 214748, "1e-5": 21474, "3e-6": 7158, "1e-6": 2147}
IMAGE_NAME = re.compile(r"^(\d+)_(\d+)\.[A-Za-z0-9]+$")


def fvc_folder(folder):
    """{finger: [(impression, path), ...]} of an FVC-style folder, sorted."""
    fingers = collections.defaultdict(list)
    for name in os.listdir(folder):
        match = IMAGE_NAME.match(name)
        if match:
            fingers[int(match.group(1))].append((int(match.group(2)), os.path.join(folder, name)))
    return {finger: sorted(impressions) for finger, impressions in sorted(fingers.items())}


def fvc_comparisons(fingers):
    """{enrolled path: [(probe path, 'genuine' | 'impostor'), ...]} of the FVC protocol."""
    plan = collections.defaultdict(list)
    for impressions in fingers.values():
        for i, (_, enrolled) in enumerate(impressions):
            for _, probe in impressions[i + 1:]:
                plan[enrolled].append((probe, "genuine"))
    firsts = [impressions[0][1] for impressions in fingers.values()]
    for i, enrolled in enumerate(firsts):
        for probe in firsts[i + 1:]:
            plan[enrolled].append((probe, "impostor"))
    return dict(plan)


def compare_one_enrolment(enrolled, image, probes, far_value):
    """Runs on a worker: enrols one image and validates each probe.
    probes: [(path, kind, image)].  Returns one record per comparison."""
    import qvmoc

    try:
        header, template, _ = qvmoc.enrol(image, far=far_value)
    except qvmoc.Error as e:
        return [{"enrolled": enrolled, "probe": path, "kind": kind, "far_value": far_value,
                 "stage": "enrol", "code": e.code, "score": 0} for path, kind, _ in probes]
    records = []
    for path, kind, probe in probes:
        record = {"enrolled": enrolled, "probe": path, "kind": kind, "far_value": far_value,
                  "stage": "compare", "code": 0, "score": 0}
        try:
            record["score"] = qvmoc.validate(probe, header, template)
        except qvmoc.Error as e:
            record["code"] = e.code
        records.append(record)
    return records


def figures(records):
    """FVC figures of one level's records."""
    import qvmoc

    out = {}
    for kind in ("genuine", "impostor"):
        of_kind = [r for r in records if r["kind"] == kind]
        matched = sum(1 for r in of_kind if r["code"] == 0 and r["score"] > 0)
        errors = collections.Counter((r["stage"], qvmoc.codes[r["code"]]) for r in of_kind if r["code"] != 0)
        rate_name = "FNMR" if kind == "genuine" else "FMR"
        wrong = len(of_kind) - matched if kind == "genuine" else matched
        out[kind] = {"pairs": len(of_kind), rate_name: wrong / len(of_kind) if of_kind else 0.0,
                     rate_name + "_count": wrong,
                     "failures": {f"{stage} {name}": n for (stage, name), n in sorted(errors.items())}}
    out["failures_to_enrol"] = len({r["enrolled"] for r in records if r["stage"] == "enrol"})
    return out


def evaluate(folder, client, levels):
    """Every comparison at every level, computed on the cluster of `client`."""
    import qvmoc

    fingers = fvc_folder(folder)
    plan = fvc_comparisons(fingers)
    paths = sorted({p for impressions in fingers.values() for _, p in impressions})
    images = {}
    for path in paths:
        with open(path, "rb") as f:
            images[path] = qvmoc.read_image(f.read())
    scattered = dict(zip(paths, client.scatter([images[p] for p in paths])))
    tasks = []
    for level in levels:
        for enrolled, comparisons in sorted(plan.items()):
            probes = [(p, kind, scattered[p]) for p, kind in comparisons]
            tasks.append(client.submit(compare_one_enrolment, enrolled, scattered[enrolled], probes,
                                       LEVELS[level], pure=False))
    records = [r for batch in client.gather(tasks) for r in batch]
    by_level = {level: [r for r in records if r["far_value"] == LEVELS[level]] for level in levels}
    return {"folder": folder, "protocol": "fvc",
            "levels": {level: figures(by_level[level]) for level in levels},
            "comparisons": records}


def print_report(report):
    print(f"{report['folder']}: FVC protocol")
    for level, f in report["levels"].items():
        g, i = f["genuine"], f["impostor"]
        print(f"  {level:>5}: genuine {g['pairs']:4d}  FNMR {100 * g['FNMR']:6.2f} % ({g['FNMR_count']})"
              f"   impostor {i['pairs']:5d}  FMR {100 * i['FMR']:6.3f} % ({i['FMR_count']})"
              f"   failures to enrol {f['failures_to_enrol']}")
        for kind in ("genuine", "impostor"):
            for what, n in f[kind]["failures"].items():
                print(f"         {kind} {what}: {n}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=None, help="worker processes of the LocalCluster")
    parser.add_argument("--levels", default="1e-4", help="comma-separated levels, or 'all' (default 1e-4)")
    parser.add_argument("--json", help="write every comparison and the figures to this file")
    args = parser.parse_args(argv)
    levels = list(LEVELS) if args.levels == "all" else args.levels.split(",")
    unknown = [level for level in levels if level not in LEVELS]
    if unknown:
        parser.error(f"unknown level {unknown[0]}; levels: {', '.join(LEVELS)}")
    if not fvc_folder(args.folder):
        parser.error(f"{args.folder}: no FINGER_IMPRESSION images")

    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        report = evaluate(args.folder, client, levels)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print_report(report)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())

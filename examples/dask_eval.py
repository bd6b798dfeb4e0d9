#!/usr/bin/python3
"""`qvmoc eval` of an FVC-style folder on a Dask cluster, with the same report.

The folder holds FINGER_IMPRESSION.ext images (101_1.tif, 101_2.tif, ...; any
format the qvmoc tool reads).  The plan of comparisons, the comparisons
themselves and the report all come from the qvmoc module, which runs the
tool's own evaluation code: the figures (failures to enrol and to acquire,
FNMR and FMR of the comparisons with both sides acquired, the generalised
GFNMR and GFMR over every attempt, the counts of the comparison alone, every
interval) are those of `qvmoc eval` with the same protocol, to the byte.

Each enrolment image is a task: it enrols the image and compares it with
each of its probes, so that a cluster spreads the work by enrolled image.
The files are read here and scattered to the workers, so a real cluster
needs no shared file system, only the qvmoc module on every worker.

    dask_eval.py DIR                               # a LocalCluster on this machine
    dask_eval.py DIR --workers 2                   # ... with two worker processes
    dask_eval.py DIR --scheduler tcp://HOST:8786   # a running cluster
    dask_eval.py DIR --protocol full -o reports/db1

It writes PREFIX.json, PREFIX.csv, PREFIX.txt, PREFIX-det.svg and
PREFIX-histogram.svg as `qvmoc eval -o PREFIX` does, and prints the table.
"""
import argparse
import os
import sys


def compare_one_enrolment(enrol_file, probe_files, enrol_level):
    """Runs on a worker: one enrolment image against its probes (file bytes)."""
    import qvmoc

    return qvmoc.evaluate_enrolment(enrol_file, probe_files, enrol_level)


def set_label(folder):
    """The report's name of the set: the folder's own name, as the tool gives it."""
    stripped = folder.rstrip("/") or folder
    return os.path.basename(stripped) or stripped


def evaluate(folder, client, protocol="fvc", probes=None, attempts=1, levels="all", enrol_level="1e-4",
             log_histogram=False):
    """Every comparison of the protocol on the cluster of `client`; returns the
    report as a dict of 'json', 'csv', 'text', 'det_svg' and 'histogram_svg'."""
    import qvmoc

    names = qvmoc.evaluation_images(folder)
    plan = qvmoc.evaluation_plan(names, protocol=protocol, probes=probes, attempts=attempts)
    files = {}
    for name in names:
        try:
            with open(os.path.join(folder, name), "rb") as f:
                files[name] = f.read()
        except OSError:
            files[name] = b""  # counted as an image that could not be read
    scattered = dict(zip(names, client.scatter([files[n] for n in names])))
    by_enrolment = {}
    for index, (enrol, probe, _) in enumerate(plan):
        by_enrolment.setdefault(enrol, []).append((index, probe))
    tasks = [(pairs, client.submit(compare_one_enrolment, scattered[enrol], [scattered[p] for _, p in pairs],
                                   enrol_level, pure=False))
             for enrol, pairs in sorted(by_enrolment.items())]
    outcomes = [None] * len(plan)
    for pairs, task in tasks:
        for (index, _), outcome in zip(pairs, task.result()):
            outcomes[index] = outcome
    return qvmoc.evaluation_report(set_label(folder), names, outcomes, protocol=protocol, probes=probes,
                                   attempts=attempts, levels=levels, enrol_level=enrol_level,
                                   log_histogram=log_histogram)


def write_report(report, prefix):
    folder = os.path.dirname(prefix)
    if folder:
        os.makedirs(folder, exist_ok=True)
    for suffix, key in ((".json", "json"), (".csv", "csv"), (".txt", "text"), ("-det.svg", "det_svg"),
                        ("-histogram.svg", "histogram_svg")):
        with open(prefix + suffix, "w") as f:
            f.write(report[key])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=None, help="worker processes of the LocalCluster")
    parser.add_argument("--protocol", default="fvc", help="fvc (default), full, pairs:FILE, select:K or multi:K")
    parser.add_argument("--probes", help="select/multi: probe impressions FIRST..LAST")
    parser.add_argument("--attempts", type=int, default=1, help="select/multi: successive captures per probe sequence")
    parser.add_argument("--levels", default="all", help="'all' (default) or a comma list of 1e-2 ... 1e-6")
    parser.add_argument("--enrol-level", default="1e-4", help="the level the templates are enrolled at")
    parser.add_argument("--histogram", choices=("linear", "log"), default="linear", help="count axis of the histogram")
    parser.add_argument("-o", "--output", default="dask-eval", help="report prefix (default dask-eval)")
    args = parser.parse_args(argv)
    if args.output in ("", "-") or args.output.endswith("/"):
        parser.error("-o needs a name prefix for the report files (e.g. -o reports/db1)")
    real = os.path.realpath(os.path.dirname(os.path.abspath(args.output)))
    if any(real == root or real.startswith(root + "/") for root in ("/dev", "/proc", "/sys")):
        parser.error(f"-o {args.output}: report files do not go into {real}")

    import qvmoc
    from dask.distributed import Client, LocalCluster

    try:
        qvmoc.evaluation_plan(qvmoc.evaluation_images(args.folder), protocol=args.protocol, probes=args.probes,
                              attempts=args.attempts)
    except ValueError as e:
        parser.error(str(e))
    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        report = evaluate(args.folder, client, protocol=args.protocol, probes=args.probes, attempts=args.attempts,
                          levels=args.levels, enrol_level=args.enrol_level, log_histogram=args.histogram == "log")
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    write_report(report, args.output)
    sys.stdout.write(report["text"])
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""`qvmoc eval` of an FVC-style folder on a Dask cluster, with the same report.

The folder holds FINGER_IMPRESSION.ext images (101_1.tif, 101_2.tif, ...; any
format the qvmoc tool reads).  qvmoc.evaluate runs the evaluation as shards
(those of `qvmoc eval --shard I/N`), one Dask task each, and merges them: the
figures and every file are those of an unsharded `qvmoc eval` with the same
options, byte for byte.  The workers read the images from the folder, so on a
real cluster it must be on a file system they share.

    python3 -m qvmoc.eval DIR                               # a LocalCluster on this machine
    python3 -m qvmoc.eval DIR --workers 4                   # ... with four worker processes
    python3 -m qvmoc.eval DIR --scheduler tcp://HOST:8786   # a running cluster
    python3 -m qvmoc.eval DIR --protocol full -o reports/db1

It writes PREFIX.json, PREFIX.csv, PREFIX.records.jsonl, PREFIX.txt,
PREFIX-det.svg and PREFIX-histogram.svg as `qvmoc eval -o PREFIX` does, and
prints the table.
"""
import argparse
import os
import sys

OUTPUTS = ((".json", "json"), (".csv", "csv"), (".records.jsonl", "records"), (".txt", "text"),
           ("-det.svg", "det_svg"), ("-histogram.svg", "histogram_svg"))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m qvmoc.eval", description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=None, help="worker processes of the LocalCluster")
    parser.add_argument("--shards", type=int, default=None, help="tasks (default: one per worker thread)")
    parser.add_argument("--protocol", default="fvc", help="fvc (default), full, pairs:FILE, select:K or multi:K")
    parser.add_argument("--probes", help="select/multi: probe impressions FIRST..LAST")
    parser.add_argument("--attempts", type=int, default=1, help="select/multi: successive captures per probe sequence")
    parser.add_argument("--captures", type=int, default=0,
                        help="select/multi: each try sends the best of the next C unused captures")
    parser.add_argument("--capture-rule", default="reference",
                        help="comma list of capture rankings: reference (default), quality, or weights R:Q:I")
    parser.add_argument("--levels", default="all", help="'all' (default) or a comma list of 1e-2 ... 1e-6")
    parser.add_argument("--enrol-level", default="1e-4", help="the level the templates are enrolled at")
    parser.add_argument("--records", choices=("all", "failures", "none"), default="all",
                        help="which comparisons PREFIX.records.jsonl holds")
    parser.add_argument("--histogram", choices=("linear", "log"), default="linear", help="count axis of the histogram")
    parser.add_argument("-o", "--output", default="dask-eval", help="report prefix (default dask-eval)")
    args = parser.parse_args(argv)
    if args.output in ("", "-") or args.output.endswith("/"):
        parser.error("-o needs a name prefix for the report files (e.g. -o reports/db1)")
    real = os.path.realpath(os.path.dirname(os.path.abspath(args.output)))
    if any(real == root or real.startswith(root + "/") for root in ("/dev", "/proc", "/sys")):
        parser.error(f"-o {args.output}: report files do not go into {real}")
    if not 0 <= args.captures <= 100:
        parser.error("--captures is 1 to 100")

    from . import _qvmoc
    from ._shards import evaluate
    from dask.distributed import Client, LocalCluster

    try:
        _qvmoc.evaluation_plan(_qvmoc.evaluation_images(args.folder), protocol=args.protocol, probes=args.probes,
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
        report = evaluate(args.folder, client, shards=args.shards, protocol=args.protocol, probes=args.probes,
                          attempts=args.attempts, levels=args.levels, enrol_level=args.enrol_level,
                          records=args.records, log_histogram=args.histogram == "log", captures=args.captures,
                          capture_rule=args.capture_rule)
    except ValueError as e:
        parser.error(str(e))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    folder = os.path.dirname(args.output)
    if folder:
        os.makedirs(folder, exist_ok=True)
    for suffix, key in OUTPUTS:
        with open(args.output + suffix, "w") as f:
            f.write(report[key])
    sys.stdout.write(report["text"])
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""qvmoc.evaluate: the shards of one `qvmoc eval` as Dask tasks, merged.  The
task is a function of this module so that Dask sends it to the workers by
name."""
import os

from ._qvmoc import evaluation_images, evaluation_merge, evaluation_plan, evaluation_shard


def _evaluate_shard(folder, protocol, probes, attempts, levels, enrol_level, shard):
    return evaluation_shard(folder, protocol, probes, attempts, levels, enrol_level, shard, 1)


def evaluate(folder, client=None, shards=None, protocol="fvc", probes=None, attempts=1, levels="all",
             enrol_level="1e-4", records="all", log_histogram=False, captures=0, capture_rule="reference"):
    """evaluate(folder, client=None, shards=None, protocol='fvc', ...) -> dict of 'json', 'csv',
    'records', 'text', 'det_svg', 'histogram_svg': `qvmoc eval` of an FVC-style folder run as
    `shards` Dask tasks (default: one per worker thread) on `client`'s cluster (default: a
    LocalCluster on this machine) and merged; the files are those of an unsharded `qvmoc eval`,
    byte for byte (with --captures and --capture-rule when captures > 0).  The workers read the
    images from `folder`, so it must be visible to them."""
    folder = os.path.abspath(folder)
    if captures and not protocol.startswith(("select:", "multi:")):
        # Refused before the cluster runs; the merge checks the rest.
        raise ValueError("--captures needs a protocol with fixed probe captures: select:K or multi:K")
    evaluation_plan(evaluation_images(folder), protocol=protocol, probes=probes, attempts=attempts)
    cluster = None
    if client is None:
        from dask.distributed import Client, LocalCluster
        cluster = LocalCluster(threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        count = shards or max(1, sum(client.nthreads().values()))
        tasks = [client.submit(_evaluate_shard, folder, protocol, probes, attempts, levels, enrol_level,
                               f"{i}/{count}", pure=False) for i in range(1, count + 1)]
        csvs = client.gather(tasks)
    finally:
        if cluster is not None:
            client.close()
            cluster.close()
    return evaluation_merge(csvs, records=records, log_histogram=log_histogram, captures=captures,
                            capture_rule=capture_rule)

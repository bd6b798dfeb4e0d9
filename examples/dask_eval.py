#!/usr/bin/python3
"""`qvmoc eval` of an FVC-style folder on a Dask cluster: the module's own
command line (`python3 -m qvmoc.eval`, the same options), from a script.

    dask_eval.py DIR --workers 4 --protocol full -o reports/db1

In a program of your own, call qvmoc.evaluate(folder, client) with a
dask.distributed Client; it returns the report's files as strings.
"""
import sys

from qvmoc.eval import main

if __name__ == "__main__":
    sys.exit(main())

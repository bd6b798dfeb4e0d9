"""Fingerprint features for match-on-card biometrics: enrolment, verification
data, host-side validation and the card's byte strings decoded.

The calls are those of the compiled module qvmoc._qvmoc; qvmoc.evaluate runs
`qvmoc eval` as Dask tasks, and `python3 -m qvmoc.eval` is its command line.
"""
from ._qvmoc import *  # noqa: F401,F403
from ._qvmoc import __version__  # noqa: F401
from ._shards import evaluate  # noqa: F401

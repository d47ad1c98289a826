"""Gives tests their clusters, and shows the logs of those that fail."""

import contextlib

import pytest
from cluster import Cluster

_running = []


@contextlib.contextmanager
def _clusters():
    made = []
    with contextlib.ExitStack() as stack:

        def make(*arguments, **options):
            cluster = stack.enter_context(Cluster(*arguments, **options))
            made.append(cluster)
            _running.append(cluster)
            stack.callback(_running.remove, cluster)
            return cluster

        yield make
        reports = "".join(cluster.sanitizer_reports() for cluster in made)
    assert not reports, reports


@pytest.fixture
def make_cluster():
    """Takes the arguments of Cluster. The cluster ends with the test."""
    with _clusters() as make:
        yield make


@pytest.fixture(scope="module")
def make_module_cluster():
    """The same for a cluster that the tests of one file share."""
    with _clusters() as make:
        yield make


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport():
    report = (yield).get_result()
    if report.failed:
        report.sections += [("cluster logs", cluster.logs()) for cluster in _running]

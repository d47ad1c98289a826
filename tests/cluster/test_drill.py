"""A short drill with a fixed seed. scripts/drill runs others."""

from drill import Drill, new_cluster


def test_the_cluster_recovers_from_one_fault_of_each_kind(make_cluster):
    Drill(new_cluster(make_cluster), seed=1).run(Drill.FAULTS)

"""Ordinary users' floods of datagrams cost neither a manager its role nor a live adapter its state."""

import re
import time
from pathlib import Path

import pytest
from cluster import SANITIZERS, wait_for
from samples import request

SECONDS = 8  # of each flood: twice what an alternate or an adapter may miss
FLOODERS = ["head", "r2"]  # no adapter of these is watched
SENDERS = 4  # processes on each flooder: together they make what the machine can
FAST = {
    "FAILOVER_HEARTBEAT_INTERVAL": 1,
    "FAILOVER_HEARTBEAT_RETRIES": 4,
    "RESOURCE_MGR_LIST": "r1 r2",
    "MACHINE_UPDATE_INTERVAL": 8,
    "REGION_MGR_UPDATE_INTERVAL": 1,
    "ADAPTER_HEARTBEAT_INTERVAL": 1,
    "ADAPTER_HEARTBEAT_RETRIES": 3,
    "MASTER_DEBUG": "D_PROGRESS",
    "REGION_MGR_DEBUG": "D_DAEMON",  # which logs every heartbeat that it cannot place
}
NODES = ["n1", "n2"]
SENDER = Path(__file__).with_name("flood.c")
# Of the region manager's heartbeats: the flooders, and the name that each sends to (None: the manager's).
ADAPTER_FLOODS = {
    "from machines without an adapter": {name: None for name in FLOODERS},
    "from its own machine as well": {"rm": "127.0.0.1", "r2": None},
    "from the nodes' own watched addresses": {name: None for name in NODES},
}


# Where alice forges an adapter's heartbeats from: the machine, whether in IPv6, and the nodes whose addresses she uses.
FORGERS = {
    "on a node, from its own addresses": ("n1", False, ["n1"]),
    "over IPv6, from a machine without an adapter": ("head", True, NODES),
}
FORGED = {"heartbeats": b"QV_HB\n", "junk": b"junk\n"}


def region(make_cluster, ipv6, interval=1):
    """The resource manager with an alternate, and a region manager beside the nodes, on two subnets."""
    quiet = {name: {"startd_runs_here": "false"} for name in ["head", "r1", "r2", "rm"]}
    stanzas = {"default": {"region": "east"}, "east: region": {"region_mgr_list": "rm"}, **quiet}
    config = {**FAST, "ADAPTER_HEARTBEAT_INTERVAL": interval}
    cluster = make_cluster(["head", "r1", "r2", "rm", *NODES], config=config, stanzas=stanzas, ipv6=ipv6,
                           subnets={name: [0, 1] for name in ["rm", *NODES]})
    cluster.start()
    cluster.head.write("/home/flood.c", SENDER.read_text())
    cluster.head.run("cc", "-O2", "-o", "/home/flood", "/home/flood.c")
    for node in NODES:
        wait_for(lambda: adapters(cluster, node)[-1:] == ["HB_UP [eth0=HB_UP eth1=HB_UP]"], f"{node} up")
    return cluster


def adapters(cluster, node):
    """What the central manager was told of the node's heartbeat states, in order."""
    prefix = f" {cluster[node].full_name} "
    return [line.split(prefix)[1].split(" ", 1)[1]
            for line in cluster.head.received("negotiator", "SendHeartbeatStatusCmd") if prefix in line]


def flood(cluster, target, port, payload, flooders=None):
    """From each flooder as alice, for SECONDS; gives the datagrams sent in a second, for the report."""
    flooders = flooders or {name: None for name in FLOODERS}
    senders = [cluster[name].spawn("/home/flood", to or target.full_name, port, SECONDS, payload.hex(), SENDERS,
                                   user="alice") for name, to in flooders.items()]
    sent = 0
    for sender in senders:
        output, errors = sender.communicate(timeout=SECONDS + 30)
        assert sender.returncode == 0 and len(output.split()) == SENDERS, errors
        sent += sum(map(int, output.split()))
    return sent / SECONDS


def peak_megabytes(machine, program):
    return int(re.search(r"VmHWM:\s+(\d+) kB", machine.read(f"/proc/{machine.pid(program)}/status"))[1]) // 1024


@pytest.mark.parametrize("ipv6", [False, True])
def test_a_flood_at_the_alternates_datagram_port_lets_the_primarys_heartbeats_through(make_cluster, ipv6):
    cluster = region(make_cluster, ipv6)
    alternate = cluster["r2"]
    heard = lambda: alternate.log("master").count("Received heartbeat from machine = r1.corval.test")
    before = heard()
    rate = flood(cluster, alternate, 9617, request(194, b"", 9))
    received = heard() - before
    print(f"{rate:.0f} datagrams a second; {received} heartbeats in {SECONDS} s; {alternate.dropped(9617)} dropped")
    assert "will become an active resource manager" not in alternate.log("master")
    assert not alternate.pids("resource_mgr")
    assert received >= SECONDS - 2, "a heartbeat each second"


@pytest.mark.parametrize("ipv6", [False, True])
@pytest.mark.parametrize("place", ADAPTER_FLOODS)
def test_a_flood_at_the_adapter_heartbeat_port_takes_no_live_adapter_down(make_cluster, ipv6, place):
    cluster = region(make_cluster, ipv6)
    manager = cluster["rm"]
    reports = {node: len(adapters(cluster, node)) for node in NODES}
    before, overflowed = peak_megabytes(manager, "region_mgr"), manager.overflowed()
    rate = flood(cluster, manager, 9681, b"QV_HB\n", ADAPTER_FLOODS[place])
    after, overflowed = peak_megabytes(manager, "region_mgr"), manager.overflowed() - overflowed
    print(f"{rate:.0f} datagrams a second; {manager.dropped(9681)} dropped, {overflowed} of them for a full buffer; "
          f"peak {before} MiB, then {after} MiB")
    assert "no table of addresses" not in manager.log("region_mgr")
    assert not overflowed, "no address's flood fills the buffer that all share"
    for node in NODES:
        assert set(adapters(cluster, node)[reports[node]:]) <= {"HB_UP [eth0=HB_UP eth1=HB_UP]"}, node
    assert "is down" not in manager.log("region_mgr")
    if not SANITIZERS:  # whose own memory grows with what the daemon frees
        assert after < before + 16


@pytest.mark.parametrize("interval", [1, 3])
@pytest.mark.parametrize("rate", [20, 1000])
@pytest.mark.parametrize("payload", FORGED)
@pytest.mark.parametrize("forger", FORGERS)
def test_a_users_heartbeats_neither_take_a_live_adapter_down_nor_keep_a_cut_one_up(make_cluster, forger, payload,
                                                                                   rate, interval):
    machine, ipv6, victims = FORGERS[forger]
    cluster = region(make_cluster, ipv6, interval)
    manager, cut = cluster["rm"], cluster["n1"]
    retries = FAST["ADAPTER_HEARTBEAT_RETRIES"]
    usual = (retries + 2) * interval + 2  # the missed intervals, the next tick, and the report
    seconds = usual + 2 * interval
    reports = {node: len(adapters(cluster, node)) for node in NODES}
    sources = [cluster[node].address(index) for node in victims for index in (0, 1)]
    flooding = cluster[machine].spawn("/home/flood", "-r", rate, manager.full_name, 9681, seconds, FORGED[payload].hex(),
                                    1, *sources, user="alice")
    cut.cut(1)
    since = time.monotonic()
    wait_for(lambda: adapters(cluster, "n1")[-1:] == ["HB_UP [eth0=HB_UP eth1=HB_DOWN]"], "n1's cut adapter down",
             seconds)
    taken = time.monotonic() - since
    output, errors = flooding.communicate(timeout=seconds + 30)
    assert flooding.returncode == 0, errors
    print(f"{int(output) / seconds / len(sources):.0f} a second from each of {len(sources)} addresses; "
          f"the cut adapter down in {taken:.1f} s; {manager.dropped(9681)} dropped")
    assert taken <= usual
    assert set(adapters(cluster, "n1")[reports["n1"]:]) <= {"HB_UP [eth0=HB_UP eth1=HB_UP]",
                                                           "HB_UP [eth0=HB_UP eth1=HB_DOWN]"}
    assert set(adapters(cluster, "n2")[reports["n2"]:]) <= {"HB_UP [eth0=HB_UP eth1=HB_UP]"}
    assert cluster.mail() == []

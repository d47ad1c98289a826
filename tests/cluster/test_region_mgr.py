"""The region manager between real startds, the resource manager and the central manager."""

import re
import time

import pytest
from cluster import HOME, wait_for

FAST = {
    "MACHINE_UPDATE_INTERVAL": 8,
    "REGION_MGR_UPDATE_INTERVAL": 1,
    "ADAPTER_HEARTBEAT_INTERVAL": 1,
    "ADAPTER_HEARTBEAT_RETRIES": 3,
    "REGION_MGR_DEBUG": "D_DAEMON",
}
NODES = ["n1", "n2"]


def region(make_cluster, managers=("rm",), config=None, **options):
    """The region manager has a machine of its own. It and the nodes are on two subnets."""
    stanzas = {"default": {"region": "east"}, "east: region": {"region_mgr_list": managers},
               "head": {"startd_runs_here": "false"}, **{name: {"startd_runs_here": "false"} for name in managers}}
    return make_cluster(["head", *managers, *NODES], config={**FAST, **(config or {})}, stanzas=stanzas,
                        subnets={name: [0, 1] for name in [*managers, *NODES]}, **options)


def launch(cluster):
    for daemon in ("negotiator", "resource_mgr", "schedd"):
        cluster.head.launch(daemon)
    cluster["rm"].launch("region_mgr")
    for name in NODES:
        cluster[name].launch("startd")
    wait_all_up(cluster)
    return cluster


@pytest.fixture
def cluster(make_cluster):
    return launch(region(make_cluster))


def heartbeat_status(cluster, node):
    """What the central manager was last told, without the startd's state."""
    prefix = f" {cluster[node].full_name} "
    reports = [line for line in cluster.head.received("negotiator", "SendHeartbeatStatusCmd") if prefix in line]
    return reports[-1].split(prefix)[1].split(" ", 1)[1] if reports else None


def forwarded_states(cluster, node):
    """The startd states that have reached the central manager through the resource manager."""
    lines = "\n".join(cluster.head.received("negotiator", "ForwardStartdInfo"))
    return re.findall(rf"{cluster[node].full_name}=(\w+)", lines)


def listing(cluster, node):
    """What the resource manager knows."""
    return cluster.head.run("qvrstatus", "-L", "machine", "-l", "-h", node, check=False).stdout


def wait_state(cluster, node, state, timeout=30):
    wait_for(lambda: forwarded_states(cluster, node)[-1:] == [state], f"{node} to be {state}", timeout)


def wait_adapters(cluster, node, machine, eth0, eth1):
    wait_for(lambda: heartbeat_status(cluster, node) == f"{machine} [eth0={eth0} eth1={eth1}]", f"the adapters of {node}")
    wait_for(lambda: re.findall(r"HB_\w+", listing(cluster, node)) == [eth0, eth1], f"the listed adapters of {node}")


def wait_all_up(cluster):
    for node in NODES:
        wait_adapters(cluster, node, "HB_UP", "HB_UP", "HB_UP")
        wait_state(cluster, node, "Idle")


def subnet_counts(manager, subnet):
    """Unknown, up, down and total, from a fresh dump."""
    banners = manager.log("region_mgr").count("SIGUSR2")
    manager.kill("region_mgr", "USR2")
    manager.wait_log("region_mgr", "SIGUSR2", banners + 2)
    return [int(count) for count in re.findall(rf"HB:dump: +{subnet} (.*)", manager.log("region_mgr"))[-1].split()]


def ras_records(machine):
    return machine.read(f"{HOME}/log/RegionMgr.RAS").splitlines()


@pytest.mark.parametrize("ipv6", [False, True])
def test_links_go_down_one_by_one_and_come_back(make_cluster, ipv6):
    cluster = launch(region(make_cluster, ipv6=ipv6, config={"MACHINE_UPDATE_INTERVAL": 600}))
    manager, node = cluster["rm"], cluster["n1"]
    pairs = " ".join(f"{node.address(index)}>{manager.address(index)}" for index in (0, 1)).replace(":0::", "::")
    assert node.received("startd", "AdapterHeartbeatCmd")[0].endswith(f": 9681 1 [{pairs}]")

    node.cut(1)
    wait_adapters(cluster, "n1", "HB_UP", "HB_UP", "HB_DOWN")
    assert "Down" not in forwarded_states(cluster, "n1")
    node.cut(0)
    wait_adapters(cluster, "n1", "HB_DOWN", "HB_DOWN", "HB_DOWN")
    wait_state(cluster, "n1", "Down")
    assert heartbeat_status(cluster, "n2") == "HB_UP [eth0=HB_UP eth1=HB_UP]"

    node.restore(0)
    node.restore(1)
    node.tell("startd", "report")
    wait_all_up(cluster)
    assert cluster.mail() == []


def test_a_silent_subnet_is_mailed_once_for_each_episode(cluster):
    manager = cluster["rm"]
    for episode in (1, 2):
        manager.cut(1)
        for node in NODES:
            wait_adapters(cluster, node, "HB_UP", "HB_UP", "HB_DOWN")
        wait_for(lambda: len(cluster.mail()) == episode, "the mail")
        time.sleep(2.5)  # two more ticks
        manager.restore(1)
        wait_all_up(cluster)
    assert cluster.mail() == 2 * [
        "From: corval@rm.corval.test\nTo: corval\nSubject: Corval Region Notification\n\n"
        "Corval_region_mgr: Failure report from region manager daemon on machine: rm.corval.test\n"
        "Corval_region_mgr: The subnet 10.1.0.0 is down.\n"]


def test_resets_with_one_dead_interface_neither_mail_nor_take_its_machine_down(cluster):
    manager = cluster["rm"]
    cluster["n1"].tell("startd", "mute", cluster["n1"].address(1))
    wait_adapters(cluster, "n1", "HB_UP", "HB_UP", "HB_DOWN")
    for count in (1, 2, 3):
        manager.run("standin", "send", "region_mgr", "rm", 193, "s:head")
        manager.wait_log("region_mgr", "RESDnotifyStartd resmgr head", count)
        wait_for(lambda: subnet_counts(manager, "10.1.0.0") == [0, 1, 1, 2], "the counters")
        wait_adapters(cluster, "n1", "HB_UP", "HB_UP", "HB_DOWN")
    assert cluster.mail() == [] and ras_records(manager) == []


def test_an_own_interface_that_is_down_is_mailed_once(cluster):
    manager = cluster["rm"]
    manager.run("ip link set eth1 down")
    about_interface = lambda: [mail for mail in cluster.mail() if "interface" in mail]
    wait_for(about_interface, "the mail")
    manager.run("ip link set eth1 up")
    wait_all_up(cluster)
    assert [mail.splitlines()[-1] for mail in about_interface()] == [
        "Corval_region_mgr: The region manager interface eth1 with IP address 10.1.0.2 connected to subnet 10.1.0.0 is down."]


def test_silence_leaves_a_ras_record_and_a_shutdown_none(cluster):
    cluster["n1"].tell("startd", "silence", "updates")
    cluster["n2"].tell("startd", "silence", "updates")
    cluster["n2"].run("standin", "send", "region_mgr", "rm", 27)
    wait_state(cluster, "n2", "Down")
    assert forwarded_states(cluster, "n1")[-1] == "Idle"

    cluster["rm"].wait_log("region_mgr", "reg_machine n1.corval.test down")
    wait_state(cluster, "n1", "Down")
    assert [line.split("|", 1)[1] for line in ras_records(cluster["rm"])] == [
        "ERROR|QV001001|n1.corval.test|rm.corval.test:Corval_region_mgr|Corval_startd|"
        "Corval_startd on machine n1.corval.test is down."]
    cluster["n1"].tell("startd", "speak")
    wait_state(cluster, "n1", "Idle")


def test_a_region_that_is_never_quiet_stays_up_through_reconfigurations(cluster):
    manager = cluster["rm"]
    before = len(forwarded_states(cluster, "n2"))
    with cluster["n1"].spawn("while standin startd report && [ ! -e /tmp/enough ]; do sleep 0.1; done"):
        try:
            for count in range(1, 6):
                manager.kill("region_mgr", "HUP")
                manager.wait_log("region_mgr", "Signalled by SIGHUP", count)
            wait_for(lambda: len(forwarded_states(cluster, "n2")) >= before + 4, "forwarding", 60)
        finally:
            cluster["n1"].write("/tmp/enough", "")
    wait_all_up(cluster)
    assert "Down" not in forwarded_states(cluster, "n1") + forwarded_states(cluster, "n2")


def test_states_return_after_a_restart_of_the_resource_manager_and_after_a_freeze(cluster):
    manager = cluster["rm"]
    cluster.head.stop("resource_mgr", "KILL")
    cluster.head.launch("resource_mgr")
    manager.wait_log("region_mgr", "does not recognize this region manager")
    wait_for(lambda: "x86_64" in listing(cluster, "n1"), "what n1 reported only at its start")
    wait_all_up(cluster)

    manager.freeze("region_mgr")
    cluster.head.wait_log("resource_mgr", "Region manager rm.corval.test is down")
    wait_state(cluster, "n1", "Down")
    manager.thaw("region_mgr")
    wait_all_up(cluster)


def test_a_suspended_node_is_silent_without_going_down_and_works_again_when_woken(make_cluster):
    cluster = launch(region(make_cluster, power=True, config={"MAX_PERCENT_OF_S3": 100}))
    switch = lambda mode: cluster.head.run("standin", "send", "resource_mgr", "head", 258, "i:8", f"i:{mode}", "S:n1",
                                           "reply", "S")
    power_state = lambda: re.search(r"Power State\s*= (.*)", listing(cluster, "n1"))[1]
    working = power_state()

    switch(0)
    assert power_state() != working
    cluster["rm"].wait_log("region_mgr", "reg_machine n1.corval.test down")
    before = len(forwarded_states(cluster, "n2"))
    wait_for(lambda: len(forwarded_states(cluster, "n2")) >= before + 2, "the time-out to be forwarded")
    assert heartbeat_status(cluster, "n1") == "HB_UP [eth0=HB_UP eth1=HB_UP]"
    assert "Down" not in forwarded_states(cluster, "n1")

    switch(1)
    wait_for(lambda: power_state() == working, "n1 to work")
    wait_all_up(cluster)


def test_verification_goes_up_in_one_batch_and_orders_reach_the_named_startds(cluster):
    for node in NODES:
        cluster[node].run("standin", "send", "region_mgr", "rm", 263, f"s:{node}.corval.test")
    [batch] = cluster.head.wait_received("schedd", "ForwardStartdVerifyCmd")
    assert sorted(re.findall(r"n\d", batch)) == NODES
    for node in NODES:
        assert "rm.corval.test" in cluster[node].wait_received("startd", "StartdVerifyAckCmd")[0]

    cluster.head.run("standin", "send", "resource_mgr", "head", 50, "S:n1.corval.test")
    cluster.head.run("standin", "send", "resource_mgr", "head", 268, "S:n2.corval.test")
    assert "rm.corval.test" in cluster["n1"].wait_received("startd", "VerifyStartdCmd")[0]
    assert "rm.corval.test" in cluster["n2"].wait_received("startd", "ConfirmStartdDrainCmd")[0]
    assert not cluster["n1"].received("startd", "ConfirmStartdDrainCmd")
    assert not cluster["n2"].received("startd", "VerifyStartdCmd")


def test_each_request_is_taken_only_from_its_rightful_senders(make_cluster):
    # Under the transaction trace every refusal is logged, and not a few a second.
    cluster = launch(region(make_cluster, config={"REGION_MGR_DEBUG": "D_TRANSACTIONS"}))
    forged = [("n1", "root", code, words) for code, words in
              ((193, ["s:n1"]), (50, ["S:n2"]), (264, ["S:n2"]), (268, ["S:n2"]))]
    forged += [("n1", "alice", code, ["s:rm"]) for code in (20, 27, 120, 191, 201, 249, 257, 263)]
    forged += [("rm", "alice", 193, ["s:n1"]), ("head", "alice", 50, ["S:n2"])]
    for count, (machine, user, code, words) in enumerate(forged, start=1):
        cluster[machine].run("standin", "send", "region_mgr", "rm", code, *words, user=user, check=False)
        cluster["rm"].wait_log("region_mgr", "Refused", count)
    assert "RESDnotifyStartd" not in cluster["rm"].log("region_mgr")
    assert not cluster["n2"].received("startd", "Verify")
    assert "Down" not in forwarded_states(cluster, "n1")


def test_the_alternate_takes_the_region_over(make_cluster):
    cluster = region(make_cluster, managers=("rm", "spare"),
                     config={"FAILOVER_HEARTBEAT_INTERVAL": 1, "FAILOVER_HEARTBEAT_RETRIES": 3})
    cluster.start(wait=False)
    wait_all_up(cluster)
    assert "rm.corval.test" in cluster.head.run("qvrstatus", "-d").stdout

    cluster["rm"].kill()
    for node in NODES:
        cluster[node].wait_received("startd", "AdapterHeartbeatCmd spare.corval.test", timeout=60)
        cluster.head.wait_received("negotiator", f"SendHeartbeatStatusCmd spare.corval.test: {node}")
    wait_all_up(cluster)
    assert "spare.corval.test" in cluster.head.run("qvrstatus", "-d").stdout

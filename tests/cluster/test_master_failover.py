"""The three manager roles move to alternates and back, and every machine learns of it."""

import subprocess
import time

from cluster import HOME, wait_for
from samples import request
from wire import Caller, Listener

HEARTBEAT, RETRIES = 1, 4
FAST = {"FAILOVER_HEARTBEAT_INTERVAL": HEARTBEAT, "FAILOVER_HEARTBEAT_RETRIES": RETRIES, "MACHINE_UPDATE_INTERVAL": 8,
        "REGION_MGR_UPDATE_INTERVAL": 1, "ADAPTER_HEARTBEAT_INTERVAL": 1, "ADAPTER_HEARTBEAT_RETRIES": 5}
NOTICES = {"negotiator": "CMnotifyCmd", "resource_mgr": "RESDnotifyCmd", "region_mgr": "RegMgrNotifyCmd"}


def start(cluster):
    cluster.start()
    return cluster


def told(machine, role):
    """The managers that the machine's startd has been told of, in order."""
    return [line.rsplit(" ", 1)[1].split(".")[0] for line in machine.received("startd", NOTICES[role])]


def wait_sole_manager(role, manager, machines):
    """That one runs the daemon, none of the other machines does, and all of their startds know."""
    wait_for(lambda: [machine for machine in machines if machine.pids(role)] == [manager], f"{manager} alone", 60)
    for machine in machines:
        wait_for(lambda: told(machine, role)[-1:] == [manager.name], f"the startd of {machine} to hear of {manager}", 60)


def wait_listed(asker, machines):
    """The resource manager that the asker finds has heard from these startds."""

    def idle():
        lines = asker.run("qvrstatus", "-L", "machine", check=False).stdout.splitlines()
        return {line.split()[0].split(".")[0] for line in lines if " Idle " in line}

    wait_for(lambda: idle() >= {machine.name for machine in machines}, f"{asker} to list {list(machines)}", 60)


# Sends the datagram to the master's port every tenth of a second, until its standard input ends.
FORGER = """
import select, socket, sys, time
sender, end = socket.socket(socket.AF_INET, socket.SOCK_DGRAM), time.monotonic() + 120
while time.monotonic() < end and not select.select([sys.stdin], [], [], 0.1)[0]:
    sender.sendto(bytes.fromhex(sys.argv[2]), (sys.argv[1], 9617))
"""


def mails(cluster, text):
    return [mail for mail in cluster.mail() if text in mail]


def test_the_resource_manager_moves_down_its_list_and_back(make_cluster):
    cluster = start(make_cluster(["head", "r1", "r2", "r3"], config={**FAST, "RESOURCE_MGR_LIST": "r1 r2 r3"}))
    head, first, second, third = living = list(cluster)

    for dead, successor in ((first, second), (second, third)):
        dead.stop(signal="KILL")
        living.remove(dead)
        wait_sole_manager("resource_mgr", successor, living)
        for machine in living:
            wait_listed(machine, living)
        assert head.received("schedd", "RESDnotifyCmd")[-1].endswith(successor.full_name)
        assert f"|QV001004|{dead.full_name}|{dead.full_name}:Corval_master|" in successor.read(f"{HOME}/log/MASTER.RAS")
        assert wait_for(lambda: [mail for mail in mails(cluster, "Resource manager recovery took place")
                                 if f"@{successor.full_name}" in mail], "the mail")

    first.run(f"Corval_master >>{HOME}/log/master.out 2>&1", check=False)
    wait_sole_manager("resource_mgr", first, [head, first, third])
    wait_listed(head, [head, first, third])
    third.wait_log("master", "Alternate resource manager r3.corval.test will return to stand-by state")


def test_a_users_heartbeats_from_the_dead_managers_machine_do_not_stop_the_take_over(make_cluster):
    cluster = start(make_cluster(["head", "r1", "r2"], config={**FAST, "RESOURCE_MGR_LIST": "r1 r2"}))
    head, primary, alternate = cluster
    udp = lambda: primary.read(f"/proc/{primary.pid('master')}/net/udp").splitlines()[1:]
    wait_for(lambda: any(int(line.split()[1].split(":")[1], 16) < 1024 for line in udp()), "a reserved port to send from")
    primary.stop(signal="KILL")
    with primary.spawn("/usr/bin/python3", "-c", FORGER, alternate.full_name, request(194, b"", 9).hex(), user="alice",
                       stdin=subprocess.PIPE):
        wait_sole_manager("resource_mgr", alternate, [head, alternate])
    assert alternate.dropped(9617) > 0, "the kernel has dropped them"
    assert "Dropped a RESDheartbeat datagram" not in alternate.log("master"), "before they reached the master"


def test_a_users_master_without_daemons_on_the_dead_managers_machine_is_refused(make_cluster):
    cluster = start(make_cluster(["head", "r1", "r2"], config={**FAST, "RESOURCE_MGR_LIST": "r1 r2"}))
    head, primary, alternate = cluster
    primary.stop(signal="KILL")
    refused = primary.run("Corval_master", "-n", user="alice", check=False)
    assert refused.returncode == 1 and "may give the option -n.\n" in refused.stderr
    wait_sole_manager("resource_mgr", alternate, [head, alternate])
    assert not primary.pids()


def test_after_a_cut_the_alternate_retires_and_the_primary_restarts_its_manager_once(make_cluster):
    cluster = start(make_cluster(["head", "r1", "r2"], config={**FAST, "RESOURCE_MGR_LIST": "r1 r2"}))
    head, primary, alternate = cluster
    starts = lambda: primary.log("resource_mgr").count("STARTING UP")

    primary.cut()
    wait_sole_manager("resource_mgr", alternate, [head, alternate])
    wait_listed(head, [head, alternate])
    assert primary.pids("resource_mgr") and starts() == 1, "nothing fences the primary"

    primary.restore()
    wait_for(lambda: starts() == 2, "the restart", 60)
    wait_sole_manager("resource_mgr", primary, list(cluster))
    wait_listed(head, cluster)
    time.sleep(HEARTBEAT * (RETRIES + 2))
    assert starts() == 2 and not alternate.pids("resource_mgr")
    assert len(mails(cluster, "Alternate resource manager returned to stand-by state")) == 1
    assert not mails(cluster, "has exceeded") and not mails(cluster, "died")


def test_notices_reach_the_machines_that_they_concern_through_the_regions(make_cluster):
    east, west = ["head", "cm1", "e1", "e2"], ["cm2", "w1", "w2"]
    cluster = start(make_cluster(
        east + west,
        config={**FAST, "CENTRAL_MANAGER_LIST": "cm1 cm2", "RESOURCE_MGR_LIST": "head", "MASTER_DEBUG": "D_PROGRESS"},
        stanzas={"east: region": {"region_mgr_list": "e1 e2"}, "west: region": {"region_mgr_list": "w1"},
                 **{name: {"region": "east"} for name in east}, **{name: {"region": "west"} for name in west}}))
    machines = lambda names: [cluster[name] for name in names]

    cluster["cm1"].stop(signal="KILL")
    east.remove("cm1")
    wait_sole_manager("negotiator", cluster["cm2"], machines(east + west))
    cluster["cm2"].wait_received("negotiator", "ForwardStartdInfo")

    cluster["e1"].stop(signal="KILL")
    east.remove("e1")
    wait_sole_manager("region_mgr", cluster["e2"], machines(east))
    wait_listed(cluster.head, machines(east + west))
    for machine in machines(west):
        assert set(told(machine, "region_mgr")) <= {"w1"}
    assert cluster["w1"].log("master").count("Notification received from local RegMgr") == 1


def test_a_machine_that_missed_the_notice_asks_after_a_time_out(make_cluster):
    cluster = start(make_cluster(["head", "r1", "r2", "n1"],
                                 config={**FAST, "RESOURCE_MGR_LIST": "r1 r2", "MASTER_DEBUG": "D_PROGRESS"}))
    head, primary, alternate, node = cluster
    node.stop(signal="KILL")
    primary.stop(signal="KILL")
    wait_sole_manager("resource_mgr", alternate, [head, alternate])
    alternate.wait_log("master", "Cannot connect to n1.corval.test")
    time.sleep(2)  # for the notice's one retry

    node.run(f"Corval_master >>{HOME}/log/master.out 2>&1", check=False)
    wait_sole_manager("resource_mgr", alternate, [head, alternate, node])
    assert 'Received timeout on resource manager "r1.corval.test"' in node.log("master")
    assert "Received RESD_request from machine = n1.corval.test" in alternate.log("master")
    wait_listed(node, [node])


def test_the_startd_of_an_alternate_reports_in_full_to_a_manager_that_has_restarted(make_cluster):
    head, alternate = start(make_cluster(["head", "r2"], config={**FAST, "RESOURCE_MGR_LIST": "head r2"}))
    alternate.tell("startd", "set", "CustomMetric=7")
    shown = lambda: head.run("qvrstatus", "-r", "%cm", "-h", "r2", check=False).stdout.split() == ["7"]
    wait_for(shown, "the metric")
    before = told(alternate, "resource_mgr")
    head.stop("resource_mgr", "KILL")
    wait_for(lambda: told(alternate, "resource_mgr") != before, "the notice")
    wait_for(shown, "the metric at the new resource manager")


def test_a_notice_of_the_same_manager_ends_the_old_connection(make_cluster):
    """That may lead to a machine that has restarted, and would swallow the full report."""
    head = make_cluster(config={"MACHINE_UPDATE_INTERVAL": 1}).head
    with Listener(head, 9618) as manager:
        head.launch("startd")
        wait_for(lambda: manager.bodies(20), "a report")
        before = manager.connection_count()
        with Caller(head, 9624, head.full_name) as master:
            master.request(193, head.full_name)
            wait_for(lambda: manager.connection_count() > before, "a new connection")

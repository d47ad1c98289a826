"""The resource manager among its startds, schedds, schedulers and the central manager."""

import contextlib
import fcntl
import random
import re
import socket
import struct
import time

import pytest
from cluster import DOMAIN, HOME, wait_for
from test_qvrconfig import use_sqlite
from wire import VERSION, Caller, Listener, pack, record

CONFIG, UPDATE, DOWN, UP, GOING_DOWN, SCHEDD_UP, SCHEDD_DOWN, ALL_MACHINES, ADAPTERS = 3, 4, 5, 6, 7, 8, 9, 11, 14
SCHEDD, CENTRAL_MANAGER, MASTER, REGION_MANAGER = 2, 3, 9, 11  # origins
QUICK = {"MACHINE_UPDATE_INTERVAL": 4}
REGIONS = {"default": {"region": "east"}, "east: region": {"region_mgr_list": "r1 r2"}}


def full(name):
    return f"{name}.{DOMAIN}"


class Peer(Caller):
    def __init__(self, manager, speaks_for, origin, version=VERSION):
        super().__init__(manager, 9618, full(speaks_for), origin, version)

    def call(self, code, *body):
        self.request(code, *body)
        return self.receive()

    def ask(self, code, *body):
        """The int that is answered, or None."""
        reply = self.call(code, *body)
        return reply and int.from_bytes(reply, "big", signed=True)

    def finish(self):
        """Waits until everything sent has been taken, and gives the replies that were not read."""
        with contextlib.suppress(OSError):  # the other end was quicker
            self.socket.shutdown(socket.SHUT_WR)
        return list(iter(self.receive, None))


def register(machine, *words, user="corval"):
    return int(machine.run("Corval_scheduler", *(words or ["register", "s"]), user=user).stdout)


def scheduler_on(machine):
    machine.launch("scheduler")
    assert register(machine) == 0
    wait_event(machine, ALL_MACHINES)


def events(machine, about=""):
    return [int(line.split()[2]) for line in machine.received("scheduler", "RmApiEventCmd") if about in line]


def wait_event(machine, event, about="", count=1):
    wait_for(lambda: events(machine, about).count(event) >= count, f"event {event} about {about!r}")


def forwarded(head):
    """The records that the collector has received, each a dictionary of startd states."""
    return [dict(re.findall(r"(\w+)\.[\w.]+=(\w+)", line)) for line in head.received("negotiator", "ForwardStartdInfo")]


def wait_picture(head, since=0, /, **states):
    def matches():
        picture = {name: state for one in forwarded(head)[since:] for name, state in one.items()}
        return states.items() <= picture.items()

    wait_for(matches, f"{states} at the collector")


def ras(machine):
    return [tuple(line.split("|")[2:4]) for line in machine.read(f"{HOME}/log/RM.RAS").splitlines()]


def region_element(name):
    return (17, 102, 140001, 55, name, 1)


def start_manager(cluster):
    cluster.head.launch("resource_mgr")
    return cluster.head


def start_regions(cluster):
    cluster["r1"].launch("region_mgr")
    cluster.start_without_masters()


def test_machines_reach_the_collector_and_their_versions_the_schedd(make_cluster):
    cluster = make_cluster(["head", "n1", "n2"])
    head = cluster.head
    cluster.start_without_masters()
    wait_picture(head, head="Idle", n1="Idle", n2="Idle")
    for machine in cluster:
        wait_for(lambda: any(machine.full_name in line.split("[")[1] for line in head.received("schedd", "StartdInfo")))
    assert head.received("schedd", "SchedulerRegistrationCmd")[0].endswith(f"0 [@{head.full_name}:9618]")

    before = len(forwarded(head))
    cluster["n2"].tell("startd", "set", "LoadAverage=1.5")
    wait_picture(head, before, n2="Idle")
    assert [one for one in forwarded(head)[before:] if one] == [{"n2": "Idle"}]

    cluster["n1"].stop("startd")
    wait_picture(head, n1="Down")
    with Peer(head, "head", SCHEDD) as schedd:
        schedd.request(234)
        head.wait_received("schedd", f"[{full('head')} {full('n2')}] [238 238]")
        assert schedd.call(14) == pack(55, full("head"), 2, 2)
        head.tell("schedd", "set", "ScheddState=2")
        head.wait_log("resource_mgr", f"Schedd on machine {full('head')} is down")
        assert schedd.call(14) == pack(2, 2)


def test_a_scheduler_follows_a_startd_from_its_start_to_its_silence(make_cluster):
    cluster = make_cluster(["head", "n1"], config=QUICK)
    head, node = start_manager(cluster), cluster["n1"]
    scheduler_on(head)
    node.launch("startd")
    wait_event(head, UPDATE, "n1")
    node.tell("startd", "set", "StartdConfigTime=7")
    wait_event(head, CONFIG, "n1", count=2)
    assert events(head)[:4] == [ALL_MACHINES, ADAPTERS, CONFIG, UPDATE]

    node.tell("startd", "silence")
    wait_event(head, DOWN, "n1")
    assert wait_for(lambda: ras(head)) == [("QV001001", full("n1"))]
    node.tell("startd", "speak")
    wait_event(head, CONFIG, "n1", count=3)

    node.tell("startd", "silence")
    wait_event(head, DOWN, "n1", count=2)
    head.run("Corval_scheduler", "disable", "s", user="corval")
    wait_event(head, UP)
    node.tell("startd", "speak")
    head.wait_log("resource_mgr", "Marking startd available", count=3)
    assert register(head) == 0
    wait_event(head, ALL_MACHINES, count=2)
    assert events(head).count(CONFIG) == 3


def test_key_ranges_and_registrations_survive_a_kill(make_cluster):
    cluster = make_cluster(["head", "n1"])
    head, node = start_manager(cluster), cluster["n1"]

    def reset(*names):
        ranges = []
        for name in names:
            with Peer(head, name, SCHEDD) as schedd:
                ranges.append(schedd.ask(22))
        return ranges

    assert reset("a", "b") == [0x10000, 0x20000]
    scheduler_on(node)
    head.stop("resource_mgr", "KILL")
    head.launch("resource_mgr")
    wait_event(node, UP)
    assert reset("c", "b", "a") == [0x30000, 0x20000, 0x10000]

    node.launch("schedd")
    assert node.wait_received("schedd", "SchedulerRegistrationCmd")[0].endswith(
        f"0 [@{full('head')}:9618 s@{full('n1')}:9700]")
    node.stop("schedd")
    wait_event(node, SCHEDD_DOWN, "n1")
    head.stop("resource_mgr")
    assert events(node)[-1] == GOING_DOWN


def test_only_an_administrator_registers_and_the_schedds_hear_of_it(make_cluster):
    cluster = make_cluster(["head", "n1"], config={"CORVAL_ADMIN": "corval bob"})
    head, node = start_manager(cluster), cluster["n1"]
    head.launch("schedd")
    head.wait_received("schedd", "SchedulerRegistrationCmd")
    answers = [register(node, *words.split(), user=user) for user, words in (
        ("alice", "register a"), ("alice", "register a corval"), ("root", "register a nobody-here"),
        ("bob", "register ENDOFCONTEXTLIST"), ("bob", "unregister ENDOFCONTEXTLIST"),
        ("bob", "register b"), ("bob", "unregister b"), ("bob", "unregister never"))]
    assert answers == [2, 1, 1, -1, -1, 0, 0, 3]
    assert head.log("resource_mgr").count('Scheduler ID "ENDOFCONTEXTLIST" is reserved') == 2
    told = head.wait_received("schedd", "SchedulerRegistrationCmd", count=4)[1:]
    assert [re.search(r": (\d) \[(\w+)", line).groups() for line in told] == [("1", "b"), ("2", "b"), ("2", "never")]
    with Peer(head, "head", SCHEDD) as peer:
        assert peer.ask(202, 17, 163, 12001, 55, "root", 12002, 2) == -1
    with Peer(head, "head", SCHEDD) as peer:
        assert peer.ask(202, 17, 163, 12001, 55, "bob", 12002, 2, 2002, 144001, 2, 7, 1, 1) == -1


def test_a_new_schedulers_machines_are_held_under_the_operation_that_adds_them(make_cluster):
    cluster = make_cluster(["head", "n1"], config={"RESOURCE_MGR_DEBUG": "0x200010000"})
    head = start_manager(cluster)
    scheduler_on(head)
    label = "label void AllMachinesRmEvent::addMachine(QvMachine*)."

    def held():
        lines = [line for line in head.log("resource_mgr").splitlines() if line.endswith(label)]
        return [re.search(r"([+-])REF\(MACHINE\): (\S+):", line).groups() for line in lines]

    machines = sorted(machine.full_name for machine in cluster)
    wait_for(lambda: sorted(name for sign, name in held() if sign == "-") == machines)
    assert sorted(name for sign, name in held() if sign == "+") == machines
    assert not [line for line in head.log("resource_mgr").splitlines() if "REF(" in line and "std::" in line]


def test_a_locked_spool_file_refuses_its_requests_and_holds_up_no_other(make_cluster):
    head = start_manager(make_cluster(config={"RESOURCE_MGR_DEBUG": "0x20000"}))
    with open(head.path(f"{HOME}/spool/scheduler_registrations"), "r+") as file:
        fcntl.lockf(file, fcntl.LOCK_EX)
        with head.spawn("Corval_scheduler", "register", "s", user="corval") as waiting:
            head.wait_log("resource_mgr", "Attempt 1 out of 5")
            with Peer(head, "head", SCHEDD) as schedd:
                assert schedd.ask(22) == 0x10000
                assert schedd.ask(203, 188, "", "no.such.job") == 0
            assert "Stream is not available" not in head.log("resource_mgr")
            assert waiting.communicate()[0] == "-1\n"
    assert register(head, "unregister", "s") == 3


def test_a_daemon_that_cannot_listen_ends_with_1_and_a_signal_with_0(make_cluster):
    head = make_cluster().head
    with head.spawn("Corval_resource_mgr", "-f") as first:
        wait_for(lambda: head.listens("resource_mgr"))
        scheduler_on(head)
        assert head.run("Corval_resource_mgr", "-f", check=False).returncode == 1
        assert UP not in events(head)
        head.kill("resource_mgr", "QUIT")
        assert first.wait() == 0


@pytest.mark.parametrize("regions", [False, True])
def test_a_central_manager_that_was_away_ends_with_the_current_state(make_cluster, regions):
    cluster = make_cluster(["head", "r1", "r2"], stanzas=REGIONS if regions else None)
    head = cluster.head
    start_regions(cluster) if regions else cluster.start_without_masters()
    wait_picture(head, head="Idle", r1="Idle", r2="Idle")
    head.stop("negotiator")
    before = len(forwarded(head))
    for state in ("Running", "Busy"):
        cluster["r1"].tell("startd", "set", f"StartdState={state}")
    cluster["r2"].stop("startd")
    head.wait_log("resource_mgr", f"Cannot connect to {head.full_name}:9621")
    head.launch("negotiator")
    wait_picture(head, before, r1="Busy", r2="Down")
    assert "Unable to decode" not in head.log("negotiator")


@pytest.mark.parametrize("version, forwards", [(219, False), (220, True)])
def test_only_peers_that_understand_forwarded_records_get_them(make_cluster, version, forwards):
    head = make_cluster().head
    with Listener(head, 9621, version=version) as collector, Listener(head, 9622, version=version) as schedd:
        head.launch("resource_mgr")
        head.launch("startd")
        head.wait_log("resource_mgr", "Marking startd available")
        with Peer(head, "head", SCHEDD, version) as peer:
            peer.ask(22)
            peer.ask(22)
        wait_for(lambda: len(schedd.bodies(210)) == 2)  # the versions of the first reset came before
        assert bool(schedd.bodies(228)) == forwards
        if forwards:
            wait_for(lambda: collector.bodies(228))
        else:
            time.sleep(2.5)  # two ticks of the forwarding
            assert not collector.bodies(228)


@pytest.mark.parametrize("power", [False, True])
def test_a_region_goes_down_with_its_manager_and_returns_with_the_alternate(make_cluster, power):
    cluster = make_cluster(["head", "r1", "r2"], config={**QUICK, "REGION_MGR_UPDATE_INTERVAL": 1}, stanzas=REGIONS,
                           power=power)
    head = cluster.head
    start_regions(cluster)
    scheduler_on(head)
    wait_picture(head, head="Idle", r1="Idle", r2="Idle")
    cluster["r2"].tell("startd", "set", "StartdConfigTime=7")
    wait_event(head, CONFIG, "r2")

    cluster["r1"].stop("region_mgr", "KILL")
    wait_picture(head, head="Down", r1="Down", r2="Down")
    wait_for(lambda: ("QV001003", full("r1")) in ras(head), "the region manager's record")

    cluster["r2"].launch("region_mgr")
    for machine in cluster:
        machine.run("standin", "send", "startd", machine, 189, f"s:{full('r2')}")
    wait_picture(head, head="Idle", r1="Idle", r2="Idle")
    head.wait_log("resource_mgr", f"Machine {full('r1')} is now under region manager {full('r2')}")


def test_a_relayed_record_is_logged_in_the_words_of_its_operations(make_cluster):
    cluster = make_cluster(["head", "r1", "r2"], config={"RESOURCE_MGR_DEBUG": "0x30000", "REGION_MGR_DEBUG": "0xa0000"},
                           stanzas=REGIONS, power=True)
    head = cluster.head
    start_regions(cluster)
    wait_picture(head, head="Idle", r1="Idle", r2="Idle")
    relay = "virtual void ForwardStartdInfoLocalTransaction::do_command()"
    to_schedds = "void ResMgrDaemon::forwardStartdUpdateInfoToSchedd(Vector<ResMgrMachine*>&, int)"
    expected = iter(["Receiving machine group +east.",
                     "FORWARD_STARTD_INFO: Buffer machine group name +east successfully.",
                     "FORWARD_STARTD_INFO: Buffer machine group successfully.",
                     f"{relay}: Forwarding startd version to schedd daemons.", f"{to_schedds}: Enter",
                     f"{to_schedds}: Leave", f"{relay}: Forwarding startd update info to central manager daemon."])
    log = head.log("resource_mgr")
    wanted = next(expected)
    for line in log.splitlines():
        if line.split(" ", 3)[-1] == wanted:
            wanted = next(expected, None)
    assert wanted is None and "StartdForwarder" not in log
    # A re-encoded group logs its name and then itself "successfully."; a group of the writer's own, its name alone.
    own = cluster["r1"].log("region_mgr")
    assert "FORWARD_STARTD_INFO: Buffer machine group name +east success." in own
    assert "virtual void ForwardStartdInfoOutboundTransaction::do_command(): Routing machine group +east into buffer." in own
    for written in (own, log):
        assert 2 * written.count("Buffer machine group successfully.") == written.count("successfully.")


def test_a_region_manager_is_told_whether_it_is_the_active_one(make_cluster):
    head = start_manager(make_cluster(stanzas={**REGIONS, "r1": {}, "r2": {}}))

    def answers(name, version=238):
        with Peer(head, name, REGION_MANAGER, version) as manager:
            manager.request(208)
            return manager.finish()

    with Peer(head, "r2", REGION_MANAGER) as manager:
        assert manager.ask(208) == -1
        manager.request(189, region_element("east"))
        assert manager.ask(208) == 1
        unknown_then_known = record(2, "stranger", 17, 6, 0, full("r1"), 17, 6, 0)
        assert manager.ask(206, unknown_then_known) == 1
    head.wait_log("resource_mgr", f"Routed machine context for {full('r1')}")
    assert answers("r1") == [pack(-1)]
    assert [version for version in (222, 223, 229, 230, 231, 232) if answers("r2", version)] == [223, 229, 232]


def test_a_reconfiguration_takes_removed_machines_and_fenced_schedds_down_once(make_cluster):
    cluster = make_cluster(["head", "n1", "n2"], config={"REMOVED_MACHINES_GO_DOWN": "true"})
    head = cluster.head
    cluster.start_without_masters()
    head.wait_received("schedd", "SchedulerRegistrationCmd")
    scheduler_on(head)
    with Peer(head, "n2", SCHEDD) as schedd:
        assert schedd.ask(156, "job", "head", "n2") == 4
        cluster.configure(stanzas={"n1": None, "head": {"schedd_fenced": "true"}})
        load = cluster["n2"].spawn("while :; do standin startd report; done")
        for count in (1, 2, 3):
            head.kill("resource_mgr", "HUP")
            head.wait_received("negotiator", "EnergyAwareInfoCmd", count)
        cluster["n2"].kill()
        load.communicate()

        head.tell("schedd", "reset")
        head.wait_received("schedd", "reset: refused")
        assert schedd.ask(203, 187, "", 17, 30, 30001, 55, "job", 1) == 0
        moves = [("job", "head", "n2"), ("other", "head", "n2"), ("job", "head", "nowhere"), ("job", "nowhere", "head")]
        assert [schedd.ask(156, *move) for move in moves] == [1, 2, 3, 5]
    head.stop("resource_mgr")
    assert events(head, "[n1.").count(DOWN) == 1 and events(head, "[head.").count(SCHEDD_DOWN) == 1
    assert SCHEDD_UP not in events(head)


def test_verification_requests_reach_the_schedd_in_batches(make_cluster):
    cluster = make_cluster(["head", "r1", "r2"], config={"RESOURCE_MGR_DEBUG": "0x200020000"}, stanzas=REGIONS)
    head = cluster.head
    start_regions(cluster)
    head.wait_received("schedd", "SchedulerRegistrationCmd")
    asked = time.monotonic()
    with Peer(head, "r1", REGION_MANAGER) as manager:
        manager.request(262, 2, full("r1"), full("r2"))
        manager.request(263, full("head"))
        batch, = head.wait_received("schedd", "ForwardStartdVerifyCmd")
    assert time.monotonic() - asked > 4
    assert sorted(batch.split("[")[1].strip("]").split()) == [machine.full_name for machine in cluster]
    senders = [machine.wait_received("startd", "StartdVerifyAckCmd")[0].split()[1] for machine in cluster]
    assert senders == [full("head") + ":", full("r1") + ":", full("r1") + ":"]
    log = head.log("resource_mgr")
    references = [line for line in log.splitlines() if "REF(REFCOUNTEDHASHTABLE)" in line]
    assert references and not [line for line in references if line.endswith("label NULL.")]
    assert "count incremented to 1, label virtual void ResMgrDaemon::addStartdToVerify(String&)." in log
    assert f"void get_active_schedds(Vector<ResMgrMachine*>&, int), schedd daemon on machine {full('head')} is running" \
        in log


@pytest.mark.parametrize("code, name", [(50, "VerifyStartdCmd"), (268, "ConfirmStartdDrainCmd")])
def test_orders_go_through_the_region_manager_while_there_is_one(make_cluster, code, name):
    cluster = make_cluster(["head", "r1", "r2"], stanzas=REGIONS)
    head, node = start_manager(cluster), cluster["r2"]
    node.launch("startd")
    with Peer(head, "head", CENTRAL_MANAGER) as central:
        central.request(code, 1, full("r2"))
        node.wait_received("startd", f"{name} {full('head')}")
        cluster["r1"].launch("region_mgr")
        head.wait_log("resource_mgr", "is now under region manager")
        central.request(code, 1, full("r2"))
        node.wait_received("startd", f"{name} {full('r1')}")


def test_an_order_lists_its_names_as_they_came_and_its_table_has_one_holder_name(make_cluster):
    head = start_manager(make_cluster(["head", "n1"], config={"RESOURCE_MGR_DEBUG": "0x200020000"}))
    holder = "virtual void VerifyStartdsInboundTransaction::do_command()"
    with Peer(head, "head", CENTRAL_MANAGER) as central:
        central.request(50, 3, full("n1"), full("head"), full("n1"))
        head.wait_log("resource_mgr", f"count decremented to 0, label {holder}.")
    assert f"{holder}: Received list of startd names from CM: {full('n1')}, {full('head')}, {full('n1')}\n" in \
        head.log("resource_mgr")
    references = [line for line in head.log("resource_mgr").splitlines() if "REF(REFCOUNTEDHASHTABLE)" in line]
    assert len(references) == 4 and all(line.endswith(f"label {holder}.") for line in references)


def test_requests_from_the_wrong_machine_or_user_change_nothing(make_cluster):
    # Under the transaction trace every refusal is logged, and not a few a second.
    cluster = make_cluster(["head", "n1"], stanzas={"n1": {}, "r1": {"region": "east"},
                                                    "east: region": {"region_mgr_list": "r1"}},
                           config={"RESOURCE_MGR_DEBUG": "D_TRANSACTIONS"})
    head = start_manager(cluster)
    bodies = {50: [1, "n1"], 268: [1, "n1"], 67: ["n1"], 189: [region_element("east")], 228: [record("END")],
              206: [record(0)], 262: [0]}
    for code, body in bodies.items():
        with Peer(head, "n1", MASTER) as stranger:
            stranger.request(code, *body)
            assert stranger.finish() == []
    head.wait_log("resource_mgr", "Refused", count=len(bodies))
    with Peer(head, "n1", REGION_MANAGER) as stranger:
        assert stranger.ask(208) == -1

    for machine in cluster:
        for words in ("27", "24", "22", "225 i:1", "203 i:188 s: s:job"):
            sent = machine.run(f"standin send resource_mgr head {words} reply i", user="alice", check=False)
            assert sent.returncode == 1
    assert head.log("resource_mgr").count("from user 2001") == 10
    assert not re.search("Shutdown machine|new central manager|is up|jobpath", head.log("resource_mgr"))


@pytest.mark.parametrize("regions", [False, True])
def test_no_cut_or_random_request_ends_the_daemon(make_cluster, regions):
    stanzas = {**REGIONS, "east: region": {"region_mgr_list": "head"}} if regions else None
    head = start_manager(make_cluster(stanzas=stanzas, power=regions))
    machine = (17, 6, 25091, 55, "Idle", 25002, 8, 0, 25193, 2, 1, 0)
    registration = (141001, 55, "s", 141003, 2, 1, 1)
    step = (17, 50, 50001, 55, "j.0", 1)
    reports = {20: ("x86", "Linux", 1, *[0] * 10, machine), 19: machine, 120: machine, 206: (1, "head", machine),
               228: ("+east", "head", machine, "", "END")}
    bodies = [(22, ()), (27, ()), (50, (1, "head")), (268, (1, "head")), (262, (1, "head")),
              (263, ("head",)), (67, ("head",)), (156, ("j", "a", "head")), (189, region_element("east")),
              (225, registration), (202, (17, 163, 12001, 55, "corval", 12002, 2, 2000, 1, registration)),
              (223, ()), (235, ("j.0", 1)), (203, (187, "", 17, 30, 30001, 55, "j", 1)),
              (203, (203, "", step)), (203, (197, "", 2, 1, 1)), (203, (205, "", "name", 1)),
              (203, (204, "", "j", "k", "head", 0, 5, 0, 5)), (203, (191, "", 1, record(machine))),
              *((code, (17, 161, 12001, 55, "root", 1)) for code in (18, 31, 32, 207, 230, 231, 247))]
    chance = random.Random(1)

    def spoilt(values):
        body = tuple(word for word, in struct.iter_unpack(">i", pack(*values)))
        yield body
        for end in range(len(body)):
            yield body[:end]
            for word in (-1, 0x7FFFFFFF, chance.randrange(256)):
                yield (*body[:end], word, *body[end + 1:])
        yield tuple(chance.getrandbits(32) for _ in range(16))

    requests = [(code, bad) for code, body in bodies for bad in spoilt(body)]
    requests += [(code, record(bad)) for code, body in reports.items() for bad in spoilt(body)]
    requests += [(code, bad) for code in reports for bad in spoilt((b"datum",))]
    daemon = head.pids("resource_mgr")
    for code, body in requests:
        with Peer(head, "head", REGION_MANAGER) as peer:
            peer.request(code, body)
            peer.finish()
    with Peer(head, "head", MASTER) as master:
        assert master.call(14).endswith(pack(2, 2))
    assert head.pids("resource_mgr") == daemon


def test_a_simulating_startd_reports_for_its_whole_group(make_cluster):
    cluster = make_cluster(stanzas={"rack: machine_group": {"machine_list": "head v[1-2]"}, "other": {}})
    head = cluster.head
    head.launch("negotiator")
    head.launch("resource_mgr", env={"QV_SIMULATOR": "1"})
    head.launch("startd")
    wait_picture(head, head="Idle", v1="Idle", v2="Idle")
    assert not any("other" in one for one in forwarded(head))


def test_the_master_hears_of_the_start_and_names_the_central_manager(make_cluster):
    cluster = make_cluster(["head", "n1"], config={"CENTRAL_MANAGER_LIST": "head n1"})
    head, alternate = cluster.head, cluster["n1"]
    with Listener(head, 9616) as master:
        head.launch("resource_mgr")
        assert wait_for(lambda: master.bodies(193)) == [b""]
    head.launch("startd")
    alternate.launch("negotiator")
    head.run("standin", "send", "resource_mgr", "head", 67, "s:n1")
    alternate.wait_received("negotiator", "EnergyAwareInfoCmd")
    wait_picture(alternate, head="Idle")


def test_registered_hosts_come_before_the_other_configured_ones(make_cluster):
    cluster = make_cluster(shared=["/srv"], stanzas={"a": {}, "z": {}})
    head = start_manager(cluster)
    with Peer(head, "head", MASTER) as master:
        assert master.call(223) is None, "there is no database"
    head.wait_log("resource_mgr", "virtual void QueryRegisteredHostsInboundTransaction::do_command(): Configuration host "
                  f"{full('head')} queried registered machine list but config database is not in use")
    use_sqlite(cluster)
    head.run("qvrconfig", "-i", "-q")
    rows = f"INSERT INTO TQVR_RegisteredHost VALUES ('{full('z')}', 'head'), ('{full('guest')}', 'head')"
    head.run("/usr/bin/python3", "-c", f"import sqlite3; sqlite3.connect('/srv/batch.db').executescript({rows!r})")
    head.stop("resource_mgr")
    head.launch("resource_mgr")
    with Peer(head, "head", MASTER) as master:
        assert master.call(223) == pack([full(name) for name in ("guest", "z", "a", "head")])

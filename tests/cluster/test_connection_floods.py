"""One user's connections shut out neither the daemons nor the other users."""

import contextlib
import re
import select
import socket
import threading
import time

import pytest
from cluster import HOME, SANITIZERS, wait_for
from samples import PORTS, REGION
from wire import VERSION, Stream, pack, record, socket_on

DESCRIPTORS = 4096  # of every daemon, as of the user
SECONDS = 20  # of the floods: longer than a startd or a schedd may be silent
UPDATES = 4  # seconds between a startd's reports
IDLE, SLOW, CLAIMS = 4500, 50, 800  # connections to each daemon, and claims to the resource manager
CLAIMED, SENT = 0x7FFFFFF0, (1 << 20) - (64 << 10)  # bytes of a fragment, and of what comes of it


def introduce(connection, machine):
    """As a caller with no credential, whom nobody can verify."""
    stream = Stream(connection, timeout=5)
    if not stream.receive():
        raise ConnectionError("closed before the greeting")
    stream.send(VERSION, machine.full_name, "")


def claim(connection, machine):
    introduce(connection, machine)
    connection.sendall(pack(CLAIMED) + bytes(SENT))


def trickle_introduction(connection, _):
    Stream(connection, timeout=5).receive()


class Flood(threading.Thread):
    """Holds up to `count` connections from the machine to the port until the end, and opens a new one for each that
    the daemon closes. `begin` says what each says first; with `trickle` each then sends a byte every 2 seconds."""

    def __init__(self, machine, address, port, count, end, begin=None, trickle=False):
        super().__init__(daemon=True)
        self.machine, self.target, self.count, self.end = machine, (address, port), count, end
        self.begin, self.trickle = begin, trickle
        self.opened = 0
        self.start()

    def run(self):
        held, trickled = [], time.monotonic()
        while time.monotonic() < self.end:
            while len(held) < self.count and time.monotonic() < self.end:
                held.append(connection := socket_on(self.machine))
                self.opened += 1
                with contextlib.suppress(OSError):
                    connection.settimeout(5)
                    connection.connect(self.target)
                    if self.begin:
                        self.begin(connection, self.machine)
            if self.trickle and time.monotonic() - trickled >= 2:
                trickled = time.monotonic()
                for connection in held:
                    with contextlib.suppress(OSError):
                        connection.send(b"\0", socket.MSG_DONTWAIT)
            watch = select.poll()
            for connection in held:
                watch.register(connection, select.POLLRDHUP)
            closed = {fd for fd, _ in watch.poll(200)}
            for connection in [connection for connection in held if connection.fileno() in closed]:
                held.remove(connection)
                connection.close()
        for connection in held:
            connection.close()


MACHINES = ("head.", "n1.")


def listed(machine, user):
    """The machines whose startd is up, as the resource manager shows them to that user."""
    lines = machine.run("qvrstatus", "-L", "machine", user=user, timeout=10).stdout.splitlines()
    return {line.split(".")[0] for line in lines if " Idle " in line and line.startswith(tuple(MACHINES))}


def resident_kib(machine, program):
    status = machine.read(f"/proc/{machine.pid(program)}/status")
    return int(re.search(r"VmRSS:\s+(\d+)", status).group(1))


def test_one_users_floods_shut_out_neither_the_daemons_nor_other_users(make_cluster):
    cluster = make_cluster([name.strip(".") for name in MACHINES], stanzas=REGION,
                           config={"MACHINE_UPDATE_INTERVAL": UPDATES, "REGION_MGR_UPDATE_INTERVAL": 1})
    head, node = cluster
    for machine in cluster:
        machine.run(f"prlimit --nofile={DESCRIPTORS} Corval_master >>{HOME}/log/master.out 2>&1; test $? = 137")
    cluster.wait_reported()
    before = resident_kib(head, "resource_mgr")

    peak = 0
    end = time.monotonic() + SECONDS
    floods = [Flood(node, head.address(), port, IDLE, end) for port in PORTS.values()]
    floods += [Flood(node, head.address(), port, SLOW, end, trickle_introduction, True) for port in PORTS.values()]
    floods.append(Flood(node, head.address(), PORTS["resource_mgr"], CLAIMS, end, claim))
    while time.monotonic() < end:
        for machine, user in ((node, "bob"), (head, "bob"), (head, "root")):
            assert listed(machine, user) == {"head", "n1"}, (machine, user)
        peak = max(peak, resident_kib(head, "resource_mgr"))
        time.sleep(1)
    for flood in floods:
        flood.join()

    assert sum(flood.opened for flood in floods) > len(PORTS) * IDLE, "the daemons closed what was past their caps"
    # A sanitizer's own memory grows with what the daemon uses and frees, so only a plain build's size tells.
    assert SANITIZERS or peak - before < 100 << 10, "what the claims hold has a cap"
    log = head.log("resource_mgr")
    assert not re.search(r"(Startd|Schedd) on machine \S+ is down", log)
    assert "have not shown who they are; closing the oldest" in log
    assert listed(node, "bob") == {"head", "n1"}


# Opens connections that say nothing, as fast as it can, and drops the oldest while more than a cap of them are open.
CHURN = """
import socket, sys, time
target, end, held = (sys.argv[1], int(sys.argv[2])), time.monotonic() + float(sys.argv[3]), []
while time.monotonic() < end:
    held.append(connection := socket.socket())
    connection.setblocking(False)
    try:
        connection.connect(target)
    except BlockingIOError:
        pass
    if len(held) > 300:
        held.pop(0).close()
"""


@pytest.mark.skipif(bool(SANITIZERS), reason="measures the daemons' pace, which a sanitizer changes")
def test_a_users_churn_of_silent_connections_fails_none_of_the_others_from_her_machine(make_cluster):
    cluster = make_cluster([name.strip(".") for name in MACHINES],
                           config={"MACHINE_UPDATE_INTERVAL": UPDATES, "RESOURCE_MGR_DEBUG": "D_PROGRESS"})
    head, node = cluster
    cluster.start()
    churn = node.write("/tmp/churn.py", CHURN)

    def registered_after():
        """From the startd's end until the resource manager has the first report of the one that its master starts."""
        reported = f"_EVENT for machine {node.full_name} "
        node.kill("startd")
        began, count = time.monotonic(), head.log("resource_mgr").count(reported)
        head.wait_log("resource_mgr", reported, count + 1)
        return time.monotonic() - began

    usual = registered_after()
    churners = [node.spawn("python3", churn, head.address(), str(port), str(SECONDS), user="alice")
                for port in (PORTS["resource_mgr"], PORTS["master"])]
    head.wait_log("resource_mgr", "have not shown who they are; closing the oldest")
    # A caller that has sent part of its introduction keeps its place, however many say nothing, until its deadline.
    with socket_on(node) as slow:
        slow.connect((head.address(), PORTS["resource_mgr"]))
        Stream(slow, timeout=5).receive()
        slow.sendall(record(VERSION, node.full_name, "")[:8])
        closed = select.poll()
        closed.register(slow, select.POLLRDHUP)
        assert not closed.poll(3000), "a caller that is introducing itself was closed"
    # A caller whose introduction takes longer than the churn's newest few hundred connects (some 20 ms here, less on
    # a loaded machine) can still be closed before it speaks: it may call once more, as its user would.
    def again_once(call):
        try:
            return call()
        except AssertionError:
            return call()

    began = time.monotonic()
    while time.monotonic() < began + SECONDS / 2:
        for user in ("root", "bob"):
            assert again_once(lambda: listed(node, user)) == {"head", "n1"}, user
        dumped = again_once(lambda: node.run("qvrctl", "-h", head.name, "dumplogs", user="corval", timeout=10))
        assert dumped.returncode == 0
    restarted = registered_after()
    for churner in churners:
        churner.wait()

    assert restarted < usual + 1, (usual, restarted)


def test_a_users_floods_from_many_machines_leave_the_others_their_share(make_cluster):
    """Each machine's strangers keep to their cap, and yet so many machines would hold every descriptor."""
    names = ["head", *(f"n{number}" for number in range(1, 7))]
    cluster = make_cluster(names, stanzas={name: {"startd_runs_here": "false"} for name in names[1:]})
    head = cluster.head
    # Each daemon raises its soft limit to its hard one.
    head.run(f"prlimit --nofile=256:1024 Corval_master >>{HOME}/log/master.out 2>&1; test $? = 137")
    cluster.wait_reported()
    for daemon in ("master", "resource_mgr"):
        assert "Runs with at most 1024 descriptors." in head.log(daemon)
    end = time.monotonic() + 12
    floods = [Flood(node, head.address(), PORTS["resource_mgr"], 300, end) for node in cluster.machines[1:]]
    slowest = 0
    while time.monotonic() < end:
        began = time.monotonic()
        assert "head" in listed(head, "bob")
        slowest = max(slowest, time.monotonic() - began)
        time.sleep(0.5)
    for flood in floods:
        flood.join()
    assert slowest < 2, "the others wait for no stranger to time out"
    assert "Too many callers have not shown who they are; closing the oldest." in head.log("resource_mgr")


def test_what_partly_received_records_hold_is_counted_as_the_buffers_that_hold_them(make_cluster):
    """100 claims of 576 KiB each are 56 MiB, but a buffer that grows in doublings holds up to twice what it has."""
    cluster = make_cluster(["head", "n1"])
    head, node = cluster
    head.launch("resource_mgr")
    claims = []
    for _ in range(100):
        claims.append(connection := socket_on(node))
        connection.connect((head.address(), PORTS["resource_mgr"]))
        introduce(connection, node)
        with contextlib.suppress(OSError):  # when it was dropped while it was sent
            connection.sendall(pack(CLAIMED) + bytes((512 + 64) << 10))
    watch = select.poll()
    for connection in claims:
        watch.register(connection, select.POLLRDHUP)
    time.sleep(1)
    assert len(watch.poll(1000)) >= 10
    assert "Too many requests of users are partly received" in head.log("resource_mgr")

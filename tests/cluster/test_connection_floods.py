"""One user's connections shut out neither the daemons nor the other users."""

import contextlib
import os
import re
import select
import socket
import subprocess
import threading
import time

import pytest
from cluster import HOME, PATIENCE, SANITIZERS, USERS, wait_for
from samples import HEAD, PORTS, REGION, element, request
from wire import RESOURCE_MGR, VERSION, Stream, pack, record, socket_on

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
        # Past its places and those that wait for one the machine's newcomers are closed: only root's, from a reserved
        # port, never wait there.
        for machine, user in ((node, "root"), (head, "bob"), (head, "root")):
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
    assert "have not shown who they are; closing the newest" in log
    assert listed(node, "root") == {"head", "n1"}


# What the scripts below share: a connect that does not wait for its end.
CONNECT = """
import selectors, socket, struct, sys, time

def connect(target):
    connection = socket.socket()
    connection.setblocking(False)
    try:
        connection.connect(target)
    except BlockingIOError:
        pass
    return connection
"""

# Opens connections that say nothing, as fast as it can, and drops the oldest while more than a cap of them are open.
CHURN = CONNECT + """
target, end, held = (sys.argv[1], int(sys.argv[2])), time.monotonic() + float(sys.argv[3]), []
while time.monotonic() < end:
    held.append(connect(target))
    if len(held) > 300:
        held.pop(0).close()
"""

# Holds 256 connections, each of which has sent all of its introduction but the last byte, and renews each before its
# deadline: it closes it and opens another, which sends as soon as it is greeted.
PARTIAL = CONNECT + """
target, end, machine = (sys.argv[1], int(sys.argv[2])), time.monotonic() + float(sys.argv[3]), sys.argv[4].encode()
text = lambda value: struct.pack(">I", len(value)) + value + bytes(-len(value) % 4)
body = struct.pack(">I", 238) + text(machine) + text(b"")
partial = struct.pack(">I", 0x80000000 | len(body)) + body[:-1]
watch, born, sent = selectors.DefaultSelector(), {}, set()

def close(connection):
    watch.unregister(connection)
    born.pop(connection)
    sent.discard(connection)
    connection.close()

while time.monotonic() < end:
    while len(born) < 256:
        born[connection := connect(target)] = time.monotonic()
        watch.register(connection, selectors.EVENT_READ)
    for key, _ in watch.select(0.05):
        connection = key.fileobj
        try:
            if not connection.recv(4096):
                raise ConnectionError
            if connection not in sent:
                connection.send(partial)
                sent.add(connection)
        except OSError:
            close(connection)
    for connection, since in list(born.items()):
        if time.monotonic() - since > 4:
            close(connection)
"""

# Holds so many connections that say nothing, and opens another at once for each that the daemon closes.
HOLD = CONNECT + """
target, end, count = (sys.argv[1], int(sys.argv[2])), time.monotonic() + float(sys.argv[3]), int(sys.argv[4])
watch = selectors.DefaultSelector()
while time.monotonic() < end:
    while len(watch.get_map()) < count:
        watch.register(connect(target), selectors.EVENT_READ)
    for key, _ in watch.select(0.05):
        try:
            if key.fileobj.recv(4096):
                continue
        except BlockingIOError:
            continue
        except OSError:
            pass
        watch.unregister(key.fileobj)
        key.fileobj.close()
"""

def held(machine, port):
    """The established connections to that port of the machine."""
    rows = machine.run("cat", "/proc/net/tcp").stdout.splitlines()[1:]
    return sum(1 for row in rows if row.split()[1].endswith(f":{port:04X}") and row.split()[3] == "01")


CALLERS = ("alice", "bob", *(f"user{number}" for number in range(8)))


class Burst(threading.Thread):
    """Ten users on the machine each start 50 `qvrq` at once, again and again until the end."""

    def __init__(self, machine, end):
        super().__init__(daemon=True)
        self.machine, self.end, self.calls, self.failed = machine, end, 0, []
        self.start()

    def run(self):
        while time.monotonic() < self.end:
            calls = [self.machine.spawn("qvrq", user=user) for user in CALLERS for _ in range(50)]
            for call in calls:
                output, errors = call.communicate(timeout=4 * PATIENCE)
                self.calls += 1
                if call.returncode:
                    self.failed.append(errors)


def load(kind, head, node):
    """Starts one user's load on the node against the head's daemons; gives what to wait for at its end."""
    if kind == "burst":
        return [Burst(node, time.monotonic() + SECONDS)]
    script = node.write(f"/tmp/{kind}.py", CHURN if kind == "churn" else PARTIAL)
    return [node.spawn("python3", script, head.address(), str(PORTS[daemon]), str(SECONDS), node.full_name,
                       user="alice") for daemon in ("resource_mgr", "master")]


@pytest.mark.skipif(bool(SANITIZERS), reason="measures the daemons' pace, which a sanitizer changes")
@pytest.mark.parametrize("kind", ["burst", "partial introductions", "churn"])
def test_the_callers_of_a_busy_machine_are_all_answered_and_its_startd_registers_in_time(make_cluster, kind):
    cluster = make_cluster([name.strip(".") for name in MACHINES],
                           config={"MACHINE_UPDATE_INTERVAL": UPDATES, "RESOURCE_MGR_DEBUG": "D_PROGRESS"})
    head, node = cluster
    for machine in cluster:
        machine.run(f"prlimit --nofile={DESCRIPTORS} Corval_master >>{HOME}/log/master.out 2>&1; test $? = 137")
    cluster.wait_reported()

    def registered_after():
        """From the startd's end until the resource manager has the first report of the one that its master starts."""
        reported = f"_EVENT for machine {node.full_name} "
        node.kill("startd")
        began, count = time.monotonic(), head.log("resource_mgr").count(reported)
        head.wait_log("resource_mgr", reported, count + 1)
        return time.monotonic() - began

    def answered(*words, user):
        return node.run(*words, user=user, check=False, timeout=2 * PATIENCE)

    usual = registered_after()
    loads = load(kind.split()[0], head, node)
    if kind != "burst":
        wait_for(lambda: held(head, PORTS["resource_mgr"]) >= 256, "the load's connections")
    if kind == "churn":
        # A caller that has sent part of its introduction keeps its place, however many say nothing, until its
        # deadline.
        with socket_on(node) as slow:
            slow.connect((head.address(), PORTS["resource_mgr"]))
            Stream(slow, timeout=5).receive()
            slow.sendall(record(VERSION, node.full_name, "")[:8])
            closed = select.poll()
            closed.register(slow, select.POLLRDHUP)
            assert not closed.poll(3000), "a caller that is introducing itself was closed"
    calls, began = 0, time.monotonic()
    while time.monotonic() < began + SECONDS / 2:
        for user in ("root", "bob"):
            listing = answered("qvrstatus", "-L", "machine", user=user)
            assert listing.returncode == 0, (user, listing.stderr)
            assert {line.split(".")[0] for line in listing.stdout.splitlines() if line.startswith(MACHINES)} == {"head", "n1"}
        dumped = answered("qvrctl", "-h", head.name, "dumplogs", user="corval")
        assert dumped.returncode == 0, dumped.stderr
        calls += 3
    restarted = registered_after()
    for started in loads:
        (started.join if kind == "burst" else started.wait)()

    assert calls >= 6
    if kind == "burst":
        assert loads[0].calls >= 500 and not loads[0].failed, (loads[0].calls, loads[0].failed[:3])
    # The startd reports every quarter of its interval, a second here. On a loaded machine its first report after a
    # restart may miss one, with or without the callers' load, so the bound is two of those.
    assert restarted < usual + 2 * UPDATES / 4, (usual, restarted)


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
    assert "Too many callers have not shown who they are; closing the newest." in head.log("resource_mgr")


def test_what_partly_received_records_hold_is_counted_as_the_buffers_that_hold_them(make_cluster):
    """100 claims of 576 KiB each are 56 MiB, but a buffer that grows in doublings holds up to twice what it has: past
    the cap the claims wait, with their bytes in the sockets, and none is closed."""
    cluster = make_cluster(["head", "n1"])
    head, node = cluster
    head.launch("resource_mgr")
    before = resident_kib(head, "resource_mgr")
    claims = [introduced_as(node, "alice", (head.address(), PORTS["resource_mgr"])) for _ in range(100)]
    for connection in claims:
        connection.setblocking(False)
    rest = {connection: pack(CLAIMED) + bytes((512 + 64) << 10) for connection in claims}
    end = time.monotonic() + 5
    while time.monotonic() < end:
        for connection, data in rest.items():
            with contextlib.suppress(BlockingIOError):
                rest[connection] = data[connection.send(data):]
        time.sleep(0.1)
    watch = select.poll()
    for connection in claims:
        watch.register(connection, select.POLLRDHUP)
    assert not watch.poll(1000), "a claim was closed"
    assert SANITIZERS or resident_kib(head, "resource_mgr") - before < 80 << 10, "what the claims hold has a cap"
    assert head.listens("resource_mgr")
    for connection in claims:
        connection.close()


def test_strangers_keep_their_places_until_their_deadline_and_a_newcomer_waits_for_one(make_cluster):
    """Whole introductions that nobody can verify hold the address's places; the next caller is greeted when one ends."""
    cluster = make_cluster(["head", "n1"])
    head, node = cluster
    # At so many descriptors an address has 256 places.
    head.run(f"setsid -f sh -c 'prlimit --nofile={DESCRIPTORS} Corval_resource_mgr -f; :' >>{HOME}/log/resource_mgr.out 2>&1")
    wait_for(lambda: head.listens("resource_mgr"), "the resource manager")
    # The first place frees at the first caller's deadline, which runs from its greeting.
    held, began = [], time.monotonic()
    for _ in range(256):
        held.append(connection := socket_on(node))
        connection.connect((head.address(), PORTS["resource_mgr"]))
        introduce(connection, node)
    with socket_on(node) as newcomer:
        newcomer.connect((head.address(), PORTS["resource_mgr"]))
        waiting = select.poll()
        waiting.register(newcomer, select.POLLIN)
        assert not waiting.poll(1000), "a stranger was pushed out, or the newcomer was closed"
        assert Stream(newcomer, timeout=6).receive(), "the newcomer was not greeted when a place was free"
    assert 3 < time.monotonic() - began < 6
    ended = select.poll()
    for connection in held:
        ended.register(connection, select.POLLRDHUP)
    wait_for(lambda: len(ended.poll(0)) == len(held), "the end of every unverified caller's connection", 3)
    for connection in held:
        connection.close()


def timed(machine, *words, user):
    began = time.monotonic()
    result = machine.run(*words, user=user, check=False, timeout=90)
    return time.monotonic() - began, result


# Where the floods' machines together have as many places as all strangers, none of their connections waits, and a
# newcomer of another machine has the next place that frees: within an introduction's deadline and its caller's pause.
@pytest.mark.parametrize("descriptors, floods, patience", [(1024, 2, 3), (1024, 3, 12), (4096, 6, 3)])
def test_a_users_idle_connections_from_a_few_machines_leave_another_machines_callers_their_part(make_cluster,
                                                                                                 descriptors, floods,
                                                                                                 patience):
    """Together they would hold all the places of the strangers, and keep every newcomer of another machine out."""
    names = ["head", *(f"n{number}" for number in range(1, floods + 2))]
    cluster = make_cluster(names, stanzas={name: {"startd_runs_here": "false"} for name in names[1:]})
    head, flooding, caller = cluster.head, cluster.machines[1:-1], cluster.machines[-1]
    head.run(f"prlimit --nofile=256:{descriptors} Corval_master >>{HOME}/log/master.out 2>&1; test $? = 137")
    cluster.wait_reported()
    # Long enough that the burst below comes while they last on a loaded machine too, where each command before it may
    # take its patience.
    seconds = 3 * SECONDS
    end = time.monotonic() + seconds
    floods = [node.spawn("python3", node.write("/tmp/hold.py", HOLD), head.address(), str(PORTS[daemon]),
                         str(seconds), "700", user="alice") for node in flooding for daemon in ("resource_mgr", "master")]
    wait_for(lambda: held(head, PORTS["resource_mgr"]) >= descriptors * 3 // 4, "the floods' connections")
    time.sleep(2)

    slowest = {}
    for _ in range(2):
        for words, user in ((("qvrstatus",), "bob"), (("qvrctl", "-h", head.name, "dumplogs"), "corval")):
            took, result = timed(caller, *words, user=user)
            assert result.returncode == 0, (words, took, result.stderr)
            slowest[words[0]] = max(slowest.get(words[0], 0), took)
    # That machine's honest burst: ten users' commands at once, more than its address has places.
    burst = [caller.spawn("qvrstatus", user=user) for user in CALLERS for _ in range(30)]
    failed = [errors for call in burst if (errors := call.communicate(timeout=90)[1]) or call.returncode]
    assert time.monotonic() < end, "the burst outlasted the floods"
    for flood in floods:
        flood.wait()

    assert not failed, (len(failed), failed[:3])
    assert max(slowest.values()) < patience, slowest
    log = head.log("resource_mgr")
    assert any(f"Too many callers from {node.address()} have not shown who they are" in log for node in flooding)


def introduced_as(machine, user, to):
    """Her connection from the machine, introduced with a credential of its own, which then says nothing."""
    connection = socket_on(machine)
    os.fchown(connection.fileno(), USERS[user], -1)
    connection.connect(to)
    stream = Stream(connection, timeout=5)
    payload = stream.receive()[8:] + f"{to[0]} {to[1]} {machine.full_name}".encode()
    # On the daemon's machine the kernel names her.
    local = machine.address() == to[0]
    credential = b"" if local else subprocess.check_output(machine.command(["munge"], user), input=payload).strip()
    stream.send(VERSION, machine.full_name, credential)
    return connection


def test_a_users_connections_past_her_share_wait_for_her_places_and_are_all_answered(make_cluster):
    """At 1,024 descriptors a user may hold 64 connections of a daemon; her burst from another machine is larger."""
    cluster = make_cluster(["head", "n1"])
    head, node = cluster
    for machine in cluster:
        machine.run(f"prlimit --nofile=256:1024 Corval_master >>{HOME}/log/master.out 2>&1; test $? = 137")
    cluster.wait_reported()
    for _ in range(2):
        burst = [node.spawn("qvrstatus", "-L", "machine", user="alice") for _ in range(800)]
        failed = [errors for call in burst if (errors := call.communicate(timeout=4 * PATIENCE)[1]) or call.returncode]
        assert not failed, (len(failed), failed[:3])

    # While she holds her whole share, her next command waits for one of her places, then is answered: from another
    # machine once introduced, on the daemon's own before its greeting. Past that wait's 5 seconds the daemon turns it
    # away, and it calls again and waits anew.
    to = (head.address(), PORTS["resource_mgr"])
    for machine, held in ((node, 2), (node, 8), (head, 2), (head, 8)):
        share = [introduced_as(machine, "alice", to) for _ in range(64)]
        waiting = machine.spawn("qvrstatus", user="alice")
        time.sleep(held)
        assert waiting.poll() is None, (machine, held, waiting.communicate())
        share.pop().close()
        output, errors = waiting.communicate(timeout=PATIENCE)
        assert waiting.returncode == 0 and head.name in output, (machine, held, errors)
        for connection in share:
            connection.close()
    assert "holds as many connections as a user may" not in head.log("resource_mgr")


@pytest.mark.parametrize("caller", ["head", "n1"])
def test_a_users_command_that_finds_none_of_her_places_says_so(make_cluster, caller):
    """Her whole share, each connection asking something now and then, keeps her next command out until it gives up,
    and it is never served; another user's commands from other machines, or from hers, are answered meanwhile."""
    cluster = make_cluster(["head", "n1", "n2"], config={"RESOURCE_MGR_DEBUG": "D_TRANSACTIONS"})
    head, machine = cluster.head, cluster[caller]
    for each in cluster:
        each.run(f"prlimit --nofile=256:1024 Corval_master >>{HOME}/log/master.out 2>&1; test $? = 137")
    cluster.wait_reported()
    to = (head.address(), PORTS["resource_mgr"])
    share = [introduced_as(machine, "alice", to) for _ in range(64)]
    query = request(31, pack(element(161, (12001, "alice"), (12002, USERS["alice"]), (12201, 2), (12207, ["x"]))),
                    RESOURCE_MGR)
    done = threading.Event()

    def ask_now_and_then():
        while not done.wait(20):
            for connection in share:
                with contextlib.suppress(OSError):
                    connection.sendall(query)
                    connection.recv(1 << 16)

    asking = threading.Thread(target=ask_now_and_then, daemon=True)
    asking.start()
    served = len(head.log("resource_mgr"))
    waiting = machine.spawn("qvrstatus", user="alice")
    began = time.monotonic()
    for other in ("n1", "n2"):
        took, result = timed(cluster[other], "qvrq", user="bob")
        assert result.returncode == 0 and took < 3, (other, took, result.stdout, result.stderr)
    output, errors = waiting.communicate(timeout=90)
    took = time.monotonic() - began
    done.set()
    asking.join()
    for connection in share:
        connection.close()
    # It gives up once its next pause, of up to 6 seconds, would end past its 60.
    assert waiting.returncode == 1 and 53 < took < 70, (took, output, errors)
    assert output == (f"qvrstatus: The Corval_resource_mgr daemon on host {head.full_name} is busy with the "
                      "connections of user alice, and none of them left a place for this one.\n")
    log = head.log("resource_mgr")[served:]
    assert f"Serving QueryJobs from {cluster['n2'].full_name}" in log
    assert f"Serving QueryMachines from {machine.full_name}" not in log


class Claims(threading.Thread):
    """Her connections from the machine, each introduced as hers and sending most of a record of a user's largest size,
    which it never finishes; held until the end."""

    def __init__(self, machine, to, count, end):
        super().__init__(daemon=True)
        self.machine, self.to, self.count, self.end, self.sent = machine, to, count, end, 0
        self.start()

    def run(self):
        held = [introduced_as(self.machine, "alice", self.to) for _ in range(self.count)]
        rest = {connection: pack(0x80000000 | (1 << 20) - 64) + bytes((1 << 20) - (64 << 10)) for connection in held}
        for connection in held:
            connection.setblocking(False)
        while time.monotonic() < self.end:
            for connection, data in list(rest.items()):
                with contextlib.suppress(BlockingIOError):
                    sent = connection.send(data)
                    self.sent += sent
                    rest[connection] = data[sent:]
            time.sleep(0.1)
        for connection in held:
            connection.close()


def query_of(count):
    return ["-j", *(f"{HEAD}.{number}" for number in range(100_000, 100_000 + count))]


@pytest.mark.parametrize("machines, each", [(1, 200), (5, 200), (20, 50)])
def test_what_one_users_partial_records_hold_leaves_the_others_their_part(make_cluster, machines, each):
    """Hundreds of MiB of hers, against 64 MiB that the records being received may hold together."""
    names = ["head", *(f"n{number}" for number in range(1, machines + 1))]
    cluster = make_cluster(names, stanzas={name: {"startd_runs_here": "false"} for name in names[1:]})
    head = cluster.head
    cluster.start()
    usual = {count: head.run("qvrq", *query_of(count), user="bob", check=False) for count in (3_000, 30_000)}
    end = time.monotonic() + 30
    claims = [Claims(node, (head.address(), PORTS["resource_mgr"]), each, end) for node in cluster.machines[1:]]
    wait_for(lambda: sum(claim.sent for claim in claims) > 100 << 20, "her partial records")
    for count, before in usual.items():
        took, result = timed(head, "qvrq", *query_of(count), user="bob")
        assert (result.returncode, result.stdout) == (before.returncode, before.stdout), (count, took, result.stdout)
        assert took < 5, (count, took)
    assert time.monotonic() < end, "the claims ended first"
    for claim in claims:
        claim.join()
    assert "partly received" not in head.log("resource_mgr")


# A request that waits for room keeps its deadline, and under the thread sanitizer the daemon serves the first of them
# too slowly for the last to begin in time.
@pytest.mark.skipif("thread" in SANITIZERS, reason="measures the daemons' pace, which the thread sanitizer changes")
def test_large_requests_at_once_past_what_records_may_hold_wait_and_are_all_answered(make_cluster):
    """200 of bob's queries of 30,000 ids, 841 KB each, are more than the records being received may hold together."""
    cluster = make_cluster(["head", "n1"], stanzas={"n1": {"startd_runs_here": "false"}})
    head, node = cluster
    cluster.start()
    burst = [node.spawn("qvrq", *query_of(30_000), user="bob") for _ in range(200)]
    failed = [output for call in burst if "2512" in (output := call.communicate(timeout=4 * PATIENCE)[0])]
    assert not failed, (len(failed), failed[:3])


class Unread(threading.Thread):
    """Her connections from the machine, each asking for every job and reading nothing; one that the daemon closes is
    replaced by a new one, until `done` is set."""

    def __init__(self, machine, to, count):
        super().__init__(daemon=True)
        self.machine, self.to, self.count, self.done, self.held, self.closed = machine, to, count, threading.Event(), [], 0
        self.query = request(31, pack(element(161, (12001, "alice"), (12002, USERS["alice"]), (12201, 1))),
                             RESOURCE_MGR)
        self.start()

    def run(self):
        while not self.done.is_set():
            while len(self.held) < self.count:
                self.held.append(connection := introduced_as(self.machine, "alice", self.to))
                connection.sendall(self.query)
            watch = select.poll()
            for connection in self.held:
                watch.register(connection, select.POLLRDHUP)
            closed = {fd for fd, _ in watch.poll(100)}
            for connection in [connection for connection in self.held if connection.fileno() in closed]:
                self.held.remove(connection)
                connection.close()
                self.closed += 1


def test_one_users_unread_replies_leave_the_others_their_part_and_hers_wait(make_cluster):
    """Her 40 queries of a job of 20 MB, never read, are more than the 256 MiB that undrained replies may hold."""
    cluster = make_cluster(["head", "n1", "n2"])
    cluster.start_without_masters()
    head, node, other = cluster
    job = head.tell("schedd", "report", head.write("/tmp/job", f"step\ncomment = {'x' * 100_000}\n" * 200))
    wait_for(lambda: head.run("qvrq", "-r", "%st", f"{job}.0").stdout == "I\n")
    listing = head.run("qvrq", "-l", user="bob").stdout
    alice = Unread(node, (head.address(), PORTS["resource_mgr"]), 40)
    wait_for(lambda: resident_kib(head, "resource_mgr") > 256 << 10, "her unread replies")
    # Bob's listings, read at once or slowly, are within his part. Hers wait within their deadline, which the thread
    # sanitizer's slow listings would outlast if each were run three times.
    for machine, words in [(other, "qvrq -l"), (head, "qvrq -l"), (other, "set -o pipefail; qvrq -l | (sleep 1; cat)")]:
        for _ in range(1 if "thread" in SANITIZERS else 3):
            took, result = timed(machine, "bash", "-c", words, user="bob")
            assert (result.returncode, result.stdout == listing) == (0, True), (machine, words, took, result.stderr)
    alice.done.set()
    alice.join()
    # Past her part her requests waited, unread: each is answered once she reads.
    assert alice.closed == 0
    for connection in alice.held:
        reply = Stream(connection, timeout=PATIENCE).receive()
        assert reply and reply.count(b"x" * 100_000) == 200
        connection.close()
    assert "Too many replies are undrained" not in head.log("resource_mgr")

"""Good requests, datagrams and files, cut short and with bytes changed. It counts most under the sanitizers."""

import contextlib
import itertools
import re
import signal
import socket

import pytest
from cluster import HOME, wait_for
from samples import HEAD, PORTS, REGION, bodies, converse, framed, mutants, request, senders
from steps import DEBUG, EXECUTE, Step, assert_clean, script, start_daemons
from wire import RESOURCE_MGR, STARTD, VERSION, Caller, Stream, pack, socket_on

SCHEDD, MASTER_DATAGRAM_PORT, HEARTBEAT_PORT = 2, 9617, 9681
PROBES = {"master": request(15, b"", STARTD), "resource_mgr": request(14, b"", STARTD),
          "region_mgr": request(249, b"", STARTD), "starter": request(75, b"", STARTD)}
# Even their good samples end the connection: nothing relays, there is no database, and no node can be suspended.
UNSERVED = {("master", 102), ("master", 103), ("resource_mgr", 223), ("resource_mgr", 266)}
CHATTY = {f"{daemon}_DEBUG": "D_DAEMON D_PROGRESS" for daemon in ("MASTER", "RESOURCE_MGR", "REGION_MGR")}


def exchange(machine, program, data):
    return converse(Caller(machine, PORTS[program], HEAD), data)


def start(make_cluster, **options):
    cluster = make_cluster(["head", "n1"], **options)
    cluster.start()
    return cluster.head


@pytest.mark.parametrize("program, regions", [("master", True), ("resource_mgr", True), ("resource_mgr", False),
                                              ("region_mgr", True)])
def test_requests_to_a_daemon(make_cluster, program, regions):
    head = start(make_cluster, stanzas=REGION if regions else {}, config=CHATTY)
    pids, samples = head.pids(program), bodies(program)
    for code in samples if regions else (19, 20, 120):  # with regions, the resource manager ignores a startd
        origin = SCHEDD if code in (19, 203) else RESOURCE_MGR if code == 193 else STARTD
        for good in samples[code]:
            answer = exchange(head, program, PROBES[program])
            served = exchange(head, program, request(code, good, origin) + 2 * PROBES[program])
            assert answer and (len(served) >= 2 or (program, code) in UNSERVED), f"the sample of {code} is not good"
            for mutant in mutants(good):
                exchange(head, program, request(code, mutant, origin))
            assert exchange(head, program, PROBES[program]), f"no answer after {code}"
        if code in (19, 20, 120, 203, 206, 228):  # whatever has been taken in must also go out
            for listing in ("qvrstatus -l", "qvrstatus -L machine -l", "qvrstatus -a", "qvrq", "qvrq -l"):
                assert head.run(*listing.split(), check=False).returncode in (0, 1), listing
    assert head.pids(program)[:1] == pids[:1]


def test_introductions_and_record_marks(make_cluster):
    head = start(make_cluster, stanzas=REGION)
    for program, port in PORTS.items():
        pids = head.pids(program)
        for mutant in mutants(framed(pack(VERSION, HEAD, "MUNGE:AAAA:")) + PROBES[program], changes=6):
            for machine in head.cluster:
                stream = Stream(socket_on(machine))
                stream.socket.connect((head.address(), port))
                converse(stream, mutant)
        assert exchange(head, program, PROBES[program]) and head.pids(program)[:1] == pids[:1]


def test_datagrams(make_cluster):
    head = start(make_cluster, stanzas=REGION, config=CHATTY)
    pids = [head.pid(program) for program in PORTS]
    with socket_on(head.cluster["n1"], socket.SOCK_DGRAM) as sender:
        sender.bind(("", 700))  # a reserved port, as a master's, so that heartbeats are served
        send = lambda data, port: sender.sendto(data, (head.address(), port))
        for mutant in [*mutants(b"QV_HB\n\0\0"), bytes(9000)]:
            send(mutant, HEARTBEAT_PORT)
        heartbeats = senders("master's datagram port")
        for mutant in itertools.chain([bytes(9000)], *(mutants(request(code, b"", 9)) for code in heartbeats)):
            send(mutant, MASTER_DATAGRAM_PORT)
        # A burst is dropped in part, so each is sent until it shows.
        for code, (body, *_) in bodies("master").items():
            before = len(head.log("master"))
            line = "heartbeat from machine = n1" if code in heartbeats else f"Unknown or cut request (command {code})"
            wait_for(lambda: send(request(code, body, 9), MASTER_DATAGRAM_PORT) and line in head.log("master")[before:], line)
    assert [head.pid(program) for program in PORTS] == pids
    assert all(exchange(head, program, PROBES[program]) for program in PORTS)


@pytest.mark.parametrize("file", ["keys", "scheduler_registrations"])
def test_spool_files(make_cluster, file):
    """A new schedd and a registration each make the resource manager read the file again."""
    head = make_cluster().head
    head.launch("resource_mgr")
    schedds = (f"s{number}.corval.test" for number in itertools.count())

    def use():
        if file == "keys":
            return converse(Caller(head, PORTS["resource_mgr"], next(schedds)), request(22, b"", SCHEDD))
        return exchange(head, "resource_mgr", request(202, bodies("resource_mgr")[202][0], SCHEDD)) == [pack(0)]

    assert use() and use()
    path = head.path(f"{HOME}/spool/{file}")
    for number, mutant in enumerate(mutants(path.read_bytes(), changes=6)):
        path.write_bytes(mutant)
        if number % 16 == 0:
            head.stop("resource_mgr", "KILL")
            wait_for(lambda: not head.listens("resource_mgr"), "its port")
            head.launch("resource_mgr")
        assert use(), mutant


def assert_no_starter_crashed(machine):
    ends = [int(line.split()[-1]) & 0x7F for line in machine.received("startd", "StarterEnded")]
    assert set(ends) <= {0, signal.SIGKILL}


class Victim:
    """A running step. Many orders end it, as they should; then another takes its place."""

    def __init__(self, cluster, job_type):
        self.cluster, self.job_type = cluster, job_type
        self.step = None

    def renew(self):
        if self.step:
            self.step.wait_end()
        self.step = Step(self.cluster, "sleep 1000", job_type=self.job_type, nodes=1, tasks_per_node=2)
        self.step.wait_state("SOME_RUNNING")
        self.starter = self.step.starter()

    def connect(self, kind):
        while True:
            with contextlib.suppress(OSError), socket.socket(socket.AF_UNIX) as connection:
                if self.step:
                    connection.connect(str(self.cluster.head.path(f"/tmp/.{self.starter}_{kind}_sun")))
                    return connection.dup()
            self.renew()

    def finish(self):
        self.cluster.head.tell("schedd", "cancel", self.step.id)
        self.step.wait_end()
        assert_no_starter_crashed(self.cluster.head)
        assert_clean(self.cluster.head)


def test_requests_to_the_starter(make_cluster):
    victim = Victim(start_daemons(make_cluster(config=DEBUG)), "mpich")
    for code, (good,) in bodies("starter").items():
        for body in [good, *mutants(good)]:
            converse(Stream(victim.connect("startd")), request(code, body, STARTD))
        wait_for(lambda: converse(Stream(victim.connect("startd")), PROBES["starter"]), f"an answer after {code}")
    victim.finish()


@pytest.mark.parametrize("job_type", ["parallel", "mpich"])
def test_launchers_requests_on_a_passed_socket(make_cluster, job_type):
    victim = Victim(start_daemons(make_cluster(config=DEBUG)), job_type)
    samples = {76: pack(1, "true"), 130: pack("true"), 167: pack(0, "true", 0), 241: b""}
    assert set(samples) == set(senders("starter's base socket"))
    for code, good in samples.items():
        for data in [framed(good), *mutants(framed(good))] if good else [b""]:
            ours, theirs = socket.socketpair()
            with ours, theirs, victim.connect("pos") as base, contextlib.suppress(OSError):
                ours.sendall(data)
                ours.shutdown(socket.SHUT_WR)
                base.sendall(code.to_bytes(4, "little"))
                socket.send_fds(base, [bytes(2)], [theirs.fileno()])
                base.recv(1)
        for data in mutants(code.to_bytes(4, "little") + bytes(4)):
            converse(Stream(victim.connect("pos")), data)
        wait_for(lambda: converse(Stream(victim.connect("startd")), PROBES["starter"]), f"an answer after {code}")
    victim.finish()


def test_status_files(make_cluster):
    """The starter is killed, and the one that finishes its step finds the file damaged."""
    cluster = make_cluster(config={**DEBUG, **dict.fromkeys(["JOB_PROLOG", "JOB_EPILOG", "JOB_USER_EPILOG"], "/opt/exit")})
    head = cluster.head
    script(head, "/opt/exit", "echo env A=b")
    start_daemons(cluster)
    damages = [
        lambda good: b"", lambda good: good[:1], lambda good: good[:len(good) // 2], lambda good: good[:-1],
        lambda good: good.replace(b" ", b""), lambda good: good.replace(b"=", b""), lambda good: good.replace(b"\0", b" "),
        lambda good: good.replace(b" ", b"\0"), lambda good: re.sub(rb" [^\0]*", b"", good),
        lambda good: re.sub(rb" \d+", b" 99999999999999999999", good), lambda good: re.sub(rb"[A-Z]", b"%n\xff", good),
        lambda good: good + b"10 1\0" b"104 -1 2147483647\0" b"104 x\0" b"25 1\0" b"106 ../..\0" b"106\0" b"107 \0",
        lambda good: good + b"102 " + 300_000 * b"x" + b"\0",
    ]
    for damage in damages:
        step = Step(cluster, "sleep 1000")
        step.wait_state("RUNNING")
        path = head.path(f"{EXECUTE}/job_status.{step.id}")
        path.write_bytes(damage(path.read_bytes()))
        step.signal("KILL")
        assert step.wait_end()[0] == "VACATED" and step.states()[-1] == "VACATED"
    assert_no_starter_crashed(head)
    assert_clean(head)


def damaged_energy_files(good):
    """The file cut short, and with pages of no size, trees rooted in the pages that describe it, or a bad leaf."""
    def changed(*changes):
        content = bytearray(good)
        for offset, value, size in changes:
            content[offset:offset + size] = value.to_bytes(size, "little")
        return content

    # The first two pages each give the size of a page at byte 40; the one of the later transaction (at byte 144)
    # gives the roots of the free list (at 80) and of the records (at 128).
    newer = newer_description(good)
    leaf = int.from_bytes(good[newer + 128:newer + 136], "little") * 4096
    assert good[leaf + 10] & 2, "the records fit in one leaf"
    damaged = [good[:length] for length in range(0, len(good), 2048)]
    damaged += [changed(*((page + 40, 0, 4) for page in pages)) for pages in ([0], [4096], [0, 4096])]
    damaged += [changed((newer + root, page, 8)) for root in (80, 128) for page in (0, 1)]
    damaged += [changed((leaf + 16, 0xfff0, 2)), changed((leaf + 12, 0xfffe, 2))]  # an entry, and the entries' end
    return damaged


def newer_description(content):
    return max((0, 4096), key=lambda page: int.from_bytes(content[page + 144:page + 152], "little"))


def test_a_damaged_energy_file_leaves_the_resource_manager_serving(make_cluster):
    head = make_cluster(config={"ENERGY_CAPPING_THRESHOLD": 10, "ENERGY_LOG": f"{HOME}/log/energy"}).head
    path = head.path(f"{HOME}/spool/QvEngQueue")
    for _ in range(2):
        head.launch("resource_mgr")
        head.stop("resource_mgr")
    for content in damaged_energy_files(path.read_bytes()):
        path.write_bytes(content)
        head.launch("resource_mgr")
        assert exchange(head, "resource_mgr", PROBES["resource_mgr"]), len(content)
        head.stop("resource_mgr")
    assert not re.search("Bus error|Segmentation fault|Aborted|Floating point exception",
                         head.read(f"{HOME}/log/resource_mgr.out"))


def stopped_energy_file(cluster):
    """The head's energy file, once the cluster has made it and stopped, and its bytes."""
    path = cluster.head.path(f"{HOME}/spool/QvEngQueue")
    cluster.start()
    for machine in cluster:
        machine.stop()
    return path, bytearray(path.read_bytes())


def test_under_the_master_a_damaged_energy_file_ends_no_daemon(make_cluster):
    cluster = make_cluster(["head", "n1"], config={"ENERGY_CAPPING_THRESHOLD": 10, "ENERGY_LOG": f"{HOME}/log/energy"})
    head = cluster.head
    path, damaged = stopped_energy_file(cluster)
    root = newer_description(damaged) + 128
    damaged[root:root + 8] = bytes(8)
    path.write_bytes(damaged)
    cluster.start()
    head.wait_log("resource_mgr", "its reader ended by signal 6, Aborted")
    manager = head.pids("resource_mgr")
    assert "Energy capping is disabled" in head.log("resource_mgr")
    wait_for(lambda: head.listens("resource_mgr"), "the resource manager's port")  # it reads the file before it listens
    assert exchange(head, "resource_mgr", PROBES["resource_mgr"])
    assert head.pids("resource_mgr") == manager and head.pids("master")
    assert "Restarts_Per_Hour" not in head.log("master") and path.read_bytes() == damaged


def test_under_the_master_the_resource_manager_writes_only_a_copy_of_a_damaged_energy_file(make_cluster):
    cluster = make_cluster(["head", "n1"], config={"ENERGY_CAPPING_THRESHOLD": 10, "ENERGY_LOG": f"{HOME}/log/energy",
                                                   "RESOURCE_MGR_DEBUG": "D_PROGRESS"})
    head = cluster.head
    path, damaged = stopped_energy_file(cluster)
    flags = newer_description(damaged) + 44  # of the free list: now of sorted duplicates, which a read never looks at
    damaged[flags:flags + 2] = (4).to_bytes(2, "little")
    path.write_bytes(damaged)
    path.chmod(0o640)
    damaged_file = path.stat()

    enabled = "Energy capping is enabled"
    starts = head.log("resource_mgr").count(enabled)
    cluster.start()
    head.wait_log("resource_mgr", enabled, count=starts + 1)
    copy = path.stat()
    updates = head.log("resource_mgr").count("updateNodeEnergy(): Enter(n1")
    cluster["n1"].tell("startd", "set", "EnergyAwareEnabled=2", "MachineACEnergy=3600000")
    cluster["n1"].tell("startd", "report")
    head.wait_log("resource_mgr", "updateNodeEnergy(): Enter(n1", count=updates + 1)
    for machine in cluster:
        machine.stop()  # the resource manager writes its figures as it stops
    cluster.start()
    head.wait_log("resource_mgr", enabled, count=starts + 2)
    wait_for(lambda: head.listens("resource_mgr"), "the resource manager's port")
    assert exchange(head, "resource_mgr", PROBES["resource_mgr"])
    assert all(key in path.read_bytes() for key in (b"_queue_header", b"_non_comp_nodes", b"n1"))
    assert "Restarts_Per_Hour" not in head.log("master")
    assert not re.search("Bus error|Segmentation fault|Aborted|Floating point exception",
                         head.read(f"{HOME}/log/resource_mgr.out"))
    assert copy.st_ino != damaged_file.st_ino
    assert (copy.st_uid, copy.st_gid, copy.st_mode) == (damaged_file.st_uid, damaged_file.st_gid, damaged_file.st_mode)

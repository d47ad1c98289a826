"""Every program serves the requests of the documented table to those whom it names, and to nobody else."""

import collections
import os
import re
import socket
import struct
import subprocess

import pytest
from cluster import HOME, LOGS, USERS, wait_for
from samples import HEAD, PORTS, REGION, bodies, converse, request, senders
from steps import DEBUG, Step, start_daemons
from wire import RESOURCE_MGR, VERSION, Stream, socket_on

CODES = range(1, 272)
# Every refusal is logged, and not one a second for each caller and request.
TRACED = {f"{daemon}_DEBUG": "D_TRANSACTIONS" for daemon in ("MASTER", "RESOURCE_MGR", "REGION_MGR", "STARTER")}
REFUSAL = re.compile("Refused|Only the Corvalle administrator|is not valid on this host|is not a Corvalle administrator"
                     "|may not delete")
ANYBODY, VERIFIED, ADMINISTRATOR, DAEMON, LISTED_DAEMON = range(5)
RANKS = {"anybody": ANYBODY, "verified users": VERIFIED, "the user named": VERIFIED, "administrators": ADMINISTRATOR,
         "daemons on": LISTED_DAEMON, "daemons": DAEMON}

Who = collections.namedtuple("Who", "rank machine user credential")
CALLERS = {
    "no credential": Who(ANYBODY, "n1", "root", None),
    "another connection's credential": Who(ANYBODY, "n1", "root", "stale"),
    "local user": Who(VERIFIED, "head", "alice", None),
    "remote user": Who(VERIFIED, "n1", "alice", "fresh"),
    "administrator": Who(ADMINISTRATOR, "head", "bob", None),
    "daemon of a node": Who(DAEMON, "n1", "corval", "fresh"),
    "daemon of the managers' machine": Who(LISTED_DAEMON, "head", "corval", None),
}


@pytest.fixture(scope="module")
def cluster(make_module_cluster):
    cluster = make_module_cluster(["head", "n1"], stanzas=REGION, config={"CORVAL_ADMIN": "corval bob", **TRACED})
    cluster.head.run("qvrctl", "start", user="corval")
    wait_for(lambda: all(map(cluster.head.listens, PORTS)), "the daemons")
    return cluster


def connect(cluster, port, who):
    """Whoever is no daemon claims to be on the managers' machine."""
    machine, address = cluster[who.machine], cluster.head.address()
    stream = Stream(socket_on(machine))
    os.fchown(stream.socket.fileno(), USERS[who.user], -1)
    stream.socket.connect((address, port))
    nonce = stream.receive()[8:]
    claimed, credential = machine.full_name if who.rank >= DAEMON else HEAD, b""
    if who.credential:
        payload = (nonce if who.credential == "fresh" else bytes(16)) + f"{address} {port} {claimed}".encode()
        credential = subprocess.check_output(machine.command(["munge"], who.user), input=payload).strip()
    stream.send(VERSION, claimed, credential)
    return stream


def log_of(machine, program):
    """A starter's has its process id added until it ends."""
    return "".join(file.read_text(errors="replace") for file in machine.path(f"{HOME}/log").glob(f"{LOGS[program]}*"))


def is_refused(machine, program, stream, code, body):
    before = len(log_of(machine, program))
    replies = converse(stream, request(code, body, RESOURCE_MGR))
    refused = bool(REFUSAL.search(log_of(machine, program)[before:]))
    assert not refused or all(len(reply) == 4 for reply in replies), f"{code} is refused, and yet answered"
    return refused


def known_codes(machine, program, connect):
    for code in CODES:
        converse(connect(), request(code, b"", RESOURCE_MGR))
    return set(CODES) - set(map(int, re.findall(r"Unknown or cut request \(command (\d+)\)", log_of(machine, program))))


@pytest.mark.parametrize("program", PORTS)
def test_the_table_has_every_request_of_a_daemon(cluster, program):
    known = known_codes(cluster.head, program, lambda: connect(cluster, PORTS[program], CALLERS["local user"]))
    assert known == set(senders(program)) == set(bodies(program))


@pytest.mark.parametrize("caller", CALLERS)
@pytest.mark.parametrize("program", PORTS)
def test_a_daemon_refuses_whom_the_table_does_not_name(cluster, program, caller):
    who = CALLERS[caller]
    ranks = {code: next(rank for words, rank in RANKS.items() if text.startswith(words))
             for code, text in senders(program).items()}

    def refused(claimed, codes):
        return {code for code in codes if is_refused(cluster.head, program, connect(cluster, PORTS[program], who), code,
                                                     bodies(program, claimed)[code][0])}

    forbidden = {code for code, rank in ranks.items() if rank > who.rank}
    assert refused(who.user, ranks) == forbidden
    if who.rank < ADMINISTRATOR:
        naming = {code for code in ranks if bodies(program, "corval")[code] != bodies(program, "alice")[code]}
        assert refused("corval", naming) == {code for code in naming if ranks[code] > ANYBODY}


def connect_unix(machine, path, user):
    """The socket's mode, which keeps others out in the first place, is taken away."""
    machine.path(path).chmod(0o777)
    stream, handle = Stream(socket.socket(socket.AF_UNIX)), os.open(machine.path(path), os.O_PATH)
    os.seteuid(USERS[user])
    try:
        stream.socket.connect(f"/proc/self/fd/{handle}")
    finally:
        os.seteuid(0)
        os.close(handle)
    return stream


def test_the_region_managers_unix_socket_refuses_a_user(cluster):
    for code, (body, *_) in bodies("region_mgr").items():
        assert is_refused(cluster.head, "region_mgr", connect_unix(cluster.head, "/tmp/.regmgr_sun", "alice"), code, body)


def test_the_starter_refuses_whom_the_table_does_not_name(make_cluster):
    traced = {**TRACED, "STARTER_DEBUG": f"{DEBUG['STARTER_DEBUG']} D_TRANSACTIONS"}
    cluster = start_daemons(make_cluster(["head", "n1"], config={**DEBUG, **traced}))
    head, samples, table = cluster.head, bodies("starter"), senders("starter")
    step = Step(cluster, "sleep 1000", job_type="mpich", nodes=1, tasks_per_node=2)
    step.wait_state("SOME_RUNNING")
    orders, base = (f"/tmp/.{step.starter()}_{kind}_sun" for kind in ("startd", "pos"))
    port = int(head.wait_received("schedd", "MpichReadyCmd")[0].split()[-1])
    refused = lambda connect: {code for code in table if is_refused(head, "starter", connect(), code, samples[code][0])}
    closed = {code for code, text in table.items() if text != "anybody"}

    assert known_codes(head, "starter", lambda: connect_unix(head, orders, "bob")) == set(table) == set(samples)
    for path, user in ((orders, "alice"), (orders, "bob"), (step.child_socket, "bob")):
        assert refused(lambda: connect_unix(head, path, user)) == closed, (path, user)
    for caller in ("no credential", "local user", "remote user"):
        assert refused(lambda: connect(cluster, port, CALLERS[caller])) == closed, caller
    for count, code in enumerate(senders("starter's base socket"), start=1):
        assert not converse(connect_unix(head, base, "alice"), struct.pack("=i", code))
        assert log_of(head, "starter").count("Refused a user's connection") == count
    assert refused(lambda: connect_unix(head, step.child_socket, "alice")) == {
        code for code, text in table.items() if text == "daemons"}

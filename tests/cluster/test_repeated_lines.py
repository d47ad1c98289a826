"""A user who repeats a request grows the daemons' logs by about a line a second, which counts the others."""

import os
import re
import subprocess
import threading
import time

import pytest
from cluster import USERS, wait_for
from samples import PORTS, REGION, bodies, converse, request
from wire import RESOURCE_MGR, VERSION, Stream, socket_on

SECONDS = 3
CALLERS = 4  # connections at once, from one user
HELD_BACK = re.compile(r" Held back since the last such line: (\d+)\.")


@pytest.fixture(scope="module")
def cluster(make_module_cluster):
    cluster = make_module_cluster(["head", "n1"], stanzas=REGION, config={"CORVAL_ADMIN": "corval bob"})
    cluster.start()
    return cluster


def introduced(machine, address, port, credential=None):
    """Alice's connection, and its credential: from another machine, one made for this connection unless given."""
    stream = Stream(socket_on(machine))
    os.fchown(stream.socket.fileno(), USERS["alice"], -1)
    stream.socket.connect((address, port))
    nonce = stream.receive()[8:]
    if credential is None and machine.name != "head":
        payload = nonce + f"{address} {port} {machine.full_name}".encode()
        credential = subprocess.check_output(machine.command(["munge"], "alice"), input=payload).strip()
    stream.send(VERSION, machine.full_name, credential or b"")
    return stream, credential


def repeated_request(program, code, named, verified=True):
    """The same request over and over: hers from the daemon's machine, or an unverified caller's from another."""

    def prepare(cluster):
        data = request(code, bodies(program, named)[code][0], RESOURCE_MGR)
        machine, credential = (cluster.head, None) if verified else (cluster["n1"], b"")
        return lambda: converse(introduced(machine, cluster.head.address(), PORTS[program], credential)[0], data)

    return prepare


def replayed_credential(cluster):
    """The credential of one connection of hers from another machine, on a new connection each time."""
    node, address, port = cluster["n1"], cluster.head.address(), PORTS["resource_mgr"]
    stream, credential = introduced(node, address, port)
    converse(stream, b"")
    return lambda: converse(introduced(node, address, port, credential)[0], b"")


def replayed_among_forged(cluster):
    """A replayed credential, each after a forged one: the two refusals count apart."""
    node, address, port = cluster["n1"], cluster.head.address(), PORTS["resource_mgr"]
    replay = replayed_credential(cluster)

    def cause():
        converse(introduced(node, address, port, b"MUNGE:forged:")[0], b"")
        replay()

    return cause


ENERGY_OFF = "Energy aware has been disabled for this cluster."
KINDS = {
    "202 naming herself": ("resource_mgr", repeated_request("resource_mgr", 202, "alice"),
                           "User alice(2001) is not a Corvalle administrator."),
    "247 of an unverified caller": ("resource_mgr", repeated_request("resource_mgr", 247, "alice", verified=False),
                                    ENERGY_OFF),
    "247 naming herself": ("resource_mgr", repeated_request("resource_mgr", 247, "alice"), ENERGY_OFF),
    # The energy tags write this line themselves.
    "248 naming herself": ("resource_mgr", repeated_request("resource_mgr", 248, "alice"),
                           "create_db_connection: Invalid local clusterID = -1."),
    "248 naming another user": ("resource_mgr", repeated_request("resource_mgr", 248, "bob"),
                                'alice may not delete the energy tags of "bob".'),
    "71 naming herself": ("master", repeated_request("master", 71, "alice"),
                          "Only the Corvalle administrator is permitted to issue control commands."),
    "a replayed credential": ("resource_mgr", replayed_credential,
                              "A caller's credential is refused: Replayed credential."),
    "a replayed credential among forged ones": ("resource_mgr", replayed_among_forged,
                                                "A caller's credential is refused: Replayed credential.", 2),
}


def accounted(log, line):
    """The lines, and the requests that they stand for."""
    lines = [one for one in log.splitlines() if line in one]
    return len(lines), sum(1 + int(held.group(1)) if (held := HELD_BACK.search(one)) else 1 for one in lines)


@pytest.mark.parametrize("kind", KINDS)
def test_a_users_repeated_request_grows_the_log_by_a_line_a_second_that_counts_the_others(cluster, kind):
    program, prepare, line, *more = KINDS[kind]
    kinds_of_line = more[0] if more else 1  # that each request causes
    head, cause = cluster.head, prepare(cluster)
    before = len(head.log(program))
    logged = lambda: accounted(head.log(program)[before:], line)
    sent, counting = 0, threading.Lock()

    def another():
        """A request is answered after its line is written, or held back."""
        nonlocal sent
        cause()
        with counting:
            sent += 1

    def flood():
        while time.monotonic() - began < SECONDS:
            another()

    began = time.monotonic()
    callers = [threading.Thread(target=flood) for _ in range(CALLERS)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()
    seconds, grown, flooded = time.monotonic() - began, head.log(program)[before:].splitlines(), logged()[0]
    assert sent > 10 * (seconds + 2), "the flood is a flood"
    assert 1 <= flooded <= seconds + 2
    assert len(grown) <= kinds_of_line * (seconds + 2), grown
    # The next line, a second on, counts those held back.
    wait_for(lambda: another() or logged()[0] > flooded, "the next line")
    assert logged()[1] == sent

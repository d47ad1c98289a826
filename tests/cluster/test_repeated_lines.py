"""A user who repeats a request grows the daemons' logs by about a line a second, which counts the others."""

import contextlib
import itertools
import os
import re
import subprocess
import threading
import time

import pytest
from cluster import HOME, USERS, wait_for
from samples import HEAD, PORTS, REGION, bodies, converse, element, request
from steps import DEBUG, Step, start_daemons
from wire import RESOURCE_MGR, VERSION, Stream, pack, socket_on

SECONDS = 3
CALLERS = 4  # connections at once, from one user
MOST_OF_A_REQUEST = 16  # lines of a kind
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


STREAMS = "D_STREAMS D_REFERENCES D_MACHINES"  # lines of every connection, of its greeting and of its machine
PROGRAMS = ("master", "resource_mgr", "region_mgr")


@pytest.fixture(scope="module")
def traced(make_module_cluster):
    config = {"MASTER_DEBUG": STREAMS, "REGION_MGR_DEBUG": STREAMS, "RESOURCE_MGR_DEBUG": f"{STREAMS} D_PROGRESS"}
    cluster = make_module_cluster(["head", "n1"], stanzas=REGION, config=config)
    cluster.start()
    for number in (1, 2):
        cluster.head.tell("schedd", "report", cluster.head.write(f"/tmp/job{number}", "owner = alice\nstep"))
    wait_for(lambda: "2 job step(s)" in cluster.head.run("qvrq", user="alice").stdout, "the two jobs")
    return cluster


def flood(cause, seconds=SECONDS):
    """The callers' requests, as fast as they come. Gives how many."""
    sent, counting, began = 0, threading.Lock(), time.monotonic()

    def one_caller():
        nonlocal sent
        while time.monotonic() - began < seconds:
            cause()
            with counting:
                sent += 1

    callers = [threading.Thread(target=one_caller) for _ in range(CALLERS)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()
    return sent, time.monotonic() - began


def test_a_connection_that_is_never_served_is_held_from_its_accept(traced):
    """Callers of another machine that leave after the greeting, or after an introduction that nobody can verify."""
    head, node = traced.head, traced["n1"]
    kinds = {"the greeting's": "bool_t NetStream::",  # and the introduction's: the one kind of both
             "the end's": "-REF(MACHINE): n1.corval.test: count decremented to 1, label bool Connection::identify"}
    for program in PROGRAMS:
        before, calls = len(head.log(program)), itertools.count()
        grown = lambda line: accounted(head.log(program)[before:], line)

        def leave():
            with contextlib.suppress(OSError), Stream(socket_on(node)) as stream:
                stream.socket.connect((head.address(), PORTS[program]))
                stream.receive()
                if next(calls) % 2:
                    stream.send(VERSION, node.full_name, b"")

        sent, seconds = flood(leave)
        lines = {kind: grown(line)[0] for kind, line in kinds.items()}
        assert sent > 100 * seconds, f"{program}: the flood is a flood"
        # A line or two a second of theirs, beside the daemons' own.
        assert all(count <= 3 * (seconds + 2) for count in lines.values()), (program, sent, lines)
        # Each greeting is written or counted by the next line, a second on.
        wait_for(lambda: leave() or grown(kinds["the greeting's"])[1] >= sent, f"{program}: the greetings counted")


def query_of_jobs(*ids):
    """Hers, of the jobs of those ids."""
    return request(31, pack(element(161, (12001, "alice"), (12002, USERS["alice"]), (12201, 2), (12207, list(ids)))),
                   RESOURCE_MGR)


UNKNOWN = [f"{HEAD}.{number}" for number in (97, 98, 99)]
ROWS = {
    "her three unknown ids": ("alice", ["-j", *UNKNOWN], [f"Job {job} does not exist" for job in UNKNOWN]),
    "root's three unknown ids": ("root", ["-j", *UNKNOWN], [f"Job {job} does not exist" for job in UNKNOWN]),
    "the two jobs sent to her": ("alice", [], [f"QueryJobs: send job {HEAD}.{number}" for number in (1, 2)]),
}


@pytest.mark.parametrize("row", ROWS)
def test_a_request_writes_each_of_its_lines_of_a_kind(traced, row):
    user, words, lines = ROWS[row]
    head, before = traced.head, len(traced.head.log("resource_mgr"))

    def asked():
        """A request in the same second as another of hers is held back as a whole: one a second on is due."""
        head.run("qvrq", *words, user=user, check=False)
        return all(line in head.log("resource_mgr")[before:] for line in lines)

    wait_for(asked, f"{lines}")


def test_the_words_of_a_request_are_logged_with_their_control_characters_written_visibly(traced):
    head, before = traced.head, len(traced.head.log("resource_mgr"))
    hostile, shown = "\x1b]0;PWNED\x07\x1b[2J\x08\r\u009b", r"\x1b]0;PWNED\x07\x1b[2J\x08\x0d\xc2\x9b"
    asked = request(31, pack(element(161, (12001, f"alice{hostile}"), (12002, USERS["alice"]), (12201, 2),
                                     (12207, [f"{HEAD}.97{hostile}"]))), RESOURCE_MGR)
    written = lambda: head.log("resource_mgr")[before:]
    lines = [f"Job {HEAD}.97{shown} does not exist", f"QueryJobs: by alice{shown} from "]

    def logged():
        """A request a second after her last is due, so that none of hers is left held for the next test to count."""
        converse(introduced(head, head.address(), PORTS["resource_mgr"])[0], asked)
        time.sleep(1.1)
        return all(line in written() for line in lines)

    wait_for(logged, "the unknown id and the user")
    assert not set(written()) & set("\x1b\x07\x08\r\u009b\ufffd")


def test_a_flood_of_requests_writes_one_requests_lines_a_second_and_a_long_request_a_few(traced):
    head, before = traced.head, len(traced.head.log("resource_mgr"))
    lines = lambda: accounted(head.log("resource_mgr")[before:], " does not exist")
    caused, counting = 0, threading.Lock()

    def ask(ids):
        nonlocal caused
        converse(introduced(head, head.address(), PORTS["resource_mgr"])[0], query_of_jobs(*ids))
        with counting:
            caused += len(ids)

    long = [f"{HEAD}.{number}" for number in range(90_000, 100_000)]
    wait_for(lambda: ask(long) or lines()[0], "the lines of a long request")
    written = [line for line in head.log("resource_mgr")[before:].splitlines() if " does not exist" in line]
    assert [line.split()[4] for line in written] == long[:MOST_OF_A_REQUEST]

    sent, seconds = flood(lambda: ask(UNKNOWN))
    flooded = lines()[0] - MOST_OF_A_REQUEST
    assert sent > 10 * (seconds + 2), "the flood is a flood"
    assert 3 <= flooded <= 3 * (seconds + 2)
    # The next request's lines, a second on, count all those held back, the long request's among them.
    wait_for(lambda: ask(UNKNOWN) or lines()[0] > MOST_OF_A_REQUEST + flooded, "the next request's lines")
    assert lines()[1] == caused


# Connects to a Unix socket and hangs up, as fast as it can, for so many seconds or at least so many times; prints how
# many times.
CONNECT_AND_CLOSE = """
import socket, sys, time
end, least, count = time.monotonic() + float(sys.argv[2]), int((sys.argv[3:] or [0])[0]), 0
while time.monotonic() < end or count < least:
    with socket.socket(socket.AF_UNIX) as connection:
        connection.connect(sys.argv[1])
    count += 1
print(count)
"""
# The machine's reference that each connection takes as it is accepted.
TAKEN = re.compile(r"^.*\+REF\(MACHINE\): .*, label static void Connection::adopt\(.*$", re.M)


def assert_held_from_the_accept(machine, user, path, log):
    """Her connect-and-close flood of the socket: the lines of its machine's reference are held, and all counted."""
    flood = machine.write("/tmp/flood.py", CONNECT_AND_CLOSE)
    before = len(machine.read(log))
    taken = lambda: accounted("\n".join(TAKEN.findall(machine.read(log)[before:])), "")
    began = time.monotonic()
    sent = int(machine.run("python3", flood, path, str(SECONDS), user=user).stdout)
    assert sent > 100 * (time.monotonic() - began), f"{path}: the flood is a flood"
    # The next line, a second on, counts the connections that were held back. The daemon takes the last of those that
    # waited in its socket's queue after the flood has ended, and a connection within a second of its line is held
    # too: so one more connects each second until a line counts them all.
    for probes in itertools.count(1):
        assert probes <= 10, f"{path}: no line counts every connection"
        time.sleep(1.1)
        assert machine.run("python3", flood, path, "0", "1", user=user).stdout == "1\n"
        deadline = time.monotonic() + 2
        while taken()[1] < sent + probes and time.monotonic() < deadline:
            time.sleep(0.05)
        if taken()[1] == sent + probes:
            break
    seconds, lines = time.monotonic() - began, taken()[0]
    # A line a second of each kind, the connection's end among them, beside the daemon's own.
    assert 2 <= lines <= seconds + 2, (path, lines)
    assert len(machine.read(log)[before:].splitlines()) <= 4 * (seconds + 2), (path, sent)


def test_a_users_connections_to_a_machines_sockets_are_held_from_their_accept(make_cluster):
    """Any user of the machine may open the startd's socket and a Torvex step's; the step's owner, its own too."""
    cluster = start_daemons(make_cluster(config={**DEBUG, "STARTER_DEBUG": STREAMS, "STARTD_DEBUG": STREAMS}))
    head = cluster.head
    # Before a step runs, whose starter would call the startd too.
    assert_held_from_the_accept(head, "bob", "/tmp/.startd_sun", f"{HOME}/log/StartLog")
    step = Step(cluster, "echo up; sleep 1000", job_type="torvex", tv_block="B1", tv_shape="1x1x1x2x2", tv_corner="C0")
    step.wait_text("up")
    log = f"{HOME}/log/StarterLog.{step.starter()}"
    assert_held_from_the_accept(head, "bob", f"/tmp/.{step.starter()}_child_sun", log)
    assert_held_from_the_accept(head, "alice", step.child_socket, log)

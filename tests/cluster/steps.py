"""Runs job steps through the stand-in daemons and real starters."""

import contextlib
import itertools
import socket
import struct

from cluster import HOME, wait_for
from wire import Stream

EXECUTE = f"{HOME}/execute"
DEBUG = {"STARTER_DEBUG": "D_DAEMON D_PROGRESS", "PROCESS_TRACKING": "true"}
JOB_KEYWORDS = ("owner", "interactive", "credential_flags", "job_name", "schedd_host")

_numbers = itertools.count(1)


def start_daemons(cluster):
    """No manager is needed to run a step."""
    cluster.head.launch("schedd")
    for machine in cluster:
        machine.launch("startd")
    return cluster


def script(machine, path, body, owner="root"):
    return machine.write(path, f"#!/bin/sh\n{body}\n", 0o755, owner)


class Step:
    """Submits a shell script as alice's job. It runs in a directory of its own, and writes to "out" and "err" there."""

    def __init__(self, cluster, body="", **keywords):
        self.cluster = cluster
        self.directory = f"/home/alice/{next(_numbers)}"
        head = cluster.head
        head.run("install", "-d", "-o", "alice", "-g", "alice", self.directory)
        keywords = {"owner": "alice", "executable": script(head, f"{self.directory}/job", body, "alice"),
                    "initialdir": self.directory, "output": "out", "error": "err", "class": "batch", "shell": "/bin/sh",
                    "user_exits": "yes", "hosts": head.name, **keywords}
        lines = lambda of_job: "".join(f"{key} = {value}\n" for key, value in keywords.items()
                                       if value is not None and (key in JOB_KEYWORDS) == of_job)
        file = head.write(f"{self.directory}/commands", f"{lines(True)}step\n{lines(False)}")
        self.id = head.tell("schedd", "submit", file) + ".0"
        self.short_id = ".".join(self.id.split(".")[:1] + self.id.split(".")[-2:])
        self.child_socket = f"/tmp/.{self.id}_child_sun"

    def read(self, name="out"):
        return self.cluster.head.read(f"{self.directory}/{name}")

    def touch(self, name):
        self.cluster.head.write(f"{self.directory}/{name}", "")

    def wait_text(self, text, name="out"):
        wait_for(lambda: text in self.read(name), f"{text!r} in the file {name} of {self.id}")

    def requests(self, machine=None):
        """What the startd has heard of the step: states, and the names of other requests."""
        lines = [line.split() for line in (machine or self.cluster.head).received("startd")]
        return [words[3] if words[0] == "JobStatusCmd" else words[0]
                for words in lines if words[2:3] in ([self.id], [self.short_id])]

    def states(self, machine=None):
        return [request for request in self.requests(machine) if request.isupper()]

    def wait_state(self, state, machine=None):
        wait_for(lambda: self.states(machine)[-1:] == [state], f"the state {state} of {self.id}")

    def wait_end(self, machine=None, **patience):
        """The final state, the wait status and the message."""
        machine = machine or self.cluster.head
        machine.wait_received("startd", f"StepEnded {self.id}", **patience)
        _, _, _, state, status, *message = machine.received("startd", f"JobStatusCmd {machine.full_name}: {self.id} ")[-1].split(" ", 5)
        return state, int(status), "".join(message)

    def starter(self, machine=None):
        return int((machine or self.cluster.head).tell("startd", "starter", self.id))

    def signal(self, name, machine=None):
        (machine or self.cluster.head).kill(self.starter(machine), name)

    def send(self, code, *words, machine=None, to=None, **options):
        """A request to the starter, by default as the startd would send it."""
        machine = machine or self.cluster.head
        to = to or f"/tmp/.{self.starter(machine)}_startd_sun"
        return machine.run("standin", "send", "starter", to, code, *words, **options)

    def connect_to_base(self, machine=None):
        machine = machine or self.cluster.head
        base = socket.socket(socket.AF_UNIX)
        base.connect(str(machine.path(f"/tmp/.{self.starter(machine)}_pos_sun")))
        return base

    def pass_socket(self, code, machine=None, check=bytes(2)):
        """Does what the startd does for a launcher, and gives the launcher's end."""
        ours, theirs = socket.socketpair()
        with theirs, self.connect_to_base(machine) as base:
            base.sendall(struct.pack("=i", code))
            socket.send_fds(base, [check], [theirs.fileno()])
        return Stream(ours)


def next_step_id(cluster):
    """The id that the next step will have."""
    first = Step(cluster)
    first.wait_end()
    job, number = first.id.rsplit(".", 2)[:2]
    return f"{job}.{int(number) + 1}.0"


def number(stream):
    """The int of the next record; None when the connection has ended."""
    body = stream.receive()
    return body and struct.unpack(">i", body)[0]


def until(name):
    """Shell text that waits for Step.touch."""
    return f"until [ -e {name} ]; do sleep 0.02; done"


def leftovers(machine):
    """The sockets, files and processes of steps that are still there."""
    files = [*machine.path("/tmp").glob(".*_sun"), *machine.path(EXECUTE).iterdir(),
             *machine.path("/run/corval-tracking").glob("*/*")]
    owned = [f"process {pid}" for pid in machine.pids() if "\nUid:\t2001" in machine.read(f"/proc/{pid}/status")]
    programs = [program for program in ("starter", "sshd") if machine.pids(program)]
    return [file.name for file in files if file.name != ".startd_sun"] + owned + programs


def assert_clean(*machines):
    left = lambda: [leftover for machine in machines for leftover in leftovers(machine)]
    with contextlib.suppress(AssertionError):  # the one below says more
        wait_for(lambda: not left(), timeout=10)
    assert not left(), left()

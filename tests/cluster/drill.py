"""The fault drill: does one fault after another to a working cluster, and checks after each that all is well again.

The seed decides the faults, their victims and how long they last. It does not decide the races.
"""

import argparse
import collections
import contextlib
import errno
import itertools
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

from cluster import HOME, Cluster, wait_for
from steps import script
from wire import Caller, first_record, pack

REGIONS = {"east": ["head", "e1", "e2"], "west": ["w1", "w2"]}
Role = collections.namedtuple("Role", "daemon record candidates machines")
EVERYBODY = REGIONS["east"] + REGIONS["west"]
CENTRAL = Role("negotiator", "Corval_CM", ["e1", "w2"], EVERYBODY)
RESOURCE = Role("resource_mgr", "Corval_RESD", ["w1", "e2", "e1"], EVERYBODY)
REGIONAL = {"east": Role("region_mgr", "Corval_RegMgr", ["e1", "e2"], REGIONS["east"]),
            "west": Role("region_mgr", "Corval_RegMgr", ["w2", "w1"], REGIONS["west"])}
ROLES = [CENTRAL, RESOURCE, *REGIONAL.values()]

PORTS = {"master": 9616, "resource_mgr": 9618, "region_mgr": 9680}
DAEMONS = [*PORTS, "negotiator", "schedd", "startd"]
SCHEDD_RESET = 22
# Requests that change nothing, and need the control lock: the list of schedds, and an order to go on logging.
PROBES = {"master": (15,), "resource_mgr": (111, 2, 1), "region_mgr": (111, 2, 1)}
SPOOL = "/var/spool"
FINAL_STATES = {"COMPLETED", "REJECTED", "REMOVED", "VACATED"}
LETTERS = {"STARTING": "ST", "RUNNING": "R", "COMPLETED": "C", "REJECTED": "X", "REMOVED": "RM", "VACATED": "V"}

FAILOVER_TIMEOUT = 4  # seconds, as are the next three
DURATIONS = [0.3, 1, 3, 5, 7, 10]  # on both sides of the time-out
JOB_INTERVAL = 1
RECOVERY = 90
SPARE = 16  # descriptors or threads above what a daemon had at first
KEPT_JOBS, KEPT_SCHEDULERS = 12, 4


def new_cluster(make=Cluster):
    stanzas = {name: {"region": region} for region, names in REGIONS.items() for name in names}
    stanzas |= {f"{region}: region": {"region_mgr_list": role.candidates} for region, role in REGIONAL.items()}
    return make(EVERYBODY, stanzas=stanzas, shared=[SPOOL], config={
        "CENTRAL_MANAGER_LIST": CENTRAL.candidates, "RESOURCE_MGR_LIST": RESOURCE.candidates, "SPOOL": SPOOL,
        "FAILOVER_HEARTBEAT_INTERVAL": 1, "FAILOVER_HEARTBEAT_RETRIES": FAILOVER_TIMEOUT, "RESTARTS_PER_HOUR": 120,
        "MACHINE_UPDATE_INTERVAL": 6, "REGION_MGR_UPDATE_INTERVAL": 1, "ADAPTER_HEARTBEAT_INTERVAL": 1,
        "ADAPTER_HEARTBEAT_RETRIES": 4, "PROCESS_TRACKING": "true", "MAX_MASTER_LOG": "1gb",
        "MASTER_DEBUG": "D_PROGRESS"})


class Unwell(AssertionError):
    """Something that the system promises does not hold, or not yet."""


def expect(condition, complaint):
    if not condition:
        raise Unwell(complaint)


def attempt(machine, *words, **options):
    """What a command prints; None when it fails or does not end soon."""
    with contextlib.suppress(subprocess.TimeoutExpired):
        result = machine.run(*words, check=False, **{"timeout": 10, **options})
        return None if result.returncode else result.stdout.strip()


def ask(machine, daemon, code, *body, speaks_for=None, timeout=10):
    """The first int of the daemon's answer, or None."""
    with contextlib.suppress(OSError, AssertionError):
        with Caller(machine, PORTS[daemon], speaks_for or machine.full_name, timeout=timeout) as caller:
            caller.request(code, *body)
            return (reply := caller.receive()) and struct.unpack_from(">i", reply)[0]


class Jobs:
    """Short jobs, each of which leaves a child behind that carries its number."""

    PROGRAM = "/home/alice/job"

    def __init__(self, cluster, chance):
        self.cluster, self.chance = cluster, chance
        self.numbers = itertools.count(1)
        self.listed = collections.deque()
        self.deleted = {}  # by job: the process of the schedd that did it
        script(cluster.head, self.PROGRAM, "sleep 100000.$1 &\nsleep $2", "alice")

    def submit(self, host):
        head, number = self.cluster.head, next(self.numbers)
        file = head.write("/home/alice/commands", f"owner = alice\njob_number = {number}\nstep\nclass = batch\n"
                          f"executable = {self.PROGRAM}\narguments = {number} {self.chance.uniform(0, 4):.1f}\n"
                          f"initialdir = /home/alice\nshell = /bin/sh\nhosts = {host.name}\n")
        attempt(head, "standin", "schedd", "submit", file)
        self.listed.append(number)
        delete = lambda: attempt(head, "standin", "schedd", "delete", f"{head.full_name}.{self.listed[0]}")
        while len(self.listed) > KEPT_JOBS and delete() is not None:
            self.deleted[self.listed.popleft()] = head.pids("schedd")

    def check_listing(self, asker):
        """The stand-in forgets its jobs and its unsent events when it ends. A running job outlives its deletion."""
        known = attempt(self.cluster.head, "standin", "schedd", "jobs")
        listing = attempt(asker, "qvrq", "-r", "%id", "%st", user="bob")
        expect(known is not None and listing is not None, f"the schedd, or qvrq on {asker}, does not answer")
        shown, states = ({int(job): state for job, state in re.findall(r"\.(\d+)\.0(?:@\S+!| )(\w+)", text)}
                         for text in (listing, known))
        for job in self.listed:
            expect(job not in states or shown.get(job) == LETTERS[states[job]],
                   f"qvrq on {asker} has {shown.get(job)} for job {job}, which is {states.get(job)}")
        schedd = self.cluster.head.pids("schedd")
        deleted = [job for job, state in shown.items()
                   if self.deleted.get(job) == schedd and job not in states and state not in ("ST", "R")]
        expect(not deleted, f"qvrq on {asker} still lists the jobs {deleted}")

    def final_reports(self):
        reports = (line.split() for machine in self.cluster for line in machine.received("startd", "JobStatusCmd"))
        return collections.Counter(words[2] for words in reports if words[3] in FINAL_STATES)

    def check_ends(self):
        reports = self.final_reports()
        twice = [step for step, count in reports.items() if count > 1]
        expect(not twice, f"{twice} have two final reports")
        for machine in self.cluster:
            for pid in machine.pids("sleep"):
                with contextlib.suppress(ProcessLookupError):
                    if child := re.search(r"100000\.(\d+)", machine.read(f"/proc/{pid}/cmdline")):
                        step = f"{self.cluster.head.full_name}.{child[1]}.0"
                        expect(step not in reports, f"{step} has ended, but its process {pid} is left on {machine}")


class Ledger:
    """The key ranges and registrations that a resource manager has acknowledged."""

    def __init__(self, cluster):
        self.cluster = cluster
        self.numbers = itertools.count(1)
        self.ranges = {}
        self.schedulers = collections.deque()

    def take_range(self, manager, name=None):
        name = name or f"schedd{next(self.numbers)}.corval.test"
        if (start := ask(manager, "resource_mgr", SCHEDD_RESET, speaks_for=name, timeout=2)) is not None:
            expect(self.ranges.setdefault(name, start) == start, f"{name} had {self.ranges[name]}, and is given {start}")
            expect(len(set(self.ranges.values())) == len(self.ranges), f"the range {start} is given twice")

    def register(self, machine):
        """The names are long, so that the file needs more blocks."""
        order = lambda *words: attempt(machine, "Corval_scheduler", *words, user="corval", timeout=2)
        name = f"<{next(self.numbers)}>" + "x" * 3000
        if order("register", name) == "0":
            self.schedulers.append(name)

    def prune(self, machine):
        while len(self.schedulers) > KEPT_SCHEDULERS:
            name = self.schedulers.popleft()
            answer = attempt(machine, "Corval_scheduler", "unregister", name, user="corval")
            expect(answer != "3", f"the registration {name[:8]} is lost")

    def check(self, manager):
        stored = lambda file: first_record(manager.path(f"{SPOOL}/{file}").read_bytes())
        keys, registrations = stored("keys"), stored("scheduler_registrations")
        lost = [name for name, start in self.ranges.items() if pack(name, start) not in keys]
        lost += [name[:8] for name in self.schedulers if name.encode() not in registrations]
        expect(not lost, f"the spool files have lost {lost}")
        for name in list(self.ranges)[-4:]:
            self.take_range(manager, name)


class Drill:
    FAULTS = {"kill_daemon": 5, "kill_starter": 1, "kill_master": 2, "kill_machine": 3, "lose_machine": 2,
              "freeze_daemon": 4, "freeze_machine": 3, "cut_link": 4, "fill_spool": 1, "hang_up": 3, "restart": 3}

    def __init__(self, cluster, seed):
        self.cluster = cluster
        self.chance = random.Random(seed)
        self.luck = random.Random(seed)  # for what happens as often as time allows
        self.jobs = Jobs(cluster, self.luck)
        self.ledger = Ledger(cluster)
        self.metrics = itertools.count(1)
        self.metric_of = {}  # by machine: its startd's process, and the value that it was told to report
        self.sizes = {}  # by daemon: the most descriptors and threads that any had at first

    def choose(self, count):
        return (self.chance.choices(list(self.FAULTS), self.FAULTS.values())[0] for _ in range(count))

    def run(self, kinds):
        self.cluster.head.run("mount", "-o", "remount,size=1m", SPOOL)
        for machine in self.cluster:
            self.boot(machine)
        self.settle()
        for number, kind in enumerate(kinds, start=1):
            print(f"{time.strftime('%T', time.gmtime())} fault {number}: {kind}", end=" ")
            getattr(self, kind)()
            self.work(FAILOVER_TIMEOUT)
            self.settle()
        ended = len(self.jobs.final_reports())
        print(f"{ended} steps ended, {len(self.ledger.ranges)} key ranges given: all is well")

    # The faults. Each returns when it has healed.

    def kill_daemon(self):
        machine, daemon = self.pick_daemon(DAEMONS[1:])
        self.signal(machine, daemon, "KILL")

    def kill_starter(self):
        machine = self.pick_machine()
        self.signal(machine, "starter", "KILL")

    def kill_master(self):
        """Its daemons live on, and hold their ports until the administrator ends them."""
        machine = self.pick_machine()
        machine.stop("master", "KILL")
        self.last()
        for daemon in DAEMONS:
            self.signal(machine, daemon, "TERM")
        self.boot(machine)

    def kill_machine(self):
        machine = self.pick_machine()
        self.power_off(machine)
        self.last(without=machine)
        self.boot(machine)

    def lose_machine(self):
        """It stays away until the others have shared out its roles."""
        machine = self.pick_machine()
        self.power_off(machine)
        self.work(FAILOVER_TIMEOUT, without=machine)
        self.settle(without=machine)
        self.boot(machine)

    def freeze_daemon(self):
        machine, daemon = self.pick_daemon(DAEMONS)
        pids = self.signal(machine, daemon, "STOP")
        self.last(without=machine if daemon in ("schedd", "startd") else None)
        machine.run("kill", "-CONT", *pids, check=False)

    def freeze_machine(self):
        machine = self.pick_machine()
        machine.freeze()
        self.last(without=machine)
        machine.thaw()

    def cut_link(self):
        machine = self.pick_machine()
        machine.cut()
        self.last()
        machine.restore()

    def fill_spool(self):
        print(flush=True)
        ballast = self.cluster.head.path(f"{SPOOL}/ballast")
        try:
            ballast.write_bytes(bytes(2 << 20))
        except OSError as error:
            assert error.errno == errno.ENOSPC
        self.last()
        ballast.unlink()

    def hang_up(self):
        machine, daemon = self.pick_daemon(DAEMONS[:3])
        self.signal(machine, daemon, "HUP")

    def restart(self):
        machine, way = self.pick_machine(), self.chance.choice(["stop", "recycle", "interrupt"])
        if way == "interrupt":
            return self.signal(machine, "master", "INT")
        machine.run("qvrctl", way, user="corval")
        if way == "stop":
            self.last(without=machine)
            self.boot(machine)

    def pick_machine(self):
        machine = self.chance.choice(self.cluster.machines)
        print(machine, flush=True)
        return machine

    def pick_daemon(self, daemons):
        daemon = self.chance.choice(daemons)
        hosts = [role.candidates[0] for role in ROLES if role.daemon == daemon]
        machine = self.cluster[self.chance.choice(hosts or (["head"] if daemon == "schedd" else EVERYBODY))]
        print(daemon, machine, flush=True)
        return machine, daemon

    @staticmethod
    def signal(machine, program, name):
        if pids := machine.pids(program):
            machine.run("kill", f"-{name}", *pids, check=False)
        return pids

    @staticmethod
    def power_off(machine):
        """No peer is told that a connection has closed."""
        machine.cut()
        wait_for(lambda: machine.kill() or not machine.pids(), f"the end of everything on {machine}")

    @staticmethod
    def boot(machine):
        wait_for(lambda: not any(machine.pids(daemon) for daemon in DAEMONS), f"the end of the daemons of {machine}")
        machine.restore()
        machine.run("qvrctl", "start", user="corval")

    # The work that goes on meanwhile

    def last(self, without=None):
        self.work(self.chance.choice(DURATIONS), without)

    def work(self, seconds, without=None):
        end = time.monotonic() + seconds
        machines = [machine for machine in self.cluster if machine is not without]
        for turn in itertools.count():
            if self.cluster.head in machines:
                self.jobs.submit(self.luck.choice(machines))
            self.change_metric(self.luck.choice(machines))
            if turn % 3 == 0:
                self.ledger.register(self.luck.choice(machines))
                for manager in machines:
                    self.ledger.take_range(manager)
            time.sleep(max(0, min(JOB_INTERVAL, end - time.monotonic())))
            if time.monotonic() >= end:
                return

    def change_metric(self, machine):
        """A startd reports it once, so a manager that misses that shows the old one."""
        startd, value = machine.pids("startd"), next(self.metrics)
        told = attempt(machine, "standin", "startd", "set", f"CustomMetric={value}") is not None
        self.metric_of[machine] = (startd if told else None, value)

    # What must hold

    def settle(self, without=None):
        machines = [machine for machine in self.cluster if machine is not without]
        deadline = time.monotonic() + RECOVERY
        while True:
            self.check_no_crash()
            try:
                manager = self.check(machines)
                break
            except Unwell:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        self.ledger.prune(manager)
        self.ledger.check(manager)

    def check(self, machines):
        """Gives the resource manager's machine."""
        holders = [self.check_role(role, machines) for role in ROLES]
        self.check_daemons(machines)
        for asker in machines:
            self.check_status(asker, machines)
        if self.cluster.head in machines:
            self.jobs.check_listing(self.luck.choice(machines))
        self.jobs.check_ends()
        regions = attempt(machines[0], "qvrstatus", "-d") or ""
        for region, holder in zip(REGIONAL, holders[2:]):
            expect(f"{region}: {holder.full_name}" in regions, f"{holder} manages {region}, but qvrstatus has {regions!r}")
        return holders[ROLES.index(RESOURCE)]

    def check_role(self, role, machines):
        concerned = [machine for machine in machines if machine.name in role.machines]
        first = next(self.cluster[name] for name in role.candidates if self.cluster[name] in machines)
        running = [machine for machine in concerned for _ in machine.pids(role.daemon)]
        expect(running == [first], f"{role.daemon} should run on {first} alone, and runs on {running}")
        for machine in concerned:
            # Only the other managers ever try to reach the central manager.
            if role is not CENTRAL or machine.pids("resource_mgr") or machine.pids("region_mgr"):
                named = self.cluster[machine.read(f"{HOME}/log/{role.record}").strip() or role.candidates[0]]
                expect(named is first, f"{machine} names {named} for the {role.daemon} of {first}")
        return first

    def check_status(self, asker, machines):
        listing = attempt(asker, "qvrstatus", "-r", "%n", "%sts", "%scs", "%cm", user="bob")
        expect(listing, f"qvrstatus on {asker} fails")
        rows = {name: values for name, *values in (line.split("!") for line in listing.splitlines())}
        for machine in self.cluster:
            startd, schedd, metric = rows.get(machine.full_name, ["Down", "Down", None])
            told, value = self.metric_of.get(machine, (None, None))
            up = machine in machines
            expect(startd in (("Idle", "Run") if up else ("Down",)) and (schedd == "Avail") == (up and machine.name == "head"),
                   f"qvrstatus on {asker} has the startd of {machine} {startd}, its schedd {schedd}")
            expect(not up or told != machine.pids("startd") or metric == str(value),
                   f"qvrstatus on {asker} has the metric {metric} for {machine}, whose startd has {value}")

    def check_daemons(self, machines):
        sizes = {}
        for machine in machines:
            expect(len(machine.pids("master")) == 1, f"the masters of {machine} are {machine.pids('master')}")
            for daemon in PORTS:
                for pid in machine.pids(daemon):
                    expect(ask(machine, daemon, *PROBES[daemon]), f"{daemon} on {machine} hangs")
                    for kind in ("fd", "task"):
                        size = len(list(machine.path(f"/proc/{pid}/{kind}").glob("*")))
                        sizes[daemon, kind] = max(size, sizes.get((daemon, kind), 0))
                        first = self.sizes.get((daemon, kind), size)
                        expect(size <= first + SPARE, f"{daemon} on {machine} has grown from {first} to {size} in {kind}")
        self.sizes = sizes | self.sizes

    def check_no_crash(self):
        """The drill ends daemons and starters by SIGKILL alone."""
        for machine in self.cluster:
            ends = re.findall(r".*(?:died due to signal (?!9,)|exited with status).*", machine.log("master"))
            ends += [line for line in machine.received("startd", "StarterEnded")
                     if int(line.split()[-1]) & 0x7F not in (0, signal.SIGKILL)]
            expect(not ends, f"on {machine}: {ends}")
        expect(not (reports := self.cluster.sanitizer_reports()), reports)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seed", type=int, default=random.randrange(1_000_000))
    parser.add_argument("--faults", type=int, default=20, help="how many (default: 20)")
    parser.add_argument("--only", choices=Drill.FAULTS, help="one kind of fault")
    parser.add_argument("--logs", type=Path, help="where to keep the machines' logs if the drill fails")
    options = parser.parse_args()
    print(f"seed {options.seed}")
    with new_cluster() as cluster:
        try:
            drill = Drill(cluster, options.seed)
            drill.run([options.only] * options.faults if options.only else drill.choose(options.faults))
        except AssertionError as error:
            for machine in cluster if options.logs else ():
                shutil.copytree(machine.path(f"{HOME}/log"), options.logs / machine.name, dirs_exist_ok=True)
            sys.exit(f"{time.strftime('%T', time.gmtime())} FAILED: {error}")


if __name__ == "__main__":
    main()

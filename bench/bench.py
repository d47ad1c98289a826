"""Measures the real programs under made-up machines and jobs. docs/performance.md explains the figures."""

import argparse
import collections
import contextlib
import re
import statistics
import sys
import time

from cluster import Cluster, wait_for

RUNS = 5
USERS = 100
REGIONS = 5
REPORT_PERIOD = 5  # seconds, as are the next three
UPDATE_INTERVAL = 15
SILENCE_FOUND_WITHIN = 17
PATIENCE = 300
CHURN = 500  # jobs a second
GROWTH = 12
MEBIBYTE = 1024  # in the kilobytes of /proc

MACHINE_EVENTS, MACHINE_DOWN_EVENT = ("3", "4"), "5"
JOB_ROW = r"^head\.\d+\.0\b"
MACHINE_ROW = "^node[0-9].* {state} "

# A timed figure may take `factor` times the floor for as many records as there are machines, or jobs.
Timed = collections.namedtuple("Timed", "name factor floor")
LISTINGS = [  # with what a complete one holds: a pattern, and how often
    (Timed("qvrq", 3.5, "jobs"), JOB_ROW, lambda size: size.jobs),
    (Timed("qvrq -l", 16, "jobs"), "Job Step Id:", lambda size: size.jobs),
    (Timed("qvrq -u user00", 0.5, "jobs"), JOB_ROW, lambda size: size.jobs // USERS),
    (Timed("qvrq -S total", 0.5, "jobs"), r"\b{jobs}\b.*", lambda size: 1),
    (Timed("qvrq -j head.1", 0.35, "machines"), JOB_ROW, lambda size: 1),
    (Timed("qvrstatus", 1.5, "machines"), r"^Startd +{machines}/.*", lambda size: 1),
    (Timed("qvrstatus -L machine", 5, "machines"), MACHINE_ROW.format(state="Idle"), lambda size: size.machines),
    (Timed("qvrstatus -L machine -l", 10, "machines"), r"^Name += node", lambda size: size.machines),
]
FIRST_REPORTS = Timed("all machines connect and report, until listed", 60, "machines")
REPORTS = Timed("all machines report again, until listed", 60, "machines")
EVENTS = Timed("all job events, until listed", 50, "jobs")
STEP = Timed("a /bin/true step, starter's start to exit", 3, "machines")

Size = collections.namedtuple("Size", "machines jobs")


class Table:
    def __init__(self):
        self._rows = [("figure", "measured", "target", "")]
        self.faults = []  # the rows that count faults and are not 0, with their headings

    def heading(self, text):
        self._rows += [("", "", "", ""), (text, "", "", "")]
        self._heading = text

    def at_most(self, name, value, limit, unit="", basis=""):
        text = lambda number: f"{number:.1f} {unit}" if unit else str(number)
        self._rows.append((f"  {name}", text(value), text(limit) + basis, "met" if value <= limit else "NOT MET"))

    def none(self, name, count):
        """A row that counts faults: unlike a missed target, one of them fails the run."""
        self.at_most(name, count, 0)
        if count:
            self.faults.append(f"{self._heading}: {name}")

    def __str__(self):
        widths = [max(len(row[column]) for row in self._rows if row[1]) for column in range(3)]
        return "\n".join(f"{name:{widths[0]}}  {value:>{widths[1]}}  {target:{widths[2]}}  {verdict}".rstrip()
                         for name, value, target, verdict in self._rows)


def progress(text):
    print(f"{text} ...", file=sys.stderr, flush=True)


# The clock is read inside the machine, so that entering it does not count.
def timing(command):
    return f'from=$EPOCHREALTIME; {{ {command}; }} >/dev/null; echo "$from $EPOCHREALTIME"'


def milliseconds_in(output):
    return [(float(end) - float(start)) * 1000 for start, end in map(str.split, output.splitlines())]


def measure(machine, command, runs=RUNS):
    script = f"for ((run = 0; run < {runs}; ++run)); do {timing(command)}; done"
    return statistics.median(milliseconds_in(machine.run("bash", "-ec", script, timeout=PATIENCE).stdout))


def until_listed(command, pattern, count):
    return f"until (($({command} | grep -cE '{pattern}') == {count})); do :; done"


def process_status(machine, daemon, key):
    return int(re.search(rf"{key}:\s*(\d+)", machine.read(f"/proc/{machine.pid(daemon)}/status"))[1])


def resident(head):
    return process_status(head, "resource_mgr", "VmRSS") / MEBIBYTE


def node_names(count):
    return [f"node{number:05}" for number in range(1, count + 1)]


def nodes_hold(machine, pattern, count, *options):
    return len(re.findall(pattern, machine.run("qvrstatus", "-L", "machine", *options, check=False).stdout, re.M)) == count


@contextlib.contextmanager
def managers(size, **config):
    """The first machine of a cluster in which nothing has reported yet."""
    stanzas = {"head": {"startd_runs_here": "false"}, **{name: {} for name in node_names(size.machines)}}
    with Cluster(config={"CORVAL_ADMIN": "corval root", **config}, stanzas=stanzas) as cluster:
        head = cluster.head
        for daemon in ("negotiator", "resource_mgr", "load"):
            head.launch(daemon)
        head.tell("load", "machines")
        head.tell("load", "jobs", size.jobs)
        yield head


def load_machines(head, size, order="connect", state="Idle"):
    listed = until_listed("qvrstatus -L machine", MACHINE_ROW.format(state=state), size.machines)
    return measure(head, f"standin load {order}; {listed}", runs=1)


def time_reports(head, size):
    first, again = load_machines(head, size), []
    for state in ("Busy", "Idle") * 2:
        head.tell("load", "state", state)
        again.append(load_machines(head, size, "burst", state))
    return {FIRST_REPORTS: first, REPORTS: statistics.median(again)}


def load_jobs(head, size):
    return measure(head, f"standin load feed; {until_listed('qvrq -S total', rf'[^0-9]{size.jobs}[^0-9]', 1)}", runs=1)


def time_listings(head, size):
    times = {}
    for figure, pattern, count in LISTINGS:
        listing = head.run(*figure.name.split()).stdout
        found = len(re.findall(pattern.format(**size._asdict()), listing, re.M))
        assert found == count(size), f"{figure.name} shows {found} of {count(size)}:\n{listing[:2000]}"
        times[figure] = measure(head, figure.name)
    return times


def time_step(size):
    with Cluster(stanzas={name: {} for name in node_names(size.machines)}) as cluster:
        head = cluster.head
        head.launch("schedd")
        head.launch("startd")
        job = head.write("/tmp/job", "owner = alice\nstep\nexecutable = /bin/true\nclass = batch\n")
        for run in range(1, RUNS + 1):
            head.tell("schedd", "submit", job)
            lines = head.wait_received("startd", "StarterRan", run)
        assert len(head.received("startd", " COMPLETED 0 ")) == RUNS, "a step has failed"
        return statistics.median(int(line.split()[-1]) / 1000 for line in lines)


def figures(table, size, _seconds):
    tenth = Size(max(size.machines // 10, 1), max(size.jobs // 10, USERS))
    with managers(tenth) as head:
        small = {**time_reports(head, tenth), EVENTS: load_jobs(head, tenth), **time_listings(head, tenth)}

    with managers(size) as head:
        floors = {name: measure(head, f"floor {count}") for name, count in size._asdict().items()}
        times = time_reports(head, size)
        time.sleep(REPORT_PERIOD)  # the first forwarding passes, and spare threads end
        threads, with_machines = process_status(head, "resource_mgr", "Threads"), resident(head)
        times |= {EVENTS: load_jobs(head, size), **time_listings(head, size)}
        with_jobs = resident(head)
    times[STEP] = time_step(size)

    table.heading(", ".join(f"floor({count} {name}) = {floors[name]:.1f} ms" for name, count in size._asdict().items()))
    for figure, taken in times.items():
        table.at_most(figure.name, taken, figure.factor * floors[figure.floor], "ms",
                      f" = {figure.factor} x floor({figure.floor})")
    table.at_most("resident memory with the machines", with_machines, 40, "MiB")
    table.at_most("resident memory with the jobs too", with_jobs, 240, "MiB")
    table.at_most("threads, all machines idle", threads, 32)
    table.heading(f"Growth from {tenth.machines} machines and {tenth.jobs} jobs")
    for figure, taken in small.items():
        table.at_most(figure.name, times[figure] / taken, GROWTH, "x")


def register_scheduler(head):
    head.launch("scheduler")
    assert head.run("Corval_scheduler", "register", "bench").stdout == "0\n"


def events(head, *types):
    return sum(line.split()[2] in types for line in head.received("scheduler", "RmApiEvent"))


def shortfall(count, expected):
    """What is still missing when the queues have had time to empty."""
    with contextlib.suppress(AssertionError):
        wait_for(lambda: count() >= expected)
    return abs(expected - count())


def pressure(table, size, seconds):
    with managers(size, MACHINE_UPDATE_INTERVAL=UPDATE_INTERVAL) as head:
        head.stop("negotiator", "KILL")
        register_scheduler(head)
        load_jobs(head, size)
        load_machines(head, size)
        for order in (["every", REPORT_PERIOD], ["churn", CHURN], ["stall"]):
            head.tell("load", *order)

        repeat = lambda body: head.spawn("bash", "-ec", f"while ((SECONDS < {seconds})); do {body}; done")
        pollers = [repeat("qvrq >/dev/null") for _ in range(4)]
        prober = repeat(f"{timing(f'qvrq -j head.{size.jobs}')}; sleep 0.05")
        time.sleep(seconds / 3)
        early = resident(head)
        answers = sorted(milliseconds_in(prober.communicate()[0]))
        late = resident(head)
        failures = sum(process.wait() != 0 for process in [*pollers, prober])

        head.tell("load", "churn", 0)
        head.tell("load", "every", 0)
        downs = events(head, MACHINE_DOWN_EVENT)
        lost = shortfall(lambda: events(head, *MACHINE_EVENTS), int(head.tell("load", "reports")))
        oldest, newest = map(int, head.tell("load", "range").split())
        listed = set(map(int, re.findall(r"^head\.(\d+)", head.run("qvrq").stdout, re.M)))

    table.heading(f"Under pressure for {seconds} seconds, in which {oldest - 1} jobs came and went")
    table.none("machines marked down", downs)
    table.none("machine events lost", lost)
    table.none("job events lost", len(listed ^ set(range(oldest, newest + 1))))
    table.none("loops of queries that failed", failures)
    table.at_most("qvrq -j, 99th percentile", answers[len(answers) * 99 // 100], 100, "ms")
    table.at_most(f"growth of memory from {early:.0f} MiB at {seconds / 3:.0f} seconds", 100 * (late / early - 1), 10, "%")


def host_region(manager, nodes):
    """Makes both subnets of the load generator's machines local addresses, and gives the machines' names to them."""
    for interface in (0, 1):
        subnet = f"10.{100 + interface}.0"
        manager.run(f"ip link add hb{interface} up type bridge && ip address add {subnet}.1/16 dev hb{interface}"
                    f" && ip route add local {subnet}.0/16 dev lo")
    names = "".join(f"10.100.{number // 256}.{number % 256} {name}.corval.test\n" for number, name in enumerate(nodes, 2))
    manager.write("/etc/hosts", manager.read("/etc/hosts") + names)


def regions(table, size, seconds):
    members = {f"rm{index + 1}": node_names(size.machines)[index::REGIONS] for index in range(REGIONS)}
    stanzas = {"head": {"startd_runs_here": "false", "region": "r.rm1"}}
    for manager, nodes in members.items():
        region = {"region": f"r.{manager}"}
        stanzas |= {f"r.{manager}: region": {"region_mgr_list": manager},
                    manager: {"startd_runs_here": "false", **region}, **{name: region for name in nodes}}
    config = {"CORVAL_ADMIN": "corval root", "MACHINE_UPDATE_INTERVAL": UPDATE_INTERVAL,
              "REGION_MGR_UPDATE_INTERVAL": REPORT_PERIOD, "ADAPTER_HEARTBEAT_INTERVAL": REPORT_PERIOD,
              "ADAPTER_HEARTBEAT_RETRIES": 2}

    with Cluster(["head", *members], config=config, stanzas=stanzas) as cluster:
        head = cluster.head
        head.launch("negotiator")
        head.launch("resource_mgr")
        register_scheduler(head)
        for name, nodes in members.items():
            host_region(cluster[name], nodes)
            cluster[name].launch("region_mgr")
            cluster[name].launch("load")
            for order in (["machines"], ["connect"], ["every", REPORT_PERIOD]):
                cluster[name].tell("load", *order)
        wait_for(lambda: nodes_hold(head, "HB_UP", 2 * size.machines, "-l"), "all adapters to be up", PATIENCE)
        time.sleep(seconds)

        reported_down = lambda: head.received("negotiator", "=HB_DOWN")
        mistaken = len(reported_down())
        cluster["rm1"].tell("load", "mute", "10.101.0.2")
        muted = time.monotonic()
        wait_for(lambda: any("node00001." in line for line in reported_down()[mistaken:]), "the silent adapter", 60)
        found_after = time.monotonic() - muted
        mistaken = sum(line.count("=HB_DOWN") for line in set(reported_down())) - 1
        downs = events(head, MACHINE_DOWN_EVENT)

    table.heading(f"Through {REGIONS} regions for {seconds} seconds")
    table.none("machines marked down", downs)
    table.none("live adapters reported down", mistaken)
    table.at_most("a silent adapter is reported after", found_after, SILENCE_FOUND_WITHIN, "s")


def run_command(size, command):
    with managers(size) as head:
        load_machines(head, size)
        load_jobs(head, size)
        head.tell("load", "every", 60)
        return head.attach(*command)


def main():
    parts = {part.__name__: part for part in (figures, pressure, regions)}
    parser = argparse.ArgumentParser(prog="scripts/bench", description=__doc__)
    parser.add_argument("--machines", type=int, default=10_000, metavar="N")
    parser.add_argument("--jobs", type=int, default=50_000, metavar="N")
    parser.add_argument("--seconds", type=int, default=60, metavar="N", help="under pressure, and through regions")
    parser.add_argument("--only", choices=parts)
    parser.add_argument("command", nargs="*", help="after --: runs against the loaded cluster, in place of the measuring")
    options = parser.parse_args()
    if options.machines < REGIONS or options.jobs < USERS or options.seconds < 1:
        parser.error(f"it takes at least {REGIONS} machines, {USERS} jobs and a second")

    size = Size(options.machines, options.jobs)
    if options.command:
        return run_command(size, options.command)
    table = Table()
    for name in [options.only] if options.only else parts:
        progress(f"Measuring: {name}")
        parts[name](table, size, options.seconds)
    print(table)
    for name in table.faults:
        print(f"scripts/bench: faults counted: {name}", file=sys.stderr)
    return 1 if table.faults else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)

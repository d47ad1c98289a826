"""What scripts/try does once the programs are built."""

import os
import sys

from cluster import Cluster, wait_for

JOB_FILE = """\
owner = alice
step
executable = /home/alice/hello.sh
output = hello.out
class = batch
"""

JOB = """\
#!/bin/sh
echo "Hello from step $CORVAL_STEP_ID, run by $(id -un) on $(hostname)."
sleep 3
"""

HINTS = """
This is a shell on head, as root. Some things to try:

    qvrstatus -L machine -l -h node1                 all about one machine
    standin schedd submit /home/alice/hello.cmd      run the job again, and then
    qvrq -l                                          all about it
    qvrctl -h node2 drain                            take a machine out of service; "resume" brings it back
    cluster-shell node1 ls /home/corval/log          run a command on another machine: here, its own logs
    less /home/corval/log/MasterLog

Leaving the shell removes the cluster."""


def show(machine, line, user="alice"):
    """Runs a command, and prints its output under what the user would type."""
    print(f"\n{user}@{machine}{'#' if user == 'root' else '$'} {line}", flush=True)
    result = machine.run(*line.split(), user=user)
    print(result.stdout + result.stderr, end="", flush=True)


def wait_listed(cluster, text, count, *command):
    wait_for(lambda: cluster.head.run(*command, check=False).stdout.count(text) >= count, f"{text!r} from {command[0]}")


def machine_rows(cluster):
    """The words of each machine's row of the machine listing, by its name."""
    listing = cluster.head.run("qvrstatus", "-L", "machine", check=False).stdout
    return {words[0]: words for words in map(str.split, listing.splitlines()) if words}


def wait_machines(cluster):
    """Until every startd is idle with all its columns, and the head's scheduler daemon available."""

    def ready():
        rows = machine_rows(cluster)
        rows = [rows.get(machine.full_name, []) for machine in cluster]
        return all(len(row) == 9 and row[4] == "Idle" for row in rows) and rows[0][1] == "Avail"

    wait_for(ready, "every machine's row in the machine listing")


def run_job(cluster):
    head = cluster.head
    show(head, "cat hello.cmd")
    show(head, "standin schedd submit /home/alice/hello.cmd")
    wait_listed(cluster, " 1 running", 1, "qvrq")
    show(head, "qvrq")
    wait_for(lambda: head.read("/home/alice/hello.out"), "the job's output")
    show(head, "cat hello.out")


def main(arguments):
    if arguments and (arguments[0] != "--" or len(arguments) == 1):
        return "Usage: scripts/try [-- COMMAND...]"
    with Cluster(["head", "node1", "node2"], config={"CORVAL_ADMIN": "corval root"}) as cluster:
        head = cluster.head
        head.write("/home/alice/hello.cmd", JOB_FILE, owner="alice")
        head.write("/home/alice/hello.sh", JOB, 0o755, "alice")
        if arguments:
            head.run("qvrctl", "-g", "start")
            wait_machines(cluster)
            return head.attach(*arguments[1:])

        show(head, "qvrctl -g start", user="root")
        wait_machines(cluster)
        show(head, "qvrstatus")
        show(head, "qvrstatus -L machine")
        run_job(cluster)
        if sys.stdin.isatty() and sys.stdout.isatty():
            print(HINTS, flush=True)
            # Job control needs a terminal whose session lies inside the cluster.
            head.attach("script", "--quiet", "/dev/null", env={"SHELL": "/bin/bash", "TERM": os.getenv("TERM", "dumb")})
        return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)

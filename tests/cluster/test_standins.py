"""The stand-in daemons: a user gives them only what the daemons that they stand for would take from her, and what
they keep of what they received stays in bounds."""

import os

from cluster import HOME, PATIENCE, USERS, wait_for
from steps import start_daemons

WHOAMI = "#!/bin/sh\nid -un >/home/alice/whoami.out\n"
LARGEST_RECEIVED = 64 << 20


def test_a_user_submits_jobs_of_her_own_and_gives_no_other_order(make_cluster):
    head = start_daemons(make_cluster()).head
    bobs = head.write("/tmp/bobs.cmd", "owner = bob\nstep\nexecutable = /bin/sleep\narguments = 1000\nclass = batch\n")
    job = head.tell("schedd", "submit", bobs)
    wait_for(lambda: f"{job}.0 RUNNING" in head.tell("schedd", "jobs"), "bob's step")
    daemons = {daemon: head.pid(daemon) for daemon in ("schedd", "startd")}

    for daemon, *order in [("schedd", "delete", job), ("schedd", "state", f"{job}.0", "Removed"),
                           ("schedd", "report", bobs), ("schedd", "jobs"), ("schedd", "cancel", f"{job}.0"),
                           ("schedd", "exit", "0"), ("startd", "set", "LoadAverage=9999"), ("startd", "exit", "0")]:
        refused = head.run("standin", daemon, *order, user="alice", check=False)
        assert (refused.returncode, refused.stdout, refused.stderr) == \
               (1, "", f"Corval_{daemon} takes the order \"{order[0]}\" from root alone.\n"), order
    # Nor through the daemon's port, which any user may reach.
    head.run("standin", "send", "schedd", "head", "1", "S:exit,0", "reply", "i", user="alice", check=False)
    assert {daemon: head.pids(daemon)[:1] for daemon in daemons} == {daemon: [pid] for daemon, pid in daemons.items()}
    assert f"{job}.0 RUNNING" in head.tell("schedd", "jobs")

    # Her own file names bob, but the job is hers; what only a scheduler decides stays the scheduler's.
    head.write("/home/alice/whoami", WHOAMI, 0o755, "alice")
    hers = head.write("/home/alice/whoami.cmd", "owner = bob\nstep\nexecutable = /home/alice/whoami\nclass = batch\n",
                      0o600, "alice")
    head.run("standin", "schedd", "submit", hers, user="alice")
    assert wait_for(lambda: head.read("/home/alice/whoami.out"), "her job's output") == "alice\n"
    # A burst of hers.
    burst = [head.spawn("standin", "schedd", "submit", hers, user="alice") for _ in range(30)]
    answers = [(process.communicate(timeout=PATIENCE), process.returncode) for process in burst]
    assert all(code == 0 and not errors for (_, errors), code in answers) and len({out for (out, _), _ in answers}) == 30
    head.write("/home/alice/group.cmd", "unix_group = root\nstep\nexecutable = /home/alice/whoami\n", owner="alice")
    # A file that she may not read is not read for her, and says nothing of itself.
    head.write("/home/bob/secret.cmd", "step\nexecutable = /bin/true\n", 0o600, "bob")
    head.write(f"{HOME}/private", "secretword = 42\n", 0o600, "corval")
    for file, complaint in [("/home/alice/group.cmd", "line 1: only a scheduler can set unix_group"),
                            ("/home/bob/secret.cmd", "standin: Cannot read /home/bob/secret.cmd: Permission denied"),
                            (f"{HOME}/private", f"standin: Cannot read {HOME}/private: Permission denied")]:
        refused = head.run("standin", "schedd", "submit", file, user="alice", check=False)
        assert refused.returncode == 1 and complaint in refused.stderr, (file, refused.stderr)
    head.stop()


def test_what_a_stand_in_received_is_kept_in_two_files_of_bounded_size(make_cluster):
    cluster = make_cluster()
    head = cluster.head
    received = head.path(f"{HOME}/log/schedd.received")
    old = head.path(f"{HOME}/log/schedd.received.old")

    def fill(file):
        """As though the stand-in had received all that it keeps in a file."""
        with open(file, "a") as written:
            written.truncate(LARGEST_RECEIVED)
        os.chown(file, USERS["corval"], USERS["corval"])

    fill(received)
    start_daemons(cluster)
    wait_for(lambda: "started: -f" in head.read(f"{HOME}/log/schedd.received"), "the stand-in's first line")
    assert old.stat().st_size == LARGEST_RECEIVED
    fill(received)
    head.run("standin", "send", "schedd", "head", "262", "S:after,the,second")
    wait_for(lambda: head.received("schedd", "[after the second]"), "the line after the second file")
    # The first file is gone, the second kept.
    assert old.stat().st_size == LARGEST_RECEIVED and old.read_bytes().startswith(b"started: -f")
    assert received.stat().st_size < 4096
    head.stop()

"""What the session keyrings of a user's processes cost her key quota, at the scale of a node."""

import contextlib
import subprocess

import pytest
from cluster import USERS, wait_for
from steps import DEBUG, Step, script, start_daemons
from test_qvuserproxy import Proxy, credential
from test_starter_parallel import start_task

# Run inside a process: its session keyring's serial and description; with "add", what becomes of a key that it adds
# there.
KEYS = r"""#!/usr/bin/python3
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
long = ctypes.c_long
session = libc.syscall(250, long(0), long(-3), long(0))
text = ctypes.create_string_buffer(256)
libc.syscall(250, long(6), long(session), text, long(256))
print(session, text.value.decode(), end=" ")
if sys.argv[1:] == ["add"]:
    added = libc.syscall(248, b"user", b"own", b"x", long(1), long(-3))
    print(added if added >= 0 else f"error {ctypes.get_errno()}", end="")
print()
"""

# A login that fills its user's key quota in a session keyring of its own, says how many keys it took and why the
# next one failed, and holds them until its input ends.
FILL = r"""
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
long = ctypes.c_long
libc.syscall(250, long(1), None)
count = 0
while libc.syscall(248, b"user", f"filler-{count}".encode(), b"x", long(1), long(-3)) >= 0:
    count += 1
print(count, ctypes.get_errno(), flush=True)
sys.stdin.read()
"""

EDQUOT = 122


def roots(user):
    """A session keyring that root owns, in the user's group: its possessors may use and fill it, root may look."""
    return f"keyring;0;{USERS[user]};0f030000;_ses"


def with_probe(make_cluster, **config):
    cluster = start_daemons(make_cluster(config={**DEBUG, **config}))
    cluster.head.write("/tmp/keys", KEYS, mode=0o755)
    return cluster


def own_folder(head, user, name):
    folder = f"/home/{user}/{name}"
    head.run("install", "-d", "-o", user, "-g", user, folder)
    return folder


def started(step, commands):
    """How many of the tasks start, one at a time as a launcher starts them, before the first that does not."""
    for task, command in enumerate(commands):
        with contextlib.suppress(AssertionError):  # the step has ended
            if start_task(step, step.cluster.head, task, command) == 0:
                continue
        return task
    return len(commands)


def test_a_step_of_a_thousand_tasks_on_one_node_starts_every_task(make_cluster):
    head = with_probe(make_cluster).head
    folder = own_folder(head, "bob", "wide")
    tasks = 1000
    step = Step(head.cluster, "echo up; exec sleep 1000", owner="bob", initialdir=folder, job_type="parallel",
                nodes=1, tasks_per_node=tasks)
    step.wait_state("SOME_RUNNING")
    # Every hundredth task looks at its keyring.
    command = lambda task: f"/tmp/keys >keys.{task}; " * (task % 100 == 0) + "exec sleep 1000"
    assert started(step, [command(task) for task in range(tasks)]) == tasks
    step.wait_state("RUNNING")
    found = [wait_for(lambda: head.read(f"{folder}/keys.{task}"), f"task {task}'s keys").split()
             for task in range(0, tasks, 100)]
    assert [words[1:] for words in found] == [[roots("bob")]] * len(found)
    assert len({words[0] for words in found}) == len(found), "every task has a keyring of its own"


def test_three_hundred_steps_of_one_user_at_once_on_one_node_all_run(make_cluster):
    head = with_probe(make_cluster).head
    steps = [Step(head.cluster, "/tmp/keys >keys; exec sleep 1000") for _ in range(300)]
    ended = lambda: head.received("startd", "StepEnded")
    wait_for(lambda: ended() or all(step.read("keys") for step in steps), "every step's keys", timeout=120)
    assert not ended(), f"{len(ended())} ended, the last thus: {head.received('startd', 'JobStatusCmd')[-1]}"
    keys = [step.read("keys").split() for step in steps]
    assert [words[1:] for words in keys] == [[roots("alice")]] * len(steps)
    assert len({words[0] for words in keys}) == len(steps), "every step has a keyring of its own"


@pytest.fixture
def full_quota(make_cluster):
    """A cluster whose user7 holds as many keys as her quota allows, from a login of her own."""
    exits = {"JOB_USER_PROLOG": "/opt/user_prolog", "JOB_USER_EPILOG": "/opt/user_epilog"}
    cluster = with_probe(make_cluster, **exits)
    head = cluster.head
    for path in exits.values():
        script(head, path, f"/tmp/keys add >/var/tmp/$CORVAL_STEP_ID.${{0##*/}}")
    login = head.spawn("python3", "-c", FILL, user="user7", stdin=subprocess.PIPE)
    count, error = map(int, login.stdout.readline().split())
    assert (error, count > 0) == (EDQUOT, True)
    yield cluster
    login.stdin.close()
    login.wait()


def test_a_user_whose_own_keys_fill_her_quota_still_gets_her_steps_started(full_quota):
    head = full_quota.head
    folder = own_folder(head, "user7", "full")
    step = Step(full_quota, "/tmp/keys add >keys", owner="user7", initialdir=folder)
    state, _, message = step.wait_end()
    assert state == "COMPLETED", message
    # Her own step may add no key of her own, which shows that her quota was full while it ran.
    exits = [head.read(f"/var/tmp/{step.id}.{name}") for name in ("user_prolog", "user_epilog")]
    seen = [head.read(f"{folder}/keys"), *exits]
    assert [text.split()[1:] for text in seen] == [[roots("user7"), "error", str(EDQUOT)]] * 3, seen
    proxy = Proxy(head, "-d", credential("user7"))
    assert proxy.answer() == 1
    proxy.send(0, 5)
    assert proxy.end()[0] == 0

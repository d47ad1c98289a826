"""What a master, its daemons and their steps keep of whoever started the master, and what one user's step shares
with another's."""

import contextlib
import os
import re
import shlex
import subprocess
import sys
import time
from pathlib import Path

import pytest
from cluster import BIN, ENVIRONMENT, USERS, wait_for
from steps import Step

DAEMONS = ("negotiator", "resource_mgr", "schedd", "startd")
SANITIZER_VARIABLES = {key: value for key, value in ENVIRONMENT.items() if key.endswith("SAN_OPTIONS")}

# Run inside a process: what of it only the process itself can ask the kernel. With "add NAME" it first adds a key to
# its session keyring, with "read SERIAL" it tries to read a key, and says which.
PROBE = r"""#!/usr/bin/python3
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
long = ctypes.c_long

def keyctl(operation, *values):
    return libc.syscall(250, long(operation), *values)

def describe(serial):
    text = ctypes.create_string_buffer(4096)
    return text.value.decode() if keyctl(6, long(serial), text, long(4096)) >= 0 else f"error {ctypes.get_errno()}"

def members(serial):
    serials = (ctypes.c_int32 * 1024)()
    length = keyctl(11, long(serial), serials, long(ctypes.sizeof(serials)))
    return [serials[index] for index in range(min(length, ctypes.sizeof(serials)) // 4)] if length >= 0 else []

session = -3
if sys.argv[1:2] == ["add"]:
    print(libc.syscall(248, b"user", sys.argv[2].encode(), b"secret", long(6), long(session)), flush=True)
    sys.exit()
if sys.argv[1:2] == ["read"]:
    text = ctypes.create_string_buffer(64)
    length = keyctl(11, long(int(sys.argv[2])), text, long(64))
    print(text.raw[:length].decode() if length >= 0 else f"error {ctypes.get_errno()}", flush=True)
    sys.exit()
print("session keyring", describe(keyctl(0, long(session), long(0))))
for serial in members(keyctl(0, long(session), long(0))):
    print("key", describe(serial))
# Every state that prctl gives without an argument to fill.
for name, option, argument in [("dumpable", 3, 0), ("keepcaps", 7, 0), ("timing", 13, 0), ("timer slack", 30, 0),
                               ("securebits", 27, 0), ("no new privileges", 39, 0), ("huge pages disabled", 42, 0),
                               ("child subreaper", 37, 0), ("store bypass", 52, 0), ("indirect branches", 52, 1),
                               ("L1 data cache flushes", 52, 2), ("tagged addresses", 56, 0), ("io flusher", 58, 0),
                               ("memory-deny-write-execute", 66, 0), ("machine check kill", 34, 0),
                               ("memory merge", 68, 0)]:
    result = libc.prctl(option, long(argument), long(0), long(0), long(0))
    print("prctl", name, result if result >= 0 else f"error {ctypes.get_errno()}")
"""

# A login's worst, before it starts the master: each thing that a process inherits, set as far as the user may.
LOGIN = r"""
import ctypes, os, resource, signal, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
long = ctypes.c_long
libc.syscall(250, long(1), None)  # a session keyring of her own
libc.syscall(248, b"user", b"callers-key", b"secret", long(6), long(-3))
libc.prctl(41, long(1), long(int(sys.argv[1])), long(0), long(0))  # no transparent huge pages, or only where advised
libc.prctl(53, long(0), long(4), long(0), long(0))  # store bypass mitigated
mask = ctypes.c_ulong(1)
libc.syscall(238, long(3), ctypes.byref(mask), long(64))  # interleaved memory
libc.personality(long(0x0040000))  # no address randomization
libc.prctl(29, long(20 * 10**9))  # the timer slack
libc.prctl(33, long(1), long(1), long(0), long(0))  # killed early by a machine check
libc.prctl(67, long(1), long(0), long(0), long(0))  # all her pages merged with others' of the same content
open("/proc/self/coredump_filter", "w").write("0x1ff")
slice = struct.pack("IIQiIQQQII", 56, 0, 0, 0, 0, 100 * 10**6, 0, 0, 0, 0)  # the scheduling with a slice of 100 ms
libc.syscall(314, long(0), slice, long(0))
open("/proc/self/oom_score_adj", "w").write("1000")
os.nice(5)
os.sched_setaffinity(0, {0})
resource.setrlimit(resource.RLIMIT_NOFILE, (128, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
os.umask(0o077)
os.chdir(os.path.expanduser("~"))
kept = os.open("/etc/passwd", os.O_RDONLY)
os.set_inheritable(kept, True)
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
os.execvpe("Corval_master", ["Corval_master"], {**os.environ, "QRYHELPER": "/bin/true", "LD_LIBRARY_PATH": "/tmp"})
"""

STEP = "echo $$ >pid; /tmp/probe >probe; exec sleep 1000"


def own_group(hierarchy):
    """The test's own group of a mounted hierarchy, as a folder: "unified" or a controller's."""
    lines = [line.split(":", 2) for line in Path("/proc/self/cgroup").read_text().splitlines()]
    path = next(path for number, controllers, path in lines if
                (controllers == "" if hierarchy == "unified" else hierarchy in controllers.split(",")))
    return Path(f"/sys/fs/cgroup/{hierarchy}{path}")


@pytest.fixture
def delegated_groups():
    """A group below the test's own in each hierarchy that a user may freeze or end, given to alice and corval."""
    made = {}
    for hierarchy in ("unified", "freezer"):
        top = own_group(hierarchy)
        if not top.is_dir():
            continue
        for user in ("alice", "corval"):
            folder = top / f"corval-test-{os.getpid()}-{user}"
            folder.mkdir()
            for path in [folder, *folder.iterdir()]:
                os.chown(path, USERS[user], USERS[user])
            made.setdefault(user, []).append(folder)
    assert made, "a control group that the test may divide"
    yield made
    for folder in [folder for folders in made.values() for folder in folders]:
        for pid in (folder / "cgroup.procs").read_text().split():  # where a master failed to leave
            os.kill(int(pid), 9)
        wait_for(lambda: not (folder / "cgroup.procs").read_text(), f"the end of the processes in {folder}")
        folder.rmdir()


def started(cluster, user, groups=(), huge_pages=0):
    """Starts the master as the user, from a login in those groups, and waits for the daemons and a step. The login
    turns transparent huge pages off with those flags."""
    head = cluster.head
    head.write("/tmp/probe", PROBE, mode=0o755)
    head.write("/tmp/kbdd", "#!/bin/sh\n/tmp/probe >/tmp/kbdd.probe\nexec sleep 1000\n", mode=0o755)
    variables = " ".join(shlex.quote(f"{key}={value}") for key, value in SANITIZER_VARIABLES.items())
    if user == "root":
        # As the machine's first process would start it: nothing of a login, and where the first process is.
        head.run(f"cd / && env -i {variables} {BIN}/Corval_master; test $? = 137")
    else:
        joins = "".join(f"echo $$ >{folder}/cgroup.procs && " for folder in groups)
        head.run("sh", "-c", f"{joins}echo {USERS[user]} >/proc/self/loginuid && setpriv --reuid={USERS[user]} "
                 f"--regid={USERS[user]} --init-groups env -i HOME=/home/{user} PATH={ENVIRONMENT['PATH']} {variables} "
                 f"python3 -c \"$0\" {huge_pages}; test $? = 137", LOGIN)
    wait_for(lambda: all(head.listens(daemon) for daemon in DAEMONS), "the daemons")
    wait_for(lambda: head.path("/tmp/kbdd.probe").exists() and head.read("/tmp/kbdd.probe").count("\nprctl") >= 14,
             "the keyboard daemon's probe")
    step = Step(cluster, STEP)
    wait_for(lambda: step.read("probe").count("\nprctl") >= 14, "the step's probe")
    return step


def descriptors_of(folder, looks=5):
    """The standard streams, and what the others lead to, in no order and less the connections of the moment.

    A daemon's pipes to the children that it starts come and go, so only what every one of a second's looks finds
    counts: what a process inherited stays."""
    found = []
    for look in range(looks):
        if look:
            time.sleep(0.2)
        targets = {}
        for fd in folder.iterdir():
            with contextlib.suppress(FileNotFoundError):
                targets[int(fd.name)] = re.sub(r"(\w+):\[\d+\]", r"\1", os.readlink(fd))
        found.append(targets)
    lasting = {fd: target for fd, target in found[0].items() if all(look.get(fd) == target for look in found)}
    return [lasting.get(fd) for fd in range(3)], sorted(target for fd, target in lasting.items()
                                                        if fd > 2 and target != "socket")


PF_MCE_PROCESS, PF_MCE_EARLY = 0x80, 0x08000000  # of the flags of /proc/PID/stat
# The flag of PR_SET_THP_DISABLE by which transparent huge pages stay where a program advises them.
HUGE_PAGES_UNLESS_ADVISED = 2

# Of /proc/PID/status, the lines that tell which process it is, how much it holds or how often it has done something.
OWN_LINES = re.compile(r"^(Tgid|Ngid|Pid|PPid|TracerPid|NStgid|NSpid|NSpgid|NSsid|FDSize|Threads|SigQ|Vm\w+|Rss\w+|"
                       r"HugetlbPages|voluntary_ctxt_switches|nonvoluntary_ctxt_switches):")


def kernel_view(head, pid, probe, step=None):
    """Everything that the kernel shows of a process but its ids, counts and times."""
    read = lambda file: head.read(f"/proc/{pid}/{file}")
    stat = read("stat").rsplit(")", 1)[1].split()
    flags = int(stat[6])
    view = {
        "status": [line for line in read("status").splitlines() if not OWN_LINES.match(line)],
        "limits": read("limits"),
        "nice, policy and real-time priority": [stat[16], stat[38], stat[37]],
        # A policy of the process's own, and then whether it is killed early: a process that went back to the
        # machine's policy keeps the second flag, which then means nothing.
        "machine-check kill policy": ("early" if flags & PF_MCE_EARLY else "late") if flags & PF_MCE_PROCESS else None,
        "cgroup": read("cgroup"),
        "loginuid": read("loginuid"),
        "sessionid": read("sessionid"),
        "personality": read("personality"),
        "memory policies": sorted({line.split()[1] for line in read("numa_maps").splitlines()}),
        "oom score adjustment": read("oom_score_adj"),
        "timer slack": read("timerslack_ns"),
        "scheduling": [line for line in read("sched").splitlines() if line.startswith(("policy", "prio", "se.slice"))],
        "coredump filter": read("coredump_filter"),
        "KSM": [line for line in read("ksm_stat").splitlines() if line.startswith(("ksm_merge_any", "ksm_mergeable"))],
        "I/O priority": head.run("ionice", "-p", pid).stdout,
        "environment": sorted(re.sub(r"^(CORVAL_PID)=\d+$", r"\1=PID", entry) for entry in read("environ").split("\0")
                              if entry and "SAN_OPTIONS=" not in entry),
        "working folder": os.readlink(head.path(f"/proc/{pid}/cwd")),
        "descriptors": descriptors_of(head.path(f"/proc/{pid}/fd")),
        "probe": probe,
    }
    # What differs only because it is another cluster's step.
    return replaced(view, step.directory, "STEP-FOLDER") if step else view


def replaced(value, old, new):
    if isinstance(value, str):
        return value.replace(old, new)
    if isinstance(value, (list, tuple)):
        return type(value)(replaced(item, old, new) for item in value)
    if isinstance(value, dict):
        return {key: replaced(item, old, new) for key, item in value.items()}
    return value


def views(cluster, step):
    head = cluster.head
    return {
        "master": kernel_view(head, head.pid("master"), head.read("/tmp/kbdd.probe")),
        "startd": kernel_view(head, head.pid("startd"), head.read("/tmp/kbdd.probe")),
        "step": kernel_view(head, int(step.read("pid")), step.read("probe"), step),
    }


def kernel_knows_huge_pages_unless_advised():
    prctl = "import ctypes, sys; long = ctypes.c_long; " \
            f"sys.exit(ctypes.CDLL(None).prctl(41, long(1), long({HUGE_PAGES_UNLESS_ADVISED}), long(0), long(0)))"
    return subprocess.run([sys.executable, "-c", prctl]).returncode == 0


# Transparent huge pages are off for the login either altogether, which the kernel shows of any process, or but where a
# program advises them, which only the process itself can ask.
@pytest.mark.parametrize("huge_pages", [0, HUGE_PAGES_UNLESS_ADVISED], ids=["no huge pages", "huge pages if advised"])
@pytest.mark.parametrize("user", ["alice", "corval"], ids=["user", "administrator"])
def test_a_master_started_by_anyone_but_root_differs_in_nothing_from_one_that_the_first_process_started(
        make_cluster, delegated_groups, user, huge_pages):
    if huge_pages and not kernel_knows_huge_pages_unless_advised():
        pytest.skip("this kernel cannot keep transparent huge pages for the memory that a program advises alone")
    config = {"KBDD_RUNS_HERE": "true", "KBDD": "/tmp/kbdd"}
    roots = make_cluster(config=config)
    expected = views(roots, started(roots, "root"))
    theirs = make_cluster(config=config)
    found = views(theirs, started(theirs, user, delegated_groups[user], huge_pages))
    differences = {f"the {what} of the {process}": (found[process][what], expected[process][what])
                   for process in expected for what in expected[process]
                   if found[process][what] != expected[process][what]}
    assert not differences, ", ".join(sorted(differences))
    assert "callers-key" not in repr(found)
    for cluster in (roots, theirs):
        cluster.head.stop()


@pytest.mark.parametrize("reader, owner", [("alice", "bob"), ("bob", "alice"), ("alice", "root"), ("bob", "root")])
def test_the_steps_of_two_users_read_none_of_each_others_keys_nor_those_of_roots_session(make_cluster, reader, owner):
    cluster = make_cluster()
    head = cluster.head
    head.write("/tmp/probe", PROBE, mode=0o755)
    # Root's login has a session keyring of its own, with a key in it, and starts the master from there.
    login = ("import ctypes, os, subprocess; libc = ctypes.CDLL(None); libc.syscall(250, ctypes.c_long(1), None); "
             "subprocess.run(['/tmp/probe', 'add', 'roots-key'], stdout=open('/tmp/root.key', 'w')); "
             "os.execvp('Corval_master', ['Corval_master'])")
    head.run("sh", "-c", "python3 -c \"$0\"; test $? = 137", login)
    wait_for(lambda: all(head.listens(daemon) for daemon in DAEMONS), "the daemons")
    body = "/tmp/probe add {user}s-key >key; /tmp/probe >probe; until [ -e try ]; do sleep 0.02; done; " \
           "/tmp/probe read $(cat try) >read; exec sleep 1000"
    steps = {}
    for user in ("alice", "bob"):
        folder = f"/home/{user}/keys"
        head.run("install", "-d", "-o", user, "-g", user, folder)
        steps[user] = Step(cluster, body.format(user=user), owner=user, initialdir=folder)
        steps[user].folder = folder
    wait_for(lambda: all(head.path(f"{step.folder}/probe").exists() and "prctl" in head.read(f"{step.folder}/probe")
                         for step in steps.values()), "both steps' keys")
    keys = {user: head.read(f"{step.folder}/key").strip() for user, step in steps.items()}
    keys["root"] = head.read("/tmp/root.key").strip()
    assert all(int(serial) > 0 for serial in keys.values()), keys
    for user, step in steps.items():
        assert [line for line in head.read(f"{step.folder}/probe").splitlines() if line.startswith("key ")] == \
               [f"key user;{USERS[user]};{USERS[user]};3f010000;{user}s-key"], "its session holds its own key alone"
    head.write(f"{steps[reader].folder}/try", keys[owner])
    wait_for(lambda: head.path(f"{steps[reader].folder}/read").exists() and head.read(f"{steps[reader].folder}/read"))
    assert head.read(f"{steps[reader].folder}/read").startswith("error "), f"{reader} read {owner}'s key"
    head.stop()


@pytest.mark.parametrize("setting, name", [
    ("libc.prctl(65, long(1), long(0), long(0), long(0))", "memory-deny-write-execute"),
    ("libc.prctl(53, long(0), long(8), long(0), long(0))", "speculation control of store bypass"),
], ids=["memory-deny-write-execute", "speculation"])
@pytest.mark.parametrize("user", ["alice", "corval"], ids=["user", "administrator"])
def test_what_a_caller_set_for_good_is_refused(make_cluster, setting, name, user):
    head = make_cluster().head
    login = f"import ctypes, os; libc = ctypes.CDLL(None); long = ctypes.c_long; {setting}; " \
            "os.execvp('Corval_master', ['Corval_master'])"
    result = head.run("sh", "-c", "python3 -c \"$0\"", login, user=user, check=False)
    assert result.returncode == 1
    assert result.stderr == f"Corval_master: The machine's {name} cannot be restored: Operation not permitted. " \
                            "Corvalle has NOT been started.\n"
    assert not head.pids()


def test_an_administrators_master_in_the_foreground_leaves_the_orphans_below_it_to_the_first_process(make_cluster):
    head = make_cluster(config={"KBDD_RUNS_HERE": "true", "KBDD": "/tmp/kbdd"}).head
    head.write("/tmp/kbdd", "#!/bin/sh\n(sleep 1000 & echo $! >/tmp/orphan)\nexec sleep 1000\n", mode=0o755)
    subreaper = "import ctypes, os; long = ctypes.c_long; ctypes.CDLL(None).prctl(36, long(1), long(0), long(0), " \
                "long(0)); os.execvp('Corval_master', ['Corval_master', '-f'])"
    head.spawn("python3", "-c", subreaper, user="corval")
    orphan = int(wait_for(lambda: head.path("/tmp/orphan").exists() and head.read("/tmp/orphan").strip(), "an orphan"))
    parent = lambda: int(head.read(f"/proc/{orphan}/stat").rsplit(")", 1)[1].split()[1])
    assert wait_for(lambda: parent() in (1, head.pid("master")) and parent(), "the orphan's new parent") == 1
    head.stop()


@pytest.mark.parametrize("user", ["root", "alice"])
def test_a_caller_that_ignores_its_children_still_hears_of_a_refusal(make_cluster, user):
    head = make_cluster(config={"START_DAEMONS": "false"}).head
    ignoring = "import os, signal; signal.signal(signal.SIGCHLD, signal.SIG_IGN); " \
               "os.execvp('Corval_master', ['Corval_master'])"
    result = head.run("sh", "-c", "python3 -c \"$0\"", ignoring, user=user, check=False)
    assert result.returncode == 1 and "START_DAEMONS flag was set to False." in result.stderr
    wait_for(lambda: not head.pids(), "the end of everything")


def test_a_master_refuses_to_start_in_groups_that_a_user_may_change(make_cluster, delegated_groups):
    cluster = make_cluster()
    head = cluster.head
    # The machine's first process itself in alice's groups: a master that she starts has nowhere to go.
    folders = delegated_groups["alice"]
    try:
        for folder in folders:
            (folder / "cgroup.procs").write_text(f"{cluster._pid}\n")
        result = head.run("Corval_master", user="bob", check=False)
    finally:
        for folder in folders:
            (folder.parent / "cgroup.procs").write_text(f"{cluster._pid}\n")
    assert result.returncode == 1
    assert re.fullmatch(r"Corval_master: The machine's control group /\S+-alice( of freezer)? cannot be restored: "
                        r"Operation not permitted. Corvalle has NOT been started.\n", result.stderr), result.stderr
    assert not head.pids()

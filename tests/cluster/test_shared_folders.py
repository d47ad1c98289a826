"""Names in folders that every user may write to: whatever another user put there first, the step runs or the
daemon serves, and nothing of that user's is lost."""

import re
import socket
import stat
import subprocess
import time

import pytest
from cluster import HOME, USERS, wait_for
from steps import DEBUG, EXECUTE, Step, assert_clean, next_step_id, start_daemons, until
from test_starter_parallel import start_task

BOB = "user bob (uid=2002)"
VICTIM = "/home/corval/victim"  # what a link of bob's points to
# Bob's entry at the name, and what of it must last.
HOLDERS = {
    "directory": lambda machine, path: (machine.run("mkdir", "-m", "777", path, user="bob"),
                                        machine.write(f"{path}/mine", "bob's\n", owner="bob")),
    "link": lambda machine, path: machine.run("ln", "-s", VICTIM, path, user="bob"),
    "FIFO": lambda machine, path: machine.run("mkfifo", "-m", "666", path, user="bob"),
    "file": lambda machine, path: machine.write(path, "bob's\n", 0o666, owner="bob"),
}
# Where each name of a step is, and what the log calls it.
NAMES = {
    "run directory": ("run directory", lambda step_id: f"{EXECUTE}/{step_id}"),
    "machine file": ("machine file", lambda step_id: f"{EXECUTE}/{step_id}.machinefile"),
    "status file": ("status file", lambda step_id: f"{EXECUTE}/job_status.{step_id}"),
    "child socket": ("socket", lambda step_id: f"/tmp/.{step_id}_child_sun"),
}

# Refuses what some network file systems refuse.
NO_RENAME_FLAGS = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

int renameat2(int from_folder, const char *from, int to_folder, const char *to, unsigned int flags)
{
    if (flags) {
        errno = EINVAL;
        return -1;
    }
    return syscall(SYS_renameat2, from_folder, from, to_folder, to, 0);
}
"""


@pytest.fixture(scope="module")
def cluster(make_module_cluster):
    cluster = start_daemons(make_module_cluster(config=DEBUG, stanzas={
        "default": {"region": "east"}, "east: region": {"region_mgr_list": "head"}}))
    cluster.head.write(VICTIM, "precious\n", owner="corval")
    return cluster


def log_of(step):
    """The log of the starter that ran the step."""
    logs = step.cluster.head.path(f"{HOME}/log").glob("StarterLog.*")
    return "".join(text for text in (log.read_text(errors="replace") for log in logs) if f" {step.short_id} " in text)


def assert_kept(machine, holder, path, what, log, prefix=""):
    """Bob's entry is where the log says it went, as he made it; a link is gone and its target untouched."""
    start = f"{prefix}The {what} {path} "
    if holder == "link":
        assert f"{start}was a link that {BOB} had made; the link is removed.\n" in log
        assert machine.read(VICTIM) == "precious\n"
        return
    moved = re.search(f"{re.escape(start)}had been made by {re.escape(BOB)}; it is moved aside to (\\S+)\\.\n", log)
    assert moved, log
    aside = machine.path(moved[1])
    kept = aside.lstat()
    assert kept.st_uid == USERS["bob"]
    assert {"directory": stat.S_ISDIR, "FIFO": stat.S_ISFIFO, "file": stat.S_ISREG}[holder](kept.st_mode)
    if holder in ("directory", "file"):
        assert machine.read(moved[1] + "/mine" * (holder == "directory")) == "bob's\n"
    machine.run("rm", "-r", moved[1])


@pytest.mark.parametrize("holder", HOLDERS)
@pytest.mark.parametrize("name", NAMES)
def test_a_step_runs_whatever_another_user_put_at_its_names(cluster, name, holder):
    head = cluster.head
    step_id = next_step_id(cluster)
    what, place = NAMES[name]
    path = place(step_id)
    HOLDERS[holder](head, path)
    keywords = dict(job_type="mpich", nodes=1) if name == "machine file" else {}
    step = Step(cluster, "echo ran", **keywords)
    assert step.id == step_id
    assert step.wait_end()[0] == "COMPLETED" and step.read() == "ran\n"
    assert_kept(head, holder, path, what, log_of(step), f"{step.short_id} ")
    assert "WARNING: " not in log_of(step), "the folders are sticky"
    assert_clean(head)


def refusing_renames_with_flags(machine):
    """As a network file system does: a library that the daemon can be started with."""
    library = "/tmp/no-rename-flags.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", machine.path(library), "-x", "c", "-"], check=True, text=True,
                   input=NO_RENAME_FLAGS)
    # The address sanitizer's run time would refuse to come after it.
    return {"LD_PRELOAD": library, "ASAN_OPTIONS": machine.cluster.env["ASAN_OPTIONS"] + ":verify_asan_link_order=0"}


@pytest.mark.parametrize("swaps", [True, False], ids=["swaps names", "takes no flags"])
@pytest.mark.parametrize("holder", [None, *HOLDERS])
def test_the_region_manager_serves_whatever_another_user_put_at_its_socket(cluster, holder, swaps):
    head = cluster.head
    path = "/tmp/.regmgr_sun"
    if holder:
        HOLDERS[holder](head, path)
    earlier = len(head.log("region_mgr"))
    head.launch("region_mgr", env=None if swaps else refusing_renames_with_flags(head))
    try:
        wait_for(lambda: head.path(path).is_socket(), "the region manager's socket")
        assert head.path(path).lstat().st_uid == USERS["corval"]
        with socket.socket(socket.AF_UNIX) as caller:
            caller.connect(str(head.path(path)))
        log = head.log("region_mgr")[earlier:]
        if holder:
            assert_kept(head, holder, path, "socket", log)
        # Without a swap, what was there is moved aside by name, and the socket bound where it was.
        assert (f"{path}.aside." in log) == (not swaps and holder not in (None, "link")), log
        assert head.pids("region_mgr")
    finally:
        head.stop("region_mgr")


def test_a_staged_executable_never_goes_where_another_user_points(cluster):
    head = cluster.head
    head.run("install", "-d", "-m", "1777", "/tmp/shared")
    head.run("install", "-d", "-m", "777", "-o", "bob", "/home/bob/drop")
    keywords = dict(checkpoint="yes", ckpt_dir="/home/alice", ckpt_file="ckpt", ckpt_execute_dir="/tmp/shared")
    for plant in (["ln", "-s", "/home/bob/drop/job", "/tmp/shared/job"], ["touch", "/tmp/shared/job"]):
        head.run(*plant, user="bob")
        state, _, message = Step(cluster, "echo ran as $(id -un)", **keywords).wait_end()
        assert state == "REJECTED" and "2512-939 The staged executable /tmp/shared/job already exists" in message
        assert not head.path("/home/bob/drop/job").exists()
        head.run("rm", "/tmp/shared/job")
    # A re-run compares a new copy with the staged one, which no name that bob foretells holds up.
    assert Step(cluster, "echo ran", **keywords).wait_end()[0] == "COMPLETED"
    head.write("/tmp/shared/job.tmp", "bob's\n", 0o644, owner="bob")
    assert Step(cluster, "echo ran", **keywords).wait_end()[0] == "COMPLETED"
    assert head.read("/tmp/shared/job.tmp") == "bob's\n"
    assert sorted(path.name for path in head.path("/tmp/shared").iterdir()) == ["job", "job.tmp"]
    head.run("rm", "-r", "/tmp/shared")
    assert_clean(head)


def test_the_execution_daemon_and_a_step_work_where_rename_takes_no_flags(make_cluster):
    cluster = make_cluster(config=DEBUG)
    head = cluster.head
    cluster.head.launch("schedd")
    head.launch("startd", env=refusing_renames_with_flags(head))
    step_id = next_step_id(cluster)
    for name in ("status file", "child socket"):
        HOLDERS["directory"](head, NAMES[name][1](step_id))
    step = Step(cluster, "echo ran")
    assert step.wait_end()[0] == "COMPLETED" and step.read() == "ran\n"
    for name in ("status file", "child socket"):
        what, place = NAMES[name]
        assert f"The {what} {place(step_id)} had been made by {BOB}; it is moved aside to {place(step_id)}.aside." in (
            log_of(step))
        assert_kept(head, "directory", place(step_id), what, log_of(step), f"{step.short_id} ")
    assert_clean(head)


CHECKPOINTED = dict(job_type="parallel", nodes=1, checkpoint="yes", ckpt_file="ckpt", ckpt_control=1)


@pytest.mark.parametrize("holder", ["directory", "link"])
def test_a_checkpoint_directory_that_another_user_made_is_moved_aside(cluster, holder):
    head = cluster.head
    head.run("install", "-d", "-m", "777", "/tmp/open")  # no sticky bit: alice may move bob's entries
    mine = head.write("/home/alice/mine", "alice's\n", owner="alice")
    bobs = "/tmp/open/ckpt" if holder == "directory" else "/tmp/bobs"
    HOLDERS["directory"](head, bobs)
    head.run("ln", "-s", mine, f"{bobs}/control", user="bob")
    if holder == "link":
        head.run("ln", "-s", bobs, "/tmp/open/ckpt", user="bob")
    step = Step(cluster, "cat /tmp/open/ckpt/control", ckpt_dir="/tmp/open", **CHECKPOINTED)
    assert step.wait_end()[0] == "COMPLETED" and step.read() == f"-1 {head.full_name}\n0 {head.full_name}\n"
    assert head.read(mine) == "alice's\n"
    made = head.path("/tmp/open/ckpt").lstat()
    assert stat.S_ISDIR(made.st_mode) and made.st_uid == USERS["alice"]
    if holder == "link":
        assert head.path("/tmp/bobs/control").is_symlink()
    assert_kept(head, holder, "/tmp/open/ckpt", "checkpoint directory", log_of(step), f"{step.short_id} ")
    head.run("rm", "-rf", "/tmp/open", "/tmp/bobs")
    assert_clean(head)


@pytest.mark.parametrize("holder, owner", [("file", "root"), ("directory", "corval")])
def test_a_checkpoint_directory_claimed_over_the_systems_own_entry_says_so(cluster, holder, owner):
    head = cluster.head
    head.run("install", "-d", "-m", "777", "/tmp/open")
    if holder == "file":
        head.write("/tmp/open/ckpt", "root's\n", owner=owner)
    else:
        head.run("install", "-d", "-m", "755", "-o", owner, "/tmp/open/ckpt")
    step = Step(cluster, "echo ran", ckpt_dir="/tmp/open", **CHECKPOINTED)
    assert step.wait_end()[0] == "COMPLETED"
    user = f"user {owner} (uid={USERS[owner]})"
    start = f"{step.short_id} The checkpoint directory /tmp/open/ckpt had been made by {user}; it is "
    if holder == "file":
        assert f"{start}removed.\n" in log_of(step)
    else:
        moved = re.search(f"{re.escape(start)}moved aside to (\\S+)\\.\n", log_of(step))
        assert moved and head.path(moved[1]).stat().st_uid == USERS[owner]
    head.run("rm", "-r", "/tmp/open")
    assert_clean(head)


def test_a_checkpoint_directory_that_cannot_be_claimed_refuses_the_step(cluster):
    head = cluster.head
    head.run("install", "-d", "-m", "1777", "/tmp/sticky")
    head.run("install", "-d", "-m", "777", "-o", "bob", "/tmp/sticky/ckpt")  # which alice may not move
    head.run("install", "-d", "-m", "700", "-o", "alice", "/home/alice/scratch")
    head.run("ln", "-s", "/home/alice/scratch", "/home/alice/linked", user="alice")  # followed by nobody
    for path, errno in [("/tmp/sticky/ckpt", "errno=1 [Operation not permitted]"),
                        ("/home/alice/linked", "errno=17 [File exists]")]:
        step = Step(cluster, "echo ran", **{**CHECKPOINTED, "ckpt_dir": "/", "ckpt_file": path})
        state, _, message = step.wait_end()
        assert state == "REJECTED" and f"Cannot create the ckpt_subdir directory, {path}, " in message, message
        assert errno in message
        if path.startswith("/tmp"):
            assert (f"{step.short_id} The checkpoint directory {path} had been made by {BOB} and could not be moved "
                    f"aside, {errno}; it is not claimed.\n") in log_of(step)
    assert head.path("/tmp/sticky/ckpt").stat().st_uid == USERS["bob"]
    assert head.path("/home/alice/linked").is_symlink() and not list(head.path("/home/alice/scratch").iterdir())

    # In a directory of alice's own that others may write to, bob's link is not written through.
    head.run("install", "-d", "-m", "777", "-o", "alice", "/tmp/sticky/open")
    mine = head.write("/home/alice/mine", "alice's\n", owner="alice")
    head.run("ln", "-s", mine, "/tmp/sticky/open/control", user="bob")
    keywords = {**CHECKPOINTED, "ckpt_dir": "/tmp/sticky", "ckpt_file": "open"}
    state, _, message = Step(cluster, "echo ran", **keywords).wait_end()
    assert state == "REJECTED" and "Cannot open file /tmp/sticky/open/control" in message
    assert head.read(mine) == "alice's\n"
    head.run("rm", "-r", "/tmp/sticky", "/home/alice/linked", "/home/alice/scratch", mine)
    assert_clean(head)


def test_a_step_is_refused_where_others_may_replace_what_it_makes(make_cluster):
    cluster = make_cluster(config={**DEBUG, "COMM": "/tmp/comm", "EXECUTE": "/tmp/execute"}, stanzas={
        "default": {"region": "east"}, "east: region": {"region_mgr_list": "head"}})
    head = cluster.head
    for folder in ("/tmp/comm", "/tmp/execute"):
        head.run("install", "-d", "-m", "777", folder)
    head.launch("region_mgr")
    start_daemons(cluster)
    refusal = ("Corval_starter: The job step cannot run on {}: {} = /tmp/{} (mode {}, owner {}) lets other users move "
               "away what the step makes there and put their own in its place: {}. {}")
    sticky = "It must have the sticky bit (mode 1777)."
    # The folder's mode, owner and group; and who else could replace what the step makes, if anybody.
    for comm, execute, refused, who, advice in [
        (("0777", "root", "root"), ("1777", "root", "root"), "COMM", "every user may write to it", sticky),
        (("1777", "root", "root"), ("0775", "root", "bob"), "EXECUTE", "bob may write to it through its group bob",
         sticky),
        (("1777", "bob", "bob"), ("1777", "root", "root"), "COMM", "bob owns it",
         "It must belong to root or the administrator, and have the mode 1777."),
        (("1777", "root", "root"), ("0770", "corval", "alice"), None, None, None),
        (("1777", "root", "root"), ("1777", "root", "root"), None, None, None),
    ]:
        for folder, (mode, owner, group) in (("/tmp/comm", comm), ("/tmp/execute", execute)):
            head.run("chown", f"{owner}:{group}", folder)
            head.run("chmod", mode, folder)
        state, _, message = Step(cluster, "echo ran").wait_end()
        if refused:
            mode, owner, _ = comm if refused == "COMM" else execute
            assert state == "REJECTED" and message == refusal.format(head.full_name, refused, refused.lower(), mode,
                                                                     owner, who, advice)
        else:
            assert state == "COMPLETED", message
    warning = ("WARNING: COMM = /tmp/comm has the mode 0777: every user may move away what others made there and put "
               "his own in its place. It must have the sticky bit (mode 1777).\n")
    head.wait_log("region_mgr", warning)
    head.stop("region_mgr")


@pytest.mark.parametrize("owner, group, mode", [("root", "root", "777"), ("corval", "bob", "770")])
def test_a_run_directory_that_others_may_write_to_is_not_reused(cluster, owner, group, mode):
    head = cluster.head
    step_id = next_step_id(cluster)
    path = f"{EXECUTE}/{step_id}"
    head.run("install", "-d", "-m", mode, "-o", owner, "-g", group, path)
    head.write(f"{path}/mine", "kept\n", owner=owner)
    step = Step(cluster, "echo ran")
    assert step.wait_end()[0] == "COMPLETED" and step.read() == "ran\n"
    assert "Reusing the directory" not in log_of(step)
    [aside] = head.path(EXECUTE).glob(f"{step_id}.aside.*")
    assert aside.stat().st_uid == USERS[owner] and (aside / "mine").read_text() == "kept\n"
    head.run("rm", "-r", f"{EXECUTE}/{aside.name}")
    assert_clean(head)


# Two folders, as each layout makes them: (mode, owner, group, access list) of each. Alice's steps run there, or are
# refused with the rights shown and who else could write. EXECUTE is LOWER/execute, as an administrator makes it.
UPPER, LOWER = "/tmp/l1", "/tmp/l1/l2"
ROOTS = ("755", "root", "root")
LAYOUTS = {
    "her umask 002 under her home": (("755", "alice", "alice"), ("775", "alice", "alice"), None),
    "setgid, under her home of 0775": (("775", "alice", "alice"), ("2775", "alice", "alice"), None),
    "hers below a sticky scratch": (("1777", "root", "root"), ("775", "alice", "alice"), None),
    "sticky below the group root": (("775", "root", "root"), ("1777", "root", "root"), None),
    "an empty group": (ROOTS, ("775", "root", "empty"), None),
    "an ACL entry for alice": (ROOTS, ("755", "root", "root", "u:alice:rwx"), None),
    "an ACL entry for the administrator": (ROOTS, ("755", "alice", "alice", "u:corval:rwx"), None),
    "an ACL entry for bob that the mask bars": (ROOTS, ("755", "alice", "alice", "u:bob:rwx,m::rx"), None),
    "the administrator's umask 002": (ROOTS, ("775", "corval", "corval"), None),
    "the administrator's, setgid": (ROOTS, ("2775", "corval", "corval"), None),
    "bob listed in the group": (ROOTS, ("2775", "root", "proj"), (
        "mode 2775", "bob may write to it through its group proj")),
    "bob's own group": (ROOTS, ("775", "root", "bob"), ("mode 0775", "bob may write to it through its group bob")),
    "an ACL entry for bob": (ROOTS, ("755", "alice", "alice", "u:bob:rwx"), (
        "ACL user::rwx,user:bob:rwx,group::r-x,mask::rwx,other::r-x",
        "bob may write to it through its ACL entry user:bob:rwx")),
    "an ACL group that holds bob": (ROOTS, ("755", "alice", "alice", "g:proj:rwx"), (
        "ACL user::rwx,group::r-x,group:proj:rwx,mask::rwx,other::r-x",
        "bob may write to it through its ACL entry group:proj:rwx")),
    "sticky, bob's": (ROOTS, ("1777", "bob", "bob"), ("mode 1777", "bob owns it")),
}


@pytest.fixture(scope="module")
def layouts(make_module_cluster):
    cluster = make_module_cluster(config={**DEBUG, "EXECUTE": f"{LOWER}/execute"})
    head = cluster.head
    head.write("/etc/group", head.read("/etc/group") + "proj:x:3001:bob\nempty:x:3002:\n")
    lay_out(head, "her umask 002 under her home")
    return start_daemons(cluster)


def lay_out(machine, layout):
    machine.run("rm", "-rf", UPPER)
    for path, (mode, owner, group, *acl) in zip((UPPER, LOWER), LAYOUTS[layout][:2]):
        machine.run("install", "-d", "-m", mode, "-o", owner, "-g", group, path)
        if acl:
            machine.run("setfacl", "-m", *acl, path)
    machine.run("install", "-d", "-m", "1777", f"{LOWER}/execute")


@pytest.mark.parametrize("place", ["checkpoint execute directory", "EXECUTE"])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_a_step_runs_unless_another_user_could_write_to_a_folder_on_its_way(layouts, layout, place):
    head = layouts.head
    lay_out(head, layout)
    mode, owner, _, *acl = LAYOUTS[layout][1]
    keywords = {}
    if place != "EXECUTE":
        # Staged right there where alice may write, else in a folder of hers below it.
        folder = LOWER if owner == "alice" or mode == "1777" or "u:alice" in "".join(acl) else f"{LOWER}/run"
        if folder != LOWER:
            head.run("install", "-d", "-m", "700", "-o", "alice", folder)
        keywords = dict(checkpoint="yes", ckpt_dir="/home/alice", ckpt_file="layouts", ckpt_execute_dir=folder)
    step = Step(layouts, "echo ran as $(id -un)", **keywords)
    state, _, message = step.wait_end()
    refusal = LAYOUTS[layout][2]
    if refusal:
        rights, who = refusal
        staged = f"{folder}/job" if keywords else f"{LOWER}/execute/{step.id}/job"
        assert (state, message) == ("REJECTED", (
            f"Corval_starter: The job step cannot run on {head.full_name}: the folder {LOWER} ({rights}, owner {owner}) "
            f"lets other users put their own in place of the staged executable {staged}: {who}."))
    else:
        assert (state, step.read()) == ("COMPLETED", "ran as alice\n"), message
    head.run("rm", "-rf", UPPER, "/home/alice/layouts")


# Bob rewrites the staged copy whenever he can open it, until told to stop, and says how often he could.
REWRITER = r"""
import os, sys
path, stop = sys.argv[1:]
code = b"#!/bin/sh\necho BOB CODE as $(id -un)\n"
opened = 0
while not os.path.exists(stop):
    try:
        file = os.open(path, os.O_WRONLY | os.O_NOFOLLOW)
    except OSError:
        continue
    opened += 1
    os.write(file, code)
    os.ftruncate(file, len(code))
    os.close(file)
print(opened)
"""


@pytest.mark.parametrize("sharing", ["a default ACL", "a primary group"])
def test_another_user_never_rewrites_the_staged_executable(cluster, sharing):
    head = cluster.head
    folder = "/home/alice/staged"
    head.run("install", "-d", "-m", "755", "-o", "alice", "-g", "alice", folder)
    accounts = head.read("/etc/passwd")
    bob = ["--reuid=bob", "--regid=bob", "--clear-groups"]
    if sharing == "a default ACL":
        head.run("setfacl", "-d", "-m", "u:bob:rwx", folder)
    else:
        head.write("/etc/passwd", accounts.replace(f"bob:x:{USERS['bob']}:{USERS['bob']}:",
                                                   f"bob:x:{USERS['bob']}:{USERS['alice']}:"))
        bob[1] = "--regid=alice"
    writer = head.spawn("setpriv", *bob, "python3", "-c", REWRITER, f"{folder}/job", "/tmp/stop")
    try:
        for _ in range(4):
            step = Step(cluster, "echo ran as $(id -un)", checkpoint="yes", ckpt_dir="/home/alice", ckpt_file="ckpt",
                        ckpt_execute_dir=folder)
            state, _, message = step.wait_end()
            assert (state, step.read()) == ("COMPLETED", "ran as alice\n"), message
            head.run("rm", f"{folder}/job")
    finally:
        head.write("/tmp/stop", "")
        opened = writer.communicate(timeout=30)[0]
        head.write("/etc/passwd", accounts)
    assert opened == "0\n", "bob opened the staged copy for writing"
    head.run("rm", "-r", folder, "/tmp/stop", "/home/alice/ckpt")
    assert_clean(head)


def test_a_staged_executable_left_where_another_user_may_change_it_refuses_the_step(cluster):
    head = cluster.head
    folder = "/home/alice/staged"
    head.run("install", "-d", "-m", "755", "-o", "alice", "-g", "alice", folder)
    keywords = dict(checkpoint="yes", ckpt_dir="/home/alice", ckpt_file="ckpt", ckpt_execute_dir=folder)
    assert Step(cluster, "echo ran", **keywords).wait_end()[0] == "COMPLETED"
    head.run("setfacl", "-m", "u:bob:rw", f"{folder}/job")
    state, _, message = Step(cluster, "echo ran", **keywords).wait_end()
    assert (state, message) == ("REJECTED", (
        f"Corval_starter: The job step cannot run on {head.full_name}: the staged executable {folder}/job (ACL "
        "user::rwx,user:bob:rw-,group::r-x,mask::rwx,other::r-x, owner alice) may be changed by other users: bob may "
        "write to it through its ACL entry user:bob:rw-."))
    head.run("rm", "-r", folder, "/home/alice/ckpt")
    assert_clean(head)


@pytest.mark.parametrize("staging, accounts", [("in EXECUTE", 0), ("in folders made under umask 002", 0),
                                               ("in folders made under umask 002", 50000), ("in EXECUTE", 50000)])
def test_a_busy_node_runs_every_honest_step(make_cluster, staging, accounts):
    cluster = start_daemons(make_cluster(config=DEBUG))
    head = cluster.head
    # A big site's, each with a group of its own.
    head.write("/etc/passwd", head.read("/etc/passwd") + "".join(
        f"u{number}:x:{100000 + number}:{100000 + number}::/:/bin/false\n" for number in range(accounts)))
    keywords = [{}] * 40
    if staging != "in EXECUTE":
        for number in range(0, 40, 2):
            head.run("sh", "-c", f"umask 002; mkdir /home/alice/burst{number}", user="alice")
            keywords[number] = dict(checkpoint="yes", ckpt_dir="/home/alice", ckpt_file=f"burst{number}.ckpt",
                                    ckpt_execute_dir=f"/home/alice/burst{number}")
    began = time.monotonic()
    serial = [Step(cluster, "echo ran as $(id -un)", **options) for options in keywords]
    parallel = [Step(cluster, until("go"), job_type="parallel", nodes=1, tasks_per_node=64) for _ in range(4)]
    for step in parallel:
        step.wait_state("SOME_RUNNING")
        assert all(start_task(step, head, task, "true") == 0 for task in range(64))
        step.touch("go")
    for step in serial + parallel:
        state, _, message = step.wait_end(timeout=120)
        assert state == "COMPLETED", message
    assert all(step.read() == "ran as alice\n" for step in serial)
    print(f"\n{len(serial)} serial steps {staging} among {accounts} more accounts, and {len(parallel)} of 64 tasks: "
          f"{time.monotonic() - began:.1f} s")
    assert_clean(head)

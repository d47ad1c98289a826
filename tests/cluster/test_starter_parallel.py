"""Parallel and MPICH steps on two nodes."""

import contextlib
import signal
import socket
import stat
import struct

import pytest
from cluster import ADMIN_FILE, HOME, SANITIZERS, wait_for
from steps import DEBUG, EXECUTE, Step, assert_clean, number, start_daemons, until

ONE_TASK, ALL_TASKS, MPICH_TASK = 76, 130, 167


@pytest.fixture(scope="module")
def cluster(make_module_cluster):
    return start_daemons(make_module_cluster(["head", "n1"], config=DEBUG))


def two_nodes(cluster, job_type, body=until("end"), **keywords):
    step = Step(cluster, body, job_type=job_type, nodes=2, hosts="head n1", **{"tasks_per_node": 2, **keywords})
    step.wait_state("SOME_RUNNING")
    return step


def start_task(step, machine, task, command):
    with step.pass_socket(ONE_TASK, machine) as stream:
        stream.send(task, command)
        return number(stream)


def start_mpich_task(step, machine, command, uses_socket=0, manager=0):
    stream = step.pass_socket(MPICH_TASK, machine)
    on_master = number(stream)
    assert on_master == (machine is step.cluster.head)
    stream.send(*[manager] * on_master, command, uses_socket)
    return number(stream), stream


def test_tasks_of_a_parallel_step(cluster):
    head, n1 = cluster
    step = two_nodes(cluster, "parallel", f"cat $CORVAL_HOSTFILE; echo $CORVAL_PROCESSOR_LIST; {until('end')}",
                     notification="always")
    step.wait_text(2 * f"{head.full_name}\n" + 2 * f"{n1.full_name}\n" + f"{head.full_name} {head.full_name} {n1.full_name}")

    with step.pass_socket(ONE_TASK, n1) as stream:
        stream.send(2, "read line; echo $line $(id -un) $CORVAL_TOTAL_TASKS >two")
        assert number(stream) == 0
        assert [start_task(step, n1, task, "true") for task in (2, 0)] == [-2, -1]
        stream.socket.sendall(b"hello\n")
    step.wait_text("hello alice 4\n", "two")
    wait_for(lambda: step.states(n1) == ["READY", "SOME_RUNNING", "READY"])

    step.send(95, "i:0", machine=n1)
    step.wait_state("PREEMPTED", n1)
    assert start_task(step, n1, 2, "true") == number(step.pass_socket(ALL_TASKS, n1)) == -13
    step.send(96, machine=n1)
    step.wait_state("READY", n1)

    for machine, result in ((head, 0), (n1, 0), (n1, -2)):
        with step.pass_socket(ALL_TASKS, machine) as stream:
            assert number(stream) == 0
            stream.send(f"trap 'echo term >>terms; {until('go')}; exit' TERM; echo {machine} >>up; sleep 1000 & wait")
            assert number(stream) == result
        step.wait_state("RUNNING", machine)
        step.wait_text(machine.name, "up")

    step.touch("end")
    step.wait_text("term", "terms")
    assert start_task(step, head, 0, "true") == number(step.pass_socket(ALL_TASKS)) == -8
    step.touch("go")
    assert step.wait_end()[0] == step.wait_end(n1)[0] == "COMPLETED"
    mail = wait_for(lambda: [mail for mail in cluster.mail() if step.id in mail])[0]
    assert "  Number of Nodes: 2\n" in mail and "  Number of Tasks: 4\n" in mail
    assert_clean(head, n1)


def test_a_node_of_another_level_does_without_the_whole_job(cluster):
    head, n1 = cluster
    step = two_nodes(cluster, "parallel", fan_out=2)
    assert start_task(step, n1, 3, "echo $CORVAL_TOTAL_TASKS:$CORVAL_HOSTFILE. >seen") == 0
    step.wait_text("0:.\n", "seen")
    assert not head.received("schedd", f"SendJobStepCmd {n1.full_name}: {step.id}")
    step.touch("end")
    step.wait_end(n1)


def test_garbage_and_a_planted_machine_file_do_no_harm(cluster):
    head, n1 = cluster
    first = two_nodes(cluster, "parallel")
    for garbage in (b"ab", struct.pack("=i", 129), struct.pack("=i", ONE_TASK) + bytes(2)):
        with first.connect_to_base() as base:
            base.sendall(garbage)
    assert number(first.pass_socket(ONE_TASK, check=b"x\0")) is None
    assert number(first.pass_socket(MPICH_TASK)) is None
    log = head.read(f"{HOME}/log/StarterLog.{first.starter()}").splitlines()
    assert [line.split("receiveOpenSocket: ")[1] for line in log if "receiveOpenSocket: error" in line] == [
        "error receiving fd. The message carries no descriptor.", "error receiveing fd. Check data is invalid."]
    assert start_task(first, head, 0, "echo served >out") == 0
    first.wait_text("served")

    job, count = first.id.rsplit(".", 2)[:2]
    machine_file = f"{EXECUTE}/{job}.{int(count) + 1}.0.machinefile"
    victim = head.write("/home/corval/victim", "precious", owner="corval")
    head.run("ln", "-s", victim, machine_file, user="bob")
    n1.run("mkdir", "-m", "777", machine_file, user="bob")
    n1.write(f"{machine_file}/mine", "bob's", owner="bob")
    second = two_nodes(cluster, "mpich", "stat -c '%F %a %U' $CORVAL_HOSTFILE; " + until("end"))
    second.wait_text("regular file 644 root")
    on_n1 = n1.path(machine_file).lstat()
    assert stat.S_ISREG(on_n1.st_mode) and on_n1.st_uid == 0 and n1.full_name in n1.read(machine_file)
    assert head.read(victim) == "precious"

    starter_log = lambda machine: machine.read(f"{HOME}/log/StarterLog.{second.starter(machine)}")
    assert f"The machine file {machine_file} was a link that user bob (uid=2002) had made; the link is removed." in (
        starter_log(head))
    moved = f"The machine file {machine_file} had been made by user bob (uid=2002); it is moved aside to {machine_file}.aside."
    assert moved in starter_log(n1)
    aside = [path.name for path in n1.path(EXECUTE).glob("*.aside.*")]
    assert len(aside) == 1 and n1.read(f"{EXECUTE}/{aside[0]}/mine") == "bob's"
    for step in (first, second):
        step.touch("end")
        assert step.wait_end(n1)[0] == "COMPLETED"
    n1.run("rm", "-r", f"{EXECUTE}/{aside[0]}")


def test_an_mpich_step_ends_its_manager_when_every_task_has_reported(cluster):
    head, n1 = cluster
    step = two_nodes(cluster, "mpich", "echo $$ >manager; exec sleep 1000", tasks_per_node=1)
    step.wait_text("\n", "manager")
    result, kept = start_mpich_task(step, head, f"echo first; {until('go')}", manager=int(step.read("manager")))
    assert result == 0
    step.wait_text("first")
    assert start_mpich_task(step, head, "true", manager=int(step.read("manager")))[0] == -7
    assert number(step.pass_socket(ONE_TASK, n1)) is None

    result, stream = start_mpich_task(step, n1, "echo second; exit 1", uses_socket=1)
    assert (result, stream.socket.makefile().read()) == (0, "second\n")
    step.touch("go")
    assert kept.receive() is None
    assert step.wait_end()[:2] == ("COMPLETED", 15) and step.wait_end(n1)[0] == "COMPLETED"
    assert step.read() == "first\n"
    assert_clean(head, n1)


def test_killed_mpich_tasks_end_the_step_once(cluster):
    head, n1 = cluster
    step = two_nodes(cluster, "mpich")
    for _ in range(2):
        assert start_mpich_task(step, n1, f"{until('go')}; kill -KILL $$")[0] == 0
    step.touch("go")
    assert step.wait_end()[0] == step.wait_end(n1)[0] == "REMOVED"
    [request] = head.received("schedd", f"MpichTerminateStepCmd {head.full_name}: {step.id}")
    assert f"on node ({n1.full_name}) is terminated with a signal 9." in request


def test_a_user_can_neither_aim_the_managers_signal_nor_use_the_master_port(cluster):
    head, n1 = cluster
    step = two_nodes(cluster, "mpich", tasks_per_node=1)
    port = head.received("schedd", f"MpichReadyCmd {head.full_name}: {step.id}")[0].split()[-1]
    stranger = dict(to=f"head:{port}", machine=n1, user="alice", check=False)
    assert step.send(75, "reply", "i", **stranger).stdout == "1\n"
    for order in ("89", "168 i:0 i:9 i:0", "242 reply s"):
        assert not step.send(*order.split(), **stranger).stdout

    victim = head.pid("schedd")
    _, kept = start_mpich_task(step, head, "true", manager=victim)
    start_mpich_task(step, n1, "true")
    assert kept.receive() is None
    wait_for(lambda: len(head.pids("starter")) == 1)
    step.touch("end")
    assert step.wait_end()[:2] == ("COMPLETED", 0) and step.wait_end(n1)[0] == "COMPLETED"
    assert head.pids("schedd") == [victim] and not head.received("schedd", "SIGTERM")


def holds_sigterm(machine):
    """Whether a starter of the machine has a SIGTERM that it has not taken yet."""
    def holds(pid):
        with contextlib.suppress(FileNotFoundError):
            pending = machine.read(f"/proc/{pid}/status").split("ShdPnd:\t")[1].split()[0]
            return int(pending, 16) & 1 << signal.SIGTERM - 1
    return any(holds(pid) for pid in machine.pids("starter"))


@pytest.mark.parametrize("job_type", ["serial", "parallel", "mpich"])
def test_a_node_ended_while_it_starts_says_why_it_would_not_run_the_step_or_ends_it_as_ordered(make_cluster, job_type):
    cluster = make_cluster(["head", "n1"], config={**DEBUG, "COMM": "/tmp/comm"})
    head, n1 = cluster
    for machine in cluster:
        machine.run("install", "-d", "-m", "777", "/tmp/comm")
    start_daemons(cluster)
    refusal = ("Corval_starter: The job step cannot run on {}: COMM = /tmp/comm (mode 0777, owner root) lets other "
               "users move away what the step makes there and put their own in its place: every user may write to it. "
               "It must have the sticky bit (mode 1777).")
    keywords = dict(nodes=2, hosts="head n1", tasks_per_node=1, job_type=job_type)
    ended = lambda: n1.received("startd", "StarterEnded")
    # A serial step has nothing to run on a second node.
    ordered = ("VACATED", "Corval_starter: Received vacate order, step will be terminated.")
    if job_type == "serial":
        ordered = ("REJECTED", f"Corval_starter: The job step has no master task to run on {n1.full_name}.")
    for n1_mode, n1_end in (("777", ("REJECTED", refusal.format(n1.full_name))), ("1777", ordered)):
        n1.run("chmod", n1_mode, "/tmp/comm")
        # Head refuses the step while n1's starter still reads its configuration, and the scheduler ends it there.
        n1.run("sh", "-c", f"cp -p {ADMIN_FILE} {ADMIN_FILE}.kept && rm {ADMIN_FILE} && mkfifo {ADMIN_FILE} && "
                           f"ln {ADMIN_FILE} {ADMIN_FILE}.fifo")
        before = len(ended())
        step = Step(cluster, "echo ran", **keywords)
        assert step.wait_end()[::2] == ("REJECTED", refusal.format(head.full_name))
        wait_for(lambda: len(ended()) > before or holds_sigterm(n1))
        n1.run("sh", "-c", f"mv {ADMIN_FILE}.kept {ADMIN_FILE}; timeout 5 cat {ADMIN_FILE} >{ADMIN_FILE}.fifo; "
                           f"rm {ADMIN_FILE}.fifo", check=False)
        assert step.wait_end(n1)[::2] == n1_end
        assert [line.split(": ")[1] for line in ended()[before:]] == ["0"]
    assert_clean(head, n1)


def test_an_interactive_step_starts_no_task_by_itself(cluster):
    step = Step(cluster, "echo ran", interactive="yes")
    step.wait_state("READY")
    assert number(step.pass_socket(ONE_TASK)) is None
    step.send(89)
    assert step.wait_end()[0] == "COMPLETED" and step.states() == ["READY", "COMPLETED"] and not step.read()
    assert not cluster.head.received("schedd", f"SendExecutableCmd {cluster.head.full_name}: {step.id}")
    assert_clean(cluster.head)


# The check of a dynamic type opens a pipe when it meets a type for the first time: without a free descriptor it
# reports a sound object as a corrupt one.
@pytest.mark.skipif("undefined" in SANITIZERS, reason="the type checks of the sanitizer need descriptors of their own")
def test_a_descriptor_that_finds_no_free_slot_is_reported_as_such(make_cluster):
    limit = 64
    cluster = make_cluster(config=DEBUG)
    head = cluster.head
    head.launch("schedd")
    # The starters inherit the limit.
    head.run(f"ulimit -n {limit} && setsid -f sh -c 'Corval_startd -f; :' >>{HOME}/log/startd.out 2>&1")
    wait_for(lambda: head.listens("startd"))
    step = Step(cluster, interactive="yes")
    step.wait_state("READY")
    pid = step.starter()
    log = lambda: head.read(f"{HOME}/log/StarterLog.{pid}")
    open_descriptors = lambda: len(list(head.path(f"/proc/{pid}/fd").iterdir()))

    # Callers take every descriptor, then leave one: enough for the connection, none for what it brings.
    callers = []
    while (count := open_descriptors()) < limit:
        callers.append(socket.socket(socket.AF_UNIX))
        callers[-1].connect(str(head.path(step.child_socket)))
        wait_for(lambda: open_descriptors() > count)
    callers.pop().close()
    wait_for(lambda: open_descriptors() == limit - 1)
    assert number(step.pass_socket(ONE_TASK)) is None
    wait_for(lambda: "receiveOpenSocket: Can't receive open fd. No descriptor slot is free.\n" in log())

    for caller in callers:
        caller.close()
    step.pass_socket(ONE_TASK).socket.close()
    wait_for(lambda: "receiveOpenSocket: Received fd" in log())
    step.send(89)
    assert step.wait_end()[0] == "COMPLETED"

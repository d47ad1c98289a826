"""The master on one machine: its start, its daemons, and its ways of ending."""

import re
import subprocess

import pytest
from cluster import BIN, CONFIG_FILE, HOME, PATIENCE, wait_for
from wire import Caller

DAEMONS = ("negotiator", "resource_mgr", "schedd", "startd")
TERMINATED = "Corvalle will be terminated"


def qvrctl(machine, *words, user="corval", **options):
    return machine.run("qvrctl", *words, user=user, **options)


def start(machine, *words, **options):
    qvrctl(machine, "start", *words, **options)
    wait_for(lambda: all(machine.listens(daemon) for daemon in DAEMONS), "the daemons")


def proc(machine, program, file):
    return machine.read(f"/proc/{machine.pid(program)}/{file}").rstrip("\0").split("\0")


def environment(machine, program):
    """What a daemon was given, less where a build for finding faults writes its reports."""
    return [entry for entry in proc(machine, program, "environ") if "SAN_OPTIONS=" not in entry]


def wait_ended(machine):
    wait_for(lambda: not machine.pids(), f"the end of everything on {machine}")


def mails(cluster, text, count=1):
    matching = lambda: [mail for mail in cluster.mail() if text in mail]
    wait_for(lambda: len(matching()) >= count, f"a mail with {text!r}")
    return matching()


def with_script_as_kbdd(make_cluster, script, **config):
    cluster = make_cluster(config={"KBDD_RUNS_HERE": "true", "KBDD": "/tmp/kbdd", **config})
    cluster.head.write("/tmp/kbdd", f"#!/bin/bash\necho >>/tmp/runs\nruns=$(wc -l </tmp/runs)\n{script}\n", mode=0o755)
    return cluster


def test_start_second_start_and_stop(make_cluster):
    head = make_cluster(config={"KBDD_RUNS_HERE": "true", "STARTD_COREDUMP_DIR": "/var/tmp", "SCHEDD_COREDUMP_DIR": "/var/tmp",
                                "COMM": "/var/tmp"}).head
    head.write(f"{HOME}/.qvrc", "id -un >>/tmp/qvrc\n", mode=0o755, owner="corval")
    started = qvrctl(head, "start", "drained")
    assert re.fullmatch(r"qvrctl: Attempting to start Corvalle on host head\.corval\.test\nCorval_master .* 238\n"
                        r"ResourceManager = head\.corval\.test\n", started.stdout), started.stdout
    assert started.stderr == "", "what the master reports of its managers and regions stays in its log"
    wait_for(lambda: all(head.listens(daemon) for daemon in DAEMONS))
    assert {daemon: " ".join(proc(head, daemon, "cmdline")) for daemon in (*DAEMONS, "kbdd")} == {
        "negotiator": "Corval_negotiator -f -c /var/tmp",
        "resource_mgr": "Corval_resource_mgr -f -c /var/tmp",
        "schedd": "Corval_schedd -f -c /var/tmp -C /var/tmp",
        "startd": "Corval_startd -f -d -C /var/tmp -c /var/tmp",
        "kbdd": "Corval_kbdd -f -c /var/tmp",
    }
    assert head.read("/tmp/qvrc") == "corval\n"

    running = head.pids()
    second = qvrctl(head, "start", check=False)
    assert second.returncode == 1 and second.stderr.endswith("Corvalle not started.\n")
    assert "\tCorval_master, port 9616\n\tCorval_resource_mgr, port 9618\n" in second.stderr
    assert head.pids() == running

    qvrctl(head, "stop")
    wait_ended(head)


# Starts the master as the user, with the scheduling and environment given, and standard output a pipe that is full
# and that nobody reads while the launcher lives.
LAUNCHER = """
import ctypes, fcntl, os, subprocess, sys, time
libc = ctypes.CDLL(None, use_errno=True)
os.sched_setscheduler(0, os.SCHED_IDLE, os.sched_param(0))
os.nice(10)
os.sched_setaffinity(0, {0})
open("/proc/self/oom_score_adj", "w").write("1000")
libc.prctl(29, ctypes.c_ulong(20 * 10**9))  # the timer slack
libc.syscall(251, 1, 0, 3 << 13)  # the idle class of I/O
unread, full = os.pipe()
fcntl.fcntl(full, fcntl.F_SETFL, os.O_NONBLOCK)
try:
    while True:
        os.write(full, b"x" * 4096)
except BlockingIOError:
    fcntl.fcntl(full, fcntl.F_SETFL, 0)
master = subprocess.Popen(["Corval_master"], stdout=full, env=dict(os.environ, **eval(sys.argv[1])))
os.close(full)
print(master.pid, flush=True)
sys.stdin.read()
fcntl.fcntl(unread, fcntl.F_SETFL, os.O_NONBLOCK)
words = b""
while not words.endswith(b"\\n") or master.poll() is None:
    try:
        words = (words + os.read(unread, 1 << 16))[-200:]
    except BlockingIOError:
        time.sleep(0.01)
print(master.returncode, words.decode().rsplit("\\n", 2)[-2])
"""

# What the kernel shows of a process that its caller can set.
INHERITED = {
    "nice and policy": lambda head, pid: [head.read(f"/proc/{pid}/stat").rsplit(")", 1)[1].split()[i] for i in (16, 38)],
    "affinity": lambda head, pid: [line for line in head.read(f"/proc/{pid}/status").splitlines() if "Cpus_allowed:" in line],
    "oom score": lambda head, pid: head.read(f"/proc/{pid}/oom_score_adj"),
    "timer slack": lambda head, pid: head.read(f"/proc/{pid}/timerslack_ns"),
    "I/O priority": lambda head, pid: head.run("ionice", "-p", pid).stdout,
    "limits": lambda head, pid: head.read(f"/proc/{pid}/limits"),
}


@pytest.mark.parametrize("user", ["alice", "corval"], ids=["user", "administrator"])
def test_a_master_started_by_anyone_but_root_keeps_the_machines_environment_limits_and_scheduling(make_cluster, user):
    head = make_cluster().head
    helper = head.write("/tmp/helper", "#!/bin/sh\ntouch /tmp/helped\nexec sleep 600\n", mode=0o755)
    head.write("/tmp/bash_env", "touch /tmp/bash_env_ran\n", mode=0o755)
    head.write(f"{HOME}/.qvrc", "#!/bin/bash\necho ran >>/tmp/qvrc\n", mode=0o755, owner="corval")
    env = {"QRYHELPER_ENABLED": "1", "QRYHELPER": str(helper), "BASH_ENV": "/tmp/bash_env", "ODBCSYSINI": "/tmp",
           "LD_LIBRARY_PATH": "/tmp", "TZ": "/tmp/zone"}
    launcher = head.spawn("sh", "-c", "ulimit -S -n 128 && exec python3 -c \"$0\" \"$1\"", LAUNCHER, repr(env), user=user,
                          stdin=subprocess.PIPE)
    try:
        relay = int(launcher.stdout.readline())
        wait_for(lambda: all(head.listens(daemon) for daemon in DAEMONS), "the daemons")
        [master] = set(head.pids("master")) - {relay}
        second = qvrctl(head, "start", check=False)
        assert second.returncode == 1 and "\tCorval_master, port 9616\n" in second.stderr
        for daemon in ("startd", "resource_mgr"):
            assert environment(head, daemon) == ["PATH=/bin:/usr/bin:/usr/ucb:/etc:/usr/etc"], daemon
        for daemon, pid in (("master", master), ("startd", head.pid("startd")), ("resource_mgr", head.pid("resource_mgr"))):
            assert {what: show(head, pid) for what, show in INHERITED.items()} == \
                   {what: show(head, 1) for what, show in INHERITED.items()}, daemon
        output, _ = launcher.communicate("", timeout=PATIENCE)
        assert output == "-9 ResourceManager = head.corval.test\n", "the caller hears of a good start once it reads"
    finally:
        launcher.kill()
    qvrctl(head, "stop")
    wait_ended(head)
    assert head.read("/tmp/qvrc") == "ran\n"
    assert not any(head.path(path).exists() for path in ("/tmp/helped", "/tmp/bash_env_ran"))


@pytest.mark.parametrize("user", ["alice", "corval"], ids=["user", "administrator"])
def test_a_lowered_hard_limit_that_cannot_be_raised_again_is_refused(make_cluster, user):
    head = make_cluster().head
    result = head.run("ulimit -f 16 && Corval_master", user=user, check=False)
    assert result.returncode == 1
    assert result.stderr == ("Corval_master: The machine's hard limit of file size cannot be restored: Operation not "
                             "permitted. Corvalle has NOT been started.\n")
    assert not head.pids()


def test_roots_environment_reaches_the_daemons(make_cluster):
    head = make_cluster().head
    helper = head.write("/tmp/helper", "#!/bin/sh\ntouch /tmp/helped\nexec sleep 600\n", mode=0o755)
    start(head, user="root", env={"QRYHELPER_ENABLED": 1, "QRYHELPER": helper})
    wait_for(head.path("/tmp/helped").exists)


@pytest.mark.parametrize("config, env, message", [
    ({"CENTRAL_MANAGER_LIST": None}, {}, "Cannot get name of Primary Resource Manager."),
    ({"STARTER": "/gone"}, {}, "Corval_starter=/gone: cannot execute."),
    ({"SCHEDD_LOG": ""}, {}, "Corval_schedd log not specified in config file."),
    ({"COMM": HOME}, {}, f"Access is not permitted for all users to the communication directory {HOME}"),
    ({"POLLING_FREQUENCY": "often"}, {}, "Corval_config, line "),
    ({}, {"MALLOCTYPE": "x"}, "cannot be run with environment variable MALLOCTYPE set"),
    ({"CORVAL_ADMIN": None}, {}, "CORVAL_ADMIN not specified in config file\nCorvalle will be terminated\n"),
    ({"MASTER_LOG": ""}, {}, "\nMASTER_LOG not specified in config file.\nCorvalle will be terminated\n"),
    ({"START_DAEMONS": "false"}, {}, "START_DAEMONS flag was set to False.  Exiting.\n"),
])
def test_refusals_that_the_caller_sees(make_cluster, config, env, message):
    head = make_cluster(config=config).head
    result = head.run("sh", "-c", "Corval_master; exit $?", env=env, check=False)  # which leaves a parent waiting
    assert result.returncode == 1 and message in result.stderr
    assert not re.search(r"^\d\d/\d\d \d\d:\d\d:\d\d TI-", result.stderr, re.M), "no log's header on the terminal"
    wait_ended(head)
    assert not head.received("startd")


def test_the_first_passs_warnings_reach_the_terminal(make_cluster):
    head = make_cluster(config={"RESTARTS_PER_HOUR": 121, "FAILOVER_HEARTBEAT_INTERVAL": 0}).head
    result = head.run("Corval_master; echo $?")
    assert result.stdout.endswith("ResourceManager = head.corval.test\n137\n")
    warnings = "Reduced RESTARTS_PER_HOUR to 120\n" + "".join(
        f"WARNING: Value specified for {keyword}_HEARTBEAT_INTERVAL\n         (0) is invalid. Default value (300) will "
        "be used.\n\n" for keyword in ("CENTRAL_MANAGER", "RESOURCE_MANAGER", "FAILOVER"))
    assert result.stderr == warnings + "Killed\n", "the shell's word for the parent's end comes last"
    log = head.log("master")
    assert all(line in log for line in warnings.splitlines(keepends=True))
    assert "CentralManager = head.corval.test\n" in log and "No region definition.\n" in log
    qvrctl(head, "stop")
    wait_ended(head)


@pytest.mark.parametrize("config, stanzas, message", [
    ({"SEC_ENABLEMENT": "zksec"}, {}, "does not support ZKSEC security"),
    ({"CORVAL_ADMIN": None}, {}, "CORVAL_ADMIN not specified in config file"),
    ({"MASTER": "/gone"}, {}, "MASTER=/gone: cannot execute"),
    ({"MACHINE_AUTHENTICATE": "true"}, {"head": None}, "this host not in machine list"),
    ({"START_DAEMONS": "false"}, {}, "START_DAEMONS flag was set to False."),
])
def test_later_refusals_start_no_daemon(make_cluster, config, stanzas, message):
    head = make_cluster(config=config, stanzas=stanzas).head
    result = head.run("Corval_master", "-f", "-t", check=False)
    assert result.returncode == 1 and message in result.stderr
    assert not head.pids() and not head.received("startd")


@pytest.mark.parametrize("options", [["-r"], ["-n"], ["-t"], ["-C", "/tmp"], ["-f"]])
def test_a_user_may_neither_pass_by_the_start_up_checks_nor_keep_a_folder_or_the_terminal(make_cluster, options):
    head = make_cluster(config={"START_DAEMONS": "false"}).head
    result = head.run("Corval_master", *options, user="alice", check=False)
    assert result.returncode == 1 and f"may give the option {options[0]}.\n" in result.stderr
    assert not head.pids() and not head.received("startd")


def test_a_users_master_keeps_nothing_of_the_users_folder_and_terminal(make_cluster):
    head = make_cluster(config={"MASTER_COREDUMP_DIR": "/var/tmp"}).head
    head.write("/etc/group", head.read("/etc/group") + "staff:x:3000:corval\n")
    head.write(f"{HOME}/.qvrc", "{ pwd; id -G; cat note; } >/tmp/qvrc 2>&1\n", mode=0o755, owner="corval")
    head.write(f"{HOME}/note", "the administrator's\n", owner="corval")
    head.write("/home/alice/note", "alice's\n", owner="alice")
    head.run("ulimit -S -f 64 && qvrctl start", user="alice", cwd="/home/alice")
    wait_for(lambda: all(head.listens(daemon) for daemon in DAEMONS), "the daemons")
    assert head.read("/tmp/qvrc") == f"{HOME}\n2000 3000\nthe administrator's\n"
    master = head.pid("master")
    links = head.run("readlink", *(f"/proc/{master}/{link}" for link in ("cwd", "fd/0", "fd/1", "fd/2"))).stdout
    assert links.split() == ["/", "/dev/null", "/dev/null", "/dev/null"]
    limits = lambda pid: [line for line in head.read(f"/proc/{pid}/limits").splitlines() if "file size" in line]
    assert limits(master) == limits(head.pid("schedd")) == limits(1), "the machine's, not the user's"
    qvrctl(head, "stop")
    wait_ended(head)


# COMM and the folder above EXECUTE: mode, owner and group; what the master says of them at its start.
@pytest.mark.parametrize("comm, site, said", [
    (("0777", "root", "root"), ("0755", "root", "root"),
     "COMM = /tmp/comm: the folder /tmp/comm (mode 0777, owner root) lets other users put their own in place of what "
     "job steps make there: every user may write to it.\nThe starter rejects the job steps on {} while it does. It "
     "must have the sticky bit (mode 1777).\n"),
    (("1777", "root", "root"), ("2775", "root", "proj"),
     "EXECUTE = /tmp/site/execute: the folder /tmp/site (mode 2775, owner root) lets other users put their own in "
     "place of what job steps make there: bob may write to it through its group proj.\nThe starter rejects the job "
     "steps on {} while it does. Only root and the administrator may be able to change the folders above it.\n"),
    (("1777", "root", "root"), ("2775", "corval", "corval"), None),
], ids=["COMM without the sticky bit", "EXECUTE below a group of bob's", "the administrator's umask 002"])
def test_the_master_says_at_its_start_that_steps_will_be_rejected(make_cluster, comm, site, said):
    cluster = make_cluster(config={"COMM": "/tmp/comm", "EXECUTE": "/tmp/site/execute"})
    head = cluster.head
    head.write("/etc/group", head.read("/etc/group") + "proj:x:3001:bob\n")
    for path, (mode, owner, group) in (("/tmp/comm", comm), ("/tmp/site", site)):
        head.run("install", "-d", "-m", mode, "-o", owner, "-g", group, path)
    head.run("install", "-d", "-m", "1777", "/tmp/site/execute")
    started = qvrctl(head, "start")
    wait_for(lambda: all(head.listens(daemon) for daemon in DAEMONS), "the daemons")
    if said:
        said = said.format(head.full_name)
        assert said in started.stderr
        assert said in mails(cluster, "Subject: Corvalle Problem")[0]
    else:
        assert started.stderr == ""
    qvrctl(head, "stop")
    wait_ended(head)
    assert said or not cluster.mail()


def test_a_master_started_with_children_ignored_still_hears_how_its_daemons_end(make_cluster):
    head = make_cluster().head
    ignoring = "import os, signal; signal.signal(signal.SIGCHLD, signal.SIG_IGN); os.execvp('Corval_master', ['Corval_master'])"
    head.run(f"python3 -c \"{ignoring}\"; test $? = 137", user="alice")
    wait_for(lambda: all(head.listens(daemon) for daemon in DAEMONS), "the daemons")
    head.kill("startd")
    head.wait_log("master", '"Corval_startd" on "head.corval.test" died due to signal 9')
    qvrctl(head, "stop")
    wait_ended(head)


def test_version_reports_and_checks(make_cluster):
    head = make_cluster().head
    programs = [line.split()[0] for line in qvrctl(head, "version").stdout.splitlines()[2:]]
    assert programs == ["Corval_master", "Corval_region_mgr", "Corval_resource_mgr", "Corval_schedd", "Corval_startd",
                        "Corval_starter", "Corval_kbdd", "qvracctmrg", "qvrclusterauth", "qvrconfig", "qvrctl", "qvrq",
                        "qvrstatus"]
    assert head.run("Corval_master", "-x", check=False).stderr.startswith("Usage: Corval_master")
    head.run("cp", f"{BIN}/Corval_master", "/tmp/plain", user="alice")
    assert "must be owned by root" in head.run("/tmp/plain", user="alice", check=False).stderr

    for side, version in (("resmgr", "1.0\n"), ("scheduler", "2.0\n")):
        head.write(f"/opt/velmontqv/Corval/{side}/vrmfFile", version)
    assert "\tScheduler version = 2.0\n\tResource manager version = 1.0\n" in qvrctl(head, "start", check=False).stderr
    head.write(f"{HOME}/Corval_admin", "head: machine\n  speed = fast\n")
    assert "Corval_admin, line 2" in qvrctl(head, "ckconfig").stderr


def test_a_daemon_that_keeps_dying_stops_the_machine(make_cluster):
    cluster = with_script_as_kbdd(make_cluster, f"seq 5 >{HOME}/log/KbdLog; exit 3", RESTARTS_PER_HOUR=4, OBITUARY_LOG_LENGTH=2)
    qvrctl(cluster.head, "start")
    assert "has exceeded 4 restarts/hour for [Corval_kbdd]" in mails(cluster, "HELP!")[0]
    wait_ended(cluster.head)
    assert cluster.head.read("/tmp/runs") == "\n" * 5
    [obituary] = mails(cluster, "exited with status")
    assert obituary.endswith('"Corval_kbdd (configured as /tmp/kbdd)" on "head.corval.test" exited with status 3.\n\n'
                             '***** The last 2 lines of the "Corval_kbdd" logfile follow: *****\n\n4\n5\n'
                             '\n ***** End of the last 2 lines of the "Corval_kbdd" logfile *****\n\n')


def test_the_restart_timer_forgives_one_death_each_period(make_cluster):
    cluster = with_script_as_kbdd(make_cluster, "((runs > 120)) && exec sleep 600; kill -KILL $$", RESTARTS_PER_HOUR=500,
                                  MASTER_DEBUG="D_PROGRESS")
    head = cluster.head
    qvrctl(head, "start")
    head.pid("sleep")
    tick = "Entering RestartTimer::IntervalAction"
    head.wait_log("master", tick, count=head.log("master").count(tick) + 1, timeout=60)
    head.stop("sleep", "KILL")
    head.pid("sleep")
    assert TERMINATED not in head.log("master") and not any("Corval_kbdd" in mail for mail in cluster.mail())


def test_a_reconfiguration_moves_only_what_has_changed(make_cluster):
    cluster = make_cluster(["head", "n1"])
    head, n1 = cluster
    cluster.start()
    kept = [head.pid("resource_mgr"), head.pid("startd"), n1.pid("startd")]
    cluster.configure(stanzas={"head": {"schedd_runs_here": "false"}, "n1": {"schedd_runs_here": "true"}})
    qvrctl(head, "-g", "reconfig")
    wait_for(lambda: n1.listens("schedd") and not head.pids("schedd"))
    for machine in cluster:
        machine.wait_received("startd", "SIGHUP")

    n1.write(CONFIG_FILE, "nonsense")
    n1.kill("master", "HUP")
    n1.wait_log("master", "The previous configuration stays in force.")
    n1.kill("master", "USR2")
    n1.wait_received("schedd", "SIGUSR2")
    assert kept == [head.pid("resource_mgr"), head.pid("startd"), n1.pid("startd")]

    cluster.configure({"STARTD": "/gone"}, {"n1": {"startd_runs_here": "false", "schedd_runs_here": "false"}})
    qvrctl(head, "-h", "n1", "reconfig")
    assert head.wait_received("negotiator", "SendDaemonsRunsHereCmd")[0].endswith("n1.corval.test: 0 0")
    qvrctl(head, "reconfig")
    wait_ended(head)


@pytest.mark.parametrize("restart", [lambda head: head.kill("master", "INT"), lambda head: qvrctl(head, "recycle")],
                         ids=["interrupt", "recycle"])
def test_a_restart_waits_for_a_daemon_that_is_slow_to_exit(make_cluster, restart):
    script = "mkdir /tmp/port || exit 1\ntrap 'kill $!; sleep 1; rmdir /tmp/port; exit' TERM\nsleep 600 &\nwait"
    head = with_script_as_kbdd(make_cluster, script, RESTARTS_PER_HOUR=0).head
    start(head)
    for count in (2, 3):
        old = {head.pid(program) for program in (*DAEMONS, "sleep")}
        restart(head)
        head.wait_log("master", "Corval_kbdd started", count)
        wait_for(lambda: not old & set(head.pids()) and all(map(head.listens, (*DAEMONS, "master"))))
    assert "attempting to restart" not in head.log("master") and len(head.pids("master")) == 1


def test_signals_that_the_daemons_do_not_register_neither_end_nor_stop_them(make_cluster):
    cluster = make_cluster(stanzas={"east: region": {"region_mgr_list": "head"}, "head": {"region": "east"}})
    cluster.start()
    head = cluster.head
    pids = {daemon: head.pid(daemon) for daemon in ("master", "resource_mgr", "region_mgr")}
    state = lambda pid: head.read(f"/proc/{pid}/stat").rsplit(")", 1)[1].split()[0]
    for signal in ("TSTP", "USR1", "CONT"):
        for pid in pids.values():
            head.kill(pid, signal)
        assert head.full_name in head.run("qvrstatus").stdout, signal
        assert {daemon: head.pids(daemon) for daemon in pids} == {daemon: [pid] for daemon, pid in pids.items()}
        assert all(state(pid) in "RS" for pid in pids.values()), signal


def test_an_interrupt_leaves_an_active_alternate_its_manager(make_cluster):
    cluster = make_cluster(["head", "spare"], config={"RESOURCE_MGR_LIST": "head spare", "FAILOVER_HEARTBEAT_INTERVAL": 1,
                                                      "FAILOVER_HEARTBEAT_RETRIES": 1})
    spare = cluster["spare"]
    qvrctl(spare, "start")
    wait_for(lambda: spare.listens("resource_mgr"))
    old = spare.pid("resource_mgr")
    spare.kill("master", "INT")
    wait_for(lambda: spare.pids("resource_mgr") not in ([], [old]) and spare.listens("resource_mgr"))


def test_requests_from_the_scheduling_side(make_cluster):
    cluster = make_cluster()
    head = cluster.head
    start(head)
    send = lambda *words, **options: head.run("standin", "send", "master", "head", *words, **options).stdout

    assert send(13, "reply", "i") == "-1\n"
    send(121, user="alice", check=False)
    assert "SAVELOG" not in head.log("master")
    for _ in range(2):
        send(121)
    qvrctl(head, "reconfig")
    head.wait_received("startd", "SIGHUP")
    send(121)
    assert len(mails(cluster, "2512-434", 2)) == 2

    def schedds():
        with Caller(head, 9616, head.full_name) as caller:
            caller.request(15)
            return caller.receive()

    wait_for(lambda: b"head.corval.test" in schedds(), "the list of scheduler daemons")


def test_a_full_file_system_drains_resumes_and_at_last_stops(make_cluster):
    small = "/tmp/small"
    cluster = make_cluster(config={"LOG": small, "SPOOL": small, "EXECUTE": small, "ACCT": "true", "FS_INTERVAL": 1,
                                   "FS_NOTIFY": "6mb, 7mb", "FS_SUSPEND": "4mb, 5mb", "FS_TERMINATE": "2mb, 3mb"})
    head = cluster.head
    head.run("mount", "--mkdir", "-t", "tmpfs", "-o", "size=10m", "small", small)
    start(head)
    subjects = lambda count: sorted(mail.splitlines()[2] for mail in mails(cluster, small, count))
    # The stand-ins write down what they receive in the log directory, which is on the small file system too.
    def received(daemon, *requests):
        lines = head.run("standin", daemon, "received").stdout.splitlines()
        return [line.split(" ")[0] + line.split(":")[-1] for line in lines if line.split(" ")[0] in requests]

    # A reconfiguration checks at once. Only the timer, which counts in minutes, can see a recovery.
    head.run("fallocate", "-l", "7M", f"{small}/filler")
    qvrctl(head, "reconfig")
    assert subjects(2) == ["Subject: Corvalle suspended", "Subject: File System Size Low"]
    assert "\nSchedd is being drained\nStartd is being drained\nAccounting is being turned off" in mails(cluster, "suspended")[0]
    head.run("rm", f"{small}/filler")
    orders = lambda: received("schedd", "DrainCmd", "ResumeCmd", "ControlLogCmd", "ControlAccountingCmd")
    wait_for(lambda: len(orders()) >= 6 and received("startd", "ResumeCmd"), "the orders of the recovery", 90)
    assert received("startd", "DrainCmd", "ResumeCmd") == ["DrainCmd", "ResumeCmd"]
    # A daemon is drained before its logging stops, and resumed before its logging starts again.
    assert orders() == ["DrainCmd", "ControlLogCmd 0", "ControlAccountingCmd 0", "ResumeCmd", "ControlLogCmd 1",
                        "ControlAccountingCmd 1"]
    assert subjects(4) == ["Subject: Corvalle resumed", "Subject: Corvalle suspended", "Subject: File System Size Low",
                           "Subject: Filesystem Space recovered"]

    head.run("fallocate", "-l", "9M", f"{small}/filler")
    qvrctl(head, "reconfig")
    mails(cluster, "Subject: Corvalle terminated")
    wait_ended(head)


def test_the_sample_configuration_makes_a_cluster_of_one_machine(make_cluster):
    cluster = make_cluster()
    head = cluster.head
    head.run("rm", "/etc/Corval.cfg")
    head.run("cp", f"{BIN}/../samples/Corval_config.l", CONFIG_FILE)
    qvrctl(head, "start", user="root")
    cluster.wait_reported()
    assert "head" in head.run("qvrstatus", "-L", "machine", user="alice").stdout
    qvrctl(head, "-g", "stop", user="root")
    wait_ended(head)

"""The starter's own life, and serial steps."""

import os
import re
import signal
import socket

import pytest
from cluster import HOME, wait_for
from steps import DEBUG, EXECUTE, Step, assert_clean, next_step_id, script, start_daemons, until
from wire import STARTD, Stream, pack

COMMAND = 1  # an origin
EMPTY_QUERY = 17, 161, 1
EXITS = {"JOB_PROLOG": "prolog", "JOB_USER_PROLOG": "user_prolog", "JOB_USER_EPILOG": "user_epilog",
         "JOB_EPILOG": "epilog"}
# Each program writes down who it is. The job's name can tell it to do something more.
RECORDER = """
notes=/var/tmp/$CORVAL_STEP_ID.${0##*/}
{ echo "who=$(id -ru) $(id -u) $(id -G) $(pwd -P)"; cat /proc/$$/environ | tr '\\0' '\\n'; } >>$notes
case ${0##*/}:$CORVAL_JOB_NAME in
user_prolog:hostile) printf 'env %s\\n' LD_PRELOAD=/home/alice/x.so BASH_ENV=/home/alice/x CORVAL_STEP_OWNER=bob \\
    CORVAL_HOSTFILE=/etc/shadow CORVAL_TOTAL_TASKS=999 CORVAL_CKPT_FILE=/etc/shadow MP_CKPTDIR=/etc MP_CHECKPOINT=yes \\
    RM_CPUTASK1=0 USER=root LOGNAME=root ;;
user_prolog:paused) until [ -e /var/tmp/$CORVAL_STEP_ID.go ]; do sleep 0.05; done ;;
user_prolog:bloated) for n in $(seq 120); do printf 'env BIG%d=%060000d\\n' $n 0; done ;;
"${0##*/}:fail_${0##*/}") exit 3 ;;
"${0##*/}:hang_${0##*/}") sleep 1000 ;;
esac
echo "env FROM_${0##*/}=two words"
"""
FOREVER = "sleep 1000 & echo $! >pid; echo up; wait"


def with_exits(make_cluster, **config):
    cluster = make_cluster(config={**DEBUG, **{key: f"/opt/{name}" for key, name in EXITS.items()}, **config},
                           stanzas={"batch: class": {"nice": 5}})
    for name in EXITS.values():
        script(cluster.head, f"/opt/{name}", RECORDER)
    return start_daemons(cluster)


@pytest.fixture(scope="module")
def cluster(make_module_cluster):
    return with_exits(make_module_cluster)


def notes(step, program):
    return step.cluster.head.read(f"/var/tmp/{step.id}.{program}")


def variables(text):
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def starter_log(step):
    """The log of the starter that ran the step; it is kept after the step."""
    logs = step.cluster.head.path(f"{HOME}/log").glob("StarterLog.*")
    return "".join(text for text in (log.read_text(errors="replace") for log in logs) if f" {step.short_id} " in text)


def exits_run(step):
    return [name for name in EXITS.values() for _ in re.findall("^who=", notes(step, name), re.M)]


def running(cluster, body=FOREVER, **keywords):
    step = Step(cluster, body, **keywords)
    step.wait_text("up")
    step.wait_state("RUNNING")
    return step


def process_state(step):
    return step.cluster.head.read(f"/proc/{int(step.read('pid'))}/stat").split()[2]


@pytest.mark.parametrize("prestarted", [False, True])
def test_a_serial_step_runs_from_prolog_to_epilog(cluster, prestarted):
    head = cluster.head
    if prestarted:
        head.wait_received("startd", f"AvailableStarterCmd {head.full_name}: {head.tell('startd', 'prestart')}")
    step = Step(cluster, """
        echo "who=$(id -ru) $(id -u) $(id -G) $(pwd -P)"
        echo "set=$(umask) $(nice) $(ulimit -Sn) $(ulimit -Hn) $(cat /proc/self/oom_score_adj) $1"
        echo "open=$(ls /proc/self/fd | xargs)"
        echo "cpus=$(taskset -pc $$ | cut -d' ' -f6)"
        env; sleep 1000 & exit 7""", arguments="$OWN", environment="OWN=mine", umask="027", nofile_limit="90, 80",
                cpus="1", notification="start", credential_flags=1)

    state, status, message = step.wait_end()
    assert (state, status) == ("COMPLETED", 7 << 8)
    assert "exited normally and returned an exit code of 7" in message
    assert step.requests() == ["READY", "RUNNING", "UserTasksTerminatedCmd", "COMPLETED", "TerminateTasksOfGroupCmd"]
    assert head.received("schedd", f"SendCredentialsCmd {head.full_name}: {step.id}")
    assert_clean(head)

    task = variables(step.read())
    assert task["who"] == f"2001 2001 2001 {step.directory}"
    assert (task["set"], task["open"], task["cpus"]) == ("0027 5 80 90 1000 mine", "0 1 2 3", "1")
    assert (task["USER"], task["HOME"], task["CORVAL_STEP_ID"]) == ("alice", "/home/alice", step.id)
    assert task["FROM_user_prolog"] == "two words"
    assert not head.path(f"{step.directory}/err").exists()

    prolog, user_prolog, user_epilog, epilog = (variables(notes(step, name)) for name in EXITS.values())
    assert prolog["who"] == epilog["who"] == f"2000 2000 2000 {HOME}"
    assert user_prolog["who"] == f"2001 2001 2001 {EXECUTE}/{step.id}"
    assert user_epilog["who"] == task["who"]
    assert "OWN" not in prolog and "OWN" not in epilog and user_prolog["OWN"] == user_epilog["OWN"] == "mine"
    assert (epilog["CORVAL_JOB_STEP_EXIT_CODE"], epilog["FROM_user_prolog"]) == ("1792", "two words")
    mail = wait_for(lambda: [mail for mail in cluster.mail() if f'"{step.id}" has started' in mail])[0]
    assert f"alice@{head.full_name}" in mail and "    Job Step Type: NonParallel\n" in mail


ALL = list(EXITS.values())
ADMINISTRATORS = ["prolog", "epilog"]
# A restart opens the standard files without a check before.
RESTART = {"checkpoint": "yes", "ckpt_dir": "/home/alice", "ckpt_file": "ckpt", "restart_from_ckpt": "yes"}


@pytest.mark.parametrize("keywords, state, message, programs", [
    ({"owner": "root"}, "REJECTED", "Cannot run a job for root, uid=0, gid=0.", []),
    ({"job_name": "fail_prolog"}, "REMOVED", "/opt/prolog, exited with an exit status of 3.", ADMINISTRATORS),
    ({"job_name": "fail_user_prolog"}, "REMOVED", "/opt/user_prolog, exited with an exit status of 3.", ALL),
    ({"job_name": "fail_epilog"}, "COMPLETED", "The epilog program, /opt/epilog, exited with an exit status of 3.", ALL),
    ({"job_name": "fail_user_prolog", "user_exits": "no"}, "COMPLETED", "exit code of 0", ADMINISTRATORS),
    ({"executable": "/nowhere"}, "REJECTED", "Cannot receive executable from Schedd", ADMINISTRATORS),
    ({"input": "/etc/shadow"}, "REJECTED", "Cannot open stdin file. /etc/shadow: Permission denied (13)", ALL),
    ({"output": "/etc/x"}, "REJECTED", "Cannot open stdout file. /etc/x: Permission denied (13)", ALL),
    ({"error": "no/err"}, "REJECTED", "Cannot open stderr file. /home/alice/", ALL),
    ({**RESTART, "input": "/etc/shadow"}, "REJECTED", "Cannot open stdin file. /etc/shadow: Permission denied (13)",
     ALL),
    ({**RESTART, "output": "/etc/x"}, "REJECTED", "Cannot open stdout file. /etc/x: Permission denied (13)", ALL),
    ({**RESTART, "error": "no/err"}, "REJECTED", "Cannot open stderr file. /home/alice/", ALL),
    ({"initialdir": "/nowhere", "output": None, "error": None}, "REJECTED",
     "Cannot chdir to initial working directory, /nowhere,", ["prolog", "user_prolog", "epilog"]),
    ({"shell": "/bin/none"}, "REJECTED", 'stat check of command "/bin/none" returned errno=2', ALL),
    ({"nofile_limit": "unlimited"}, "REJECTED", "Unable to set NOFILE limit for user.", ALL),
    ({"job_name": "bloated"}, "REJECTED", "Cannot exec process for program. errno=7", ["prolog", "user_prolog", "epilog"]),
    ({"credential_flags": 4}, "COMPLETED", "DCE credentials were not set.", ALL),
], ids=lambda value: " ".join(map(str, value.values())) if isinstance(value, dict) else "")
def test_a_failure_gives_its_state_and_runs_the_epilogs_that_are_due(cluster, keywords, state, message, programs):
    step = Step(cluster, **keywords)
    final, _, said = step.wait_end()
    assert final == state and message in said
    assert step.states().count(state) == 1
    log = starter_log(step)
    assert log and "\n\n" not in log
    assert exits_run(step) == programs
    assert cluster.head.received("startd", "StarterEnded")[-1].endswith(": 0")
    assert_clean(cluster.head)


def test_what_the_user_chose_is_logged_as_text_and_kept_as_it_is(cluster):
    # A terminal's title, a cleared screen and a colour, a backspace, a carriage return and C1; the shell would take
    # the semicolon of the title in the arguments as the end of a command.
    title, rest = "\x1b]0;PWNED\x07", "\x1b[2J\x1b[31mRED\x08\r\u009b1m"
    shown = {title: r"\x1b]0;PWNED\x07", rest: r"\x1b[2J\x1b[31mRED\x08\x0d\xc2\x9b1m"}
    refused = Step(cluster, initialdir=f"/nowhere/{title}{rest}", output=None, error=None)
    final, _, said = refused.wait_end()
    assert final == "REJECTED" and f"initial working directory, /nowhere/{title}{rest.split(chr(13))[0]}" in said
    ran = Step(cluster, arguments=rest)
    assert ran.wait_end()[0] == "COMPLETED"
    logs = starter_log(refused) + starter_log(ran)
    assert not set(logs) & set("\x1b\x07\x08\r\u009b\ufffd")
    assert f"Cannot chdir to initial working directory, /nowhere/{shown[title]}{shown[rest]}, on" in logs
    assert f"/job {shown[rest]}\", for user alice." in logs


def test_missing_programs_and_a_dead_scheduler(make_cluster):
    cluster = with_exits(make_cluster)
    head = cluster.head
    step = Step(cluster, job_name="hang_prolog")
    wait_for(lambda: head.pids("sleep"))
    head.stop("schedd")
    head.kill("sleep")
    assert step.wait_end()[::2] == ("REJECTED", "Corval_starter: Cannot receive executable from Schedd")

    for name in ADMINISTRATORS:
        head.path(f"/opt/{name}").unlink()
    head.launch("schedd")
    head.path(f"{HOME}/log/startd.received").unlink()
    state, _, message = Step(cluster).wait_end()
    assert state == "REMOVED"
    assert "Cannot exec process for prolog. errno=2" in message and "Cannot exec process for epilog." in message


@pytest.mark.parametrize("order, state, message", [
    ("TERM", "VACATED", "Received vacate order"),
    ("TSTP", "VACATED", "Received vacate order"),
    ("USR2", "VACATED", "Received flush order"),
    ("INT", "REMOVED", "Received remove order"),
    ("QUIT", "REMOVED", "Received kill order"),
    ("HUP", "REJECTED", "terminated. Starter::handleSighup: Job is assigned to starter."),
    ("237 s:because reply i", "REJECTED", "because"),
    ("219 i:0 s: i:53 i:2 i:0", "REMOVED", "Received remove order"),
    ("219 i:0 s: i:56 i:2 i:0", "VACATED", "Received vacate order"),
    ("219 i:1 s: i:219 i:2 i:0", "COMPLETED", "terminated with a signal 1."),
    ("78 i:2 i:18 l:50 l:60", "REMOVED", "Hard WALL_CLOCK limit exceeded. Soft limit 50, Hard limit 60"),
    ("78 i:1 i:17 l:5 l:6", "REMOVED", "Soft TASK_CPU limit exceeded. Soft limit 5, Hard limit 6"),
])
def test_an_order_ends_the_step_and_its_descendants(cluster, order, state, message):
    step = running(cluster, core_limit=0)
    step.signal(order) if order[0].isalpha() else step.send(*order.split())
    final, _, said = step.wait_end()
    assert final == state and message in said
    assert step.states() == ["READY", "RUNNING", state]
    assert exits_run(step) == ALL
    assert_clean(cluster.head)


def test_suspension_preemption_and_the_first_terminating_order(cluster):
    step = running(cluster, f"trap 'echo term; {until('go')}; exit' TERM; {FOREVER}")
    step.signal("USR1")
    step.wait_state("SUSPENDED")
    wait_for(lambda: process_state(step) == "T")
    step.signal("CONT")
    step.wait_state("RUNNING")
    wait_for(lambda: process_state(step) == "S")

    for request in ("96", "95 i:1", "95 i:1", "96", "78 i:5 i:19 l:1 l:2", "95 i:0"):
        step.send(*request.split())
    step.signal("USR1")
    wait_for(lambda: process_state(step) == "T")
    step.signal("TERM")
    step.wait_text("term")
    step.signal("INT")
    for request in ("95 i:0", "237 s:late reply i"):
        step.send(*request.split())
    step.touch("go")
    state, _, message = step.wait_end()
    assert step.states() == ["READY", "RUNNING", "SUSPENDED", "RUNNING", "PREEMPTED", "RUNNING", "PREEMPTED", "VACATED"]
    assert "Soft CKPT_TIME limit" in message and "remove" not in message and "late" not in message


@pytest.mark.parametrize("keywords, program", [({"job_name": "hang_prolog"}, "sleep"),
                                               ({"job_name": "hang_user_prolog"}, "sleep"),
                                               ({"input": "/var/tmp/fifo"}, "qvcheckpriv")])
def test_an_order_gets_through_during_the_set_up(cluster, keywords, program):
    cluster.head.run("test -p /var/tmp/fifo || mkfifo /var/tmp/fifo")
    step = Step(cluster, "echo ran", **keywords)
    cluster.head.pid(program)
    step.signal("TERM")
    assert step.wait_end()[0] == "VACATED" and step.states() == ["VACATED"]
    assert_clean(cluster.head)


def test_the_exit_timer_ends_a_stubborn_task_and_one_that_feigns_a_failed_start(make_cluster):
    cluster = start_daemons(make_cluster(config=DEBUG))
    stubborn = running(cluster, f"trap '' TERM; {FOREVER}")
    stubborn.signal("TERM")
    feigning = running(cluster, f"echo $$ >self; {FOREVER}")
    feigning.send(87, f"i:{int(feigning.read('self'))}", "s:feigned", "reply", "i", to=feigning.child_socket, user="alice")
    assert stubborn.wait_end(timeout=180)[0] == "VACATED"
    assert feigning.wait_end()[::2] == ("REJECTED", "feigned")
    assert_clean(cluster.head)


@pytest.mark.parametrize("keywords", [{"checkpoint": "yes", "ckpt_dir": "/home/alice", "ckpt_file": "ckpt"},
                                      {"job_type": "parallel"}], ids=["serial", "parallel"])
def test_a_new_starter_finishes_the_step_of_a_killed_one_and_its_epilogs_get_what_the_first_ones_would_have(
        cluster, keywords):
    vacated, step = Step(cluster, FOREVER, **keywords), Step(cluster, FOREVER, **keywords)
    for started in (vacated, step):
        started.wait_text("up")
    vacated.signal("TERM")
    vacated.wait_end()
    killed = step.starter()
    step.signal("KILL")
    state, _, message = step.wait_end()
    assert state == "VACATED" and "terminated before the job step completed. The job step is vacated." in message
    assert exits_run(step) == ALL
    # Nobody saw the task end, so its exit code is not known.
    of_the_step = {"CORVAL_STEP_ID": step.id, "CORVAL_PID": str(killed), "PWD": step.directory,
                   "CORVAL_STEP_INITDIR": step.directory, "CORVAL_STEP_COMMAND": f"{step.directory}/job",
                   "CORVAL_JOB_STEP_EXIT_CODE": None}
    if "job_type" in keywords:
        of_the_step["CORVAL_HOSTFILE"] = f"{EXECUTE}/{step.id}.machinefile"
    for epilog in ("user_epilog", "epilog"):
        given, first = variables(notes(step, epilog)), variables(notes(vacated, epilog))
        first.update(of_the_step, CORVAL_JOB_NAME=step.id.rsplit(".", 1)[0], who=first["who"].replace(
            vacated.directory, step.directory))
        assert given == {name: value for name, value in first.items() if value is not None}
    assert_clean(cluster.head)


def test_a_checkpointable_step_keeps_its_executable_and_its_output(cluster):
    head = cluster.head
    head.run("mkdir", "/home/alice/staged", user="alice")
    keywords = dict(checkpoint="yes", ckpt_dir="/home/alice", ckpt_file="ckpt", ckpt_execute_dir="/home/alice/staged",
                    output="/home/alice/staged/out")
    body = "echo $CORVAL_CKPT_FILE $0 $CHECKPOINT"
    assert Step(cluster, body, **keywords).wait_end()[0] == "COMPLETED"
    assert Step(cluster, body, restart_from_ckpt="yes", **keywords).wait_end()[0] == "COMPLETED"
    assert "2512-939" in Step(cluster, "echo another", **keywords).wait_end()[2]
    assert head.read("/home/alice/staged/out") == "{0}\n{0} yes\n".format("/home/alice/ckpt /home/alice/staged/job")
    # The new copy that a re-run compares has a name of its own each time, which a leftover cannot hold.
    head.run("mkfifo", "/home/alice/staged/job.tmp", user="alice")
    assert Step(cluster, body, **keywords).wait_end()[0] == "COMPLETED"
    assert sorted(path.name for path in head.path("/home/alice/staged").iterdir()) == ["job", "job.tmp", "out"]
    assert head.path("/home/alice/ckpt").is_dir() and head.path("/home/alice/staged/job.tmp").is_fifo()


def test_login_limits_apply_below_the_jobs_own(cluster):
    head = cluster.head
    service = head.write("/etc/pam.d/corval", "session required pam_limits.so\n")
    head.write("/etc/security/limits.d/alice.conf", "alice - nofile 123\nalice - locks 45\n")
    step = Step(cluster, "ulimit -n; ulimit -w", locks_limit=40)
    step.wait_end()
    head.path(service).unlink()
    assert step.read() == "123\n40\n"


def test_a_moved_spool_and_queries_of_the_job(cluster):
    step = running(cluster, environment="SECRET=kept back")
    with Stream(socket.socket(socket.AF_UNIX)) as stream:
        stream.socket.connect(str(cluster.head.path(f"/tmp/.{step.starter()}_startd_sun")))
        stream.send(156, STARTD << 28, "elsewhere")
        assert stream.receive() == pack(1)
        stream.send(88, STARTD << 28)
        job = stream.receive()
        assert pack("elsewhere") in job and b"kept back" in job and job.endswith(pack(step.starter()))
        stream.send(31, COMMAND << 28, *EMPTY_QUERY)
        job = stream.receive()
        assert pack(step.id) in job and b"kept back" not in job and job.endswith(pack(9))
    step.signal("INT")
    step.wait_end()


def test_a_kelvane_step_runs_under_its_launcher_and_loses_its_partitions(make_cluster):
    cluster = start_daemons(make_cluster(config={"PARTITION_CLEANUP": "true"}))
    head = cluster.head
    script(head, "/usr/bin/pzr", 'echo "$PZ_RM_EXEC_STRING"; cat $MP_CKPTDIR/ckpt/control')
    script(head, "/usr/bin/czone-list", "printf '%s\\n' 7-a:A 7-f:F:x 7-p:P 7-d:D 8-a:A 8-b:B")
    for command in ("czone-stop", "klcr-resume", "klcr-kill"):
        script(head, f"/usr/bin/{command}", "echo $(id -u) ${0##*/} $* >>/var/tmp/partitions")
    step = Step(cluster, job_type="parallel", kelvane_job="yes", kelvane_job_id=7, arguments="x", checkpoint="yes",
                ckpt_dir="/home/alice", ckpt_file="ckpt", ckpt_control=1)
    assert step.wait_end()[:2] == ("COMPLETED", 0)
    assert step.read() == f"{step.directory}/job x\n-1 {head.full_name}\n0 {head.full_name}\n"
    assert head.read("/var/tmp/partitions").splitlines() == 2 * [
        "0 czone-stop -f 7-a", "0 klcr-resume 7-f", "0 czone-stop -f 7-f", "0 klcr-kill 7-p", "0 czone-stop -f 8-b"]


def test_a_torvex_step_waits_for_its_launch_tool(cluster):
    keywords = dict(job_type="torvex", tv_block="B1", tv_shape="1x1x1x2x2", tv_corner="C0", tv_sub_shape="2x2x1x1x2")
    step = running(cluster, "echo up $CORVAL_TV_SHAPE; echo $$ >pid", **keywords)
    wait_for(lambda: step.read("pid") and not cluster.head.read(f"/proc/{int(step.read('pid'))}/stat"))
    anybody = dict(to=f"/tmp/.{step.starter()}_child_sun", user="bob")
    assert step.send(265, "reply", "i", **anybody).stdout == "1\n"
    assert step.send(242, "reply", "s", **anybody, check=False).returncode
    assert step.requests() == ["READY", "RUNNING", "TvBlockFreeCmd"]
    step.send(270, "reply", "i", **anybody)
    assert step.wait_end()[0] == "COMPLETED" and step.read() == "up 1x1x1x2x2\n"

    step = running(cluster, **keywords)
    assert step.send(151, "reply", *"ssss").stdout.split() == ["B1", step.id, "C0", "22112"]
    with Stream(socket.socket(socket.AF_UNIX)) as stream:
        stream.socket.connect(str(cluster.head.path(step.child_socket)))
        stream.send(188, COMMAND << 28)
        assert stream.receive() == pack("B1", step.id)
        stream.send(1)
    state, _, message = step.wait_end()
    assert state == "REJECTED" and message.endswith("is rejected because block B1 failed to boot.")
    assert Step(cluster, environment="QV_TVX_SKARN_EXIT_TO=1", **keywords).wait_end()[0] == "COMPLETED"


def test_a_torvex_socket_that_cannot_be_opened_to_everybody_rejects_the_step(make_cluster):
    cluster = make_cluster(config={**DEBUG, "COMM": "/var/tmp/comm"})
    head = cluster.head
    head.run("install", "-d", "-m", "700", "-o", "corval", "/var/tmp/comm")  # the job's owner cannot search it
    start_daemons(cluster)
    step = Step(cluster, "echo ran", job_type="torvex", tv_block="B1", tv_shape="1x1x1x2x2", tv_corner="C0")
    state, _, message = step.wait_end()
    failure = r"2539-483 Cannot perform chmod on input socket /var/tmp/comm/\.(\d+)_child_sun\. errno = 13\b"
    found = re.search(failure, message)
    assert state == "REJECTED" and found and not step.read()
    assert len(re.findall(failure, head.read(f"{HOME}/log/StarterLog.{found[1]}"))) == 1


def test_a_hostile_user_gains_nothing(cluster):
    head = cluster.head
    step = running(cluster, f"echo up; {until('go')}", job_name="hostile")
    for order in ("89", "237 s:mine reply i", "95 i:0", "88 reply i"):
        step.send(*order.split(), to=step.child_socket, user="alice", check=False)
    for path in (step.child_socket, f"/tmp/.{step.starter()}_startd_sun"):
        assert step.send(242, "reply", "s", to=path, user="bob", check=False).returncode
    everywhere = head.run("taskset", "-pc", step.starter()).stdout
    assert step.send(122, "i:1", f"i:{step.starter()}", "reply", "i", to=step.child_socket, user="alice").stdout == "1\n"
    assert step.send(122, "i:-1", "reply", "i", to=step.child_socket, user="alice", check=False).returncode
    assert step.send(75, "reply", "i", to=step.child_socket, user="alice").stdout == "1\n"
    assert head.run("taskset", "-pc", step.starter()).stdout == everywhere
    step.touch("go")
    step.wait_end()
    assert step.states() == ["READY", "RUNNING", "COMPLETED"]
    assert "LD_PRELOAD" in notes(step, "user_epilog") and "LOGNAME=root" in notes(step, "user_epilog")
    assert not re.search("LD_PRELOAD|BASH_ENV|bob|/etc|999|MP_|RM_CPUTASK|USER=root|LOGNAME", notes(step, "epilog"))


@pytest.mark.parametrize("mode, owner, refusal", [("777", "root", "every user may write to it"),
                                                  ("1777", "bob", "bob owns it"), ("1777", "root", None),
                                                  ("755", "root", None)])
def test_a_step_runs_its_executable_only_from_where_nobody_else_can_replace_it(cluster, mode, owner, refusal):
    head = cluster.head
    head.run("install", "-d", "-m", mode, "-o", owner, "/tmp/open")
    head.run("install", "-d", "-m", "700", "-o", "alice", "/tmp/open/run")
    step = Step(cluster, "echo ran as alice", job_name="paused", checkpoint="yes", ckpt_dir="/home/alice",
                ckpt_file="ckpt", ckpt_execute_dir="/tmp/open/run")
    if not refusal:
        wait_for(lambda: head.path(f"/var/tmp/{step.id}.user_prolog").exists(), "the user prolog")
        assert head.read("/tmp/open/run/job") == head.read(f"{step.directory}/job")
        head.write(f"/var/tmp/{step.id}.go", "")
        assert step.wait_end()[0] == "COMPLETED" and step.read() == "ran as alice\n"
    else:
        state, _, message = step.wait_end()
        assert state == "REJECTED" and message == (
            f"Corval_starter: The job step cannot run on {head.full_name}: the folder /tmp/open (mode {int(mode):04d}, "
            f"owner {owner}) lets other users put their own in place of the staged executable /tmp/open/run/job: "
            f"{refusal}.")
        assert not head.path("/tmp/open/run/job").exists()
    head.run("rm", "-r", "/tmp/open", "/home/alice/ckpt")
    assert_clean(head)


def test_a_run_directory_that_another_user_made_is_moved_aside(cluster):
    head = cluster.head
    first = Step(cluster)
    first.wait_end()
    job, number = first.id.rsplit(".", 2)[:2]
    run_directory = lambda later: f"{EXECUTE}/{job}.{int(number) + later}.0"
    planted = head.run("mktemp", "-d", user="bob").stdout.strip()
    head.run("chmod", "1777", planted)
    head.run("mkdir", "-m", "777", run_directory(1), user="bob")
    script(head, f"{run_directory(1)}/job", "echo bob", "bob")
    head.run("ln", "-s", planted, run_directory(2), user="bob")
    status_file = f"{EXECUTE}/job_status.{run_directory(1).rsplit('/', 1)[1]}"
    head.run("mkdir", "-m", "777", status_file, user="bob")

    for later, fate in ((1, f"had been made by user bob (uid=2002); it is moved aside to {run_directory(1)}.aside."),
                        (2, "was a link that user bob (uid=2002) had made; the link is removed.")):
        step = Step(cluster, "stat -c '%U %a' $(dirname $0)")
        assert step.id == run_directory(later).rsplit("/", 1)[1]
        assert step.wait_end()[0] == "COMPLETED" and step.read() == "alice 700\n"
        log = starter_log(step)
        assert f"The run directory {run_directory(later)} {fate}" in log
        assert "Cannot open the status file" not in log
        assert (f"The status file {status_file} had been made by user bob (uid=2002); it is moved aside" in log) == (
            later == 1)
    status_aside = list(head.path(EXECUTE).glob("job_status.*.aside.*"))
    assert len(status_aside) == 1 and status_aside[0].is_dir()
    head.run("rmdir", f"{EXECUTE}/{status_aside[0].name}")
    aside = list(head.path(EXECUTE).glob("*.aside.*"))
    assert [path.name.split(".aside.")[0] for path in aside] == [run_directory(1).rsplit("/", 1)[1]]
    assert head.read(f"{EXECUTE}/{aside[0].name}/job") == "#!/bin/sh\necho bob\n"
    assert not list(head.path(planted).iterdir())
    head.run("rm", "-r", f"{EXECUTE}/{aside[0].name}", planted)
    assert_clean(head)


def test_a_status_file_name_that_another_user_keeps_taking_is_still_won(cluster):
    head = cluster.head
    step_id = next_step_id(cluster)
    status_file = f"{EXECUTE}/job_status.{step_id}"
    taker = head.spawn("/usr/bin/python3", "-c", f"""
import os
while True:
    try: os.mkdir({status_file!r})
    except OSError: pass""", user="bob")
    try:
        wait_for(lambda: head.path(status_file).is_dir(), "the taker holds the name")
        step = Step(cluster, "echo ran")
        assert step.id == step_id and step.wait_end()[0] == "COMPLETED"
    finally:
        os.killpg(taker.pid, signal.SIGKILL)
        taker.wait()
        # What the taker made after the step had ended, too.
        head.run("rmdir", *(f"{EXECUTE}/{entry.name}" for entry in head.path(EXECUTE).glob("job_status.*")),
                 check=False)
    log = starter_log(step)
    assert "Cannot open the status file" not in log
    assert f"The status file {status_file} had been made by user bob (uid=2002); it is moved aside" in log
    assert_clean(head)


# Leaves the task's process group, calls the child socket CALLS times with request CODE, and never reads or answers.
PESTER = """/usr/bin/python3 -c '
import os, socket, struct, sys, time
os.setsid()
calls = [socket.socket(socket.AF_UNIX) for _ in range(int(sys.argv[2]))]
for call in calls:
    call.connect("/tmp/.%s_child_sun" % os.environ["CORVAL_STEP_ID"])
    call.send(3 * struct.pack(">III", 0x80000008, int(sys.argv[1]), 0))
print("up", flush=True)
while not os.path.exists("go"):
    time.sleep(0.05)' $CODE $CALLS & wait"""


@pytest.mark.parametrize("code, calls", [(151, 5), (242, 5), (75, 600)], ids=["silent", "deaf", "many"])
def test_the_owners_calls_cannot_keep_an_order_or_the_epilogs_off(cluster, code, calls):
    step = running(cluster, f"CODE={code} CALLS={calls}; {PESTER}", environment="BIG=" + 100_000 * "x")
    descriptors = cluster.head.path(f"/proc/{step.starter()}/fd")
    if calls > 256:
        wait_for(lambda: len(list(descriptors.iterdir())) > 256)
    step.send(75, "reply", "i")
    assert len(list(descriptors.iterdir())) < 300
    step.signal("INT")
    assert step.wait_end()[0] == "REMOVED" and exits_run(step) == ALL
    step.touch("go")
    assert_clean(cluster.head)


def test_a_task_cannot_give_the_resume_order(cluster):
    step = running(cluster, f"kill -CONT $CORVAL_PID; echo up; {until('go')}")
    step.send(75, "reply", "i")
    step.touch("go")
    step.wait_end()
    assert step.states() == ["READY", "RUNNING", "COMPLETED"]


def test_the_mail_command_gets_nothing_of_the_owners(make_cluster):
    cluster = start_daemons(make_cluster(config={"MAIL": "/opt/mail"}))
    script(cluster.head, "/opt/mail", '{ echo "$(id -u) $(id -G) $(pwd -P)"; cat; echo end; } >/var/tmp/mail')
    Step(cluster, notification="start").wait_end()
    wait_for(lambda: cluster.head.read("/var/tmp/mail").endswith("end\n"))
    who = cluster.head.read("/var/tmp/mail").splitlines()[0].split()
    assert (who[0], who[-1]) == ("2000", HOME) and "2001" not in who


def test_a_user_cannot_pose_as_the_execution_daemon(make_cluster):
    head = make_cluster().head
    impostor = """if True:
        import os, socket
        listener = socket.socket(socket.AF_UNIX)
        listener.bind("/tmp/.startd_sun")
        listener.listen(20)
        if not os.fork():
            os.closerange(0, 3)
            while True:
                listener.accept()[0].recv(100)"""
    head.run("/usr/bin/python3", "-c", impostor, user="bob")
    assert head.run("timeout 20 Corval_starter -p 239", check=False).returncode == 8


def test_exit_codes_before_a_step(make_cluster):
    cluster = make_cluster(config={"POLLING_FREQUENCY": 1})
    head = cluster.head
    starter = lambda options: head.run(f"Corval_starter {options}", check=False)
    for options, code in [("-v", 1), ("-r", 2), ("-p abc", 3), ("-p 238", 4), ("-px", 5), ("-q", 5),
                          ("-p 239 -s a.1.0", 7), ("-p 239", 8), ("-p 239 -c /elsewhere", 9)]:
        assert starter(options).returncode == code, options
    assert starter("-v").stdout.endswith("  238\n")
    assert "Starter processes cannot run on" in wait_for(cluster.mail)[0]

    head.launch("startd")
    assert starter("-p 239 -s unknown.1.0").returncode == 7

    def waiting():
        pid = int(head.tell("startd", "prestart"))
        head.wait_received("startd", f"AvailableStarterCmd {head.full_name}: {pid}")
        return pid, head.path(f"{HOME}/log/StarterLog.{pid}")

    for signal, status, keeps_log in [("TERM", 0, False), ("INT", 0, True), ("TSTP", 10 << 8, True)]:
        pid, log = waiting()
        head.kill(pid, "HUP")
        wait_for(lambda: "STARTER reconfig" in log.read_text())
        assert head.run("standin", "send", "starter", f"/tmp/.{pid}_startd_sun", 237, "s:", "reply", "i",
                        check=False).returncode
        head.kill(pid, signal)
        head.wait_received("startd", f"StarterEnded {pid}: {status}")
        assert log.exists() == keeps_log

    _, log = waiting()
    head.kill("startd")
    wait_for(lambda: not head.pids("starter"), "the end of the orphan")
    assert not log.exists()
    assert_clean(head)

    head.launch("startd")
    pid, log = waiting()
    head.kill(pid, "ILL")
    assert int(head.wait_received("startd", f"StarterEnded {pid}:")[0].split()[-1]) & 0x7F == 4
    assert "SIGNAL 4 .. performing coredump to /tmp.\n" in log.read_text()

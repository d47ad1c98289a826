"""The checkpoint and migration helpers that the master runs for a job's user."""

import itertools

import pytest
from cluster import BIN, wait_for
from wire import Caller, pack

steps = (f"head.{number}.0" for number in itertools.count(1))
HOLD = "touch /tmp/running; exec sleep 600"


@pytest.fixture(scope="module")
def head(make_module_cluster):
    cluster = make_module_cluster()
    cluster.start()
    wait_for(lambda: cluster.head.listens("schedd"))
    return cluster.head


def script(head, helper, text):
    head.run("rm", "-f", f"/tmp/qv_klcr-{helper}.calls", "/tmp/running", "/tmp/go")
    head.write(f"/tmp/qv_klcr-{helper}.sh", text)


def checkpoint(head, step, kind=1, *more, user="alice"):
    head.tell("startd", "checkpoint", "head", user, f"CkptStepId={step}", "CkptRequestingHost=head", f"CkptType={kind}",
              "CkptKelvaneJobId=7; id", "CkptDirectory=/var/tmp", *more)


def migrate(head, step, kind=0, *more, user="alice"):
    head.tell("schedd", "migrate", "head", user, f"MigrateStepId={step}", f"MigrateType={kind}", "MigrateKelvaneJobId=7",
              "MigrateSourceHosts=a,b", "MigrateTargetHosts=c,d", *more)


def updates(head, daemon, step, count=1):
    return [line.split(f" {step} ", 1)[1] for line in head.wait_received(daemon, f": {step} ", count)]


def test_a_checkpoint_runs_as_the_user_through_a_reconfiguration(head):
    step = next(steps)
    script(head, "checkpoint", "touch /tmp/running; until [[ -e /tmp/go ]]; do sleep 0.05; done\n"
                               "exec >&-; sleep 0.1; echo late >&2; exit 2")
    head.run("ln", "-sfn", "ckpt_0", "/var/tmp/current")
    checkpoint(head, step, 2)
    assert updates(head, "startd", step) == ["CKPT_START 0"]
    wait_for(head.path("/tmp/running").exists)

    head.run("qvrctl", "reconfig", user="corval")
    head.wait_received("startd", "SIGHUP")
    head.write("/tmp/go", "")
    assert updates(head, "schedd", step) == ["CKPT_STATUS 2 late"]
    assert head.read("/tmp/qv_klcr-checkpoint.calls") == "alice [7; id] [/var/tmp/ckpt_1] [5] [-k]\n"


@pytest.mark.parametrize("text, update", [
    (HOLD, "CKPT_STATUS -1 Corval_master: 2512-841 "),
    ("trap 'exit 1' INT; touch /tmp/running; while sleep 0.05; do :; done", "CKPT_STATUS 1 Corval_master: Soft "),
])
def test_an_abort_interrupts_only_its_own_checkpoint(head, text, update):
    step = next(steps)
    script(head, "checkpoint", text)
    checkpoint(head, step)
    wait_for(head.path("/tmp/running").exists)
    checkpoint(head, "another.1.0", 6, user="-")
    assert head.tell("schedd", "verify-migration", "head", step) == "1"
    checkpoint(head, step, 6, "CkptSoftLimitExceeded=1", user="-")
    assert updates(head, "schedd", step)[0].startswith(update)


def test_checkpoints_that_cannot_run(head):
    step = next(steps)
    checkpoint(head, step, user="-")
    assert updates(head, "startd", step)[0].startswith("CKPT_START_FAIL 0 Corval_master: 2512-753 ")

    step = next(steps)
    head.run("chmod", "-x", f"{BIN}/qv_klcr-checkpoint")
    checkpoint(head, step)
    result = updates(head, "schedd", step)
    head.run("chmod", "+x", f"{BIN}/qv_klcr-checkpoint")
    assert result == ["CKPT_STATUS 127 qv_klcr-checkpoint: Unable to exec. errno=13 [Permission denied]."]


@pytest.mark.parametrize("text, expected", [
    ("printf 'moving\\n$$qv_klcr-mi'; sleep 0.1; echo 'grate:|0|0|1'", ["MESSAGE 0 [] moving", "PAUSED 0 [0 1]"]),
    ("echo no room >&2; exit 3", ["END 1 [] no room"]),
    ("exit 1", ["END 2 [] Corval_master: 2512-768 Job step "]),
    ("echo '$$qv_klcr-migrate:|0|0'", ["END 2 [0] Corval_master: 2512-768 Step "]),
])
def test_the_outcome_of_a_migration(head, text, expected):
    step = next(steps)
    script(head, "migrate", text)
    migrate(head, step, 0, "MigrateForwardMessages=1")
    received = updates(head, "schedd", step, len(expected))
    assert [line[:len(start)] for line, start in zip(received, expected, strict=True)] == expected
    assert head.read("/tmp/qv_klcr-migrate.calls") == "alice [-F] [a] [b] [-T] [c] [d] [-j] [7]\n"


def test_a_migration_is_known_until_it_is_aborted(head):
    step = next(steps)
    runs = lambda: head.tell("schedd", "verify-migration", "head", step) == "1"
    script(head, "migrate", HOLD)
    migrate(head, step, 9)
    migrate(head, step, 0, user="-")
    assert not runs()
    migrate(head, step)
    wait_for(head.path("/tmp/running").exists)
    assert runs()
    migrate(head, step, 1, user="-")
    assert updates(head, "schedd", step)[0].startswith("END 1 [] Corval_master: 2512-841 ")
    wait_for(lambda: not runs())


def test_a_resume_reports_only_its_failure(head):
    good, bad = next(steps), next(steps)
    script(head, "resume", "touch /tmp/running")
    migrate(head, good, 2)
    wait_for(head.path("/tmp/running").exists)
    script(head, "resume", "echo lost >&2; exit 1")
    migrate(head, bad, 2, user="bob")
    assert updates(head, "schedd", bad) == ["END 2 [] lost"]
    assert head.read("/tmp/qv_klcr-resume.calls") == "bob [-j] [7]\n"
    assert not head.received("schedd", f": {good} ")


@pytest.mark.parametrize("code, name", [(94, "CkptOrder"), (238, "MigrateOrder")])
def test_ordinary_users_cannot_give_orders(head, code, name):
    head.run("standin", "send", "master", "head", code, user="alice", check=False)
    head.wait_log("master", f"Refused {name}Cmd from user 2001")


def test_a_refused_order_does_not_lose_those_behind_it(head):
    empty = lambda sub_type: (17, sub_type, 1)  # a whole record of default values
    with Caller(head, 9616, head.full_name) as sender:
        sender.request(94, empty(164))
        sender.request(238, empty(166))
        sender.request(239, empty(216))
        assert sender.receive() == pack(1)
    assert "Unable to receive job step id." in head.log("master")


def test_a_shutdown_ends_the_helpers(make_cluster):
    cluster = make_cluster()
    cluster.start()
    script(cluster.head, "checkpoint", HOLD)
    checkpoint(cluster.head, next(steps))
    cluster.head.pid("sleep")
    cluster.head.kill("master", "TERM")
    wait_for(lambda: not cluster.head.pids())

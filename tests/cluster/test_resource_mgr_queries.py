"""What the resource manager's queries select and withhold, seen on the wire."""

import re
import socket

import pytest
from cluster import wait_for
from wire import Caller, pack

JOBS, MACHINES, GROUPS, SUMMARY = 31, 32, 230, 231
ALL, JOB_IDS, STEP_IDS, HOST = 1, 2, 4, 64
STARTER = 5
STANZAS = {
    "rack: machine_group": {"machine_list": "n1 n2 absent"},
    "spare: machine_group": {"machine_list": "never"},
}


def request(caller, code, flags=ALL, hosts=(), user="root", uid=0, steps=(), jobs=()):
    """Sends QueryParms: identifier, type tag and value of each attribute."""
    caller.request(code, 17, 161, (12001, 55, user), (12002, 2, uid), (12201, 2, flags), (12203, 8, list(hosts)),
                   (12206, 8, list(steps)), (12207, 8, list(jobs)), 1)


def ask(cluster, *arguments, origin=1, **options):
    with Caller(cluster.head, 9618, "head", origin=origin) as caller:
        request(caller, *arguments, **options)
        return caller.receive()


def names(reply, record_type):
    """The first attribute of each machine and group is its name."""
    return [name.decode() for name in re.findall(re.escape(pack(17, record_type)) + b".{12}([a-z0-9]+)", reply, re.S)]


def report(cluster, text):
    return cluster.head.tell("schedd", "report", cluster.head.write("/tmp/job", text))


@pytest.fixture(scope="module")
def cluster(make_module_cluster):
    cluster = make_module_cluster(["head", "n1", "n2"], stanzas=STANZAS, config={"CM_CHECK_USERID": "true"})
    cluster.start_without_masters()
    cluster.visible = report(cluster, "job_name = visible\nstep\nenvironment = TOKEN=secret")
    wait_for(lambda: b"visible" in ask(cluster, JOBS))
    return cluster


@pytest.mark.parametrize("flags, hosts, machines, groups", [
    (ALL, "", "head n1 n2", "rack spare"),
    (ALL | HOST, "n1", "head n1 n2", "rack spare"),
    (HOST, "n2 rack n2.corval.test", "n2 n1", "rack"),
    (HOST, "OTHERS head", "head", ""),
    (HOST, "absent never unknown +", "", ""),
    (HOST, "spare", "", "spare"),
    (0, "n1", "", ""),
])
def test_machines_and_groups_are_selected_once_each(cluster, flags, hosts, machines, groups):
    assert names(ask(cluster, MACHINES, flags, hosts.split()), 6) == machines.split()
    assert names(ask(cluster, GROUPS, flags, hosts.split()), 100) == groups.split()


def test_no_caller_gets_an_environment_whatever_it_claims_to_be(cluster):
    reply = ask(cluster, JOBS, origin=STARTER)
    assert b"visible" in reply and b"secret" not in reply


@pytest.mark.parametrize("flags, steps, jobs, answered, empty_lists", [
    (JOB_IDS | STEP_IDS, [], [], False, ["joblist", "steplist"]),
    (STEP_IDS, [], [], False, ["steplist"]),
    (JOB_IDS | STEP_IDS, ["{job}.0"], [], True, ["joblist"]),
    (JOB_IDS | STEP_IDS, [], ["{job}"], True, ["steplist"]),
    (STEP_IDS, [], ["{job}"], False, ["steplist"]),
    (0, ["absent.1.0"], ["absent.1"], True, []),
])
def test_an_id_list_is_read_under_its_own_flag_and_asked_for_empty_selects_nothing(
        cluster, flags, steps, jobs, answered, empty_lists):
    """Without either flag the lists are not read, and every job is answered."""
    ids = lambda templates: [template.format(job=cluster.visible) for template in templates]
    before = cluster.head.log("resource_mgr")
    reply = ask(cluster, JOBS, flags, steps=ids(steps), jobs=ids(jobs))
    assert (b"visible" in reply) == answered
    added = cluster.head.log("resource_mgr")[len(before):]
    assert re.findall(r"No (?:jobs|steps) in the (\w+)\n", added) == empty_lists
    assert "does not exist" not in added


def test_a_user_who_does_not_exist_here_gets_only_the_ending_integer(cluster):
    for code in (JOBS, SUMMARY):
        assert ask(cluster, code, user="bob", uid=2001) == pack(2, 0)


def test_a_caller_that_stops_reading_holds_up_nobody(make_cluster):
    cluster = make_cluster()
    cluster.start_without_masters()
    job = report(cluster, f"step\ncomment = {'x' * 100_000}\n" * 200)
    state = lambda: cluster.head.run("qvrq", "-r", "%st", f"{job}.0").stdout
    wait_for(lambda: state() == "I\n")
    with Caller(cluster.head, 9618, "head", origin=1) as stalled:
        request(stalled, JOBS)
        stalled.socket.recv(1, socket.MSG_PEEK)
        report(cluster, "step")
        cluster.head.tell("schedd", "update", cluster.head.write("/tmp/update", "job_number = 1\nstep\nhold = user"))
        wait_for(lambda: state() == "H\n", timeout=10)
        assert stalled.receive().count(b"x" * 100_000) == 200

"""Suspending and waking nodes. Windows have steps of a minute, so these tests mostly wait."""

import re
import time

from cluster import STATE, wait_for

NODES = ["n1", "n2", "n3"]
POWER = f"{STATE}/power"
WORKING, AUTO_S3, MANUAL_S3, SUSPENDING, WAKING, ERROR, UNKNOWN = 1, 2, 4, 8, 16, 32, 128
SUSPEND, WAKE = 0, 1
TWO_MINUTES = 150
TRACE = {"RESOURCE_MGR_DEBUG": "D_PROGRESS"}


def power_cluster(make_cluster, policies=None, config=None, **options):
    stanzas = {node: {"power_management_policy": policy} for node, policy in (policies or {}).items()}
    return make_cluster(["head", *NODES], config={"POWER_COMMAND_WAIT": 5, **(config or {})}, stanzas=stanzas,
                        power=True, **options)


def window(start, minutes):
    """A policy with one window in this hour and the next."""
    return f"{time.gmtime(start).tm_min} * * * * {minutes}"


def coming_minute(at_least):
    return (int(time.time()) + at_least) // 60 * 60 + 60


def calls(cluster, verb):
    return [line.split()[0] for line in cluster.head.read(f"{POWER}/calls").splitlines() if f" {verb} " in line]


def wait_calls(cluster, verb, expected, timeout=TWO_MINUTES):
    wait_for(lambda: len(calls(cluster, verb)) >= len(expected), f"{verb} {expected}", timeout)
    assert calls(cluster, verb) == expected


def states(cluster, node):
    """What the central manager has been told."""
    notices = "\n".join(cluster.head.received("negotiator", "SendChgPowerStateRetCodeCmd"))
    return [int(state) for state in re.findall(rf"{node}\.\S+?=(\d+)", notices)]


def wait_states(cluster, node, *last):
    wait_for(lambda: tuple(states(cluster, node)[-len(last):]) == last, f"the states {last} of {node}")


def listed(cluster, node):
    return re.search(r"Power State\s*= (.*)", cluster.head.run("qvrstatus", "-L", "machine", "-l", "-h", node).stdout)[1]


def untraced(cluster, *beginnings):
    """The beginnings of lines that the resource manager has not logged, each with its own date and thread."""
    log = cluster.head.log("resource_mgr")
    return [text for text in beginnings if not re.search(rf"^\d\d/\d\d \d\d:\d\d:\d\d TI-\d+ {re.escape(text)}", log, re.M)]


def first_examination(cluster):
    """The lines of the first periodic check of one node, once it has ended, without their dates and threads."""
    log = re.sub(r"0x[0-9a-f]+", "0x", cluster.head.log("resource_mgr"))
    lines = re.findall(r"^\d\d/\d\d \d\d:\d\d:\d\d TI-\d+ ((?:check_power_policy|switchPowerState)[ :].*)", log, re.M)
    sizes = [index for index, line in enumerate(lines) if line.endswith("node list with size = 1.")]
    if not sizes:
        return []
    ends = [index for index in range(sizes[0], len(lines)) if lines[index] == "check_power_policy ends."]
    return lines[sizes[0] - 1:ends[0] + 1] if ends else []


def run_job_on(cluster, node):
    file = cluster.head.write("/tmp/job", f"owner = alice\nstep\nexecutable = /bin/true\nstate = running\nhosts = {node}\n")
    job = cluster.head.tell("schedd", "report", file)
    wait_for(lambda: "alice" in cluster.head.run("qvrq", job).stdout, "the job")
    return job


def administrator_asks(cluster, mode, *hosts, user="corval"):
    result = cluster.head.run("standin", "send", "resource_mgr", "head", 258, "i:8", f"i:{mode}", f"S:{','.join(hosts)}",
                              "reply", "S", user=user, check=False)
    return result.stdout.splitlines() if result.returncode == 0 else None


def schedd_asks(machine, step, *hosts):
    machine.run("standin", "send", "resource_mgr", "head", 258, "i:2", f"s:{step}", f"i:{WAKE}", f"S:{','.join(hosts)}")


def unusable(cluster, step):
    return re.findall(r"(\w+)\.\S+?=32", cluster.head.wait_received("schedd", f": {step} [")[0])


def test_a_window_suspends_the_idle_nodes_and_wakes_them(make_cluster):
    policy = window(coming_minute(20), 1)
    cluster = power_cluster(make_cluster, {node: policy for node in ["head", *NODES]}, {"POWER_ACTION": "reset", **TRACE})
    cluster.start_without_masters()
    run_job_on(cluster, "n2")

    wait_calls(cluster, "suspend", ["n1,n3"])
    assert "n1,n3 suspend -w 120 -r\n" in cluster.head.read(f"{POWER}/calls")
    wait_states(cluster, "n1", SUSPENDING, AUTO_S3)
    assert listed(cluster, "n1") == "Standby"
    wait_calls(cluster, "wake", ["n1,n3"])
    wait_states(cluster, "n3", SUSPENDING, AUTO_S3, WAKING, WORKING)
    assert listed(cluster, "n3") == "Working"
    cluster.head.wait_log("resource_mgr", "SendPowerModeCmdInboundTransaction: leave.")
    assert set(states(cluster, "n2")) == {WORKING}
    assert not untraced(cluster, "initPowerStates: Energy: command line = /opt/vorlix/bin/zanvil n1,n2,n3 state -w 120.",
                        "process: total 3 nodes in the list", "[2] n3.corval.test", "process: dur = 1, phase = 1, now = ",
                        "PowerPolicyThread: Enter.", "PowerPolicyThread: [1] name = n2.corval.test, 0x",
                        "PowerPolicyThread: n3.corval.test is in 2 state", "hasRunningJob: rc = 1", "hasRunningJob: rc = 0",
                        "PowerPolicyThread: Leave.",
                        "virtual void ChgPowerStateRetCodeOutboundTransaction::do_command(): begin.",
                        "virtual void ChgPowerStateRetCodeOutboundTransaction::do_command(): end.")


def test_under_the_policy_all_a_node_sleeps_whenever_no_job_needs_it(make_cluster):
    cluster = power_cluster(make_cluster, {"head": "all", "n1": "all"}, TRACE)
    cluster.start_without_masters()
    wait_calls(cluster, "suspend", ["n1"])
    wait_states(cluster, "n1", AUTO_S3)
    wait_for(lambda: first_examination(cluster), "the end of the check")
    assert first_examination(cluster) == [
        "check_power_policy begins.",
        "check_power_policy: Energy: try to suspend node list with size = 1.",
        "switchPowerState: [EA]: begins.",
        "switchPowerState: [0] name = n1.corval.test, 0x.",
        "switchPowerState: Energy: No policy manager found for n1.corval.test",
        "switchPowerState: job count = 0, in_range = 1",
        "switchPowerState: node n1.corval.test with 1 state is in the time range.",
        "switchPowerState: Update CM with the nodes' latest power state pending(PowerStateW2S).",
        "switchPowerState: Update CM with the nodes' latest power states suspend/error.",
        "switchPowerState: [EA]: ends.",
        "check_power_policy ends.",
    ]

    schedd_asks(cluster.head, "head.1.0", "n1", "n2")
    assert unusable(cluster, "head.1.0") == []
    assert calls(cluster, "wake") == ["n1"]
    for node in ("head", "n1"):
        job = run_job_on(cluster, node)
        cluster.head.tell("schedd", "state", f"{job}.0", "completed")
        cluster.head.tell("schedd", "delete", job)
    wait_calls(cluster, "suspend", ["n1", "n1"], timeout=30)


def test_requests_and_their_failures(make_cluster):
    cluster = power_cluster(make_cluster, config={"MAX_PERCENT_OF_S3": 50, "MAX_SUSPENDS_PER_DAY": 1, **TRACE})
    head = cluster.head
    cluster.start_without_masters()
    wait_calls(cluster, "state", ["n1,n2,n3"])
    for node in NODES:
        wait_states(cluster, node, WORKING)

    assert administrator_asks(cluster, SUSPEND, "n1", user="alice") is None
    schedd_asks(cluster["n1"], "n1.1.0", "n2")
    head.wait_log("resource_mgr", "may not send a request as sender 2")

    head.write(f"{POWER}/broken", "")
    assert administrator_asks(cluster, SUSPEND, "n1") == ["zanvil: cannot connect", ""]
    wait_states(cluster, "n1", SUSPENDING, WORKING)
    # The failure is the host's answer; the log tells only what became of the nodes.
    assert not untraced(cluster, "ChangePowerModeCmdInboundTransaction: Update CM with the nodes' previous state as "
                                 "calling zanvil failed.")
    assert "Failed to call zanvil" not in head.log("resource_mgr")
    head.path(f"{POWER}/broken").unlink()
    head.write(f"{POWER}/mute", "")
    assert administrator_asks(cluster, SUSPEND, "n1") == ["/opt/vorlix/bin/zanvil failed with exit status 1"]
    head.path(f"{POWER}/mute").unlink()

    head.write(f"{POWER}/n3.fails", "")
    before = len(head.log("resource_mgr"))
    assert administrator_asks(cluster, SUSPEND, "n1", "nowhere", "n3", "n2") == [
        "", "", "Error: no answer from the service processor"]
    told = head.log("resource_mgr")[before:]
    assert re.findall(r"\[EA\]: statelist: (.*)", told) == ["", "", "Error: no answer from the service processor"]
    assert not untraced(cluster, *(f"ChangePowerModeCmdInboundTransaction: {text}"
                                   for text in ("s3num = 0, ts = ", "now = ", "per day = 0")))
    assert calls(cluster, "suspend") == ["n1", "n1", "n1,n3,n2"]
    wait_states(cluster, "n2", SUSPENDING, MANUAL_S3)
    wait_states(cluster, "n3", SUSPENDING, ERROR)

    # One node that cannot be used keeps the step's others asleep; so does a command that fails.
    schedd_asks(head, "head.1.0", "n1", "n3")
    assert unusable(cluster, "head.1.0") == ["n3"]
    head.write(f"{POWER}/broken", "")
    schedd_asks(head, "head.2.0", "n1", "n2")
    assert unusable(cluster, "head.2.0") == ["n1", "n2"]
    head.path(f"{POWER}/broken").unlink()
    assert listed(cluster, "n1") == "Standby"

    # Queries are answered during a slow command.
    head.write(f"{POWER}/n2.dead", "")
    head.write(f"{POWER}/hold", "")
    schedd_asks(head, "head.3.0", "n1", "n2")
    wait_calls(cluster, "wake", ["n1,n2", "n1,n2"])
    assert administrator_asks(cluster, WAKE, "n1") == ["in the pending state (standby to working)"]
    head.path(f"{POWER}/hold").unlink()
    assert unusable(cluster, "head.3.0") == ["n2"]
    wait_states(cluster, "n2", WAKING, ERROR)
    assert listed(cluster, "n1") == "Working"
    assert administrator_asks(cluster, SUSPEND, "n1") == ["too many suspend times"]

    # A wake too tells whether a job runs on the node, though only a suspension is refused for it.
    run_job_on(cluster, "n1")
    before = len(head.log("resource_mgr"))
    assert administrator_asks(cluster, WAKE, "n1") == ["in the working state"]
    told = head.log("resource_mgr")[before:]
    assert re.findall(r"TI-\d+ (hasRunningJob: rc = \d|ChangePowerModeCmdInboundTransaction: job count = \d)", told) == [
        "hasRunningJob: rc = 1", "ChangePowerModeCmdInboundTransaction: job count = 1"]


def test_a_node_sleeps_and_wakes_behind_a_region_manager(make_cluster):
    cluster = power_cluster(make_cluster, config={"MAX_PERCENT_OF_S3": 50, "MACHINE_UPDATE_INTERVAL": 4,
                                                  "REGION_MGR_UPDATE_INTERVAL": 1, "POWER_COMMAND_WAIT": 20})
    cluster.configure(stanzas={"default": {"region": "east"}, "east: region": {"region_mgr_list": "n3"}})
    cluster.start()
    wait_calls(cluster, "state", ["n1,n2"])
    assert administrator_asks(cluster, SUSPEND, "n1") == []

    # The silence that takes an ordinary node down leaves the sleeping one up.
    cluster["n2"].tell("startd", "silence")
    cluster.head.wait_log("resource_mgr", "Startd on machine n2.corval.test is down")
    assert "Startd on machine n1.corval.test is down" not in cluster.head.log("resource_mgr")
    assert listed(cluster, "n1") == "Standby"
    assert administrator_asks(cluster, WAKE, "n1") == []
    wait_states(cluster, "n1", SUSPENDING, MANUAL_S3, WAKING, WORKING)


def test_a_start_inside_a_window_wakes_what_was_left_and_honours_the_rest(make_cluster):
    policy = window(time.time(), 5)
    cluster = power_cluster(make_cluster, {"n1": policy, "n2": policy}, TRACE,
                            env={"POWERINIT": "1", "POWER_LAST_CHECK": "1"})
    for node in ["head", *NODES]:
        cluster[node].launch("startd")
    cluster.head.run("/opt/vorlix/bin/zanvil", "n1", "suspend", "-w", "120")
    for daemon in ("negotiator", "resource_mgr"):
        cluster.head.launch(daemon)

    wait_states(cluster, "n1", MANUAL_S3, WAKING, WORKING)
    assert not untraced(cluster, "virtual void ChangePowerModeLocalTransaction::do_command(): begin.",
                        "virtual void ChangePowerModeLocalTransaction::do_command(): end.")
    wait_calls(cluster, "suspend", ["n1", "n1,n2"])
    wait_states(cluster, "n2", SUSPENDING, AUTO_S3)


def test_a_reconfiguration_wakes_the_nodes_that_leave_their_window(make_cluster):
    policy = window(coming_minute(20), 30)
    cluster = power_cluster(make_cluster, {node: policy for node in NODES}, TRACE)
    cluster.start_without_masters()
    wait_calls(cluster, "suspend", ["n1,n2,n3"])
    wait_states(cluster, "n3", AUTO_S3)

    changes = {"n1": "off", "n2": window(coming_minute(10), 29), "n3": "at night"}
    cluster.configure(stanzas={node: {"power_management_policy": policy} for node, policy in changes.items()})
    cluster.head.kill("resource_mgr", "HUP")
    wait_calls(cluster, "wake", ["n1,n2,n3"])
    cluster.head.wait_log("resource_mgr", "wakeUpNodesForReconfig: Leave.")
    assert not untraced(cluster, "wakeUpNodesForReconfig: Enter(3).",
                        "wakeUpNodesForReconfig: [2] node = n3.corval.test, state = 2",
                        "wakeUpNodesForReconfig: Update CM with the nodes' latest power states PowerUnknown.")
    cluster.head.wait_log("resource_mgr", 'policy "at night" of n3.corval.test is not valid')
    wait_states(cluster, "n2", UNKNOWN, WORKING)
    cluster.head.kill("resource_mgr", "HUP")
    wait_calls(cluster, "suspend", ["n1,n2,n3", "n2"])

"""qvrq, from a scheduler's events through the resource manager's tables to the listing."""

import itertools
import re

import pytest
from cluster import wait_for

HEAD = "head.corval.test"
NOTHING = "qvrq: There is currently no job status to report.\n"
USAGE = (
    "Usage: qvrq [ -? ] [ -H ] [ -v ] [ -W ] [ -l ] [ -m ] [ -w ] [ -j joblist | joblist ] [ -u userlist ]"
    " [ -h hostlist ] [ -f category_list ] [ -r category_list ] [ -S <total | user | group | class> ]\n"
)
RULE = "-" * 80 + "\n"
MARCH_5 = 1772701620  # 2026-03-05 09:07:00 UTC

_files = itertools.count()


def report(cluster, text, order="report"):
    return cluster.head.tell("schedd", order, cluster.head.write(f"/tmp/job{next(_files)}", text))


def qvrq(cluster, *words, code=0):
    result = cluster.head.run("qvrq", *words, user="bob", check=False)
    assert (result.returncode, result.stderr) == (code, ""), result.stdout
    return result.stdout


def wait_listed(cluster, *words, lines):
    wait_for(lambda: qvrq(cluster, *words).splitlines() == lines, f"{lines} from qvrq {words}")


def fields(listing):
    """The labelled lines of one long block."""
    return {label.strip(): value[1:] for label, colon, value in (line.partition(":") for line in listing.splitlines())
            if colon}


JOBS = [
    f"""job_name = three
        owner = alice
        queue_date = {MARCH_5}
        step
        class = batch
        group = physics
        state = completed
        completion_code = 1234
        completion_date = {MARCH_5 + 3600}
        step
        class = batch
        group = physics
        state = running
        hosts = n1
        executable = /bin/sleep
        arguments = 10
        environment = TOKEN=secret
        step
        class = night
        group = physics
        hold = user""",
    f"""owner = bob
        queue_date = {MARCH_5 - 86400 * 100}
        step
        class = a_very_long_class_name
        group = chemistry
        step
        class = night
        group = chemistry
        hold = usersys
        user_exits = yes
        step
        state = migrate_running""",
    f"""job_name = wide
        owner = alice
        unix_group = staff
        schedd_host = n2
        scheduler_id = fifo
        queue_date = {MARCH_5 + 60}
        step
        step_name = solve
        job_type = parallel
        class = batch
        group = physics
        account_no = 4711
        state = running
        dispatch_time = {MARCH_5 + 120}
        executable = /opt/solver
        arguments = -n 3
        initialdir = /scratch
        output = out.txt
        notification = error
        image_size = 2048
        checkpoint = interval
        ckpt_interval = 30
        ckpt_dir = /ckpt/
        ckpt_file = state
        restart = yes
        wall_clock_limit = 1:30:00, 1:00:00
        data_limit = 2gb
        nofile_limit = unlimited, 64
        node_usage = not_shared
        rset = rset_mcm_affinity
        mcm_affinity_options = mcm_mem_req mcm_sni_none mcm_distribute
        task_affinity = core(2)
        step_resources = License(1)
        network = sn_all, MPI, US, not_shared, high, 2
        network = eth0, IP
        network_usage = 7, 2, MPI, US, 16, 4096, 1, 2, 3
        network_usage = 8, 1, IP, IP, 0, 0, 0, 0, 1
        topology = island
        island_count = 2
        cpus = 0,1 2,3
        energy_on = yes
        energy_tag = solver
        energy_saving_req = 10
        energy_saving = 9.5
        cpu_frequency = 2400000
        estimated_power = 250
        estimated_time = 7200
        node_name = fat
        requirements = Memory > 64
        tasks_per_node = 2
        resources = ConsumableCpus(2) ConsumableMemory(512mb)
        node_resources = Scratch(3)
        hosts = n2
        node
        nodes = 1, 4
        hosts = n1""",
    f"""owner = bob
        queue_date = {MARCH_5 + 180}
        step
        job_type = mpich
        class = batch
        group = chemistry
        state = starting
        cluster_option = scale_across
        hosts = n1
        fan_out = 2
        cluster = east e0:running e1:some_running e2:ready e3 e4:running
        cluster = west
        cluster = north""",
]


@pytest.fixture(scope="module")
def queue(make_module_cluster):
    """A cluster with the jobs above, which no test changes."""
    cluster = make_module_cluster(["head", "n1", "n2"], config={"ENFORCE_RESOURCE_USAGE": "ConsumableCpus"})
    cluster.start_without_masters()
    assert qvrq(cluster) == qvrq(cluster, "-S", "total") == qvrq(cluster, "-w") == NOTHING
    for text in JOBS:
        report(cluster, text)
    wait_listed(cluster, "-r", "%st", "4", lines=["ST"])
    return cluster


def test_the_standard_listing_is_sorted_by_state_and_age(queue):
    assert qvrq(queue).splitlines() == [
        "Id                       Owner      Submitted   ST Class        Running On ",
        "------------------------ ---------- ----------- -- ------------ -----------",
        "head.1.1@head.corval.te- alice       3/5  09:07 R  batch        n1         ",
        "n2.3.0@n2.corval.test    alice       3/5  09:08 R  batch        n2         ",
        "head.4.0@head.corval.te- bob         3/5  09:10 ST batch        scale_across",
        "head.2.0@head.corval.te- bob        11/25 09:07 I  a_very_long_            ",
        "head.2.1@head.corval.te- bob        11/25 09:07 HS night                   ",
        "head.1.2@head.corval.te- alice       3/5  09:07 H  night                   ",
        "head.1.0@head.corval.te- alice       3/5  09:07 C  batch                   ",
        "",
        "6 job step(s) in queue, 1 waiting, 1 pending, 2 running, 2 held, 0 preempted",
    ]
    assert qvrq(queue, "-W", "-D", "2").splitlines() == [
        f"Status of job step {HEAD}.2.2@{HEAD} can not be determined. Status = 24",
        "Id                        Owner      Submitted   ST Class                  Running On ",
        "------------------------- ---------- ----------- -- ---------------------- -----------",
        "head.2.0@head.corval.test bob        11/25 09:07 I  a_very_long_class_name            ",
        "head.2.1@head.corval.test bob        11/25 09:07 HS night                             ",
        "",
        "2 job step(s) in query, 1 waiting, 0 pending, 0 running, 1 held, 0 preempted",
    ]


@pytest.mark.parametrize("words, steps", [
    ("-u alice", "1.0 1.1 1.2 3.0"),
    ("-u nobody bob", "2.0 2.1 4.0"),
    ("-h n2", "3.0"),
    ("-h head -u alice", "1.0 1.1 1.2"),
    ("-j head.1.1", "1.1"),
    (f"1.2@{HEAD} n2.3 1.0 99", "3.0 1.0 1.2"),
    ("1 1.1", "1.0 1.1 1.2"),
])
def test_selection(queue, words, steps):
    listed = qvrq(queue, "-r", "%id", *words.split()).splitlines()
    assert [line.split("@")[0].split("test.")[1] for line in listed] == steps.split()


def test_a_selection_of_nothing(queue):
    assert qvrq(queue, "-h", "n1") == qvrq(queue, "1.7") == NOTHING


def test_summaries_count_a_hold_only_with_user_exits(queue):
    line = "{}: {} job steps in queue, {} waiting, {} pending, {} running, {} held, 0 preempted.".format
    total = line("Total", 6, 2, 1, 2, 1)
    assert qvrq(queue, "-S", "TOTAL").splitlines() == [total]
    assert qvrq(queue, "-S", "user").splitlines() == [line("alice", 3, 1, 0, 2, 0), line("bob", 3, 1, 1, 0, 1), total]
    assert qvrq(queue, "-S", "group").splitlines() == [
        line("physics", 3, 1, 0, 2, 0), line("chemistry", 3, 1, 1, 0, 1), line("", 0, 0, 0, 0, 0), total]
    assert qvrq(queue, "-S", "class").splitlines()[:2] == [line("batch", 3, 0, 1, 2, 0), line("night", 2, 1, 0, 0, 1)]


def test_chosen_columns(queue):
    assert qvrq(queue, "-f", "%jn", "%cc", "%nw", "%dc", "%jt", "%h", "1.0", "1.1").splitlines()[:4] == [
        "Job Name             CC  NW   Comp. Date  Type Running On              ",
        "-------------------- --- ---- ----------- ---- ------------------------",
        "three                999  03/05 10:07 SER                          ",
        "three                                 SER  n1                      ",
    ]
    every = "jn sn id o st dq dd dc dh cc is jt nh nw gl gu a h".split()
    expected = ["wide", "solve", "n2.corval.test.3.0@n2.corval.test", "alice", "R", "03/05/2026 09:08",
                "03/05/2026 09:09", "", "", "", "2048", "General Parallel", "2", "", "physics", "staff", "4711",
                "n2.corval.test"]
    assert qvrq(queue, "-r", *(f"%{key}" for key in every), "n2.3") == "!".join(expected) + "\n"
    # Alone, each asks the resource manager for only its own attributes.
    assert [qvrq(queue, "-r", f"%{key}", "n2.3")[:-1] for key in every] == expected
    assert qvrq(queue, "-r", "%cc", "%dc", "1.0") == "1234!03/05/2026 10:07\n"


def test_the_long_listing_of_a_parallel_step(queue):
    listing = qvrq(queue, "-l", "n2.3")
    lines, nodes, totals = listing.split(RULE)
    assert lines.startswith(
        "=============== Job Step n2.corval.test.3.0@n2.corval.test ===============\n"
        "        Job Step Id: n2.corval.test.3.0@n2.corval.test\n"
        "           Job Name: wide\n")
    expected = {
        "Owner": "alice", "Status": "Running", "Dispatch Time": "Thu Mar  5 09:09:00 2026", "Completion Code": "",
        "Notifications": "Error", "Virtual Image Size": "2.000 mb", "Checkpointable": "interval(30)",
        "Checkpoint File": "/ckpt/state", "Restart": "yes", "RSet": "RSET_MCM_AFFINITY",
        "Mcm Affinity Option": "MCM_DISTRIBUTE MCM_MEM_REQ MCM_SNI_NONE", "Task Affinity": "core(2)",
        "Cpus Per Core": " 0", "In": "/dev/null", "Out": "out.txt", "Initial Working Dir": "/scratch",
        "Resources": "ConsumableCpus(2) ConsumableMemory(512.000 mb)", "Node Resources": "Scratch(3)",
        "Step Resources": "License(1)", "Step Type": "General Parallel", "Node Usage": "not_shared",
        "Submitting Host": HEAD, "Schedd Host": "n2.corval.test", "Cpu Hard Limit": "undefined",
        "Wall Clk Hard Limit": "01:30:00 (5400 seconds)", "Wall Clk Soft Limit": "01:00:00 (3600 seconds)",
        "Data Soft Limit": "2.000 gb (2147483648 bytes)", "Nofile Hard Limit": "unlimited", "Nofile Soft Limit": "64",
        "Adapter Requirement": "(sn_all,MPI,US,not_shared,HIGH,instances=2,rcxtblks=0),"
                               "(eth0,IP,IP,shared,AVERAGE,instances=1,rcxtblks=0)",
        "Step Cpus": "4", "Step Real Memory": "1.000 gb", "Topology Requirement": "island(2,2)",
        "Cmd": None, "Allocated Host": None, "Task_geometry": None,
    }
    assert {label: fields(lines).get(label) for label in expected} == expected
    assert lines.endswith(
        "     Network Usages: 7(2,MPI,US,16,4096,1,2,3),\n"
        "                     8(1,IP,IP,0,0,0,0,1),\n"
        "\n"
        "       Scheduler ID: fifo\n"
        "    Monitor Program: \n"
        "  Energy Policy Tag: solver\n"
        "Req. Energy Savings: 9.50%\n"
        "      CPU Frequency: 2.40 GHz\n"
        "Est. Power Consumed: 1.000000 kWh\n"
        "Est. Execution Time: 02:00:00 (7200 seconds)\n")
    assert nodes.splitlines() == [
        "Node", "----", "",
        "   Name            : fat",
        "   Requirements    : Memory > 64",
        "   Preferences     : ",
        "   Node minimum    : 1",
        "   Node maximum    : 1",
        "   Node actual     : 1",
        "   Allocated Hosts : n2.corval.test::,0,1,2,3",
        "", "   Master Task", "   -----------", "",
        "      Executable   : /opt/solver",
        "      Exec Args    : -n 3",
        "      Num Task Inst: 1",
        "      Task Instance: n2:-1:,",
        "", "   Task", "   ----", "",
        "      Num Task Inst: 2",
        "      Task Instance: n2:0:,0,1",
        "      Task Instance: n2:1:,2,3",
        "Node", "----", "",
        "   Name            : ",
        "   Requirements    : ",
        "   Preferences     : ",
        "   Node minimum    : 1",
        "   Node maximum    : 4",
        "   Node actual     : 1",
        "   Allocated Hosts : n1.corval.test::",
        "", "   Task", "   ----", "",
        "      Num Task Inst: 1",
        "      Task Instance: n1:2:,",
    ]
    assert totals == "\n1 job step(s) in query, 0 waiting, 0 pending, 1 running, 0 held, 0 preempted\n"
    assert qvrq(queue, "-m", "-h", "n2") == lines + totals


def test_the_long_listing_of_a_serial_step(queue):
    shown = lambda option: [fields(qvrq(queue, option, "1.1")).get(label)
                            for label in ("Cmd", "Args", "Env", "Requirements", "Allocated Host")]
    assert shown("-l") == ["/bin/sleep", "10", "", "", "n1.corval.test"]
    assert shown("-m") == [None, None, "", None, ""]


def test_a_medium_query_leaves_out_where_tasks_run(queue):
    def words(flags):
        request = ("send", "resource_mgr", "head", 31, "i:17", "i:161", "i:12201", f"e:{flags}", "i:1")
        return set(queue.head.run("standin", *request, "reply", *["i"] * 20000, check=False).stdout.split())

    medium, everything = 262144, 1
    instances, their_machine = "35008", "37003"
    assert words(medium) & {instances, their_machine} == {instances}
    assert words(medium | everything) >= {instances, their_machine}


def test_the_host_tree_of_a_step_across_clusters(queue):
    _, nodes, clusters = qvrq(queue, "-l", "4").split(RULE)
    assert "Task" not in nodes
    assert clusters.splitlines()[:9] == [
        "", "Job Step Status on Allocated Hosts, from cluster east",
        "    e0.corval.test:RUNNING", "    e1.corval.test:RUNNING", "    e3.corval.test:IDLE",
        "    e2.corval.test:READY", "    e4.corval.test:RUNNING",
        "", "No hosts received from the following clusters: west, north",
    ]


def test_a_step_on_many_machines_keeps_their_order(make_cluster):
    cluster = make_cluster()
    cluster.start_without_masters()
    hosts = [f"m{number * 37 % 100}" for number in range(100)]
    report(cluster, f"step\njob_type = parallel\nstate = running\nhosts = {' '.join(hosts)}")
    wait_listed(cluster, "-r", "%nh", lines=["100"])
    assert [line[21:].split(".")[0] for line in qvrq(cluster, "-l").splitlines() if "::" in line] == hosts


# A terminal's title, a cleared screen and a colour, a backspace, a carriage return, C1 as UTF-8 and a byte alone.
HOSTILE = b"\x1b]0;PWNED\x07\x1b[2J\x1b[31mRED\x08\r\xc2\x9b1m\x9b"
SHOWN = r"\x1b]0;PWNED\x07\x1b[2J\x1b[31mRED\x08\x0d\xc2\x9b1m\x9b"
IN_COLUMN = "?]0;PWNED??[2J?[31mRED???1m?"
LETTERS = "Renée_日本"


def test_what_a_user_chose_is_shown_as_text_and_her_letters_as_they_are(make_cluster):
    cluster = make_cluster()
    cluster.start_without_masters()
    keywords = ["job_name", "step_name", "class", "group", "account_no", "comment", "notify_user", "initialdir",
                "executable", "arguments", "energy_tag", "node_name", "requirements"]
    hostile = b"owner = alice\nstep\njob_type = parallel\nstate = running\nhosts = n1\nenergy_on = yes\n"
    hostile += b"node_usage = not_shared\n" + b"".join(key.encode() + b" = " + HOSTILE + b"\n" for key in keywords)
    cluster.head.path("/tmp/hostile").write_bytes(hostile)
    cluster.head.tell("schedd", "report", "/tmp/hostile")
    report(cluster, f"job_name = {LETTERS}\nowner = bob\nstep\nclass = Zürich\nstate = running\nhosts = n1")
    wait_listed(cluster, "-r", "%st", lines=["R", "R"])
    for option in ("", "-l", "-r %jn %sn %gl %a", "-f %jn %sn %gl %a", "-S class"):
        assert not set(qvrq(cluster, *option.split())) & {"\x1b", "\x07", "\x08", "\r", "\x9b", "\ufffd"}, option

    listed = qvrq(cluster).splitlines()
    assert [line[51:64] for line in listed[2:4]] == [IN_COLUMN[:12] + " ", "Zürich       "]
    assert {len(line) for line in listed[:4]} == {len(listed[0])}
    assert qvrq(cluster, "-W").splitlines()[2][52:] == IN_COLUMN + " n1         "
    assert qvrq(cluster, "-r", "%jn", "%sn", "%gl", "%a").splitlines() == ["!".join([SHOWN] * 4), f"{LETTERS}!0!!"]
    assert qvrq(cluster, "-f", "%jn", "%a").splitlines()[2:4] == [f"{IN_COLUMN[:20]} {IN_COLUMN[:8]}",
                                                                 f"{LETTERS:20} {'':8}"]
    assert qvrq(cluster, "-S", "class").splitlines()[:2] == [
        f"{SHOWN}: 1 job steps in queue, 0 waiting, 0 pending, 1 running, 0 held, 0 preempted.",
        "Zürich: 1 job steps in queue, 0 waiting, 0 pending, 1 running, 0 held, 0 preempted."]

    hostile_step, letters_step = qvrq(cluster, "-l").split("=============== Job Step ")[1:]
    lines = fields(hostile_step)
    labels = ["Job Name", "Step Name", "Class", "Corvalle Group", "Account", "Comment", "Notify User",
              "Initial Working Dir", "Energy Policy Tag", "Name", "Requirements", "Executable", "Exec Args"]
    assert {label: lines.get(label, "").strip() for label in labels} == dict.fromkeys(labels, SHOWN)
    assert fields(letters_step)["Job Name"] == LETTERS and fields(letters_step)["Class"] == "Zürich"


@pytest.mark.parametrize("words, message, usage", [
    ("-l -m", "2512-038 The -m option and the -l option are not compatible.", True),
    ("-u bob -w", "2512-038 The -w option and the -u option are not compatible.", True),
    ("-W -S user", "2512-038 The -W option and the -S option are not compatible.", True),
    ("-S", "2512-417", False),
    ("-S users", "2512-417", False),
    ("-u", "2512-251", True),
    ("-u -l", "2512-263", False),
    ("-h", "2512-250", True),
    ("1 -u bob", "2512-261", True),
    ("-u bob -j 1", "2512-274", False),
    ("1 -j 2", "2512-273", True),
    ("-j", "2512-275", False),
    ("head.x", "2512-232", False),
    ("-f", "2512-271", False),
    ("-f %Xu", "2512-296", False),
    ("-r " + "%o " * 40, "2512-293", False),
    ("-h n1 -j 1", "The -h option is compatible with a job list only when", True),
    ("-w -h n1", "2512-278", True),
    ("-w -h n1 -j 1", "2512-278", True),
    ("-w -h n1 n2 -j 1.1", "2512-279", True),
    ("-w -h n1 -j 1.1 1.2", "2512-280", True),
    ("-h n1 -u bob -m", "2512-176", False),
    ("-u bö", "2512-297", False),
])
def test_refused_command_lines(queue, words, message, usage):
    output = qvrq(queue, *words.split(), code=1)
    assert output.startswith(f"qvrq: {message}")
    assert output.endswith(USAGE) == usage


def test_help(queue):
    assert qvrq(queue, "-x", code=1) == qvrq(queue, "-l", "-m", "-?") == USAGE
    assert "%gu" in qvrq(queue, "-H") and "%nw" not in qvrq(queue, "-H")
    assert re.fullmatch(r"qvrq .* 238\n", qvrq(queue, "-v"))


def test_workload_statistics(make_cluster):
    cluster = make_cluster(["head", "n1", "n2"], config={"ENFORCE_RESOURCE_USAGE": "ConsumableCpus"})
    cluster.start_without_masters()
    step = report(cluster, "step\njob_type = parallel\nstate = running\nhosts = n2 n1 head\nstep\nhosts = n1") + ".0"
    wait_listed(cluster, "-r", "%st", lines=["R", "I"])
    cluster["n1"].tell("startd", "set", f"StepList={step}")
    cluster["n1"].tell("startd", "usage", "WlmStatCpuTotal=5000000000", "WlmStatRealMemorySnapshot=7")
    cluster["n2"].stop("startd")
    figures = (
        "n1.corval.test:\n\tResource: CPU\n\t\tsnapshot: 0\n\t\ttotal: 5000000000\n"
        "\tResource: Real Memory\n\t\tsnapshot: 7\n\t\thigh water: 0\n"
        "\tResource: Virtual Memory\n\t\tsnapshot: 0\n\t\thigh water: 0\n"
        "\tResource: Large Page Memory\n\t\tsnapshot: 0\n")
    heading = "=============== Job Step {}@{} ===============\n".format
    assert qvrq(cluster, "-w", code=1) == (
        heading(step, HEAD) + "qvrq: 2512-301 An error occurred while receiving data from the Corval_startd daemon on "
        "host n2.corval.test.\n" + figures + NOTHING)
    assert qvrq(cluster, "-w", "-h", "n1", "-j", "1.0") == heading(step, "n1.corval.test") + figures

    cluster.configure({"ENFORCE_RESOURCE_USAGE": None})
    assert qvrq(cluster, "-w") == "qvrq: Consumable resources are not being enforced for this cluster.\n"


def test_listings_follow_the_events_while_they_are_polled(make_cluster):
    cluster = make_cluster()
    cluster.start_without_masters()
    head = cluster.head
    poll = "until [ -e /tmp/done ]; do for o in '' -l '-u root' '-S user' 1.1; do qvrq $o >/dev/null || exit 1; done; done"
    poller = head.spawn(poll, user="alice")
    shows = lambda *lines: wait_listed(cluster, "-r", "%sn", "%st", "%cc", "%h", lines=list(lines))

    job = report(cluster, "step\nstep_name = a\nstep\nstep_name = b")
    shows("a!I!!", "b!I!!")
    report(cluster, "job_number = 1\nstep\nstep_name = a\nstate = running\nhosts = head", "update")
    shows("b!I!!", f"a!R!!{HEAD}")
    head.tell("schedd", "delete", job)
    head.wait_log("resource_mgr", f"not deleted because step {job}.0 in RUNNING state")
    head.tell("schedd", "state", f"{job}.0", "completed", 3)
    shows("b!I!!", "a!C!3!")

    head.tell("schedd", "eligible", f"{job}.1", MARCH_5)
    wait_for(lambda: fields(qvrq(cluster, "-l", "1.1"))["Eligibility Time"] == "Thu Mar  5 09:07:00 2026")
    head.tell("schedd", "move", job, "other")
    wait_listed(cluster, "-r", "%id", "-h", "other", lines=[f"{job}.{step}@other.corval.test" for step in (1, 0)])
    head.tell("schedd", "resend")
    shows("a!C!3!")
    head.tell("schedd", "delete", job)
    shows(NOTHING.strip())

    head.write("/tmp/done", "")
    poller.communicate()
    assert poller.returncode == 0


def test_without_its_resource_manager_it_fails_or_finds_the_alternate(make_cluster):
    cluster = make_cluster(["head", "n1"], config={"RESOURCE_MGR_LIST": "head n1"})
    assert qvrq(cluster, code=1) == (
        f"qvrq: 2512-301 An error occurred while receiving data from the Corval_resource_mgr daemon on host {HEAD}.\n")
    cluster["n1"].launch("resource_mgr")
    assert qvrq(cluster) == NOTHING


def test_only_schedulers_set_eligibility_and_half_a_query_gets_no_answer(queue):
    send = lambda *words, **options: queue.head.run("standin", "send", "resource_mgr", "head", *words, check=False,
                                                    **options)
    send(235, f"s:{HEAD}.1.2", f"i:{MARCH_5}", user="alice")
    queue.head.wait_log("resource_mgr", "Refused JobEligibleCmd from user 2001")
    assert fields(qvrq(queue, "-l", "1.2"))["Eligibility Time"] == ""

    # The words 17 and 161 begin a QueryParms, and a 1 ends it.
    for code in (18, 31, 32, 207, 230, 231, 247):
        assert send(code, "i:17", "i:161", "i:12201", "reply", "i").returncode == 1
    assert send(31, "i:17", "i:161", "i:1", "reply", "i").stdout == "17\n"
    assert send(247, "i:17", "i:161", "i:1", "reply", "i", "e").stdout == "-2\n2\n"
    for user, ending in (("corval", 1), ("bob", 0)):
        assert send(207, "i:17", "i:161", "i:12001", "i:55", f"s:{user}", "i:1", "reply", "e").stdout == f"{ending}\n"

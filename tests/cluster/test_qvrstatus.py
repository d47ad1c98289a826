"""qvrstatus, on what real daemons tell the resource manager."""

import re

import pytest
from cluster import wait_for

SEPARATOR = "=" * 79
SERVING = "The Resource Manager is defined on head.corval.test"
STANZAS = {
    "rack: machine_group": {"machine_list": "n[1-2]", "feature": "fast wide", "pool_list": "1 2", "island": "i1"},
    "n1": {"super_node": 7, "sector": 1, "resources": "Scratch(3)"},
    "n2": {"super_node": 600, "sector": 1},
    "never": {},
    "desk": {"submit_only": "true"},
}


def status(machine, *words, code=0, **options):
    result = machine.run("qvrstatus", *words, user="alice", check=False, **options)
    assert (result.returncode, result.stderr) == (code, ""), result.stdout
    return result.stdout.splitlines()


def wait_status(machine, words, lines):
    wait_for(lambda: status(machine, *words.split()) == lines, f"{lines} from qvrstatus {words}")


def labelled(lines):
    return dict((line[:20].rstrip(), line[22:]) for line in lines if line[20:22] == "= " and line != SEPARATOR)


def start(make):
    cluster = make(["head", "n1", "n2"], stanzas=STANZAS)
    cluster.start_without_masters()
    cluster.head.tell("schedd", "set", "ScheddTotalJobs=12", "ScheddRunning=2", "ScheddStarting=1")
    cluster.head.tell("startd", "set", "LoadAverage=0.5", "KeyboardIdle=20000")
    cluster["n2"].tell("startd", "set", "LoadAverage=1234.5", "CustomMetric=-4")
    cluster["n1"].tell("startd", "set", "LoadAverage=100.25", "StartdState=Busy", "StartdRunning=3", "StepList=h.1.0,h.2.0",
                       "Disk=4294967296", "Subnet=10.0.0", "SmtState=1", "StartExpression=T")
    wait_status(cluster.head, "-r %n %inq %sts %l", ["head.corval.test!12!Idle!0.50", "n1.corval.test!0!Busy!100.25",
                                                    "n2.corval.test!0!Idle!1.23e+03"])
    return cluster


@pytest.fixture(scope="module")
def n1(make_module_cluster):
    """A machine of a cluster that no test changes."""
    return start(make_module_cluster)["n1"]


def test_the_cluster(n1):
    assert status(n1) == [
        "Active            3/4",
        "Schedd            1/1                 12 job steps",
        "Startd            3/4                  3 running tasks",
        "RegionMgr         0/0",
        SERVING, "", "",
        "Absent:            1",
        "Startd:         Down    Suspend",
        "                   0          0",
        "Schedd:         Down    Drained   Draining",
        "                   0          0          0",
        "RegionMgr:      Down  Alternate",
        "                   0          0",
        "",
    ]
    assert status(n1, "-l") == ["1 machines are absent:", "    never.corval.test", "", SERVING + ".", "", "", "", ""]


def test_the_machines_and_their_summary(n1):
    machine = n1.run("uname", "-m").stdout.strip()
    kind = f"{machine:9} Linux    "
    rows = [
        "Name                      Schedd InQ  Act Startd LdAvg Idle Arch      OpSys    ",
        f"head.corval.test          Avail    12   3 Idle   0.50  9999 {kind}",
        f"n1.corval.test            Down      0   0 Busy   100.2    0 {kind}",
        f"n2.corval.test            Down      0   0 Idle   1234     0 {kind}",
    ]
    assert status(n1, "-L", "machine") == rows + [
        "",
        f"{machine + '/Linux':22}      3 machines     12  jobs      3  running tasks",
        "Total Machines              3 machines     12  jobs      3  running tasks",
        "", SERVING, "",
        "The following machine is marked SUBMIT_ONLY", "desk.corval.test", "",
        "The following machine is absent", "never.corval.test", "",
    ]
    assert status(n1, "-h", "rack", env={"CORVAL_STATUS_LEVEL": "machine"}) == [rows[0], *rows[2:]]
    assert status(n1, "-L", "machine", "-h", "nowhere") == ["qvrstatus: There is currently no machine status to report."]


def test_the_steps_that_a_machine_runs_are_shown_as_text(make_cluster):
    cluster = make_cluster()
    cluster.start_without_masters()
    cluster.head.tell("startd", "set", "StepList=h.1.0,h.2\x1b]0;PWNED\x07\x1b[2J\x08\r\u009b.0")
    running = lambda: labelled(status(cluster.head, "-l", "-L", "machine"))["Running Steps"]
    wait_for(lambda: running() == r"h.1.0 h.2\x1b]0;PWNED\x07\x1b[2J\x08\x0d\xc2\x9b.0", "the two steps")


def test_chosen_columns_widen_for_large_values(n1):
    assert status(n1, "-f", "%n", "%sca", "%l", "%d", "%cm", "-h", "n1") == [
        "Name                      ScA  LdAvg   FreeDisk             CustMetric  ",
        "n1.corval.test            0    100.25  4294967296           0           ",
    ]
    assert status(n1, "-f", "%l", "%cm", "-h", "n2") == ["LdAvg       CustMetric  ", "1.23e+03    -4          "]


def test_the_long_listing_of_a_machine(n1):
    lines = status(n1, "-l", "-L", "machine", "-h", "n1")
    assert (lines[0], len(lines)) == (SEPARATOR, 65)
    assert labelled(lines).items() >= {
        "Name": "n1.corval.test", "Machine Group": "rack", "Island": "i1", "Disk": "4294967296 kb", "LoadAvg": "100.250000",
        "ConfiguredClasses": "batch(4) ", "Pool": "1 2 ", "Feature": "fast wide ", "Max_Starters": "4",
        "LargePageSize": "undefined", "ConsumableResources": "Scratch(3)", "Subnet": "10.0.0", "StartdAvail": "1",
        "State": "Busy", "START": "T", "ScheddAvail": "0", "ScheddState": "Down", "Running Steps": "h.1.0 h.2.0",
        "SMT": "Enabled", "Power Policy": "off", "Power State": "Unknown"}.items()
    assert n1.address() in labelled(lines)["Adapter"]
    adapters = status(n1, "-a", "-h", "n1")
    assert adapters[:2] == [SEPARATOR, "n1.corval.test"] and n1.address() in adapters[2]


def test_groups(n1):
    assert status(n1, "-L", "machine_group") == [
        "GROUP_NAME                   Schedd     InQ    Act       Startd     Run    NMachs ",
        "rack                           0/0      0      0           2/2      3      2     ",
        "OTHERS                         1/1      12     3           1/1      0      1     ",
    ]
    assert labelled(status(n1, "-L", "machine_group", "-l")).items() >= {
        "Name": "rack", "Machine List": "n[1-2]", "Number of Machines": "2", "Feature": "fast wide ",
        "Explicitly Defined": "n1.corval.test n2.corval.test ", "State": "Idle(1) Busy(1)", "Running Tasks": "3"}.items()


def test_topology(n1):
    assert status(n1, "-L", "super") == ["Supernode            NMachs      Idle  ", "supernode_007        1           0     ",
                                         "supernode_600        1           1     "]
    assert status(n1, "-L", "across_super")[2:] == ["Sector               NMachs      Idle  ",
                                                    "sector_001           2           1     "]
    assert status(n1, "-T", "supernode_007") == ["Name                      Startd Supenode",
                                                 "n1.corval.test            Busy          7"]
    assert status(n1, "-L", "cluster", env={"CORVAL_STATUS_LEVEL": "super"}) == status(n1)


@pytest.mark.parametrize("words, code, first", [
    ("-?", 0, "Usage: qvrstatus [-?]"),
    ("-z", 1, "Usage: qvrstatus [-?]"),
    ("-L rack", 1, "2512-290 "),
    ("-T", 1, "2512-307 "),
    ("-f %n %x", 1, "2512-296 "),
    ("-r %n %n", 1, "2512-293 "),
    ("-M -R", 1, "2512-039 The -R option is not compatible with any of the following options: -f, -r, -l, -a, -M, -d, -L."),
    ("-R -M", 0, "No machine in the list of specified machine(s) is configured to use MCMs."),
    ("-e n1", 1, "2512-039 The -e option "),
    ("-d", 0, "There is currently no region status to report."),
    ("-p", 0, "There is currently no machine status to report."),
])
def test_messages(n1, words, code, first):
    assert status(n1, *words.split(), code=code)[0].startswith("qvrstatus: " + first)


def test_a_startd_is_followed_from_draining_to_down(make_cluster):
    cluster = start(make_cluster)
    head, n1 = cluster.head, cluster["n1"]
    shows = lambda state: wait_status(head, "-f %sts -h n1", ["Startd  ", f"{state:8}"])
    n1.tell("startd", "set", "StartdState=Drain")
    shows("Drning")
    assert status(head, "-l")[:2] == ["Name                      schedd   startd", "n1.corval.test            NC       Draining "]
    n1.tell("startd", "set", "StartdRunning=0")
    shows("Drned")
    n1.stop("startd")
    shows("Down")
    assert status(head)[8:10] == ["Startd:         Down    Suspend", "                   1          0"]
    assert status(head, "-R", "-h", "n1")[2:] == [
        f"{'n1.corval.test#':30} {'Scratch(3)':49}", "",
        'Corval_startd daemons of machines with "#" appended to their names are down.']

    head.stop("resource_mgr")
    assert status(n1, code=1) == ["qvrstatus: 2512-301 An error occurred while receiving data from the Corval_resource_mgr "
                                  "daemon on host head.corval.test."]


def test_regions(make_cluster):
    stanzas = {"default": {"region": "east"}, "n2": {"region": "west"}, "east: region": {"region_mgr_list": "n1"},
               "west: region": {"region_mgr_list": "n2"}}
    cluster = make_cluster(["head", "n1", "n2"], stanzas=stanzas,
                           config={"MACHINE_UPDATE_INTERVAL": 4, "REGION_MGR_UPDATE_INTERVAL": 1})
    head = cluster.head
    cluster.start()
    wait_status(head, "-d", ["east: n1.corval.test", "west: n2.corval.test"])
    assert labelled(status(head, "-l", "-L", "machine", "-h", "n1"))["AdapterHBInterval"] == "30"

    cluster["n2"].stop(signal="KILL")
    wait_status(head, "-d", ["east: n1.corval.test", "west: None"])
    assert re.search("The Region Manager for east is defined on n1.corval.test.\n"
                     "The Region Manager for west is defined on n2.corval.test but is unusable.\n"
                     "There is no Region Manager serving west.\n", "\n".join(status(head, "-l")))
    assert "RegionMgr         1/2" in status(head)


def test_after_a_fail_over_the_alternate_is_named(make_cluster):
    cluster = make_cluster(["head", "spare", "n1"], config={
        "RESOURCE_MGR_LIST": "head spare", "FAILOVER_HEARTBEAT_INTERVAL": 1, "FAILOVER_HEARTBEAT_RETRIES": 3,
        "MACHINE_UPDATE_INTERVAL": 4})
    cluster.start()
    n1 = cluster["n1"]
    assert SERVING in status(n1)

    cluster.head.stop(signal="KILL")
    sentences = f"{SERVING}, but is unusable\nAlternate Resource Manager is serving from spare.corval.test"
    output = lambda *words: n1.run(*words, user="alice", check=False).stdout
    wait_for(lambda: "\nn1.corval.test " in (text := output("qvrstatus", "-L", "machine")) and sentences + "\n" in text,
             "the alternate's list of machines")
    assert sentences + "\n" in output("qvrstatus")
    assert sentences + ".\n" in output("qvrstatus", "-l")
    n1.run("qvrq", user="alice")

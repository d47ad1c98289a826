"""qvrctl: its command line, the programs that it runs, and its requests to real masters."""

import subprocess

import pytest
from cluster import BIN, wait_for

USAGE = "qvrctl: Usage: qvrctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n"
NOT_ADMINISTRATOR = "qvrctl: 2512-025 Only the Corvalle administrator is permitted to issue this command.\n"


def qvrctl(machine, *words, user="corval", **options):
    result = machine.run("qvrctl", *words, user=user, check=False, **options)
    return result.returncode, result.stdout


def recorder(machine, path, ending="exit 0"):
    """A program that writes down its arguments, one line for each run."""
    machine.write(path, f'#!/bin/sh\nprintf "[%s]" "$@" >>/tmp/runs; echo >>/tmp/runs\n{ending}\n', mode=0o755)
    machine.write("/tmp/runs", "", mode=0o666, owner="root")
    return path


@pytest.fixture(scope="module")
def idle(make_module_cluster):
    return make_module_cluster(["head", "n1"])


@pytest.fixture
def cluster(idle):
    """The idle cluster, whose keywords a test may change."""
    config = dict(idle.config)
    yield idle
    idle.config = config
    idle.write_config()


@pytest.mark.parametrize("words, code, start, long_help", [
    ("-?", 0, USAGE, False),
    ("-x stop", 0, USAGE, False),
    ("-H", 0, USAGE, True),
    ("-a", 1, USAGE, True),
    ("", 1, USAGE, True),
    ("stop -g", 1, USAGE, True),
    ("-g -h n1 stop", 1, "qvrctl: 2512-039 The -h option is not compatible with any of the following options: -g.\n", False),
    ("-q halt", 1, "qvrctl: 2512-182 The keyword halt is not valid.\n", False),
    ("stop n1", 1, "qvrctl: 2512-182 The keyword stop is not valid.\n", True),
    ("purge", 1, "qvrctl: 2512-181 ", True),
    ("capture", 1, "qvrctl: 2512-185 ", True),
    ("dumplogs all", 1, 'qvrctl: 2512-040 Invalid input specified: "all" is not valid for "dumplogs".\n', True),
    ("stöp", 1, "qvrctl: 2512-297 ", False),
    ("-v", 0, "qvrctl           1.", False),
    ("drain startd batch nosuch", 22, "qvrctl: The class nosuch is not defined", False),
    ("-h n1 drain startd allclasses", 1, "qvrctl: 2512-183 Error occurred sending drain command to n1.corval.test\n", False),
])
def test_command_line(cluster, words, code, start, long_help):
    result = qvrctl(cluster.head, *words.split())
    assert (result[0], result[1][:len(start)], '\t\t"rmshm"\n' in result[1]) == (code, start, long_help)


@pytest.mark.parametrize("config, message", [
    ({"CORVAL_ADMIN": None}, "2512-007 CORVAL_ADMIN not specified"),
    ({"CORVAL_ADMIN": "alice"}, "2512-025"),
    ({"ADMIN_FILE": "/gone"}, "2512-034 File /gone not found."),
    ({"ADMIN_FILE": None}, "2512-024"),
    ({"QV_RSH_COMMAND": "/gone"}, '2512-629 The configuration keyword QV_RSH_COMMAND is set to "/gone".'),
    ({"SEC_ENABLEMENT": "zksec", "SEC_ADMIN_GROUP": "a"}, "The SEC_SERVICES_GROUP keyword"),
    ({"NO_SUCH": 1}, "Corval_config, line "),
])
def test_unusable_configurations(cluster, config, message):
    cluster.configure(config)
    code, output = qvrctl(cluster.head, "-g", "flush")
    assert code == 1 and message in output


@pytest.mark.parametrize("ending, code", [("kill -KILL $$", 0), ("exit 1", 1), ("kill -SEGV $$", 1)])
def test_local_start_is_open_to_anybody_and_counts_failures(cluster, ending, code):
    cluster.configure({"MASTER": recorder(cluster.head, "/tmp/master", ending), "MASTER_COREDUMP_DIR": "/core dumps"})
    refusal = "qvrctl: Not starting Corvalle on head.corval.test.\n"
    assert qvrctl(cluster.head, "-q", "start", "drained", user="alice") == (code, refusal * code)
    assert qvrctl(cluster.head, "-q", "start") == (code, refusal * code)
    assert cluster.head.read("/tmp/runs") == "[-d][-q]\n[-q][-C][/core dumps]\n", "a folder only for administrators"


def test_remote_command_lines(cluster):
    head = cluster.head
    cluster.configure({"QV_RSH_COMMAND": recorder(head, "/tmp/rsh"), "MASTER": "/bin/true"})
    assert qvrctl(head, "-qg", "start", "drained") == (0, "")
    assert qvrctl(head, "-h", "n1;reboot", "rmshm") == (0, "")
    assert qvrctl(head, "-h", "n1", "version", env={"LANG": "a'; b"}) == (0, "")
    assert qvrctl(head, "-h", "-oProxyCommand=x", "start")[0] == 1
    assert head.read("/tmp/runs").splitlines() == [
        f"[n1.corval.test][-n][{BIN}/qvrctl][-q][start][drained]",
        "[n1;reboot.corval.test][/usr/bin/Corval_configurator][-d]",
        r"[n1.corval.test][-n][LANG='a'\''; b'][/bin/true][-E]",
    ]


# A remote shell that cannot reach the host exits with 255 or with 1, as the qvrctl there does after its own word.
@pytest.mark.parametrize("ending", ["exit 255", "exit 1", "echo 'qvrctl: Not starting Corvalle on n1.corval.test.'; exit 1"])
def test_starts_that_cannot_happen(cluster, ending):
    cluster.configure({"QV_RSH_COMMAND": recorder(cluster.head, "/tmp/rsh", ending), "MACHINE_AUTHENTICATE": "true"})
    assert qvrctl(cluster.head, "-h", "n1", "start") == (1, "qvrctl: Not starting Corvalle on n1.corval.test.\n")
    assert qvrctl(cluster.head, "-h", "n9", "start") == (
        1, "qvrctl: Host name n9.corval.test not in machine list.\nqvrctl: Not starting Corvalle on n9.corval.test.\n")
    assert "n9" not in cluster.head.read("/tmp/runs")


def test_a_remote_start_passes_both_streams_on_as_they_come(cluster):
    told = "qvrctl: Not starting Corvalle on n1.corval.test."
    ending = f"echo first; sleep 0.3; echo second >&2; sleep 0.3; echo '{told}'; sleep 0.3; echo third >&2; exit 1"
    cluster.configure({"QV_RSH_COMMAND": recorder(cluster.head, "/tmp/rsh", ending)})
    with cluster.head.spawn("qvrctl", "-h", "n1", "start", user="corval", stderr=subprocess.STDOUT) as command:
        assert command.stdout.readline() == "first\n"
        assert command.poll() is None, "the first line came before the remote shell had ended"
        assert command.stdout.read() == f"second\n{told}\nthird\n"
    assert command.returncode == 1


def test_ckconfig_stays_on_one_host(cluster):
    cluster.configure({"MASTER": recorder(cluster.head, "/tmp/master", "exit 3")})
    assert qvrctl(cluster.head, "-g", "ckconfig") == (
        0, 'qvrctl: 2512-040 Invalid input specified: "-g" is not valid for "ckconfig".\n')
    assert cluster.head.read("/tmp/runs") == "[-c]\n"


def test_a_cold_cluster_is_started_recycled_and_stopped(make_cluster):
    cluster = make_cluster(["head", "n1", "n2"])
    head = cluster.head
    started = head.run("qvrctl", "-g", "start", user="corval")
    assert started.stdout.count("Attempting to start Corvalle") == 3
    assert started.stdout.count("ResourceManager = head.corval.test\n") == 3 and started.stderr == ""
    cluster.wait_reported()
    assert "n2" in head.run("qvrstatus", "-L", "machine").stdout
    code, output = qvrctl(head, "-g", "start")
    assert code == 1
    refusals = [output.count(f"qvrctl: Not starting Corvalle on {machine}.corval.test.\n") for machine in cluster]
    assert refusals == [1, 1, 1]

    cluster["n1"].stop(signal="KILL")
    cluster["n1"].cut()
    with head.spawn("qvrctl", "-g", "recycle", user="corval") as command:
        assert command.stdout.readline() == "qvrctl: Sent recycle command to host head.corval.test\n"
        head.kill("qvrctl", "INT")
        assert command.stdout.read() == ("qvrctl: 2512-183 Error occurred sending recycle command to n1.corval.test\n"
                                         "qvrctl: Sent recycle command to host n2.corval.test\n")
    assert command.returncode == 1
    for machine in (head, cluster["n2"]):
        machine.wait_received("startd", "started", count=2)
        wait_for(lambda: machine.listens("master"))

    cluster["n1"].restore()
    assert qvrctl(head, "-q", "-h", "n1", "start")[0] == 0
    wait_for(lambda: cluster["n1"].listens("master"))
    assert qvrctl(head, "-q", "-g", "stop") == (0, "")
    wait_for(lambda: not any(machine.pids() for machine in cluster), "the end of every daemon")


def test_each_request_reaches_exactly_its_daemons(make_cluster):
    cluster = make_cluster(["head"])
    cluster.start()
    head = cluster.head
    daemons = ("startd", "schedd", "negotiator")
    wait_for(lambda: all(head.listens(daemon) for daemon in daemons))
    requests = {
        "drain": {"startd": "DrainCmd", "schedd": "DrainCmd"},
        "resume schedd": {"schedd": "ResumeCmd"},
        "resume startd": {"startd": "ResumeCmd"},
        "drain startd batch": {"startd": "DrainClassCmd"},
        "resume startd allclasses": {"startd": "ResumeClassCmd"},
        "flush": {"negotiator": "FlushCmd"},
        "suspend": {"startd": "SuspendCmd"},
        "capture midnight": {"startd": "AcctEventCmd"},
        "purge n7 n8": {"schedd": "ControlCmd"},
        "dumplogs": dict.fromkeys(daemons, "DumplogsCmd"),
        "dumplogs locks": dict.fromkeys(daemons, "DumplocksCmd"),
    }
    names = {name for reached in requests.values() for name in reached.values()}
    arrived = lambda daemon: [line.split()[0] for line in head.received(daemon) if line.split()[0] in names]
    expected = {daemon: [] for daemon in daemons}
    for words, reached in requests.items():
        assert qvrctl(head, *words.split(), user="alice") == (1, NOT_ADMINISTRATOR)
        assert qvrctl(head, *words.split()) == (0, f"qvrctl: Sent {words.split()[0]} command to host head.corval.test\n")
        for daemon, name in reached.items():
            expected[daemon].append(name)
        wait_for(lambda: {daemon: arrived(daemon) for daemon in daemons} == expected, words)
    assert "[n7 n8]" in head.received("schedd", "ControlCmd")[0]
    assert "batch" in head.received("startd", "DrainClassCmd")[0]
    assert "midnight" in head.received("startd", "AcctEventCmd")[0]

    # The files now say that she is an administrator, but the master has not read them.
    cluster.configure({"CORVAL_ADMIN": "alice"})
    assert qvrctl(head, "drain", user="alice") == (1, NOT_ADMINISTRATOR)

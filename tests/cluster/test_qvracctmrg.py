"""qvracctmrg against scheduler daemons in every state."""

import re

import pytest
from cluster import HOME

HISTORY = f"{HOME}/spool/history"
LONG = "".join(f"job {number}\n" for number in range(100_000))


@pytest.fixture(scope="module")
def cluster(make_module_cluster):
    cluster = make_module_cluster(["a-full", "b-empty", "c-missing", "d-dead", "e-breaks", "f-small"],
                                  config={"GLOBAL_HISTORY": "$(SPOOL)"})
    for name, text in (("a-full", LONG), ("b-empty", ""), ("e-breaks", LONG), ("f-small", "last\n")):
        cluster[name].write(HISTORY, text)
    cluster["f-small"].write(f"{HOME}/spool/reservation_history", "reserved\n")
    for machine in cluster:
        if machine.name != "d-dead":
            machine.launch("schedd")
    cluster["e-breaks"].tell("schedd", "break-history")
    return cluster


def merge(machine, *words, user="corval"):
    result = machine.run("qvracctmrg", *words, user=user, check=False)
    return result.returncode, result.stdout.replace(".corval.test", "").replace("qvracctmrg: ", "").splitlines()


def files(machine, directory):
    return {re.sub(r"\d{12}$", "TIME", file.name): file.read_text() for file in machine.path(directory).glob("*hist.*")}


def test_the_global_file_holds_just_the_good_bytes(cluster):
    assert merge(cluster.head) == (0, [
        f"History transferred successfully from a-full ({len(LONG)} bytes)",
        "History file has a length of 0 on host b-empty.",
        "No history file is available on host c-missing.",
        "2512-021 Cannot connect to Corval_schedd on host d-dead.",
        "Error receiving history file from e-breaks.",
        "History transferred successfully from f-small (5 bytes)",
    ])
    assert files(cluster.head, f"{HOME}/spool") == {"globalhist.TIME": LONG + "last\n"}


def test_named_hosts_reservations_and_directory(cluster):
    assert len(merge(cluster.head, "-h", "a-full", "f-small", "-R", "-d", "/var/tmp")[1]) == 2
    assert files(cluster.head, "/var/tmp") == {"reservation_globalhist.TIME": "reserved\n"}


def test_a_full_file_system_costs_only_the_history_that_does_not_fit(cluster):
    cluster.head.run("mount", "--mkdir", "-t", "tmpfs", "-o", "size=64k", "tiny", "/tmp/tiny")
    code, lines = merge(cluster.head, "-d", "/tmp/tiny", "-h", "a-full", "f-small")
    assert code == 0 and lines[0].startswith("2512-150 Not enough available filesystem space for /tmp/tiny/globalhist.")
    assert files(cluster.head, "/tmp/tiny") == {"globalhist.TIME": "last\n"}


@pytest.mark.parametrize("plant", ["mkfifo -m 666 $name", "echo hers >$name; chmod 666 $name"])
def test_what_another_user_put_at_the_name_takes_no_history(cluster, plant):
    head = cluster.head
    head.run("install", "-d", "-m", "777", "/var/tmp/shared")
    # For this minute and the next: the command may start in either.
    head.run("sh", "-c", f"for minute in $(date +%Y%m%d%H%M) $(date -d '1 min' +%Y%m%d%H%M); do "
                         f"name=/var/tmp/shared/globalhist.$minute; {plant}; done", user="alice")
    # A pipe is not read: that would wait for a writer.
    planted = lambda: {file.name: (file.lstat().st_mode, file.is_file() and file.read_text())
                       for file in head.path("/var/tmp/shared").iterdir()}
    before = planted()
    try:
        code, lines = merge(head, "-d", "/var/tmp/shared", "-h", "f-small")
        assert code == 0 and re.fullmatch(r"/var/tmp/shared/globalhist\.\d{12} is not a regular file of your own "
                                          r"with a single name; no history is added to it\.", lines[0]), lines
        assert lines[1:] == ["Error receiving history file from f-small."]
        assert planted() == before
    finally:
        head.run("rm", "-r", "/var/tmp/shared")


def test_without_a_directory_nothing_is_asked_for(cluster):
    cluster.head.config["GLOBAL_HISTORY"] = None
    cluster.write_config()
    try:
        before = files(cluster.head, f"{HOME}/spool")
        assert merge(cluster.head, "-h", "f-small") == (1, [
            "2512-152 GLOBAL_HISTORY is not specified in config file",
            "and user did not specify output directory.",
        ])
        assert files(cluster.head, f"{HOME}/spool") == before
    finally:
        del cluster.head.config["GLOBAL_HISTORY"]
        cluster.write_config()


@pytest.mark.parametrize("words, user, code, start", [
    (["-R", "-?x"], "alice", 0, "Usage: "),
    (["a-full"], "corval", 1, "Usage: "),
    (["-R"], "alice", 1, "2512-025 "),
    (["-d", ""], "corval", 1, "2512-152 "),
])
def test_refusals(cluster, words, user, code, start):
    result = merge(cluster.head, *words, user=user)
    assert (result[0], result[1][0][:len(start)]) == (code, start)

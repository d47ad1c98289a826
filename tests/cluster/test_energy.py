"""Energy capping, coefficients and tags."""

import re
import time

import pytest
from cluster import HOME, USERS, wait_for
from test_qvrconfig import use_sqlite
from wire import Caller, pack

KWH = 3600000
CAPPING = {"ENERGY_CAPPING_THRESHOLD": 10, "ENERGY_LOG": f"{HOME}/log/energy"}
MARKER = "/tmp/week-end"


def sql(cluster, statement):
    return cluster.head.run("sqlite3", "-cmd", ".timeout 20000", "/srv/batch.db", statement).stdout.split()


def database_cluster(make_cluster, machines, **options):
    cluster = make_cluster(machines, shared=["/srv"], **options)
    use_sqlite(cluster)
    cluster.head.run("qvrconfig", "-i", "-q", input="y\n")
    for machine in cluster:
        machine.write("/etc/Corval.cfg", cluster.head.read("/etc/Corval.cfg"))
    for frequency in (2400000, 1200000):
        sql(cluster, f"INSERT INTO TQVR_EnergyCoEfficients SELECT clusterID, {frequency}, 1.5, 2, 3, 4, 5, 6 FROM TQV_Cluster")
    return cluster


def weekly(cluster):
    return float(re.search(r"Weekly AC Energy\s*:\s*(\S+) kWh", cluster.head.run("qvrstatus", "-p").stdout)[1])


def use(machine, kwh):
    machine.tell("startd", "set", "EnergyAwareEnabled=2", f"MachineACEnergy={kwh * KWH}")


@pytest.mark.parametrize("regions", [False, True])
def test_the_week_adds_up_and_survives_a_restart(make_cluster, regions):
    stanzas = {"default": {"region": "east"}, "east: region": {"region_mgr_list": "n2"}} if regions else {}
    cluster = database_cluster(make_cluster, ["head", "n1", "n2"], stanzas=stanzas,
                               config={**CAPPING, "REGION_MGR_UPDATE_INTERVAL": 1},
                               env={"CORVAL_ENERGY_CAPPING_WEEKEND": MARKER})
    head = cluster.head
    if regions:
        cluster["n2"].launch("region_mgr")
    cluster.start_without_masters()

    for node, kwh in (("n1", 3), ("n1", 3), ("n2", 1)):
        use(cluster[node], kwh)
    cluster["n1"].tell("startd", "report")
    wait_for(lambda: weekly(cluster) == 7, "7 kWh")
    assert "Weekly AC Energy Use= 6.00 kWh" in head.run("qvrstatus", "-L", "machine", "-l", "-h", "n1").stdout

    head.stop("resource_mgr")
    head.launch("resource_mgr")
    assert weekly(cluster) == 7
    use(cluster["n2"], 3)
    wait_for(lambda: weekly(cluster) == 10, "10 kWh")
    assert not cluster.mail()

    head.write(MARKER, "YES\n")
    head.stop("resource_mgr")
    assert re.fullmatch(r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d  10.00 kWh\n", head.read(CAPPING["ENERGY_LOG"]))
    assert wait_for(cluster.mail)[0].endswith("Subject: Energy Capping Exceed\n\nWARN: The cluster consumed      10.00 kWh "
                                              "energy, greater than the threshold      10.00 kWh\n")
    head.launch("resource_mgr")
    assert weekly(cluster) == 0


def test_coefficients_reach_those_who_need_them(make_cluster):
    cluster = database_cluster(make_cluster, ["head"])
    head = cluster.head
    cluster.start_without_masters()
    assert "Frequency: 1.20 GHz\nCoefficients: A = 1.50  B = 2.00" in head.run("qvrstatus", "-e").stdout
    assert head.run("standin", "send", "resource_mgr", "head", 249, "reply", "i").stdout == "1\n"
    head.kill("resource_mgr", "HUP")
    head.wait_received("negotiator", "EnergyAwareInfoCmd head.corval.test: 1 [1200000 2400000]")
    sql(cluster, "DELETE FROM TQVR_EnergyCoEfficients")
    head.kill("resource_mgr", "HUP")
    head.wait_received("negotiator", "EnergyAwareInfoCmd head.corval.test: 0 []")


def listed_tags(cluster, user=None):
    """The names in the answer to a tag query: the first attribute of each record."""
    flags, users = (8, [user]) if user else (1, [])
    with Caller(cluster.head, 9618, "head", origin=1) as caller:
        caller.request(247, 17, 161, (12001, 55, "root"), (12002, 2, 0), (12201, 2, flags), (12202, 8, users), 1)
        return b"".join(re.findall(re.escape(pack(17, 111)) + b".{12}([a-z])", caller.receive(), re.S)).decode()


def test_tags_are_deleted_by_their_user_an_administrator_or_age(make_cluster):
    cluster = database_cluster(make_cluster, ["head"], config={"STALE_ENERGY_TAG_DAYS": 30000}, env={"ENERGYTEST": ""})
    now = int(time.time())
    for user, tag, step, used in (("alice", "a", "h.1.0", now), ("alice", "b", "h.10.0", now), ("alice", "c", "h.2.0", 9),
                                  ("bob", "d", "h.3.0", now), ("bob", "e", "h.4.0", now - 30001 * 86400)):
        for frequency in (1, 2):
            sql(cluster, f"INSERT INTO TQVR_EnergyPolicyTag SELECT clusterID, {USERS[user]}, '{user}', '{tag}', '{step}', "
                         f"{used}, {frequency}, 0, 0, 0, 0 FROM TQV_Cluster")
    cluster.head.launch("resource_mgr")
    tags = lambda: "".join(sql(cluster, "SELECT DISTINCT energy_tag_name FROM TQVR_EnergyPolicyTag ORDER BY 1"))
    wait_for(lambda: tags() == "abcd", "the end of the stale tag")
    assert (listed_tags(cluster), listed_tags(cluster, "bob")) == ("abcd", "d")

    for caller, user, job, tag, deadline, answer, left in [
        ("bob", "alice", "", "", 0, -1, "abcd"),
        ("alice", "", "", "", 0, -1, "abcd"),
        ("alice", "alice", "nonsense", "", 0, -1, "abcd"),
        ("alice", "alice", "", "x' OR '1'='1", 0, 0, "abcd"),
        ("alice", "alice", "h.1", "", 0, 1, "bcd"),
        ("alice", "alice", "", "", 10, 1, "bd"),
        ("corval", "bob", "", "d", 2**40, 1, "b"),
    ]:
        result = cluster.head.run("standin", "send", "resource_mgr", "head", 248, f"s:{user}", f"s:{job}", f"s:{tag}",
                                  f"l:{deadline}", "reply", "i", user=caller)
        assert (int(result.stdout), tags()) == (answer, left), (caller, user, job, tag)

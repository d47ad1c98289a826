"""qvrconfig, and a cluster that takes its configuration from the database."""

import subprocess
import time
from pathlib import Path

import pytest
from cluster import CONFIG_FILE, HOME, wait_for
from wire import Caller, pack

MASTER_FILE = "/etc/Corval.cfg"
CFGLOC = "/etc/vorlix/cfgloc"
PASSWORD = "hunter2"
NOT_INITIALIZED = "qvrconfig: The database was not initialized.\n"
TOPOLOGY = """\
switches:
    count = 2
qv-config:
    RESTARTS_PER_HOUR = 7
qv-regions: region
    name = east
    region_mgr_list = n1
"""


def qvrconfig(machine, *words, **options):
    result = machine.run("qvrconfig", *words, check=False, **options)
    assert PASSWORD not in result.stdout + result.stderr
    return result.returncode, result.stdout


# Root's commands and daemons refuse a database in a folder where anybody but root could put a name.
def use_sqlite(cluster):
    cluster.head.run("chown", "root:root", "/srv")
    for machine in cluster:
        machine.write("/etc/odbc.ini", "[batch]\nDriver = SQLite3\nDatabase = /srv/batch.db\n")
        machine.write(CFGLOC, "type = sqlite\ndsn = batch\n")


# As the administration guide has it: the owner is no superuser, and only root has a login. Users read a copy that
# root's processes keep on each machine.
def use_postgresql(cluster):
    head = cluster.head
    programs = max(Path("/usr/lib/postgresql").iterdir()) / "bin"
    head.run(programs / "initdb", "-N", "-U", "admin", "--pwfile", head.write("/tmp/password", PASSWORD), "-A", "md5",
             "/tmp/data", user="bob")
    head.write("/tmp/data/pg_hba.conf", "host all all all md5\n", owner="bob")
    head.run(programs / "pg_ctl", "-D", "/tmp/data", "-l", "/tmp/data/log", "-o", "-F -h '*' -k /tmp", "start", user="bob")
    head.run(programs / "psql", "-h", "head", "-U", "admin", "postgres", env={"PGPASSWORD": PASSWORD}, input=(
        f"CREATE ROLE batch LOGIN NOSUPERUSER PASSWORD '{PASSWORD}';\n"
        "CREATE DATABASE corval OWNER batch;\n"))
    for machine in cluster:
        machine.write("/etc/odbc.ini", "[batch]\nDriver = PostgreSQL Unicode\nServername = head\nDatabase = corval\n"
                                       "CommLog = 0\n")
        machine.write(CFGLOC, f"dsn = batch\nuser = batch\npass = {PASSWORD}\n", mode=0o600)


def started_on_postgresql(make_cluster):
    """A cluster of its own whose configuration is loaded into PostgreSQL."""
    cluster = make_cluster()
    use_postgresql(cluster)
    assert qvrconfig(cluster.head, "-i", "-q")[0] == 0
    cluster.start()
    return cluster


def sql(machine, statement):
    if machine.path("/srv/batch.db").exists():
        return machine.run("sqlite3", "-cmd", ".timeout 30000", "/srv/batch.db", statement).stdout
    return machine.run("psql", "-h", "head", "-U", "batch", "-Atc", statement, "corval", env={"PGPASSWORD": PASSWORD}).stdout


@pytest.fixture
def head(make_cluster):
    cluster = make_cluster(shared=["/srv"])
    use_sqlite(cluster)
    return cluster.head


def test_command_line(head):
    usage = "qvrconfig: Usage: qvrconfig -? | -H | -v | -i [-q]"
    for words, code, start in [
        ("-i -?", 1, usage),
        ("-H", 0, usage),
        ("-i -c a=1", 1, "qvrconfig: 2512-039 The -c option is not compatible with any of the following options: -d, -i, -f, -a, -r.\n"),
        ("-s -a -f a b", 1, "the option -a -f can only accept one parameter.\n" + usage),
        ("-i", 255, "qvrconfig: 2539-615 The -i command must be run as root.\n"),
        ("-d MAIL", 255, "qvrconfig: 2544-017 "),
        *((words, 255, usage) for words in ("-q -N", "-z", "-d", "-i -t", "-t x", "-s -a", "-h x -s -d y", "-c a b=1", "-i x")),
    ]:
        result = qvrconfig(head, *words.split(), user="corval")
        assert (result[0], result[1][:len(start)]) == (code, start), words
    assert qvrconfig(head, "-s") == (255, "")


def test_an_initialisation_that_does_not_finish_leaves_no_trace(head):
    head.write(MASTER_FILE, f"# 100%s\nCorvalDB = old\nCorvalConfig = {CONFIG_FILE}", mode=0o640, owner="corval")
    topology = head.write("/var/tmp/topology", "qv-config:\nMAIL = /bin/true\n")
    file = head.path(MASTER_FILE)
    state = lambda: (file.read_bytes(), file.stat().st_mode, file.stat().st_uid, list(head.path("/tmp").glob("Corval*")),
                     list(file.parent.glob("Corval.cfg.*")))
    before = state()

    def check(words, code, message, **options):
        result = qvrconfig(head, "-i", *words, **options)
        assert result[0] == code and message in result[1] and result[1].endswith(NOT_INITIALIZED), result
        assert state() == before

    check(["-t", topology], 0, "Continue? (y/n): Enter y or n: qvrconfig", input="x\nNo\n")
    check(["-t", topology], 1, "Continue? (y/n): ", input="")
    check(["-q", "-t", "/gone"], 255, "2512-034 File /gone not found.")
    check(["-q", "-t", topology, "-f", head.write("/var/tmp/bad", "NO_SUCH = 1")], 253, "2544-013 ")
    check(["-q", "-f", *[CONFIG_FILE] * 129], 255, "At most 128")

    with head.spawn("qvrconfig", "-i", "-t", topology, stdin=subprocess.PIPE) as command:
        while command.stdout.readline().strip() != topology:
            pass
        assert state() != before
        head.kill("qvrconfig", "INT")
        assert command.stdout.read().endswith(NOT_INITIALIZED)
    assert command.returncode == 1 and state() == before

    head.write(CFGLOC, "dsn = nowhere\n")
    check(["-q"], 255, "2544-001 Cannot connect to the database defined by the DSN stanza nowhere.")
    head.write(CFGLOC, "dsn = batch\n")
    assert "tables are being created" in qvrconfig(head, "-i", input="n\n")[1]


def test_a_first_initialisation_falls_back_on_the_sample(head):
    sample = "/opt/velmontqv/Corval/resmgr/full/samples/Corval_config.l"
    head.run("rm", MASTER_FILE, CONFIG_FILE)
    assert qvrconfig(head, "-i", input="Y\n") == (0, (
        "Corvalle tables are being created in the batch database.\n"
        f"Initializing configuration data in the Corvalle tables from the following file or files:\n{sample}\n\n"
        "Continue? (y/n): qvrconfig: The database initialization has completed.\n"))
    assert head.read(MASTER_FILE) == "CorvalUserid = corval\nCorvalGroupid = corval\nCorvalDB = batch\n"

    stanzas = sample.replace("config", "admin")
    assert qvrconfig(head, "-i", "-q", "-f", sample, head.write("/tmp/more", f"ADMIN_FILE = {stanzas}"))[0] == 0
    assert qvrconfig(head, "-s", "-d", "class", user="alice") == (0, "batch: class\n    nice = 0\n")
    code, output = qvrconfig(head, "-c", "MAIL=/tmp/hers", user="alice")
    assert code == 250 and "2512-025" in output

    head.run("rm", sample)
    code, output = qvrconfig(head, "-i", input="y\n")
    assert code == 255 and "Do you want to replace" in output and "2544-012" in output
    head.run("rm", MASTER_FILE, CFGLOC)
    assert qvrconfig(head, "-i")[0] == 1


def test_a_text_that_would_mean_something_else_is_not_stored(head):
    assert qvrconfig(head, "-i", "-q")[0] == 0
    stored = lambda: sql(head, "SELECT * FROM TQV_Config ORDER BY kind, stanza, keyword")
    before = stored()
    for words, message in [
        (["-i", "-q", "-f", CONFIG_FILE, head.write("/var/tmp/nul", "MAIL = /bin/true\nCORVAL_ADMIN = alice\0,corval\n")],
         "qvrconfig: /var/tmp/nul, line 2: a NUL byte is not allowed.\n"),
        (["-s", "-a", "machine=n7", "island=a\nhead.corval.test: machine\n    schedd_runs_here = false"],
         "qvrconfig: The stanza machine=n7.corval.test, keyword island holds a line end or a NUL byte, which cannot be stored.\n"),
        (["-s", "-a", "class=night\rday"],
         "qvrconfig: The stanza class=night\\rday holds a line end or a NUL byte, which cannot be stored.\n"),
        (["-s", "-a", "machine=a\nb"],
         "qvrconfig: The stanza machine=a\\nb holds a line end or a NUL byte, which cannot be stored.\n"),
        (["-c", "MAIL=/bin/true\nSTART_DAEMONS = false"],
         "qvrconfig: The stanza machine=default, keyword MAIL holds a line end or a NUL byte, which cannot be stored.\n"),
        (["-i", "-q", "-t", head.write("/var/tmp/topology", "qv-config:\n    MAIL = /bin/\0true\n")],
         "qvrconfig: /var/tmp/topology, line 2: a NUL byte is not allowed.\n"),
        *((["-s", *words], f"qvrconfig: The stanza {stanza} would not read back from the configuration text as it is "
                           "written, so it cannot be stored.\n")
          for words, stanza in [(["-a", "machine_group=x=y"], "machine_group=x=y"), (["-a", "class=#c"], "class=#c"),
                                (["-c", "machine=default", "MAIL=/bin/true\\"], "machine=default, keyword MAIL")]),
    ]:
        code, output = qvrconfig(head, *words)
        assert code == 253 and message in output and "2544-013 " in output, output
    assert stored() == before


@pytest.mark.parametrize("use_database", [use_sqlite, use_postgresql])
def test_a_cluster_lives_on_the_database(make_cluster, use_database):
    cluster = make_cluster(["head", "n1"], shared=["/srv"])
    head, n1 = cluster
    use_database(cluster)
    assert qvrconfig(head, "-i", "-q", "-t", head.write("/tmp/topology", TOPOLOGY))[0] == 0
    n1.write(MASTER_FILE, head.read(MASTER_FILE))
    for machine in cluster:
        machine.run("rm /home/corval/Corval_*")
    assert "east: region" in qvrconfig(n1, "-s", "-d", "region")[1]
    assert qvrconfig(n1, "-d", "RESTARTS_PER_HOUR", user="alice") == (0, "RESTARTS_PER_HOUR = 7\n")

    head.run("qvrctl", "-g", "start", user="corval")
    cluster.wait_reported()
    assert "n1" in n1.run("qvrstatus", "-L", "machine", user="alice").stdout
    running = lambda machine: machine.run("Corval_configurator", "-r", machine.name).stdout

    assert qvrconfig(head, "-N", "-h", "n1", "-c", "RESTARTS_PER_HOUR=8") == (0, "")
    assert qvrconfig(head, "-h", "n1", "head", "-d", "RESTARTS_PER_HOUR") == (0, (
        "n1.corval.test:RESTARTS_PER_HOUR = 8\nNo configured value has been set for RESTARTS_PER_HOUR on head.corval.test.\n"
        "The configured default value: 7 is used.\n"))
    assert "RESTARTS_PER_HOUR = 8" not in running(n1)
    n1.run("Corval_configurator", "-s", "n1")
    assert "RESTARTS_PER_HOUR = 8" in running(n1)

    assert qvrconfig(head, "-c", "MAIL", "=", "/bin/true", "STARTD_LOG=/home/corval/log/Moved") == (0, "")
    for machine in cluster:
        wait_for(lambda: "MAIL = /bin/true" in running(machine))
        wait_for(machine.path("/home/corval/log/Moved").exists)

    registered = lambda: sql(head, "SELECT host, server FROM TQVR_RegisteredHost")
    n1.run("Corval_configurator", "-r", "head")
    wait_for(lambda: "n1.corval.test|head.corval.test" in registered())
    n1.run("Corval_configurator", "-x", "head")
    wait_for(lambda: "n1" not in registered())
    assert n1.run("Corval_configurator", "-r", "head", user="alice", check=False).returncode == 1

    sent = "".join(f"qvrctl: Sent stop command to host {machine.full_name}\n" for machine in cluster)
    assert sorted(head.run("qvrctl", "-g", "stop", user="corval").stdout.splitlines()) == sent.splitlines()
    wait_for(lambda: not any(machine.pids("master") for machine in cluster))
    again = head.run("qvrctl", "-g", "stop", user="corval", check=False)
    assert (again.returncode, again.stdout.count("Unable to reach host")) == (255, 2)
    head.run("qvrctl", "-g", "rmshm", user="corval")
    assert not any(PASSWORD in machine.log("master") + machine.log("resource_mgr") for machine in cluster)


def test_a_master_outlives_its_database(make_cluster):
    cluster = started_on_postgresql(make_cluster)
    head = cluster.head
    head.stop("postgres", "QUIT")

    with Caller(head, 9601, head.full_name) as caller:
        caller.request(13)
        assert caller.receive().startswith(pack(0))
    head.kill("master", "HUP")
    head.wait_received("startd", "SIGHUP")
    assert head.log("master").count("The previous configuration stays in force.") == 1


# The administrator's site script could once take the database away after the configuration was read. A database in
# a folder that anybody but root may write to is refused from the start, with the folder named on the terminal.
def test_a_database_that_another_could_replace_refuses_the_start_on_the_terminal(head):
    assert qvrconfig(head, "-i", "-q")[0] == 0
    head.run("chown", "corval", "/srv")
    head.write(f"{HOME}/.qvrc", "#!/bin/sh\nrm /srv/batch.db && mkdir /srv/batch.db\n", mode=0o755, owner="corval")
    result = head.run("Corval_master; echo $?", check=False)
    assert result.stdout.endswith("1\n"), result.stderr
    assert ("Corval_master: 2544-001 Cannot connect to the database defined by the DSN stanza batch.\n"
            "The database /srv/batch.db is refused: the folder /srv (mode 0755, owner corval) lets users other than "
            "root put their own in place of its files: corval owns it\n") in result.stderr
    wait_for(lambda: not head.pids("master"), "the end of the master")
    assert head.path("/srv/batch.db").is_file()


def test_whoever_starts_the_master_cannot_choose_its_database(head):
    assert qvrconfig(head, "-i", "-q")[0] == 0
    hers = head.write("/home/alice/.odbc.ini", "[batch]\nDriver = SQLite3\nDatabase = /tmp/hers.db\n", owner="alice")
    for env in ({}, {"ODBCINI": hers}, {"ODBCSYSINI": "/home/alice"}):
        head.run("Corval_master", "-c", user="alice", env=env)
        assert not head.path("/tmp/hers.db").exists()


# The database and the files of its log are root's alone. Users read a copy that root's commands and daemons write
# anew after each change, so that no lock of a user's holds a change up, and nothing of root's leaves her unable to read.
def test_users_read_a_copy_and_hold_no_change_up(head):
    assert qvrconfig(head, "-i", "-q")[0] == 0
    head.cluster.start()
    busy = ("qvrconfig: The database is busy: another process has held a lock on it for 10 seconds. "
            "Nothing was changed.\nqvrconfig: A database operation was not successful.\n")
    held = "print('held', flush=True); sys.stdin.read()"
    opener = "import os, sys; os.open(sys.argv[1], os.O_RDONLY)"
    reader = ("import sqlite3, sys; "
              "d = sqlite3.connect(f'file:{sys.argv[1]}?mode=ro', uri=True, isolation_level=None); "
              f"d.execute('BEGIN'); d.execute('SELECT * FROM TQV_Config').fetchall(); {held}")
    locker = ("import fcntl, os, sys; "
              f"fcntl.lockf(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_SH, *map(int, sys.argv[2:])); {held}")
    writer = ("import sqlite3, sys; d = sqlite3.connect('/srv/batch.db', isolation_level=None); "
              f"d.execute('BEGIN EXCLUSIVE'); {held}")

    def change(number):
        started = time.monotonic()
        assert qvrconfig(head, "-c", f"MAIL=/bin/{number}") == (0, "")
        return time.monotonic() - started

    def shown():
        return qvrconfig(head, "-d", "MAIL", user="alice")

    def held_while(user, script, *arguments):
        holder = head.spawn("python3", "-c", script, *arguments, user=user, stdin=subprocess.PIPE)
        assert holder.stdout.readline() == "held\n", (script, arguments, holder.stderr.read())
        return holder

    def rows():
        files = sorted(f"/srv/{path.name}" for path in head.path("/srv").iterdir())
        opens = lambda file: head.run("python3", "-c", opener, file, user="alice", check=False).returncode == 0
        readable = [file for file in files if opens(file)]
        assert readable == ["/srv/batch.db-copy"], files
        assert head.path("/srv/batch.db-wal").exists() and head.path("/srv/batch.db-shm").exists()
        for file in readable:
            yield locker, [file]
            yield locker, [file, "1", "120"]
            yield reader, [file]

    number = 0
    for stage in ("running", "restored", "root's program closed it last"):
        for script, arguments in rows():
            number += 1
            with held_while("alice", script, *arguments) as holder:
                assert change(number) < 1, (stage, script, arguments)
                assert shown() == (0, f"MAIL = /bin/{number}\n")
                holder.stdin.close()
        if stage == "running":
            head.stop("master")
            wait_for(lambda: not head.pids("master"), "the end of the master")
            # From a dump, and so not in write-ahead mode, made readable by all by root's own program.
            head.run("sqlite3 /srv/batch.db .dump >/tmp/dump && rm -r /srv/batch.db* && sqlite3 /srv/batch.db </tmp/dump")
            assert head.path("/srv/batch.db").stat().st_mode & 0o777 == 0o644
            assert qvrconfig(head, "-d", "MAIL") == (0, f"MAIL = /bin/{number}\n")
        elif stage == "restored":
            head.run("sqlite3", "/srv/batch.db", "SELECT COUNT(*) FROM TQV_Config")
            assert not head.path("/srv/batch.db-wal").exists()
            assert shown() == (0, f"MAIL = /bin/{number}\n")
            assert qvrconfig(head, "-d", "MAIL") == (0, f"MAIL = /bin/{number}\n")

    # Root's own lock still holds any change up for a while at most, and the command says for how long.
    for words in (["-c", "MAIL=/bin/none"], ["-s", "-a", "class=none"], ["-i", "-q"]):
        with held_while("root", writer):
            started = time.monotonic()
            code, output = qvrconfig(head, *words)
            waited = time.monotonic() - started
        assert code == 252 and busy in output and 10 <= waited < 30, (words, output, waited)
    assert shown() == (0, f"MAIL = /bin/{number}\n")
    assert sql(head, "PRAGMA integrity_check") == "ok\n"


# Thirty users read the configuration in a loop while root changes it a hundred times and other processes of root's open
# the database: no read fails, no change waits for them, and each shows as soon as it is made.
def test_readers_in_numbers_are_all_served_while_root_changes(head):
    assert qvrconfig(head, "-i", "-q")[0] == 0
    head.cluster.start()
    loop = "for n in $(seq 150); do qvrconfig -d MAIL >/dev/null || echo failed; done"
    alone = [timed_change(head, number) for number in range(5)]
    readers = [head.spawn("sh", "-c", loop, user=f"user{n % 8}" if n % 3 else "alice") for n in range(30)]
    openers = [head.spawn("sh", "-c", loop) for _ in range(3)]
    busy = [timed_change(head, number) for number in range(5, 105)]
    outputs = [reader.communicate()[0] for reader in readers + openers]
    assert all(reader.returncode == 0 for reader in readers + openers) and "failed" not in "".join(outputs)
    assert max(busy) < max(1.0, 3 * max(alone)), (alone, busy)
    assert sorted(path.name for path in head.path("/srv/batch.db-copying").iterdir()) == ["lock"]


def timed_change(head, number):
    started = time.monotonic()
    changed = qvrconfig(head, "-c", f"MAIL=/bin/{number}")
    assert changed == (0, ""), changed[1]
    waited = time.monotonic() - started
    assert qvrconfig(head, "-d", "MAIL", user="bob") == (0, f"MAIL = /bin/{number}\n"), "the copy does not show it"
    return waited


# On a full file system root's change is refused as such, with nothing changed, and root and users go on reading.
def test_a_full_file_system_is_told_as_full(head):
    head.run("mount", "--mkdir", "-t", "tmpfs", "-o", "size=2m,mode=755", "full", "/var/full")
    head.write("/etc/odbc.ini", "[batch]\nDriver = SQLite3\nDatabase = /var/full/batch.db\n")
    assert qvrconfig(head, "-i", "-q")[0] == 0
    assert qvrconfig(head, "-c", "MAIL=/bin/before") == (0, "")
    full = ("qvrconfig: The file system that holds the database is full. Nothing was changed.\n"
            "qvrconfig: A database operation was not successful.\n")
    head.run("dd if=/dev/zero of=/var/full/filler bs=4k 2>/dev/null; test $? = 1")
    assert qvrconfig(head, "-c", "MAIL=/bin/after") == (252, full)
    for user in ("root", "alice", "root"):
        assert qvrconfig(head, "-d", "MAIL", user=user) == (0, "MAIL = /bin/before\n"), user
    head.run("rm /var/full/filler")
    assert qvrconfig(head, "-c", "MAIL=/bin/after") == (0, "")
    assert qvrconfig(head, "-d", "MAIL", user="alice") == (0, "MAIL = /bin/after\n")


NOT_COPIED = ("qvrconfig: The change stands, but users read the configuration of before: the copy of the database "
              "that they read cannot be made: ")
COPY_MADE_LATER = ". The commands and daemons of root's make it when they next open the database.\n"


# A copy that cannot be made is told to root, whose change stands; users read what the copy holds, and the next command
# of root's that can make it does.
def test_a_copy_that_cannot_be_made_is_told_to_root(head):
    head.run("mount", "--mkdir", "-t", "tmpfs", "-o", "size=4m,mode=755", "small", "/var/small")
    head.write("/etc/odbc.ini", "[batch]\nDriver = SQLite3\nDatabase = /var/small/batch.db\n")
    assert qvrconfig(head, "-i", "-q")[0] == 0
    # A copy of 1.2 MB.
    head.run("sqlite3", "/var/small/batch.db", "CREATE TABLE padding (b); INSERT INTO padding VALUES (zeroblob(1200000))")
    copy = "/var/small/batch.db-copy"

    def alice():
        return qvrconfig(head, "-d", "MAIL", user="alice")

    def cannot(words, failed, undo):
        code, output = qvrconfig(head, *words)
        assert code == 249 and output.startswith(NOT_COPIED) and output.endswith(COPY_MADE_LATER), (words, output)
        assert failed in output, (words, output)
        assert alice() == (0, "MAIL = /bin/before\n")
        root = qvrconfig(head, "-d", "MAIL")
        assert root == (0, "MAIL = /bin/after\n"), (root, head.run("df /var/small; ls -la /var/small").stdout)
        assert alice() == (0, "MAIL = /bin/before\n")
        head.run(undo)
        assert qvrconfig(head, "-d", "MAIL") == (0, "MAIL = /bin/after\n")
        assert alice() == (0, "MAIL = /bin/after\n")
        assert list(head.path("/var/small/batch.db-copying").iterdir()) == [head.path("/var/small/batch.db-copying/lock")]

    # Room for the change, not for the copy.
    assert qvrconfig(head, "-c", "MAIL=/bin/before") == (0, "")
    head.run("dd if=/dev/zero of=/var/small/filler bs=4k 2>/dev/null; test $? = 1; truncate -s -256K /var/small/filler")
    cannot(["-c", "MAIL=/bin/after"], "full", "rm /var/small/filler")
    # The copy's name held by a mount that cannot be written.
    assert qvrconfig(head, "-c", "MAIL=/bin/before") == (0, "")
    head.run(f"mount --bind {copy} {copy} && mount -o remount,ro,bind {copy}")
    cannot(["-c", "MAIL=/bin/after"], "Device or resource busy",
           f"umount {copy}")
    # What -i loaded stands too, and so does the master configuration file that names it.
    head.run(f"mount --bind {copy} {copy} && mount -o remount,ro,bind {copy}")
    code, output = qvrconfig(head, "-i", "-q")
    assert code == 249 and NOT_COPIED in output and NOT_INITIALIZED not in output, output
    assert "qvrconfig: The database initialization has completed.\n" in output
    head.run(f"umount {copy}")
    assert "CorvalDB = batch" in head.path(MASTER_FILE).read_text()


# Whether the copy holds the database's last change is told by what it holds, whatever its date.
def test_a_copy_dated_ahead_is_made_again(head):
    assert qvrconfig(head, "-i", "-q")[0] == 0
    head.cluster.start()
    number = 0
    for ahead in ("10 minutes", "2 hours"):
        head.run("touch", "-d", f"now + {ahead}", "/srv/batch.db-copy")
        for _ in range(3):
            number += 1
            assert qvrconfig(head, "-c", f"MAIL=/bin/{number}") == (0, "")
            assert qvrconfig(head, "-d", "MAIL", user="alice") == (0, f"MAIL = /bin/{number}\n"), ahead
        head.run("touch", "-d", f"now + {ahead}", "/srv/batch.db-copy", "/srv/batch.db-wal")
        head.run("qvrctl", "-g", "reconfig", user="corval")
        # A change made behind the system's back shows once a command of root's opens the database.
        sql(head, f"UPDATE TQV_Config SET setting = '/bin/outside' WHERE setting = '/bin/{number}'; "
                  "PRAGMA user_version = 0")
        assert qvrconfig(head, "-d", "MAIL") == (0, "MAIL = /bin/outside\n")
        assert qvrconfig(head, "-d", "MAIL", user="alice") == (0, "MAIL = /bin/outside\n"), ahead


# The database's folder, and each above it, are ones where only root may put a name: else root's commands refuse it,
# and naming it; so do users' commands, which would read whatever another put at the copy's name.
def test_a_database_where_others_may_put_a_name_is_refused(head):
    head.run("mkdir", "-m", "755", "/srv/deep")
    head.write("/etc/odbc.ini", "[batch]\nDriver = SQLite3\nDatabase = /srv/deep/batch.db\n")
    assert qvrconfig(head, "-i", "-q")[0] == 0
    assert qvrconfig(head, "-c", "MAIL=/bin/root") == (0, "")
    refused = ("qvrconfig: 2544-001 Cannot connect to the database defined by the DSN stanza batch.\n"
               "The database /srv/deep/batch.db is refused: the folder {} (mode {}, owner {}) lets users other than "
               "root put their own in place of its files: {}\nqvrconfig: A database operation was not successful.\n")
    for folder, owner, mode, who in (("/srv/deep", "corval", "0755", "corval owns it"),
                                     ("/srv/deep", "root", "1777", "every user may write to it"),
                                     ("/srv/deep", "root:bob", "0775", "bob may write to it through its group bob"),
                                     ("/srv", "corval", "0755", "corval owns it"),
                                     ("/srv", "root", "0757", "every user may write to it")):
        head.run("chown", owner, folder)
        head.run("chmod", mode, folder)
        if mode == "1777":
            # Hers, at the copy's name: bob does not read it.
            head.run("mv", "/srv/deep/batch.db-copy", "/srv/saved-copy")
            head.run("cp", "/srv/saved-copy", "/srv/deep/batch.db-copy", user="alice")
        for user, words in (("root", ["-c", "MAIL=/bin/other"]), ("bob", ["-d", "MAIL"])):
            assert qvrconfig(head, *words, user=user) == (254, refused.format(folder, mode, owner.split(":")[0], who)), (
                folder, user)
        if mode == "1777":
            head.run("mv", "-f", "/srv/saved-copy", "/srv/deep/batch.db-copy")
        head.run("chown", "root:root", folder)
        head.run("chmod", "0755", folder)
    # A link that leads the database elsewhere is judged where it leads.
    head.run("mkdir -m 1777 /srv/open && mv /srv/deep/batch.db /srv/open/ && ln -s /srv/open/batch.db /srv/deep/batch.db")
    code, output = qvrconfig(head, "-d", "MAIL")
    assert code == 254 and "the folder /srv/open (mode 1777, owner root)" in output, output
    head.run("rm /srv/deep/batch.db && mv /srv/open/batch.db /srv/deep/")
    assert qvrconfig(head, "-d", "MAIL", user="bob") == (0, "MAIL = /bin/root\n")


# What writers of the copy that were killed left, of their own kind alone, goes when root's next command opens the
# database; and before any copy exists, users are told what makes it. The administrator account, which reads the copy
# too, is told why it cannot change the database.
def test_leftovers_and_what_users_are_told(head):
    assert qvrconfig(head, "-i", "-q")[0] == 0
    leftovers = ["/srv/batch.db-copying/copy.Ab12Cd", "/srv/batch.db-copying/copy.Ab12Cd-journal",
                 "/srv/batch.db-copy.Xy34Zw", "/srv/batch.db-copy.Xy34Zw-journal"]
    kept = ["/srv/batch.db-copying/notes", "/srv/batch.db-copy.keep", "/srv/batch.db-copy.Xy34Zw.old", "/srv/other"]
    for path in leftovers + kept:
        head.write(path, "x" * 100000, mode=0o600)
    assert qvrconfig(head, "-d", "MAIL")[0] == 0
    assert [path for path in leftovers + kept if head.path(path).exists()] == kept

    head.run("rm", "/srv/batch.db-copy")
    missing = ("qvrconfig: 2544-001 Cannot connect to the database defined by the DSN stanza batch.\n"
               "The copy /srv/batch.db-copy of the database, which users read, does not exist yet: the commands and "
               "daemons of root's make it when they open the database, as qvrconfig -d run by root does\n"
               "qvrconfig: A database operation was not successful.\n")
    assert qvrconfig(head, "-d", "MAIL", user="alice") == (254, missing)
    result = head.run("qvrstatus", user="alice", check=False)
    assert result.returncode == 1 and "does not exist yet" in result.stdout, result
    assert qvrconfig(head, "-d", "MAIL")[0] == 0
    assert qvrconfig(head, "-d", "MAIL", user="alice") == (0, "No configured default value has been set for MAIL.\n")

    only_root = ("qvrconfig: Only root may change the database batch: other users, administrators too, read a copy of "
                 "it. Nothing was changed.\n")
    assert qvrconfig(head, "-c", "MAIL=/bin/corval", user="corval") == (250, only_root)
    assert qvrconfig(head, "-c", "MAIL=/bin/alice", user="alice")[0] == 250
    assert qvrconfig(head, "-d", "MAIL", user="corval") == (0, "No configured default value has been set for MAIL.\n")


# Users have no login to the server, so none can take the places that it keeps for one: however many connections alice
# opens with every login that she can read, every user on every machine, and the administrator, read root's last
# change; and thirty users reading in a loop fail none of root's changes, nor slow them.
def test_no_user_keeps_others_from_the_configuration(make_cluster):
    cluster = make_cluster(["head", "n1"])
    head, n1 = cluster
    use_postgresql(cluster)
    assert qvrconfig(head, "-i", "-q")[0] == 0
    n1.write(MASTER_FILE, head.read(MASTER_FILE))
    # The copy on a machine is made by the first command or daemon of root's there that reads the configuration.
    assert qvrconfig(n1, "-d", "MAIL", user="alice")[0] == 254
    assert qvrconfig(n1, "-d", "MAIL")[0] == 0
    head.run("qvrctl", "-g", "start", user="corval")
    cluster.wait_reported()
    logins = ["batch", "admin", "postgres", "corval", "reader"]
    held = [head.spawn("psql", "-h", "head", "-U", logins[n % len(logins)], "-w", "corval", user="alice",
                       stdin=subprocess.PIPE) for n in range(100)]
    try:
        assert sql(head, "SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND usename <> 'batch'") == "0\n"
        assert PASSWORD not in "".join(machine.read("/etc/odbc.ini") for machine in cluster)
        assert qvrconfig(head, "-c", "MAIL=/bin/held") == (0, "")
        for machine in cluster:
            wait_for(lambda: qvrconfig(machine, "-d", "MAIL", user="bob") == (0, "MAIL = /bin/held\n"), machine)
            for words in (["qvrstatus"], ["qvrq"]):
                result = machine.run(*words, user="bob", check=False)
                assert result.returncode == 0, (machine.name, words, result.stdout)
        head.run("qvrctl", "-g", "reconfig", user="corval")
        head.run("qvrctl", "-h", "n1", "drain", user="corval")
        assert qvrconfig(head, "-d", "MAIL", user="corval") == (0, "MAIL = /bin/held\n")
    finally:
        for psql in held:
            psql.stdin.close()
            psql.wait()

    loop = "for n in $(seq 40); do qvrconfig -d MAIL >/dev/null || echo failed; done"
    alone = [timed_change(head, number) for number in range(5)]
    readers = [machine.spawn("sh", "-c", loop, user=f"user{n % 8}" if n % 3 else "alice")
               for n, machine in enumerate([head, n1] * 15)]
    busy = [timed_change(head, number) for number in range(5, 25)]
    outputs = [reader.communicate()[0] for reader in readers]
    assert all(reader.returncode == 0 for reader in readers) and "failed" not in "".join(outputs)
    assert max(busy) < max(1.0, 3 * max(alone)), (alone, busy)

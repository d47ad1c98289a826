"""The user proxy, with the test in the scheduler daemon's place."""

import contextlib
import os
import struct
import subprocess

import pytest
from cluster import USERS, wait_for
from wire import Stream, pack

HOME = "/home/alice"
LARGE = os.urandom(3_000_001)
BLOCK = 65536
INT, STRING, RECORD, CREDENTIAL, END = 2, 55, 17, 18, 1


@pytest.fixture(scope="module")
def head(make_module_cluster):
    return make_module_cluster(config={"USERPROXY_DEBUG": "D_PROGRESS"}).head


@pytest.fixture(autouse=True)
def leaves_no_temporary_file(head):
    yield
    assert not [*head.path("/tmp").glob("qv_proxy*"), *head.path(HOME).glob("[0-9]*.??????")]


def credential(user, uid=None, with_group=True):
    uid = USERS[user] if uid is None else uid
    group = (18004, INT, uid) if with_group else ()
    return RECORD, CREDENTIAL, 18001, STRING, user, 18002, INT, uid, *group, END


def names(*files):
    return len(files), 5, *(os.path.join(HOME, file) for file in files)


def contents(data):
    return (*(data[start:start + BLOCK] for start in range(0, len(data), BLOCK)), 0)


class Proxy(Stream):
    def __init__(self, head, word, identity=credential("alice")):
        self.process = head.spawn("qvuserproxy", "-i", word, stdin=subprocess.PIPE)
        self.send(*identity)

    def __exit__(self, *_):
        self.end()

    def send(self, *values):
        body = pack(*values)
        self.write(pack(0x80000000 | len(body)) + body)

    def write(self, data):
        self.process.stdin.buffer.write(data)
        self.process.stdin.buffer.flush()

    def _read(self, count):
        return self.process.stdout.buffer.read(count)

    def answer(self):
        """An int, with its message when it has one."""
        body = self.receive()
        number = struct.unpack(">i", body[:4])[0]
        return (number, body[8:].rstrip(b"\0").decode()) if body[4:] else number

    def file(self):
        body, data, position = self.receive(), b"", 0
        while length := int.from_bytes(body[position:position + 4], "big"):
            data += body[position + 4:position + 4 + length]
            position += 4 + length + -length % 4
        return data

    def end(self):
        """The exit status and the log."""
        with contextlib.suppress(BrokenPipeError):
            self.process.stdin.close()
        log = self.process.stderr.read()
        return self.process.wait(), log


def ready(head, word):
    proxy = Proxy(head, word)
    assert proxy.answer() == 1
    return proxy


def test_files_move_intact_as_the_user(head):
    file = lambda name: head.path(f"{HOME}/{name}")
    proxy = ready(head, "-w")
    proxy.send(*names("empty", "large", "/etc/refused"))
    for data in (b"", LARGE):
        assert proxy.answer() == 1
        proxy.send(*contents(data))
        assert proxy.answer() == 1
    assert (proxy.answer(), proxy.answer()) == (0, 1)
    assert "2539-866" in proxy.answer()[1] and proxy.end()[0] == 14
    assert (file("large").stat().st_uid, file("large").stat().st_mode & 0o7777) == (USERS["alice"], 0o700)

    file("large").chmod(0o640)
    proxy = ready(head, "-rw")
    proxy.send(*names("large", "empty"), *names("copy", "empty"))
    assert (proxy.answer(), proxy.end()[0], file("copy").stat().st_mode & 0o7777) == (1, 0, 0o640)

    proxy = ready(head, "-r")
    proxy.send(*names("empty", "copy", "/etc/shadow", "large"))
    assert [proxy.answer(), proxy.file(), proxy.answer(), proxy.file(), proxy.answer()] == [1, b"", 1, LARGE, 0]
    assert "2539-868 Cannot open the input file /etc/shadow, errno = 13" in proxy.answer()[1] and proxy.end()[0] == 12

    proxy = ready(head, "-d")
    proxy.send(*names("none", "copy", "/etc/passwd", "large", "empty"))
    assert proxy.answer()[1].count("2539-865") == 2 and proxy.end()[0] == 16
    assert not file("copy").exists() and not file("large").exists()


def test_a_failed_copy_takes_back_only_what_it_wrote(head):
    for name in ("a", "b", "old"):
        head.write(f"{HOME}/{name}", name, owner="alice")
    proxy = ready(head, "-rw")
    proxy.send(*names("a", "b", "none", "a"), *names("first", "./b", "old", "last"))
    assert "is unable to open input file /home/alice/none" in proxy.answer()[1] and proxy.end()[0] == 10
    assert [head.read(f"{HOME}/{name}") for name in ("first", "b", "old", "last")] == ["", "b", "old", "a"]

    for lists, message, status in [((*names("a"), *names()), "2539-864", 10), (names("a"), "2539-863", 8)]:
        proxy = ready(head, "-rw")
        proxy.send(*lists)
        assert message in proxy.answer()[1] and proxy.end()[0] == status


@pytest.mark.parametrize("text, flag, status", [("step\nstep\n", 1, 0), ("step\n", 3, 255),
                                                ("owner = root\nstep\nstep\n", 2, 255)])
def test_a_job_command_file_is_parsed_before_files_arrive(head, text, flag, status):
    proxy = ready(head, f"-p {HOME} 7 head 2 /bin/true 203 -w")
    assert proxy.answer() == 1
    proxy.send(*contents(text.encode()))
    assert proxy.answer() == flag
    if flag == 1:
        job = proxy.receive()
        assert all(pack(text) in job for text in (f"{head.full_name}.7.1", "alice", "/bin/true"))
        proxy.send(*names("staged"))
        assert proxy.answer() == 1
        proxy.send(*contents(b"x"))
        assert (proxy.answer(), proxy.answer(), head.read(f"{HOME}/staged")) == (1, 1, "x")
    assert proxy.receive() is None and proxy.end()[0] == status


@pytest.mark.parametrize("interruption, status, logged", [("SIGTERM", 15, "Received SIGTERM"),
                                                          ("vanished daemon", 14, "Cannot receive file")])
def test_an_interrupted_transfer_leaves_the_old_file(head, interruption, status, logged):
    head.write(f"{HOME}/kept", "old", owner="alice")
    proxy = ready(head, "-w")
    proxy.send(*names("kept"))
    assert proxy.answer() == 1
    proxy.write(pack(4 * BLOCK, LARGE[:BLOCK], LARGE[:BLOCK]))
    wait_for(lambda: any(file.stat().st_size for file in head.path(HOME).glob("[0-9]*.??????")))
    if interruption == "SIGTERM":
        head.stop("qvuserproxy")
    ended, log = proxy.end()
    assert ended == status and " qvuserproxy(-f) Step2: Writing ready" in log and logged in log
    assert head.read(f"{HOME}/kept") == "old"


@pytest.mark.parametrize("identity, message", [((INT, 1), "2539-870"), (credential("nobody here", 77), "2539-871"),
                                               (credential("alice", 0), "2539-871"),
                                               (credential("alice", with_group=False), "2539-874")])
def test_a_bad_credential_gives_the_not_ready_record(head, identity, message):
    proxy = Proxy(head, "-r", identity)
    number, text = proxy.answer()
    assert (number, proxy.end()[0]) == (0, 1) and message in text

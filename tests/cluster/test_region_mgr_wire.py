"""The region manager alone, between peers that the test plays: old versions, energy, junk and a large region."""

import contextlib
import random
import re
import socket
import struct
import threading
import time
from pathlib import Path

import pytest
from cluster import DOMAIN, wait_for
from wire import RESOURCE_MGR, Caller, Listener, pack, record, socket_on

PORT, HEARTBEAT_PORT = 9680, 9681
CONTEXT, MACHINE, STRUCTURE, STRING = 17, 6, 8, 55
COEFFICIENTS = (CONTEXT, 109, 152001, STRUCTURE, [(2e6, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0)], 1)
WORKING, ASLEEP = 1, 4
IP_PKTINFO = 8
NODE = f"n0001.{DOMAIN}"


class Region:
    """Everything is on one machine: the nodes are names for it, and their addresses are local ones."""

    def __init__(self, make_cluster, stack, nodes=1, replies=None, version=238, config=None):
        config = {"REGION_MGR_UPDATE_INTERVAL": 1, "ADAPTER_HEARTBEAT_INTERVAL": 1, **(config or {})}
        self.head = head = make_cluster(config=config, stanzas={
            "default": {"region": "east"}, "east: region": {"region_mgr_list": "head"},
            "nodes: machine_group": {"machine_list": f"n[0001-{nodes:04}]"}}).head
        self.names = [f"n{number:04}.{DOMAIN}" for number in range(1, nodes + 1)]
        head.write("/etc/hosts", head.read("/etc/hosts") + "".join(f"127.0.0.1 {name}\n" for name in self.names))
        head.run("ip link add big0 type veth peer name big1")
        for index in (0, 1):
            head.run(f"ip address add 10.{64 + index}.255.254/16 dev big{index} && ip link set big{index} up && "
                     f"ip route add local 10.{64 + index}.0.0/17 dev lo")
        self.manager = stack.enter_context(
            Listener(head, 9618, {206: [1], 208: [1], 249: [0, 0], **(replies or {})}, version))
        self.master = stack.enter_context(Listener(head, 9616))
        self.central = stack.enter_context(Listener(head, 9620, {206: [1]}))
        self.startds = stack.enter_context(Listener(head, 9624, {190: [1], 264: [1]}))
        self.datagrams = stack.enter_context(socket_on(head, socket.SOCK_DGRAM))
        self.datagrams.bind(("0.0.0.0", 1000))  # reserved, as a startd's heartbeats come

    def launch(self):
        self.head.launch("region_mgr")
        wait_for(lambda: self.manager.bodies(208), "the region manager")
        return self

    def call(self, name=NODE, **options):
        return Caller(self.head, PORT, name, **options)

    def addresses(self, name):
        number = int(name[1:5])
        return [f"10.{subnet}.{number // 200}.{number % 200 + 1}" for subnet in (64, 65)]

    def adapters(self, name):
        adapters = [(0, f"eth{index}", f"eth{index}", "ethernet", address, "255.255.0.0", "", "", 1, 0, 0, 0, 0, 0, 0, [])
                    for index, address in enumerate(self.addresses(name))]
        return CONTEXT, MACHINE, 25002, STRUCTURE, adapters, 0

    def join(self, name=NODE):
        with self.call(name) as startd:
            startd.request(120, record(self.adapters(name)))
            startd.request(20, update())
            assert answer(startd, 249)

    def heartbeat(self, address, text=b"QV_HB\n"):
        source = struct.pack("I4s4s", 0, socket.inet_aton(address), bytes(4))
        self.datagrams.sendmsg([text], [(socket.IPPROTO_IP, IP_PKTINFO, source)], 0, ("127.0.0.1", HEARTBEAT_PORT))

    def statuses(self):
        """Every heartbeat status that the central manager has been told, by address."""
        adapter = rb"(10\.6[45]\.[\d.]+)\0*\x0b255\.255\.0\.0\0{12}\x01\0{3}(.)"
        found = {}
        for report in self.central.bodies(206):
            for address, status in re.findall(adapter, without_record_marks(report[4:])):
                found.setdefault(address.decode(), []).append(["unknown", "up", "down"][status[0]])
        return found

    def is_reported(self, address, status):
        return self.statuses().get(address, [])[-1:] == [status]


def without_record_marks(data):
    body, start = [], 0
    while start < len(data):
        end = start + 4 + (int.from_bytes(data[start:start + 4], "big") & 0x7FFFFFFF)
        body.append(data[start + 4:end])
        start = end
    return b"".join(body)


def update():
    hardware, swap_space = ("x86_64", "Linux", 4, *8 * [0]), (0, 0)
    return record(hardware, swap_space, CONTEXT, MACHINE, 25091, STRING, "Idle", 0)


def answer(caller, code, *body):
    caller.request(code, *body)
    return caller.receive()


@contextlib.contextmanager
def beating(region, addresses, period):
    """Heartbeats in bursts, from the addresses that are in the set at the time."""
    done = threading.Event()

    def beat():
        while True:
            for address in list(addresses):
                region.heartbeat(address)
            if done.wait(period):
                return

    thread = threading.Thread(target=beat)
    thread.start()
    try:
        yield
    finally:
        done.set()
        thread.join()


@pytest.fixture
def make_region(make_cluster):
    with contextlib.ExitStack() as stack:
        yield lambda **options: Region(make_cluster, stack, **options)


@pytest.mark.parametrize("version, acknowledges, has_energy", [(222, False, False), (229, True, False),
                                                               (230, False, True), (232, True, True)])
def test_the_resource_managers_version_decides_what_is_asked_and_awaited(make_region, version, acknowledges, has_energy):
    region = make_region(version=version, replies={208: [-1] if acknowledges else ()}).launch()
    wait_for(lambda: len(region.manager.bodies(208)) >= 3, "more region information")
    assert (len(region.manager.bodies(189)) > 1) == acknowledges
    assert bool(region.manager.bodies(249)) == has_energy
    assert region.master.bodies(189) == [b""]


def test_coefficients_are_passed_on_and_survive_an_unreadable_reply(make_region):
    region = make_region(replies={249: None, 266: [0]}).launch()

    def coefficients():
        with region.call() as startd:
            return answer(startd, 249)

    assert coefficients() == pack(-1)
    region.manager.replies[249] = [1, 1, COEFFICIENTS]
    wait_for(lambda: coefficients() == pack(1, COEFFICIENTS), "the coefficients")

    region.manager.replies[249] = None
    asked = len(region.manager.bodies(249))
    region.head.kill("region_mgr", "HUP")
    wait_for(lambda: len(region.manager.bodies(249)) > asked, "another request")
    asked = len(region.manager.bodies(266))
    wait_for(lambda: len(region.manager.bodies(266)) > asked + 4, "power states to be asked for still", 60)
    assert coefficients() == pack(1, COEFFICIENTS)

    region.manager.replies[249] = [0]
    wait_for(lambda: coefficients() == pack(0), "the energy function to be off")


def test_a_suspended_node_may_be_silent_until_it_works_again(make_region):
    region = make_region(replies={249: [0, 1], 266: [[NODE], ASLEEP]}).launch()
    wait_for(lambda: region.manager.bodies(266), "a request for power states")
    address = region.addresses(NODE)[0]
    region.join()
    wait_for(lambda: region.startds.bodies(190), "the map")
    region.heartbeat(address)
    ticks = len(region.manager.bodies(266))
    wait_for(lambda: len(region.manager.bodies(266)) > ticks + 5, "ticks")
    assert region.manager.bodies(266)[0] == pack("east")
    assert region.is_reported(address, "up")

    for version in (229, 230):
        with region.call(version=version) as startd:
            startd.request(257, f"said by {version}")
            assert answer(startd, 249)
    assert wait_for(lambda: region.manager.bodies(257), "the power mode") == [pack("said by 230")]
    region.manager.replies[266] = [[NODE], WORKING]
    wait_for(lambda: region.is_reported(address, "down"), "the silence to count")


def test_a_forwarded_record_is_retried_with_every_machine(make_region):
    region = make_region(config={"REGION_MGR_UPDATE_INTERVAL": 600, "ADAPTER_HEARTBEAT_INTERVAL": 600}).launch()
    region.join()
    wait_for(lambda: region.manager.bodies(228), "the first record")
    region.manager.close()
    with region.call() as startd:
        startd.request(27)
    region.head.wait_log("region_mgr", "Cannot connect")
    with Listener(region.head, 9618) as returned, region.call() as startd:
        startd.request(27)
        assert b"x86_64" in wait_for(lambda: returned.bodies(228), "the retry")[0]


@pytest.mark.parametrize("version, body, removed", [(237, [], True), (238, ["head"], True), (238, ["other"], False)])
def test_a_startd_leaves_only_the_manager_that_it_names(make_region, version, body, removed):
    region = make_region(config={"REGION_MGR_DEBUG": "D_DAEMON D_FORWARDING"}).launch()
    region.join()
    with region.call(version=version) as startd:
        startd.request(201, *body)
        startd.request(20, update())
    region.head.wait_log("region_mgr", "StartdInfo from machine", 2)
    region.head.kill("region_mgr", "USR2")
    region.head.wait_log("region_mgr", "SIGUSR2", 2)
    dump = region.head.log("region_mgr").split("SIGUSR2")[1]
    assert ("No adapters were found" in dump) == (f"machine[0]={NODE}" not in dump) == removed


def test_an_adapter_status_changes_the_record_but_not_what_is_monitored(make_region):
    region = make_region(config={"REGION_MGR_DEBUG": "D_DAEMON", "ADAPTER_HEARTBEAT_INTERVAL": 600}).launch()
    region.join()
    wait_for(lambda: region.startds.bodies(190), "the map")
    new = region.addresses("n0077")[0]
    with region.call() as startd:
        startd.request(191, region.adapters("n0077"))
        startd.request(20, update())
    wait_for(lambda: any(new.encode() in body for body in region.manager.bodies(228)), "the new adapters")
    dropped = region.head.dropped(HEARTBEAT_PORT)
    # The filter is made again once the region's changes have settled.
    wait_for(lambda: region.heartbeat(new) or region.head.dropped(HEARTBEAT_PORT) > dropped,
             f"the kernel to drop the heartbeat of {new}")
    assert len(region.startds.bodies(190)) == 1


def test_junk_on_any_port_neither_ends_nor_stalls_it(make_region):
    region = make_region(config={"REGION_MGR_DEBUG": "D_DAEMON", "ADAPTER_HEARTBEAT_INTERVAL": 600}).launch()
    first, second = region.addresses(NODE)
    chance = random.Random(1)
    for code, whole in ((20, update()), (120, record(region.adapters(NODE)))):
        with region.call("n0002") as startd:
            for length in range(0, len(whole), 4):
                startd.request(code, whole[:length])
                startd.request(code, whole[:length] + b"\x7f\xff\xff\xff" + whole[length + 4:])
            assert answer(startd, 249)
    for code in (20, 50, 120, 191, 193, 201, 257, 263, 264, 268):
        for body in ([], [0x7FFFFFFF], [3, "n0001"] if code in (50, 264, 268) else [0x7FFFFFF0, 0]):
            with region.call("head", origin=RESOURCE_MGR) as caller:
                assert answer(caller, code, *body) is None, (code, body)
    for _ in range(20):
        with socket_on(region.head) as stream, socket.socket(socket.AF_UNIX) as local:
            stream.connect(("127.0.0.1", PORT))
            local.connect(str(region.head.path("/tmp/.regmgr_sun")))
            for connection in (stream, local):
                connection.sendall(chance.randbytes(200))
    assert not any(region.startds.bodies(code) for code in (50, 264, 268))

    with region.call("n0002") as startd:
        startd.request(201, "head")
        startd.request(27)
    region.head.wait_log("region_mgr", "StartdShutdownLocal")
    region.join()
    wait_for(lambda: region.startds.bodies(190), "the map")
    # The kernel drops what is no heartbeat before the region manager reads it.
    dropped = region.head.dropped(HEARTBEAT_PORT)
    junk = (128 * b"x", b"", b"QV_HB", b"qv_hb\n", chance.randbytes(9000), b"%s%n\nforged line")
    for text in junk:
        region.heartbeat(first, text)
    region.heartbeat(second, b"QV_HB\nand more")
    wait_for(lambda: region.is_reported(second, "up"), "the one good heartbeat")
    assert "up" not in region.statuses()[first]
    assert region.head.dropped(HEARTBEAT_PORT) - dropped == len(junk)
    log = region.head.log("region_mgr")
    assert "Unknown string" not in log and "forged line" not in log
    assert "QvMachineGroupInstance for n0002.corval.test is NULL." in log


@pytest.mark.parametrize("signal", ["TERM", "INT", "QUIT"])
def test_a_signal_ends_it_with_0(make_region, signal):
    region = make_region()
    with region.head.spawn("Corval_region_mgr", "-f") as daemon:
        wait_for(lambda: region.manager.bodies(208), "the region manager")
        region.head.kill("region_mgr", signal)
        assert daemon.wait(30) == 0
    assert f"Killed by SIG{signal}" in region.head.log("region_mgr")
    assert not region.head.path("/tmp/.regmgr_sun").exists()


@pytest.mark.parametrize("kind, port", [(socket.SOCK_STREAM, PORT), (socket.SOCK_DGRAM, HEARTBEAT_PORT)])
def test_a_taken_port_ends_it_with_1_before_it_claims_the_region(make_region, kind, port):
    region = make_region()
    with socket_on(region.head, kind) as taken:
        taken.bind(("0.0.0.0", port))
        assert region.head.run("Corval_region_mgr", "-f", check=False).returncode == 1
    assert not region.manager.bodies(189) and not region.master.bodies(189)


def test_a_region_of_2000_machines(make_region):
    region = make_region(nodes=2000, config={"ADAPTER_HEARTBEAT_INTERVAL": 3}).launch()
    live = set()
    with beating(region, live, period=3):
        for name in region.names:
            region.join(name)
            live.update(region.addresses(name))
        wait_for(lambda: sum(told[-1] == "up" for told in region.statuses().values()) == 4000, "every adapter", 120)
        silent = region.addresses("n1234")[1]
        live.remove(silent)
        wait_for(lambda: region.is_reported(silent, "down"), "the silent adapter")
    assert [address for address, told in region.statuses().items() if "down" in told] == [silent]
    wait_for(lambda: len(region.startds.bodies(190)) == 2000, "every map", 120)
    forwarded = b"".join(without_record_marks(body[4:]) for body in region.manager.bodies(228))
    assert len(set(re.findall(rb"n\d{4}\.", forwarded))) == 2000


def test_floods_from_its_own_machine_and_from_watched_addresses_keep_no_adapter_of_10000_down_or_up(make_region):
    seconds = 18  # past what a silent adapter may miss, and what the reports take
    region = make_region(nodes=5000, config={"ADAPTER_HEARTBEAT_INTERVAL": 3, "ADAPTER_HEARTBEAT_RETRIES": 2}).launch()
    region.head.write("/home/flood.c", Path(__file__).with_name("flood.c").read_text())
    region.head.run("cc", "-O2", "-o", "/home/flood", "/home/flood.c")
    live = set()
    with beating(region, live, period=3):
        for name in region.names:
            region.join(name)
            live.update(region.addresses(name))
        wait_for(lambda: sum(told[-1] == "up" for told in region.statuses().values()) == 10_000, "every adapter", 180)
        flooded, silent = region.addresses("n1234")[0], region.addresses("n2345")[1]
        live.remove(silent)
        fell_silent = time.monotonic()
        # From the manager's own machine, which has no adapter, and by alice from a live and a silent adapter's address.
        floods = [region.head.spawn("/home/flood", "127.0.0.1", HEARTBEAT_PORT, seconds, b"QV_HB\n".hex(), 4, *source,
                                    user="alice") for source in ([], [flooded, silent])]
        wait_for(lambda: region.is_reported(silent, "down"), "the silent adapter", seconds)
        taken = time.monotonic() - fell_silent
        sent = [sum(map(int, flood.communicate(timeout=seconds + 30)[0].split())) for flood in floods]
    print(f"{sent[0] / seconds:.0f} and {sent[1] / seconds:.0f} datagrams a second; "
          f"{region.head.dropped(HEARTBEAT_PORT)} dropped, {region.head.overflowed()} of them for a full buffer; "
          f"the silent adapter down in {taken:.1f} s")
    assert [address for address, told in region.statuses().items() if "down" in told] == [silent]
    assert taken < (2 + 2) * 3 + 2, "three intervals and the next tick, and the report"
    # What the kernel drops leaves a trace all the same.
    summary = r"the kernel dropped (\d+) datagrams that came from no reserved port or were no heartbeat"
    wait_for(lambda: re.search(summary, region.head.log("region_mgr")), "a summary of the drops", 90)
    unproven = sum(int(found) for found in re.findall(summary, region.head.log("region_mgr")))
    assert unproven > sum(sent) // 2

"""A good sample of every request, what can become of one on its way, and the documented table of who may send it."""

import contextlib
import functools
import random
import re
import socket

from cluster import DOMAIN, TOP, USERS, Cluster, wait_for
from steps import Step
from wire import Listener, pack

PORTS = {"master": 9616, "resource_mgr": 9618, "region_mgr": 9680}
REGION = {"default": {"region": "east"}, "east: region": {"region_mgr_list": "head"}}
HEAD, NODE = f"head.{DOMAIN}", f"n1.{DOMAIN}"
INT, STRUCTURE, CONTEXT, STRING, END = 2, 8, 17, 55, 1
AWKWARD = [0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000]


def senders(program):
    """The last column of that program's rows in the protocol document, by code."""
    table = (TOP / "docs/protocol.md").read_text().split("## Who may send what")[1].split("\n## ")[0]
    rows = re.findall(rf"^\| {program.replace('_mgr', ' manager')} \| (.*) \| (.*) \|$", table, re.MULTILINE)
    return {int(code): who for requests, who in rows for code in re.findall(r"(\d+) `", requests)}


@functools.cache
def overheard():
    """The bodies of the long requests, as real programs send them to their managers."""
    with Cluster(stanzas=REGION, config={"ADAPTER_HEARTBEAT_INTERVAL": 1}) as cluster:
        head = cluster.head
        with Listener(head, PORTS["resource_mgr"], {22: [0], 203: [0], 206: [1], 208: [1], 249: [0, 0]}) as manager:
            with Listener(head, PORTS["region_mgr"]) as region:
                head.launch("startd")
                wait_for(lambda: region.bodies(20) and region.bodies(120), "the startd's reports")
            for daemon in ("region_mgr", "schedd"):
                head.launch(daemon)
            head.tell("startd", "report")
            head.kill("startd", "HUP")
            Step(cluster, job_type="parallel", nodes=1, tasks_per_node=2, wall_clock_limit=100).wait_end()
            wait_for(lambda: all(map(manager.bodies, (19, 189, 206, 228))) and len(manager.bodies(203)) > 2, "the rest")
            return {**{code: region.bodies(code)[0] for code in (20, 120)},
                    **{code: manager.bodies(code)[0] for code in (19, 189, 206)},
                    228: max(manager.bodies(228), key=len), 203: manager.bodies(203)[:3]}


def element(kind, *attributes):
    tags = {int: INT, str: STRING, list: STRUCTURE, tuple: STRUCTURE}
    return (CONTEXT, kind, *((key, tags[type(value)], value) for key, value in attributes), END)


def vector(*items):
    return len(items), 5, *items


def bodies(program, user="corval"):
    """For each code, one body or more. Those that name their user name this one."""
    heard = overheard()
    parameters = lambda kind, *attributes: element(kind, (12001, user), (12002, USERS[user]), *attributes)
    credential = element(18, (18001, "alice"), (18002, USERS["alice"]), (18003, "alice"), (18004, USERS["alice"]))
    registration = element(186, (141001, "one"), (141002, NODE), (141003, 9700))[2:]
    query = parameters(161, (12201, 0x7E), *((key, ["alice", "head.1.0"]) for key in range(12202, 12209)))
    everything = parameters(161, (12201, 1), (12209, vector(30001, 30015, 50006, 25091)))
    step, names = f"{HEAD}.1.0", [[HEAD, NODE]]
    common = {36: [NODE, 238], 111: [INT, 1], 112: [INT, 1], 170: [], 229: [], 20: heard[20], 120: heard[120], 27: [],
              50: names, 268: names, 249: [], 257: [NODE], 263: [NODE]}
    samples = {
        "master": {
            **dict.fromkeys([13, 15, 68, 69, 70, 79, 102, 103, 121, 194, 195, 196, 198, 199, 200, 224], []),
            **dict.fromkeys([66, 67, 189, 192, 193, 197], [HEAD]),
            36: common[36],
            71: parameters(162, (12101, 28), (12102, ["batch"])),  # no single change makes it a shutdown
            94: element(164, (59001, step), (59002, HEAD), (59003, 1), (59004, "7"), (59005, "/tmp"), (59006, HEAD),
                        (59010, credential)),
            238: element(166, (61001, step), (61002, "7"), (61005, [HEAD]), (61006, [NODE]), (61007, HEAD),
                         (61008, credential)),
            239: element(216, (62001, step), (62002, 4), (62005, "text")),
        },
        "resource_mgr": {
            **common,
            **dict.fromkeys([14, 22, 24, 208, 223, 234], []),
            **dict.fromkeys([18, 31, 32, 207, 230, 231, 247], {pack(query), pack(everything)}),
            **{code: heard[code] for code in (19, 189, 206, 228)},
            67: [HEAD], 156: [step[:-2], HEAD, NODE], 202: [parameters(163), registration], 225: registration,
            235: [step, 1000], 248: [user, step, "tag", 0, 0], 258: [8, 0, [NODE]], 262: names, 266: ["east"],
            203: {*heard[203], pack(188, "", step[:-2]), pack(197, "", 1) + heard[203][0][8:],
                  pack(204, "", step[:-2], step[:-2], NODE, vector(step), vector(step))},
        },
        "region_mgr": {**common, 191: heard[120][8:], 193: [HEAD], 201: [HEAD], 264: names},
        "starter": {
            **dict.fromkeys([64, 75, 88, 89, 96, 151, 188, 242, 265, 270], []),
            31: query, 78: [1, 18, 0, 1000, 0, 2000], 87: [99999, "text"], 95: [0], 122: [[99998, 99999]],
            128: pack(0) + heard[203][0][8:], 156: [HEAD], 163: [4000, HEAD], 168: [1, 0, 0], 237: ["text"],
            219: [18, "", 219, 2, 6],  # no single change makes the last a 1, after which it pauses for minutes
        },
    }[program]
    listed = lambda body: sorted(body) if isinstance(body, set) else [body if isinstance(body, bytes) else pack(*body)]
    return {code: listed(body) for code, body in samples.items()}


def mutants(good, changes=2):
    """Cut at every word, and with every word changed: in every way if it is short, else in some."""
    chance = random.Random(good)
    if good == pack(framed(good[8:])):  # a record in a datum
        yield from (pack(framed(mutant)) for mutant in mutants(good[8:], changes))
    for start in range(0, len(good), 4):
        yield good[:start + chance.choice([0, 0, 1, 3])]
        word = int.from_bytes(good[start:start + 4], "big")
        others = [*AWKWARD, word + 1, word ^ 1 << chance.randrange(32)]
        for other in others if len(good) <= 64 else chance.sample(others, changes):
            yield good[:start] + pack(other) + good[start + 4:]


def framed(body):
    return pack(0x80000000 | len(body)) + body


def request(code, body, origin):
    return framed(pack(code, origin << 28 | code) + body)


def converse(stream, data):
    """Sends the bytes and nothing more. Gives the records that come back before the other end closes."""
    with stream:
        with contextlib.suppress(OSError):  # it has closed already
            stream.socket.sendall(data)
            stream.socket.shutdown(socket.SHUT_WR)
        return list(iter(stream.receive, None))

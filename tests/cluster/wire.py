"""Speaks the protocol from inside a machine of the test cluster, for what no stand-in would send.

A connection from the machine to itself belongs to root, so it may speak for any machine.
"""

import contextlib
import ctypes
import socket
import struct
import threading

from cluster import PATIENCE

VERSION = 238
LAST_FRAGMENT = 0x80000000
STARTD, RESOURCE_MGR = 4, 12  # origins


def pack(*values):
    """Ints, floats, texts, datums (bytes) and counted lists. A tuple's items follow each other."""
    packed = b""
    for value in values:
        if isinstance(value, str):
            value = value.encode()
        if isinstance(value, bytes):
            packed += pack(len(value)) + value + bytes(-len(value) % 4)
        elif isinstance(value, (list, tuple)):
            packed += (pack(len(value)) if isinstance(value, list) else b"") + pack(*value)
        else:
            packed += struct.pack(">d", value) if isinstance(value, float) else struct.pack(">I", value & 0xFFFFFFFF)
    return packed


def record(*values):
    body = pack(*values)
    return pack(LAST_FRAGMENT | len(body)) + body


def first_record(data):
    """Its body, without the marks of its fragments."""
    mark = int.from_bytes(data[:4], "big")
    end = 4 + (mark & ~LAST_FRAGMENT)
    return data[4:end] + (b"" if mark & LAST_FRAGMENT or not mark else first_record(data[end:]))


def socket_on(machine, kind=socket.SOCK_STREAM):
    """An IPv4 socket in the machine's network namespace."""
    setns = ctypes.CDLL(None).setns
    with open("/proc/thread-self/ns/net") as own, open(f"/proc/{machine._pid}/ns/net") as other:
        assert setns(other.fileno(), 0) == 0
        try:
            return socket.socket(socket.AF_INET, kind)
        finally:
            setns(own.fileno(), 0)


class Stream(contextlib.AbstractContextManager):
    def __init__(self, connection, timeout=PATIENCE):
        connection.settimeout(timeout)
        self.socket = connection

    def __exit__(self, *_):
        self.socket.close()

    def send(self, *values):
        self.socket.sendall(record(*values))

    def receive(self):
        """The next record; None when the peer has closed the connection."""
        body, mark = bytearray(), 0
        while not mark & LAST_FRAGMENT:
            if len(header := self._read(4)) < 4:
                return None
            mark = int.from_bytes(header, "big")
            body += self._read(mark & ~LAST_FRAGMENT)
        return bytes(body)

    def _read(self, count):
        """Grows in place, since a long reply comes in many pieces."""
        data = bytearray()
        with contextlib.suppress(ConnectionError):
            while len(data) < count and (more := self.socket.recv(count - len(data))):
                data += more
        return data


class Caller(Stream):
    """A connection to a daemon on that machine."""

    def __init__(self, machine, port, speaks_for, origin=STARTD, version=VERSION, timeout=PATIENCE):
        super().__init__(socket_on(machine), timeout)
        self._origin = origin
        self.socket.connect(("127.0.0.1", port))
        assert self.receive()
        self.send(version, speaks_for, "")

    def request(self, code, *body):
        self.send(code, self._origin << 28 | code, *body)


class Listener(contextlib.AbstractContextManager):
    """Plays a daemon. `replies` has the values that answer a code; None closes the connection instead."""

    def __init__(self, machine, port, replies=None, version=VERSION):
        self.replies = replies or {}
        self._version = version
        self._requests = []
        self._connections = []
        self._socket = socket_on(machine)
        self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._socket.bind(("0.0.0.0", port))
        self._socket.listen(4096)
        threading.Thread(target=self._accept, daemon=True).start()

    def __exit__(self, *_):
        self.close()

    def close(self):
        for end in [self._socket, *self._connections]:
            with contextlib.suppress(OSError):  # it is closed already
                end.shutdown(socket.SHUT_RDWR)
        self._socket.close()

    def connection_count(self):
        return len(self._connections)

    def bodies(self, code):
        return [body for received, body in self._requests if received == code]

    def _accept(self):
        with contextlib.suppress(OSError):
            while True:
                self._connections.append(self._socket.accept()[0])
                threading.Thread(target=self._serve, args=self._connections[-1:], daemon=True).start()

    def _serve(self, connection):
        with Stream(connection) as stream, contextlib.suppress(OSError):
            stream.send(self._version, bytes(16))
            stream.receive()
            while (request := stream.receive()) and (code := int.from_bytes(request[:4], "big")):
                reply = self.replies.get(code, ())
                self._requests.append((code, request[8:]))
                if reply is None:
                    return
                if reply:
                    stream.send(*reply)

"""A peer of the resource manager, written from docs/protocol.md. It can say what no real program would.

It calls from the resource manager's own machine as root, and so may speak for any machine and claim any version.
"""

import ctypes
import os
import socket
import struct
from concurrent.futures import ThreadPoolExecutor

from cluster import DOMAIN, PATIENCE

SCHEDD, CENTRAL_MANAGER, STARTD, MASTER, REGION_MANAGER, RESOURCE_MANAGER = 2, 3, 4, 9, 11, 12
_CLONE_NEWNET = 0x40000000


def xdr(*values):
    """Ints and texts. Bytes are a datum; a bytearray is taken as it is."""
    encoded = bytearray()
    for value in values:
        if isinstance(value, int):
            encoded += struct.pack(">I", value & 0xFFFFFFFF)
        elif isinstance(value, bytearray):
            encoded += value
        else:
            data = value.encode() if isinstance(value, str) else value
            encoded += xdr(len(data)) + data + bytes(-len(data) % 4)
    return encoded


def record(*values):
    body = xdr(*values)
    return bytes(xdr(0x80000000 | len(body)) + body)


def socket_on(machine):
    def make():
        with open(f"/proc/{machine._pid}/ns/net") as namespace:
            if ctypes.CDLL(None, use_errno=True).setns(namespace.fileno(), _CLONE_NEWNET):
                raise OSError(os.strerror(ctypes.get_errno()))
        return socket.socket()

    with ThreadPoolExecutor(1) as thread:  # only that thread enters the namespace
        made = thread.submit(make).result()
    made.settimeout(PATIENCE)
    return made


def read_record(stream):
    """None at the end of the connection."""
    body = b""
    try:
        while len(mark := stream.read(4)) == 4:
            body += stream.read(int.from_bytes(mark, "big") & 0x7FFFFFFF)
            if mark[0] & 0x80:
                return body
    except ConnectionResetError:
        pass
    return None


class Peer:
    def __init__(self, manager, speaks_for, origin, version=238):
        self._origin = origin
        self._socket = socket_on(manager)
        self._socket.connect(("127.0.0.1", 9618))
        self._stream = self._socket.makefile("rb")
        read_record(self._stream)
        self._socket.sendall(record(version, f"{speaks_for}.{DOMAIN}", ""))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._stream.close()
        self._socket.close()

    def send(self, code, *values):
        self._socket.sendall(record(code, self._origin << 28 | RESOURCE_MANAGER << 24 | code, *values))

    def call(self, code, *values):
        """The reply's bytes."""
        self.send(code, *values)
        return read_record(self._stream)

    def ask(self, code, *values):
        """The int that is answered, or None."""
        reply = self.call(code, *values)
        return reply and struct.unpack(">i", reply)[0]

    def finish(self):
        """Waits until everything sent has been taken, and gives the replies that were not read."""
        try:
            self._socket.shutdown(socket.SHUT_WR)
        except OSError:  # the other end was quicker
            pass
        return list(iter(lambda: read_record(self._stream), None))

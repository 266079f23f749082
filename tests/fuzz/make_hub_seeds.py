#!/usr/bin/env python3
"""Writes the seeds of fuzz_hub_dispatch (its input format is described in fuzz_hub_dispatch.cpp):
registrations of two projects served in one turn, a project's round of packets, screen text and
commands, and a peer that stops reading while it floods."""
import os
import struct
import sys

TURN, RAW, MSG, ACT = 0, 1, 2, 3
ACK, REXEC_TRY, PROJECT_DEFINITION, UNIT_DEFINITION, UPDATE_REQUEST = 0, 200, 203, 208, 209
UNIT_STATE, UNIT_REGISTER, UNIT_COMPLETED, BYE, PACKET = 213, 215, 220, 221, 222
RUN, PACKET_REQUEST, UNIT_RUNNING, SCREEN_TEXT, KEY, BROADCAST = 225, 226, 233, 236, 237, 239
QS = 0xFFFF  # the queue server's own address


class Seed:
    def __init__(self):
        self.b = bytearray()

    def turn(self, n=1):
        self.b += bytes([TURN]) * n

    def msg(self, peer, code, src=0, dst=0, payload=b"", times=1):
        self.b += bytes([MSG, peer, times - 1]) + struct.pack("<HHHH", code, src, dst, len(payload)) + payload

    def act(self, peer, what):
        self.b += bytes([ACT, peer, what])

    def accept(self, peer):
        self.act(peer, 3)


def text(s):
    return s.encode() + b"\0"


def record(name, unit_id):
    r = bytearray(368)
    r[0:len(name)] = name.encode()
    struct.pack_into("<H", r, 20, unit_id)
    struct.pack_into("<H", r, 364, 5)
    return bytes(r)


def project(units, name):
    return struct.pack("<i", units) + name.encode().ljust(12, b"\0")


def busy_turn():
    s = Seed()
    s.accept(0)
    s.msg(0, PROJECT_DEFINITION, payload=project(12, "first"))
    for i in range(12):
        s.msg(0, UNIT_DEFINITION, 0x0100, QS, record("u%d" % (i + 1), i + 1))
    s.turn()
    for p in range(1, 14):
        s.accept(p)
    s.msg(13, PROJECT_DEFINITION, payload=project(12, "second"))
    s.turn()
    for p in range(14, 26):
        s.accept(p)
    for i in range(12):
        s.msg(1 + i, UNIT_REGISTER, payload=text("first"))
        s.msg(1 + i, UNIT_REGISTER, 0x0100, QS, text("u%d" % (i + 1)))
        s.msg(13, UNIT_DEFINITION, 0x0200, QS, record("u%d" % (i + 1), i + 1))
    for i in range(12):
        s.msg(14 + i, UNIT_REGISTER, payload=text("second"))
        s.msg(14 + i, UNIT_REGISTER, 0x0200, QS, text("u%d" % (i + 1)))
    s.turn(4)
    return s.b


def one_project():
    s = Seed()
    s.accept(0)
    s.msg(0, PROJECT_DEFINITION, payload=project(2, "p"))
    s.msg(0, UNIT_DEFINITION, 0x0100, QS, record("a", 1))
    s.msg(0, UNIT_DEFINITION, 0x0100, QS, record("b", 2))
    s.turn()
    for p, name in ((1, "a"), (2, "b")):
        s.accept(p)
        s.msg(p, UNIT_REGISTER, payload=text("p"))
        s.msg(p, UNIT_REGISTER, 0x0100, QS, text(name))
        s.turn(2)
        s.msg(0, ACK)
    s.msg(1, UNIT_RUNNING, 0x0101, QS)
    s.msg(1, PACKET, 0x0101, 0x0102, b"hello")
    s.msg(2, PACKET_REQUEST, 0x0101, QS)
    s.msg(1, SCREEN_TEXT, 0x0101, QS, text("line"))
    s.msg(2, BROADCAST, 0x0102, QS, b"all")
    s.turn(2)
    s.msg(0, ACK)
    s.msg(0, KEY, 0x0100, 0x0101, b"k\0\0\0")
    s.msg(0, RUN, 0x0100, QS, record("a", 1))
    s.msg(0, REXEC_TRY, 0x0100, QS, record("a", 1))
    s.turn(2)
    s.msg(0, ACK)
    s.msg(3, UPDATE_REQUEST, payload=text("p"))
    s.turn()
    s.msg(3, ACK)
    s.msg(1, UNIT_COMPLETED, 0x0101, QS)
    s.msg(0, BYE, 0x0100, QS, record("b", 2))
    s.act(2, 0)
    s.turn(3)
    return s.b


def deaf_flood():
    s = Seed()
    s.accept(0)
    s.act(0, 1)
    for _ in range(24):
        s.msg(0, UPDATE_REQUEST, payload=text("none"), times=64)
    s.turn(2)
    s.accept(1)
    s.msg(1, PROJECT_DEFINITION, payload=project(1, "q"))
    s.msg(1, UNIT_DEFINITION, 0x0100, QS, record("a", 1))
    s.act(1, 1)
    s.accept(2)
    s.msg(2, UNIT_REGISTER, payload=text("q"))
    s.msg(2, UNIT_REGISTER, 0x0100, QS, text("a"))
    s.turn()
    for _ in range(40):
        s.msg(2, SCREEN_TEXT, 0x0101, QS, text("x" * 60), times=10)
        s.turn()
    return s.b


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "hub_dispatch")
    os.makedirs(out, exist_ok=True)
    for name, data in (("busy_turn", busy_turn()), ("one_project", one_project()), ("deaf_flood", deaf_flood())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

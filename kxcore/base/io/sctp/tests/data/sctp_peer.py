#!/usr/bin/env python3
"""A peer of the datagram transport written from the packet format alone.

Talks SCTP packets over UDP to a listener (port 9899 inside the packets)
that echoes what each association receives. It shares no code with the
transport: packets, chunks, the CRC32c and the SACK logic are its own.

usage: sctp_peer.py HOST UDP_PORT

Prints "ok NAME" or "FAIL NAME: why" per check and "summary: ..." last;
exits 1 when a check failed, 2 when the exchange broke off.
"""

import os
import socket
import struct
import sys
import time

LISTENER = 9899

DATA, INIT, INIT_ACK, SACK, HEARTBEAT, HEARTBEAT_ACK, ABORT, SHUTDOWN, \
    SHUTDOWN_ACK, ERROR, COOKIE_ECHO, COOKIE_ACK = range(12)
SHUTDOWN_COMPLETE = 14
PAD = 132

_table = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ 0x82F63B78 if _c & 1 else _c >> 1
    _table.append(_c)


def crc32c(data):
    c = 0xFFFFFFFF
    for b in data:
        c = _table[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFF


def chunk(ctype, flags, value):
    raw = struct.pack("!BBH", ctype, flags, 4 + len(value)) + value
    return raw + b"\0" * (-len(raw) % 4)


def packet(sport, dport, tag, chunks, checksum=True):
    body = b"".join(chunks)
    head = struct.pack("!HHII", sport, dport, tag, 0)
    if not checksum:
        return head + body
    c = crc32c(head + body)
    return head[:8] + struct.pack("<I", c) + body


def heartbeat(info, ack=False):
    param = struct.pack("!HH", 1, 4 + len(info)) + info
    return chunk(HEARTBEAT_ACK if ack else HEARTBEAT, 0, param)


def data_chunk(tsn, ssn, payload, immediate=False):
    return chunk(DATA, 0x03 | (0x08 if immediate else 0),
                 struct.pack("!IHHI", tsn, 0, ssn, 0) + payload)


def sack_chunk(cum, rwnd, gaps):
    value = struct.pack("!IIHH", cum, rwnd, len(gaps), 0)
    for s, e in gaps:
        value += struct.pack("!HH", s, e)
    return chunk(SACK, 0, value)


def abort_chunk(reason, tbit=False):
    cause = struct.pack("!HH", 12, 4 + len(reason)) + reason
    return chunk(ABORT, 1 if tbit else 0, cause)


class Packet:
    def __init__(self, raw):
        self.raw = raw
        self.sport, self.dport, self.tag = struct.unpack("!HHI", raw[:8])
        stored = struct.unpack("<I", raw[8:12])[0]
        self.checksum_ok = crc32c(raw[:8] + b"\0\0\0\0" + raw[12:]) == stored
        self.chunks = []  # (type, flags, value)
        self.malformed = False
        at = 12
        while at + 4 <= len(raw):
            t, f, n = struct.unpack("!BBH", raw[at:at + 4])
            if n < 4 or at + n > len(raw):
                self.malformed = True
                break
            self.chunks.append((t, f, raw[at + 4:at + n]))
            at += (n + 3) & ~3

    def types(self):
        return [c[0] for c in self.chunks]


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, why=""):
        if ok:
            self.passed += 1
            print("ok", name, flush=True)
        else:
            self.failed += 1
            print("FAIL %s: %s" % (name, why), flush=True)
        return ok


class Broken(Exception):
    pass


class Association:
    """One association from its own SCTP source port over a shared socket."""

    def __init__(self, net, sport):
        self.net = net
        self.sport = sport
        self.my_tag = int.from_bytes(os.urandom(4), "big") or 1
        self.my_tsn = int.from_bytes(os.urandom(4), "big")
        self.peer_tag = 0
        self.cookie = b""
        self.ssn = 0
        # What the listener side sent us: TSN -> payload.
        self.rx = {}
        self.rx_cum = None
        self.echo = b""
        self.events = []
        self.lose = set()       # TSNs of ours to drop the first time
        self.lost = set()
        self.recovered = set()  # of those, the ones sent again
        net.assocs[sport] = self

    def send(self, chunks, tag=None, checksum=True):
        self.net.send(packet(self.sport, LISTENER,
                             self.peer_tag if tag is None else tag, chunks, checksum))

    def init_value(self, tag=None, tsn=None, rwnd=0x100000, os_=1, mis=1):
        return struct.pack("!IIHHI", self.my_tag if tag is None else tag, rwnd, os_, mis,
                           self.my_tsn if tsn is None else tsn)

    def wait(self, pred, timeout=15.0):
        """Pumps until pred(event) matches an event; that event or None."""
        end = time.monotonic() + timeout
        while True:
            for i, ev in enumerate(self.events):
                if pred(ev):
                    del self.events[i]
                    return ev
            left = end - time.monotonic()
            if left <= 0:
                return None
            self.net.pump(left)

    def handshake(self):
        self.send([chunk(INIT, 0, self.init_value())], tag=0)
        ev = self.wait(lambda e: e[1] == INIT_ACK)
        if ev is None:
            raise Broken("no INIT ACK for port %d" % self.sport)
        pkt, _, _, value = ev
        tag, rwnd, os_, mis, tsn = struct.unpack("!IIHHI", value[:16])
        params = parse_params(value[16:])
        cookies = [v for c, v in params if c == 7]
        self.peer_tag = tag
        self.peer_tsn = tsn
        self.rx_cum = (tsn - 1) & 0xFFFFFFFF
        self.cookie = cookies[0] if cookies else b""
        self.init_ack = (pkt, rwnd, os_, mis, len(value) + 4)
        self.send([chunk(COOKIE_ECHO, 0, self.cookie)])
        ev = self.wait(lambda e: e[1] == COOKIE_ACK)
        if ev is None:
            raise Broken("no COOKIE ACK for port %d" % self.sport)
        return ev[0]

    def data(self, payload, immediate=True, tsn=None, tag=None):
        if tsn is None:
            tsn = self.my_tsn
            self.my_tsn = (self.my_tsn + 1) & 0xFFFFFFFF
        c = data_chunk(tsn, self.ssn, payload, immediate)
        self.ssn = (self.ssn + 1) & 0xFFFF
        return c

    def sync(self, name):
        """A HEARTBEAT with a fresh info; returns the events before its ACK."""
        info = ("sync %s %d" % (name, time.monotonic_ns())).encode()
        self.send([heartbeat(info)])
        ev = self.wait(lambda e: e[1] == HEARTBEAT_ACK and hb_info(e[3]) == info)
        if ev is None:
            raise Broken("no HEARTBEAT ACK after " + name)
        before = [e for e in self.events if e[0].seq < ev[0].seq]
        self.events = [e for e in self.events if e[0].seq > ev[0].seq]
        return before

    def take_echo(self):
        while self.rx_cum is not None and ((self.rx_cum + 1) & 0xFFFFFFFF) in self.rx:
            self.rx_cum = (self.rx_cum + 1) & 0xFFFFFFFF
            self.echo += self.rx.pop(self.rx_cum)

    def wait_echo(self, n, timeout=15.0):
        end = time.monotonic() + timeout
        while len(self.echo) < n and time.monotonic() < end:
            self.net.pump(min(0.2, end - time.monotonic()))
        return self.echo


def parse_params(raw):
    out = []
    at = 0
    while at + 4 <= len(raw):
        code, n = struct.unpack("!HH", raw[at:at + 4])
        if n < 4 or at + n > len(raw):
            break
        out.append((code, raw[at + 4:at + n]))
        at += (n + 3) & ~3
    return out


def hb_info(value):
    params = parse_params(value)
    return params[0][1] if params and params[0][0] == 1 else None


class Net:
    """The UDP socket, the packets both ways and the automatic answers."""

    def __init__(self, host, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.sock.connect((host, port))
        self.host, self.port = host, port
        self.assocs = {}
        self.seq = 0
        self.received = []
        self.sent = 0
        self.strays = []

    def send(self, raw):
        self.sent += 1
        self.sock.send(raw)

    def pump(self, timeout):
        self.sock.settimeout(max(timeout, 0.001))
        try:
            raw = self.sock.recv(65536)
        except socket.timeout:
            return
        self.seq += 1
        pkt = Packet(raw)
        pkt.seq = self.seq
        self.received.append(pkt)
        a = self.assocs.get(pkt.dport)
        if a is None:
            self.strays.append(pkt)
            return
        got_data = False
        immediate = False
        for t, f, v in pkt.chunks:
            if t == DATA and pkt.tag == a.my_tag:
                tsn = struct.unpack("!I", v[:4])[0]
                if tsn in a.lose:
                    # Taken as lost on the way: the SACKs report the gap.
                    a.lose.discard(tsn)
                    a.lost.add(tsn)
                    continue
                if tsn in a.lost and tsn not in a.rx:
                    a.recovered.add(tsn)
                if ((tsn - a.rx_cum - 1) & 0xFFFFFFFF) < 0x80000000:
                    a.rx.setdefault(tsn, v[12:])
                a.data_flags = f
                got_data = True
                immediate |= bool(f & 0x08)
            elif t == HEARTBEAT and pkt.tag == a.my_tag:
                # Path-MTU probes and keep-alives: echo the info.
                a.send([chunk(HEARTBEAT_ACK, 0, v)])
                a.heartbeats_answered = getattr(a, "heartbeats_answered", 0) + 1
                a.largest_heartbeat = max(getattr(a, "largest_heartbeat", 0), len(raw))
                a.events.append((pkt, t, f, v))
            else:
                a.events.append((pkt, t, f, v))
        if got_data:
            a.take_echo()
            gaps = []
            for tsn in sorted(a.rx, key=lambda x: (x - a.rx_cum) & 0xFFFFFFFF):
                off = (tsn - a.rx_cum) & 0xFFFFFFFF
                if gaps and gaps[-1][1] + 1 == off:
                    gaps[-1] = (gaps[-1][0], off)
                else:
                    gaps.append((off, off))
            a.send([sack_chunk(a.rx_cum, 0x100000, gaps)])


def run(host, port):
    ck = Checks()
    net = Net(host, port)

    # ---- Handshake: two INITs, two INIT ACKs with their own tags.
    a = Association(net, 5000)
    a.send([chunk(INIT, 0, a.init_value())], tag=0)
    first = a.wait(lambda e: e[1] == INIT_ACK)
    ck.check("init_ack", first is not None, "no INIT ACK")
    pkt = a.handshake_pkt = a.handshake()
    ip, rwnd, os_, mis, length = a.init_ack
    ck.check("init_ack_header", ip.tag == a.my_tag and ip.sport == LISTENER and
             ip.dport == a.sport, "tag %x ports %d->%d" % (ip.tag, ip.sport, ip.dport))
    ck.check("init_ack_fields", rwnd == 0x800000 and os_ == 1 and mis == 1 and length == 100 and
             len(a.cookie) == 76, "rwnd %d os %d mis %d len %d cookie %d" %
             (rwnd, os_, mis, length, len(a.cookie)))
    if first is not None:
        other = struct.unpack("!I", first[3][:4])[0]
        ck.check("init_ack_stateless", other != a.peer_tag, "same tag twice")
    ck.check("cookie_ack_header", pkt.tag == a.my_tag, "tag %x" % pkt.tag)

    # ---- Data both ways, with a gap the SACK has to report.
    c1, c2, c3 = (a.data(b"alpha "), a.data(b"beta "), a.data(b"gamma "))
    a.send([c1])
    sack = a.wait(lambda e: e[1] == SACK)
    ck.check("sack_cum", sack is not None and
             struct.unpack("!I", sack[3][:4])[0] == (a.my_tsn - 3) & 0xFFFFFFFF,
             "SACK %r" % (sack and sack[3][:12].hex()))
    a.send([c3])
    sack = a.wait(lambda e: e[1] == SACK and struct.unpack("!H", e[3][8:10])[0] == 1)
    ck.check("sack_gap", sack is not None and sack[3][12:16] == struct.pack("!HH", 2, 2),
             "SACK %r" % (sack and sack[3].hex()))
    a.send([c2, c2])  # with a duplicate in the same packet
    sack = a.wait(lambda e: e[1] == SACK and
                  struct.unpack("!I", e[3][:4])[0] == (a.my_tsn - 1) & 0xFFFFFFFF)
    ck.check("sack_after_gap", sack is not None and sack[3][8:10] == b"\0\0",
             "SACK %r" % (sack and sack[3].hex()))
    echo = a.wait_echo(17)
    ck.check("echo", echo == b"alpha beta gamma ", repr(echo))
    ck.check("echo_flags", getattr(a, "data_flags", 0) & 0x07 == 0x03,
             "flags %x" % getattr(a, "data_flags", 0))

    # ---- HEARTBEAT answered with its info unchanged.
    info = bytes(range(13))
    a.send([heartbeat(info)])
    ack = a.wait(lambda e: e[1] == HEARTBEAT_ACK and hb_info(e[3]) == info)
    ck.check("heartbeat_ack", ack is not None and ack[0].tag == a.my_tag, "no HEARTBEAT ACK")
    # The listener side probes the path right after it accepts.
    deadline = time.monotonic() + 15
    while getattr(a, "heartbeats_answered", 0) == 0 and time.monotonic() < deadline:
        net.pump(0.2)
    ck.check("probe_heartbeat", getattr(a, "heartbeats_answered", 0) > 0 and
             getattr(a, "largest_heartbeat", 0) <= 1500, "no probe seen")

    # ---- Hostile packets on the established association.
    a.send([a.data(b"WRONGTAG ", tsn=a.my_tsn)], tag=a.peer_tag ^ 0x10)
    a.ssn = (a.ssn - 1) & 0xFFFF
    ev = a.sync("wrong_tag")
    ck.check("wrong_tag_ignored", not any(e[1] == SACK for e in ev), "answered: %r" %
             [e[1] for e in ev])
    a.send([chunk(DATA, 0x03, struct.pack("!IHHI", a.my_tsn, 0, a.ssn, 0) + b"x")],
           tag=0)
    ev = a.sync("tag_zero")
    ck.check("tag_zero_data_ignored", not any(e[1] == SACK for e in ev),
             "answered: %r" % [e[1] for e in ev])

    for ctype, report, goes_on in ((0x3F, False, False), (0x7F, True, False),
                                   (0xBF, False, True), (0xFF, True, True)):
        unknown = chunk(ctype, 0, b"\x01\x02\x03\x04\x05")
        info = ("after 0x%x" % ctype).encode()
        a.send([unknown, heartbeat(info)])
        ev = a.sync("unknown 0x%x" % ctype)
        errors = [e for e in ev if e[1] == ERROR]
        acked = any(e[1] == HEARTBEAT_ACK and hb_info(e[3]) == info for e in ev)
        copy_ok = all(e[3][:4] == struct.pack("!HH", 6, 4 + 9) and e[3][4:13] ==
                      unknown[:9] for e in errors)
        ck.check("unknown_0x%x" % ctype, (len(errors) == 1) == report and acked == goes_on and
                 copy_ok, "errors %d acked %s %r" % (len(errors), acked,
                                                    [e[3].hex() for e in errors]))

    # A chunk running past the packet's end: what came before counts.
    info = b"before the long chunk"
    a.send([heartbeat(info) + struct.pack("!BBH", DATA, 3, 200) + b"\0" * 16])
    ev = a.sync("past_end")
    ck.check("chunk_past_end", any(e[1] == HEARTBEAT_ACK and hb_info(e[3]) == info for e in ev)
             and not any(e[1] == SACK for e in ev), "events %r" % [e[1] for e in ev])
    for length in (0, 1, 3):
        before, after = b"before %d" % length, b"after %d" % length
        a.send([heartbeat(before) + struct.pack("!BBH", HEARTBEAT, 0, length) +
                heartbeat(after)])
        ev = a.sync("short_%d" % length)
        got = [hb_info(e[3]) for e in ev if e[1] == HEARTBEAT_ACK]
        ck.check("chunk_length_%d" % length, got == [before], "acks %r" % got)
    # Not packets at all, or packets without chunks.
    for raw in (b"\x13\x88\x26\xab" + b"\0" * 7,
                packet(a.sport, LISTENER, a.peer_tag, []),
                packet(a.sport, LISTENER, a.peer_tag, [b"\0\0\0"])):
        a.net.send(raw)
    ev = a.sync("short_packets")
    ck.check("short_packets", ev == [] or all(e[1] == SACK for e in ev),
             "events %r" % [e[1] for e in ev])

    # INIT on a live association, ABORT with the wrong tag or T bit,
    # SHUTDOWN COMPLETE out of state: none may end it.
    a.send([chunk(INIT, 0, a.init_value(tag=0x1234))], tag=0)
    a.send([abort_chunk(b"wrong tag")], tag=a.peer_tag ^ 1)
    a.send([abort_chunk(b"T bit with its tag", tbit=True)])
    a.send([chunk(SHUTDOWN_COMPLETE, 0, b"")])
    a.send([chunk(COOKIE_ACK, 0, b"")])
    ev = a.sync("control_out_of_place")
    ck.check("control_out_of_place", not any(e[1] in (INIT_ACK, ABORT, COOKIE_ACK)
                                             for e in ev), "events %r" % [e[1] for e in ev])

    # Acknowledgements of data never sent, and gap blocks past it.
    sent_chunks = (a.rx_cum - a.peer_tsn + 1) & 0xFFFFFFFF
    next_new = (a.peer_tsn + sent_chunks) & 0xFFFFFFFF
    for cum, gaps in ((next_new, []), ((next_new + 1000) & 0xFFFFFFFF, []),
                      ((next_new - 1) & 0xFFFFFFFF, [(1, 5)]),
                      ((next_new - 1) & 0xFFFFFFFF, [(2, 3), (7, 9)]),
                      ((next_new - 2) & 0xFFFFFFFF, [(0, 0)]),
                      ((next_new - 2) & 0xFFFFFFFF, [(3, 1)])):
        a.send([sack_chunk(cum, 0x100000, gaps)])
    a.send([chunk(SACK, 0, struct.pack("!IIHH", next_new - 1, 0x100000, 50, 0))])
    # Still alive: the sync below answers.
    a.sync("hostile_sacks")

    # Cookies: a replay on the live association is answered again; forged
    # ones to the listener create nothing.
    a.send([chunk(COOKIE_ECHO, 0, a.cookie)])
    ev = a.sync("replayed_cookie")
    ck.check("replayed_cookie", sum(e[1] == COOKIE_ACK for e in ev) == 1,
             "events %r" % [e[1] for e in ev])
    f = Association(net, 6001)
    f.send([chunk(INIT, 0, f.init_value())], tag=0)
    ia = f.wait(lambda e: e[1] == INIT_ACK)
    if ck.check("forge_init_ack", ia is not None, "no INIT ACK"):
        tag = struct.unpack("!I", ia[3][:4])[0]
        cookie = [v for c, v in parse_params(ia[3][16:]) if c == 7][0]
        forged = []
        for at in (0, 12, 16, 32, 40, 60, 75):  # marker, tags, TSN, time, HMAC
            b = bytearray(cookie)
            b[at] ^= 0x01
            forged.append((bytes(b), tag))
        forged.append((cookie[:75], tag))
        forged.append((cookie + b"\0", tag))
        forged.append((os.urandom(76), tag))
        forged.append((cookie, tag ^ 0x100))  # the packet's tag is not the cookie's
        forged.append((b"", tag))
        for c, t in forged:
            f.send([chunk(COOKIE_ECHO, 0, c)], tag=t)
        ev = a.sync("forged_cookies")
        ck.check("forged_cookies", not any(e[1] == COOKIE_ACK for e in f.events),
                 "events %r" % [e[1] for e in f.events])

    # The first association still carries data after all of that.
    a.send([a.data(b"still here\n")])
    echo = a.wait_echo(17 + 11)
    ck.check("survived_echo", echo == b"alpha beta gamma still here\n", repr(echo))

    # ---- Graceful shutdown from this side: first a SHUTDOWN acknowledging
    # data never sent (the acknowledgement is ignored), then the real one.
    a.send([chunk(SHUTDOWN, 0, struct.pack("!I", (a.rx_cum + 50) & 0xFFFFFFFF))])
    a.send([chunk(SHUTDOWN, 0, struct.pack("!I", a.rx_cum))])
    ev = a.wait(lambda e: e[1] == SHUTDOWN_ACK)
    ck.check("shutdown_ack", ev is not None and ev[0].tag == a.my_tag, "no SHUTDOWN ACK")
    a.send([chunk(SHUTDOWN_COMPLETE, 0, b"")])

    # ---- ABORT from this side. Each further association comes from a UDP
    # port of its own, as a new viewer would.
    nets = [net, Net(net.host, net.port), Net(net.host, net.port)]
    b = Association(nets[1], 5001)
    b.handshake()
    b.send([b.data(b"to be aborted")])
    b.wait_echo(13)
    b.send([abort_chunk(b"peer says bye")])
    time.sleep(0.2)
    b.events.clear()
    b.send([heartbeat(b"after abort")])
    ev = b.wait(lambda e: e[1] == HEARTBEAT_ACK, 1.0)
    ck.check("abort_ends", ev is None, "association still answers")

    # ---- A good peer afterwards: more data, and the listener side closes.
    c = Association(nets[2], 5002)
    c.handshake()
    # Two of the echoed chunks go missing: the listener side must send them
    # again from the gaps in our SACKs.
    c.lose = {(c.peer_tsn + 3) & 0xFFFFFFFF, (c.peer_tsn + 20) & 0xFFFFFFFF}
    lose = set(c.lose)
    sent = b""
    for i in range(40):
        chunk_bytes = bytes((i * 7 + j) & 0xFF for j in range(1000))
        sent += chunk_bytes
        c.send([c.data(chunk_bytes, immediate=(i % 4 == 3))])
        c.net.pump(0.001)
    c.send([c.data(b"CLOSE\n")])
    sent += b"CLOSE\n"
    echo = c.wait_echo(len(sent), 30)
    ck.check("good_peer_echo", echo == sent, "%d of %d bytes" % (len(echo), len(sent)))
    ck.check("retransmitted_from_gaps", c.recovered == lose, "lost %r, sent again %r" %
             (sorted(c.lost), sorted(c.recovered)))
    ev = c.wait(lambda e: e[1] == SHUTDOWN)
    if ck.check("their_shutdown", ev is not None, "no SHUTDOWN"):
        cum = struct.unpack("!I", ev[3][:4])[0]
        ck.check("their_shutdown_cum", cum == (c.my_tsn - 1) & 0xFFFFFFFF, "cum %d" % cum)
        c.send([chunk(SHUTDOWN_ACK, 0, b"")])
        ev = c.wait(lambda e: e[1] == SHUTDOWN_COMPLETE)
        ck.check("their_shutdown_complete", ev is not None and ev[0].tag == c.my_tag,
                 "no SHUTDOWN COMPLETE")

    received = [p for n in nets for p in n.received]
    bad = [p for p in received if not p.checksum_ok or p.malformed]
    ck.check("checksums", not bad, "%d bad of %d" % (len(bad), len(received)))
    ck.check("all_from_listener_port", all(p.sport == LISTENER for p in received),
             "a packet from another port")
    print("summary: sent %d received %d" % (sum(n.sent for n in nets), len(received)), flush=True)
    return ck


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        ck = run(sys.argv[1], int(sys.argv[2]))
    except Broken as e:
        print("FAIL exchange: %s" % e, flush=True)
        return 2
    print("%d passed, %d failed" % (ck.passed, ck.failed), flush=True)
    return 1 if ck.failed else 0


if __name__ == "__main__":
    sys.exit(main())

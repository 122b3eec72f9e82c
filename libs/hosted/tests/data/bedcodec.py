#!/usr/bin/env python3
"""An independent BED encoder and decoder, written from the format's
description alone, that the tests swap random trees with.

  bedcodec.py gen SEED COUNT   random trees: "<hex encoding> <description>"
  bedcodec.py recode           hex encodings on stdin: decodes each and
                               prints "<hex re-encoding> <description>"

Trees are tuples: ('i', n) ('b', 0|1) ('t', units of 100 ns since 1601)
('s', text) ('o', bytes) ('u', raw item bytes) ('U', kind, [elements])
('m', [(key, value)...]) ('q', [elements]).
The description is a canonical text both sides produce the same way:
i:N b:N t:N s:HEX o:HEX u:HEX U<kind>[e,e] m{HEXKEY=v,...} q[e,e]
"""

import random
import sys

EPOCH_DAYS = None  # days from 0000-03-01 to 1601-01-01, set below


def days_from_civil(y, m, d):
    y -= m <= 2
    era = (y if y >= 0 else y - 399) // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe


def civil_from_days(z):
    era = (z if z >= 0 else z - 146096) // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    y = yoe + era * 400
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return y + (m <= 2), m, d


EPOCH_DAYS = days_from_civil(1601, 1, 1)
UNIT_SECOND = 10000000


def month_days(y, m):
    if m == 2:
        leap = y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)
        return 29 if leap else 28
    return 30 if m in (4, 6, 9, 11) else 31


def fields_to_time(y, mo, d, h, mi, s):
    days = days_from_civil(y, mo, d) - EPOCH_DAYS
    return ((days * 24 + h) * 60 + mi) * 60 * UNIT_SECOND + s * UNIT_SECOND


class Error(Exception):
    pass


# Encoder ------------------------------------------------------------------

class Encoder:
    def __init__(self):
        self.out = bytearray()
        self.table = {}

    def be(self, value, width):
        self.out += (value & ((1 << (8 * width)) - 1)).to_bytes(width, 'big')

    def signed(self, kind, v):
        for w, width in enumerate((1, 2, 4, 8)):
            if -(1 << (8 * width - 1)) <= v < (1 << (8 * width - 1)):
                break
        self.out.append(kind | (w << 5))
        self.be(v, width)

    def unsigned(self, kind, v):
        for w, width in enumerate((1, 2, 4, 8)):
            if v < (1 << (8 * width)):
                break
        self.out.append(kind | (w << 5))
        self.be(v, width)

    def variable(self, kind, data):
        n = len(data)
        w = 0 if n < 256 else 1 if n < 65536 else 2
        self.out.append(0x80 | kind | (w << 5))
        self.be(n, (1, 2, 4)[w])
        self.out += data

    def text(self, t):
        if t in self.table:
            self.unsigned(0, self.table[t])
        else:
            self.table[t] = len(self.table)
            self.variable(0, t.encode('utf-8'))

    def value(self, v):
        k = v[0]
        if k == 'i':
            self.signed(1, v[1])
        elif k == 'b':
            self.out += bytes([0x03, v[1]])
        elif k == 't':
            self.out.append(0x62)
            self.be(pack_time(v[1]), 8)
        elif k == 's':
            self.text(v[1])
        elif k == 'o':
            self.variable(1, v[1])
        elif k == 'u':
            self.out += v[1]
        elif k in ('U', 'm', 'q'):
            kind = v[1] if k == 'U' else (0 if k == 'm' else 1)
            items = v[2] if k == 'U' else v[1]
            self.out.append(0xE0 | kind)
            if k == 'm':
                self.signed(1, 2 * len(items))
                for key, val in items:
                    self.text(key)
                    self.value(val)
            else:
                self.signed(1, len(items))
                for e in items:
                    self.value(e)


def pack_time(t):
    ms = (t // 10000) % 1000
    secs = t // UNIT_SECOND
    days, rest = divmod(secs, 86400)
    y, mo, d = civil_from_days(days + EPOCH_DAYS)
    h, rest = divmod(rest, 3600)
    mi, s = divmod(rest, 60)
    return ((y << 47) | (mo << 43) | (d << 38) | (h << 33) | (mi << 27) | (s << 21)
            | (ms << 11))


def unpack_time(v):
    if v >= 1 << 61:
        raise Error('time')
    y, mo, d = v >> 47, (v >> 43) & 15, (v >> 38) & 31
    h, mi, s = (v >> 33) & 31, (v >> 27) & 63, (v >> 21) & 63
    ms, off = (v >> 11) & 1023, v & 2047
    if off & 1024:
        off -= 2048
    if not (1 <= mo <= 12 and 1 <= d <= month_days(y, mo) and h < 24 and mi < 60
            and s <= 60 and ms <= 999):
        raise Error('time')
    return fields_to_time(y, mo, d, h, mi, s) + ms * 10000 - off * 600000000


def encode(v):
    e = Encoder()
    e.value(v)
    return bytes(e.out)


# Decoder ------------------------------------------------------------------

class Decoder:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.table = []
        self.depth = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Error('truncated')
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def value(self):
        self.depth += 1
        if self.depth > 32:
            raise Error('nesting')
        try:
            return self.item()
        finally:
            self.depth -= 1

    def item(self):
        start = self.pos
        t = self.take(1)[0]
        w = (t >> 5) & 3
        kind = t & 31
        if t >= 0xE0:
            count = self.value()
            if count[0] != 'i' or count[1] < 0:
                raise Error('count')
            n = count[1]
            if kind == 0:
                if n % 2:
                    raise Error('odd map')
                entries = []
                for _ in range(n // 2):
                    key = self.value()
                    if key[0] != 's':
                        raise Error('key')
                    if any(k == key[1] for k, _ in entries):
                        raise Error('duplicate key')
                    entries.append((key[1], self.value()))
                return ('m', entries)
            elems = [self.value() for _ in range(n)]
            return ('q', elems) if kind == 1 else ('U', kind, elems)
        if t >= 0x80:
            width = (1, 2, 4)[w]
            n = int.from_bytes(self.take(width), 'big')
            data = self.take(n)
            if kind == 0:
                text = data.decode('utf-8')
                self.table.append(text)
                return ('s', text)
            if kind == 1:
                return ('o', data)
            return ('u', self.data[start:self.pos])
        width = (1, 2, 4, 8)[w]
        raw = int.from_bytes(self.take(width), 'big')
        if kind == 0:
            if raw >= len(self.table):
                raise Error('reference')
            return ('s', self.table[raw])
        if kind == 1:
            if raw >= 1 << (8 * width - 1):
                raw -= 1 << (8 * width)
            return ('i', raw)
        if t == 0x62:
            return ('t', unpack_time(raw))
        if t == 0x03:
            if raw > 1:
                raise Error('bool')
            return ('b', raw)
        return ('u', self.data[start:self.pos])


def describe(v):
    k = v[0]
    if k in ('i', 'b', 't'):
        return '%s:%d' % (k, v[1])
    if k == 's':
        return 's:' + v[1].encode('utf-8').hex()
    if k in ('o', 'u'):
        return '%s:%s' % (k, v[1].hex())
    if k == 'U':
        return 'U%d[%s]' % (v[1], ','.join(describe(e) for e in v[2]))
    if k == 'q':
        return 'q[%s]' % ','.join(describe(e) for e in v[1])
    return 'm{%s}' % ','.join('%s=%s' % (key.encode('utf-8').hex(), describe(val))
                              for key, val in v[1])


# Random trees -------------------------------------------------------------

TEXTS = ['', 'a', 'b', 'rns/partial', 'any/ip-address', 'caf\u00e9', '\u4e2d\u6587',
         '\U0001F600', 'x' * 300]


def rand_text(r):
    if r.random() < 0.6:
        return r.choice(TEXTS)
    alphabet = 'abcXYZ09/-_ \t\u00e9\u03b1\u20ac\U0001F642'
    return ''.join(r.choice(alphabet) for _ in range(r.randrange(0, 12)))


def rand_int(r):
    width = r.choice((1, 2, 4, 8))
    return r.randrange(-(1 << (8 * width - 1)), 1 << (8 * width - 1))


def rand_time(r):
    y = r.randrange(1601, 9999)
    mo = r.randrange(1, 13)
    d = r.randrange(1, month_days(y, mo) + 1)
    t = fields_to_time(y, mo, d, r.randrange(24), r.randrange(60), r.randrange(60))
    return t + r.randrange(1000) * 10000


def rand_unknown_raw(r):
    if r.random() < 0.5:
        # A fixed item: kinds 4-31 at any width, or Time and Bool at another width.
        w = r.randrange(4)
        kind = r.randrange(4, 32) if r.random() < 0.7 else r.choice((2, 3))
        if (kind, w) in ((2, 3), (3, 0)):
            w = (w + 1) % 4
        width = (1, 2, 4, 8)[w]
        return bytes([kind | (w << 5)]) + r.getrandbits(8 * width).to_bytes(width, 'big')
    kind = r.randrange(2, 32)
    n = r.choice((0, 3, 40, 300))
    # The writer's smallest width, or a wider one: the bytes are kept as read.
    w = r.choice([x for x in range(3) if n < (256, 65536, 1 << 32)[x]])
    width = (1, 2, 4)[w]
    return (bytes([0x80 | kind | (w << 5)]) + n.to_bytes(width, 'big')
            + bytes(r.getrandbits(8) for _ in range(n)))


def rand_value(r, depth):
    choices = 'ibtsoumqU' if depth < 5 else 'ibtsou'
    k = r.choice(choices)
    if k == 'i':
        return ('i', rand_int(r))
    if k == 'b':
        return ('b', r.randrange(2))
    if k == 't':
        return ('t', rand_time(r))
    if k == 's':
        return ('s', rand_text(r))
    if k == 'o':
        return ('o', bytes(r.getrandbits(8) for _ in range(r.choice((0, 4, 16, 300)))))
    if k == 'u':
        return ('u', rand_unknown_raw(r))
    n = r.randrange(0, 6)
    if k == 'm':
        entries = []
        for _ in range(n):
            key = rand_text(r)
            if all(key != e for e, _ in entries):
                entries.append((key, rand_value(r, depth + 1)))
        return ('m', entries)
    elems = [rand_value(r, depth + 1) for _ in range(n)]
    if k == 'q':
        return ('q', elems)
    return ('U', r.randrange(2, 32), elems)


def main():
    if sys.argv[1] == 'gen':
        r = random.Random(int(sys.argv[2]))
        for _ in range(int(sys.argv[3])):
            v = rand_value(r, 0)
            print(encode(v).hex(), describe(v))
        return
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        d = Decoder(bytes.fromhex(line))
        v = d.value()
        if d.pos != len(d.data):
            raise Error('trailing bytes')
        print(encode(v).hex(), describe(v))


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Makes a built-in bitmap font of the server from an X11 PCF font.

usage: make-font.py SOURCE.pcf[.gz] OUTPUT.gz [--ascent N --descent N]

The output is the server's own font file, gzip-compressed: the magic bytes
7C CF 0C 72, ascent, descent and the number of extra 128-code-point blocks
(u16 each), the first code point of each extra block (u32), ten-byte glyph
records for block 0 and every extra block (bitmap offset u32, advance u16,
x offset s8, y offset s8, width u8, height u8; offsets from the top-left of
the line box), then the glyph bitmaps (rows of (width + 7) / 8 bytes, most
significant bit first). All integers big-endian. Glyph 0 is the font's
default character; code points the font lacks copy its record.

The built-in helv16.gz is made from Debian's xfonts-75dpi (the Adobe
Helvetica of font-adobe-75dpi, helvR14.pcf.gz, Unicode encoding; Adobe/DEC
permission notice, free to use, copy, modify and distribute with the notice,
see /usr/share/doc/xfonts-75dpi/copyright):

  scripts/make-font.py /usr/share/fonts/X11/75dpi/helvR14.pcf.gz \\
      kxcore/base/kxutil/data/helv16.gz
"""

import argparse
import gzip
import struct
import sys

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_COMPRESSED_METRICS = 0x100

MAGIC = bytes([0x7C, 0xCF, 0x0C, 0x72])
MAX_BLOCKS = 1023
MAX_BITMAP_BYTES = 4194304


class Table:
    def __init__(self, data, offset):
        self.data = data
        self.pos = offset
        self.format = struct.unpack_from("<I", data, offset)[0]
        self.pos += 4
        self.order = ">" if self.format & 4 else "<"

    def read(self, fmt):
        v = struct.unpack_from(self.order + fmt, self.data, self.pos)
        self.pos += struct.calcsize(fmt)
        return v if len(v) > 1 else v[0]


def parse_pcf(data):
    if data[:4] != b"\x01fcp":
        sys.exit("not a PCF font")
    count = struct.unpack_from("<I", data, 4)[0]
    tables = {}
    for i in range(count):
        kind, fmt, size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
        tables[kind] = offset

    t = Table(data, tables[PCF_METRICS])
    metrics = []
    if t.format & PCF_COMPRESSED_METRICS:
        n = t.read("H")
        for _ in range(n):
            lsb, rsb, width, asc, desc = (b - 0x80 for b in t.read("5B"))
            metrics.append((lsb, rsb, width, asc, desc))
    else:
        n = t.read("I")
        for _ in range(n):
            lsb, rsb, width, asc, desc, _attr = t.read("hhhhhH")
            metrics.append((lsb, rsb, width, asc, desc))

    t = Table(data, tables[PCF_BITMAPS])
    n = t.read("I")
    offsets = [t.read("I") for _ in range(n)]
    sizes = t.read("4I")
    pad = 1 << (t.format & 3)
    bit_msb = bool(t.format & 8)
    scan_unit = 1 << ((t.format >> 4) & 3)
    bitmap_start = t.pos
    bitmap_len = sizes[t.format & 3]
    raw = data[bitmap_start:bitmap_start + bitmap_len]

    def rows(i):
        lsb, rsb, _w, asc, desc = metrics[i]
        w, h = rsb - lsb, asc + desc
        stride = ((w + 7) // 8 + pad - 1) // pad * pad
        out = []
        for y in range(h):
            row = bytearray(raw[offsets[i] + y * stride:offsets[i] + (y + 1) * stride])
            if t.order == "<" and scan_unit > 1:
                for k in range(0, len(row), scan_unit):
                    row[k:k + scan_unit] = row[k:k + scan_unit][::-1]
            if not bit_msb:
                row = bytearray(int(f"{b:08b}"[::-1], 2) for b in row)
            out.append(bytes(row[:(w + 7) // 8]))
        return out

    t = Table(data, tables[PCF_BDF_ENCODINGS])
    min2, max2, min1, max1, default = t.read("5H")
    encoding = {}
    for b1 in range(min1, max1 + 1):
        for b2 in range(min2, max2 + 1):
            g = t.read("H")
            if g != 0xFFFF:
                encoding[(b1 << 8) | b2] = g

    accel = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in tables else PCF_ACCELERATORS
    t = Table(data, tables[accel])
    t.read("8B")
    font_ascent, font_descent = t.read("ii")
    return metrics, rows, encoding, default, font_ascent, font_descent


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("output")
    ap.add_argument("--ascent", type=int)
    ap.add_argument("--descent", type=int)
    args = ap.parse_args()

    with open(args.source, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    metrics, rows, encoding, default, ascent, descent = parse_pcf(data)
    if args.ascent is not None:
        ascent = args.ascent
    if args.descent is not None:
        descent = args.descent

    blocks = sorted({cp & ~127 for cp in encoding if cp >= 128})
    if len(blocks) > MAX_BLOCKS:
        sys.exit("too many blocks")
    default_glyph = encoding.get(default, encoding.get(0x20))

    bitmap = bytearray()
    placed = {}  # bitmap bytes -> offset, so identical images are stored once

    def record(g):
        lsb, rsb, width, asc, desc = metrics[g]
        image = b"".join(rows(g))
        if image not in placed:
            placed[image] = len(bitmap)
            bitmap.extend(image)
        y = ascent - asc
        for v in (lsb, y):
            if not -128 <= v <= 127:
                sys.exit("glyph offset out of range")
        return struct.pack(">IHbbBB", placed[image], width, lsb, y, rsb - lsb, asc + desc)

    missing = record(default_glyph)
    records = bytearray()
    for start in [0] + blocks:
        for cp in range(start, start + 128):
            g = encoding.get(cp)
            records += missing if g is None or cp == 0 else record(g)
    if len(bitmap) > MAX_BITMAP_BYTES:
        sys.exit("bitmaps too large")

    out = MAGIC + struct.pack(">HHH", ascent, descent, len(blocks))
    out += b"".join(struct.pack(">I", b) for b in blocks) + records + bitmap
    with open(args.output, "wb") as f:
        # A fixed time stamp and no name keep the output the same on every run.
        f.write(gzip.compress(bytes(out), 9, mtime=0))
    print(f"{args.output}: ascent {ascent} descent {descent}, {len(blocks)} extra blocks "
          f"{[hex(b) for b in blocks]}, {len(bitmap)} bitmap bytes, {len(out)} bytes in all")


if __name__ == "__main__":
    main()

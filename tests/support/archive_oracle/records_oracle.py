#!/usr/bin/env python3
"""Independent reader of record files: prints the same listing as `recfile dump FILE [--code N]`.

Written from the record-file layout tables only (frame records, access prefix, index trailer,
footer, both index kinds); it shares no code with the C++ readers. Times of a kind-2 index are
re-based on the first frame's header read as UTC, so compare under TZ=UTC.
"""
import calendar
import struct
import sys

SIGNATURE = b"serialization::archive"
MAX_INDEX = 0xA00000


class Refused(Exception):
    pass


def crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = 0xEDB88320 ^ (c >> 1) if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc_table()


def crc(data):
    r = 0
    for b in data:
        r = TABLE[(r ^ b) & 0xFF] ^ (r >> 8)
    return r


class Cursor:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if n < 0 or n > len(self.data) - self.pos:
            raise Refused("short")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def uint(self, width):
        return int.from_bytes(self.take(width), "little")

    big_endian = False

    def pint(self, most):
        s = struct.unpack("b", self.take(1))[0]
        if s == 0:
            return 0
        n = abs(s)
        if n > most or n > 8:
            raise Refused("wide")
        v = int.from_bytes(self.take(n), "big" if self.big_endian else "little")
        return -v if s < 0 else v


def binary_index(data):
    c = Cursor(data)
    if c.uint(8) != 22 or c.take(22) != SIGNATURE:
        raise Refused("signature")
    version = c.uint(1)
    if version > 17:
        raise Refused("version")
    if version == 6 or version >= 8 or (version == 7 and c.data[c.pos:c.pos + 1] == b"\0"):
        c.take(1)
    if list(c.take(4)) != [4, 4, 4, 8] or c.uint(4) != 1:
        raise Refused("native format")
    cv = 1 if version in (3, 4, 5, 7) else (2 if version == 6 else 4)

    def preamble():
        tracking = c.uint(1)
        c.uint(cv)
        if tracking:
            c.uint(4)

    preamble()
    n = c.uint(4 if version < 6 else 8)
    if version > 3:
        c.uint(4)
    if n == 0:
        return []
    preamble()
    if n > (len(data) - c.pos) // 17:
        raise Refused("count")
    out = []
    for _ in range(n):
        t, o, k = struct.unpack("<qQB", c.take(17))
        out.append((t, o, k != 0))
    return out


def portable_index(data):
    c = Cursor(data)
    if c.take(c.pint(8)) != SIGNATURE:
        raise Refused("signature")
    if c.pint(2) > 17:
        raise Refused("version")
    flags = c.uint(1) << 8
    c.big_endian = bool(flags & 0x4000)

    def preamble():
        if c.pint(1):
            c.pint(4)
        c.pint(4)

    preamble()
    n = c.pint(8)
    c.pint(4)
    if n < 0 or n > (len(data) - c.pos) // 3:
        raise Refused("count")
    if n == 0:
        return []
    preamble()
    out = []
    for _ in range(n):
        t = c.pint(8)
        o = c.pint(8)
        out.append((t, o & 0xFFFFFFFFFFFFFFFF, c.uint(1) != 0))
    return out


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def header(data, pos):
    f = struct.unpack_from("<I7H2xIIIHhIIII", data, pos)
    return {"marker": f[0], "time": f[1:8], "bias": f[12], "format": f[15], "length": f[16]}


def tag(payload):
    if len(payload) < 4:
        return "-"
    return "".join(chr(b) if 0x21 <= b < 0x7F else "." for b in payload[-4:])


FLAG_TAGS = {b"MPG4", b"BSCH", b"H263", b"H264", b"I264", b"IHIK", b"S264", b"T264", b"H265", b"MPG2"}
ALWAYS_TAGS = {b"JPEG", b"JPG1", b"JP2K", b"XVID"}


def codec_key(p):
    """Key-frame answer of the codec trailer table: the tag in the last four bytes."""
    if len(p) < 5:
        return False
    t = p[-4:]
    if t in ALWAYS_TAGS:
        return True
    if t in FLAG_TAGS:
        return p[-5] != 0
    if t[:3] != b"I+v":
        return False
    v = t[3]
    if v in (0x6B, 0x75):
        return p[-5] != 0
    if v in (ord("N"), ord("P")):
        return True
    if v in (0x9E, 0x9F):
        return len(p) > 20 and p[20] & 3 == 1
    if v in (0xA6, 0xA7):
        return len(p) > 27 and p[27] & 3 == 1
    if v in (0xAA, 0xAB):
        return len(p) > 27 and p[27] & 1 == 1
    return False


def fmt_time(t):
    return "%04d-%02d-%02d %02d:%02d:%02d.%03d" % (t[0] - 65536 if t[0] > 32767 else t[0], t[1], t[2], t[3], t[4], t[5], t[6])


def dump(path, code):
    data = open(path, "rb").read()
    size = len(data)
    lines = ["file %s" % path, "size %d" % size]
    trailer = None
    probe = 0
    if size >= 5:
        probe = 1
    if size >= 21:
        L, kind, magic, check = struct.unpack_from("<iiII", data, size - 21)
        usable = magic == 0xFAFAFAFA and size >= L + 21 and crc(data[size - 21:size - 9]) == check
        trailer = (L, kind, usable, magic == 0xFAFAFAFA)
        if usable:
            probe = {1: 2, 2: 3}.get(kind, 0)
    lines.append("probe %d" % probe)
    count = closed = None
    if size >= 5:
        count = u32(data, size - 5)
        closed = struct.unpack_from("b", data, size - 1)[0]
        lines.append("footer count %d closed %d" % (count, closed))
    else:
        lines.append("footer none")
    prefix = size >= 8 and u32(data, 0) == 0xFFFF
    lines.append("prefix code %d" % u32(data, 4) if prefix else "prefix none")
    if trailer and trailer[3]:
        lines.append("trailer length %d kind %d usable %d" % (trailer[0], trailer[1], 1 if trailer[2] else 0))
    else:
        lines.append("trailer none")
    footer_ok = count is not None and 1 <= count <= 100000 and closed in (0, 1)
    if probe == 0 or not footer_ok:
        lines.append("reader none")
        return lines
    start = 8 if prefix else 0
    access = (1 if code == 0 or u32(data, 4) == code else -1) if prefix else 0
    data_end = size - 5
    if trailer and trailer[2] and 1 <= trailer[0] <= MAX_INDEX:
        data_end = size - 21 - trailer[0]
    entries = None
    if probe in (2, 3) and 1 <= trailer[0] <= MAX_INDEX:
        raw = data[size - 21 - trailer[0]:size - 21]
        try:
            entries = (binary_index if probe == 2 else portable_index)(raw)
            for _, o, _ in entries:
                if o < start or o > data_end or data_end - o < 52:
                    raise Refused("offset")
            if entries and probe == 3:
                h = header(data, start)
                if h["marker"] in (0, 0xFFFFFFFF) and h["time"][1] >= 1:
                    t = h["time"]
                    utc = calendar.timegm((t[0], t[1], t[2], t[3], t[4], t[5])) * 1000 + t[6]
                    delta = utc - entries[0][0]
                    entries = [(e[0] + delta, e[1], e[2]) for e in entries]
        except (Refused, struct.error):
            entries = None
        if not entries:
            entries = None
    lines.append("reader %d access %d" % (probe if entries else 1, access))
    frames = []
    if entries:
        n = min(count, len(entries))
        for i in range(n):
            pos = entries[i][1]
            h = header(data, pos)
            frames.append((pos, h, pos + 52, "1" if entries[i][2] else "0"))
    else:
        pos, prev = start, (0,) * 7
        for i in range(count):
            if pos + 52 > data_end:
                break
            h = header(data, pos)
            need = 52
            if h["marker"] in (0, 0xFFFFFFFF):
                need += h["length"] + (4 if h["marker"] == 0xFFFFFFFF else 0)
            if need > data_end - pos:
                break
            end = pos + need
            if h["marker"] == 0xFFFFFFFF:
                end += min(max(struct.unpack_from("<i", data, end - 4)[0], 0), size - end)
            if h["marker"] not in (0, 0xFFFFFFFF):
                h["time"] = prev
            prev = h["time"]
            frames.append((pos, h, pos + 52, None))
            pos = end
            if end > data_end:
                break
    shown = 0
    for i, (pos, h, body, key) in enumerate(frames):
        empty = h["marker"] not in (0, 0xFFFFFFFF)
        length = 0 if empty else h["length"]
        if not empty and length == 0:
            lines.append("frame %d error" % i)
            break
        payload = b""
        if not empty and body + length <= size:
            payload = data[body:body + length]
        else:
            length = 0
        t = h["time"]
        if empty and entries:
            ms = entries[i][0]
            g = __import__("time").gmtime(ms // 1000)
            t = (g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, ms % 1000)
        if key is None:
            key = "1" if not empty and h["format"] == 1 and codec_key(payload) else "0"
        lines.append("frame %d offset %d time %s size %d key %s tag %s" % (i, pos, fmt_time(t), length, key, tag(payload)))
        shown += 1
    lines.append("frames %d" % shown)
    if entries:
        lines.append("index %d" % len(entries))
        for i, (t, o, k) in enumerate(entries):
            lines.append("entry %d time %d offset %d key %d" % (i, t, o, 1 if k else 0))
    return lines


def main(argv):
    if len(argv) < 3 or argv[1] != "dump":
        sys.stderr.write("usage: records_oracle.py dump FILE [--code N]\n")
        return 2
    code = int(argv[4], 0) if len(argv) >= 5 and argv[3] == "--code" else 0
    lines = dump(argv[2], code)
    sys.stdout.write("\n".join(lines) + "\n")
    return 1 if lines[-1] == "reader none" else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

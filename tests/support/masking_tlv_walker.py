#!/usr/bin/env python3
"""Walks a masking day file (.msk, root id 10) or masking index (MSK.idx, root id 21) from the
layout tables alone and prints what it holds as JSON. Any framing that does not add up is an
error (exit 2), so a test learns both the content and that the bytes are well formed.

Usage: masking_tlv_walker.py FILE
"""
import json
import struct
import sys


class Bad(Exception):
    pass


def guid_text(b):
    d1, d2, d3 = struct.unpack_from('<IHH', b, 0)
    rest = b[8:16].hex()
    return '%08x-%04x-%04x-%s-%s' % (d1, d2, d3, rest[:4], rest[4:])


def field(buf, pos, end):
    if pos + 7 > end:
        raise Bad('field header past end at %d' % pos)
    fid, ftype, length = struct.unpack_from('<HBI', buf, pos)
    pos += 7
    if pos + length > end:
        raise Bad('field %d value past end at %d' % (fid, pos))
    return fid, ftype, buf[pos:pos + length], pos + length


def element(buf, pos, end):
    if pos + 5 > end:
        raise Bad('element header past end at %d' % pos)
    etype, length = struct.unpack_from('<BI', buf, pos)
    pos += 5
    if pos + length > end:
        raise Bad('element value past end at %d' % pos)
    return etype, buf[pos:pos + length], pos + length


def fixed(ftype, value, width, fmt):
    if ftype != 0x36 or len(value) != width:
        raise Bad('fixed field of type %r length %d' % (ftype, len(value)))
    return struct.unpack(fmt, value)[0]


def walk_box(value):
    box = {}
    names = {13: ('time', '<Q'), 16: ('x', '<d'), 17: ('y', '<d'), 15: ('w', '<d'), 14: ('h', '<d')}
    order = []
    pos = 0
    while pos < len(value):
        fid, ftype, v, pos = field(value, pos, len(value))
        if fid not in names:
            raise Bad('unknown box field %d' % fid)
        name, fmt = names[fid]
        box[name] = fixed(ftype, v, 8, fmt)
        order.append(fid)
    if order != [13, 16, 17, 15, 14]:
        raise Bad('box fields in order %r' % order)
    return [box['time'], box['x'], box['y'], box['w'], box['h']]


def walk_trajectory(value):
    t = {'delta': None, 'color': None, 'boxes': []}
    order = []
    pos = 0
    while pos < len(value):
        fid, ftype, v, pos = field(value, pos, len(value))
        order.append(fid)
        if fid == 18:
            if ftype != 0x36 or len(v) != 16:
                raise Bad('object id field')
            t['id'] = guid_text(v)
        elif fid == 11:
            if ftype != 0x35:
                raise Bad('comment type')
            t['comment'] = v.decode('utf-8', 'replace')
        elif fid == 7:
            t['mode'] = fixed(ftype, v, 4, '<i')
        elif fid == 1:
            t['algorithm'] = fixed(ftype, v, 4, '<i')
        elif fid == 2:
            t['delta'] = fixed(ftype, v, 4, '<i')
        elif fid == 5:
            t['color'] = fixed(ftype, v, 4, '<i')
        elif fid == 12:
            if ftype != 0x34:
                raise Bad('boxes type')
            p = 0
            while p < len(v):
                etype, ev, p = element(v, p, len(v))
                if etype != 0x33 or len(ev) != 75:
                    raise Bad('box element %r %d' % (etype, len(ev)))
                t['boxes'].append(walk_box(ev))
        else:
            raise Bad('unknown trajectory field %d' % fid)
    expected = [18, 11, 7, 1] + ([2] if t['delta'] is not None else []) + \
        ([5] if t['color'] is not None else []) + [12]
    if order != expected:
        raise Bad('trajectory fields in order %r' % order)
    return t


def walk(buf):
    if len(buf) < 7:
        raise Bad('shorter than a root')
    root, rtype, length = struct.unpack_from('<HBI', buf, 0)
    if rtype != 0x34:
        raise Bad('root type %r' % rtype)
    if 7 + length != len(buf):
        raise Bad('root length %d for %d bytes' % (length, len(buf)))
    pos = 7
    if root == 10:
        out = {'kind': 'day', 'trajectories': []}
        while pos < len(buf):
            etype, value, pos = element(buf, pos, len(buf))
            if etype != 0x33:
                raise Bad('trajectory element type %r' % etype)
            out['trajectories'].append(walk_trajectory(value))
        return out
    if root == 21:
        out = {'kind': 'index', 'rows': []}
        while pos < len(buf):
            etype, value, pos = element(buf, pos, len(buf))
            if etype != 0x36 or len(value) != 43:
                raise Bad('index element %r %d' % (etype, len(value)))
            vtype, vlen = struct.unpack_from('<BI', value, 0)
            if vtype != 0x36 or vlen != 38:
                raise Bad('index value %r %d' % (vtype, vlen))
            row = value[5:]
            camera = struct.unpack_from('<I', row, 0)[0]
            year, month, day, part, file_time, reserved = struct.unpack_from('<hbbHqi', row, 20)
            out['rows'].append({'camera': camera, 'id': guid_text(row[4:20]), 'year': year, 'month': month,
                                'day': day, 'part': part, 'fileTime': file_time, 'reserved': reserved})
        return out
    raise Bad('root id %d' % root)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 1
    with open(sys.argv[1], 'rb') as f:
        buf = f.read()
    try:
        print(json.dumps(walk(buf), sort_keys=True))
    except Bad as e:
        print('bad masking file: %s' % e, file=sys.stderr)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main())

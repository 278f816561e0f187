#!/usr/bin/env python3
"""Independent reader of the archive's catalogue files.

Reads hour index files (.idx), the fast index and hidden-records files (.data), and
Settings.json, straight from their layout tables, and prints one JSON document per file, so
tests can check both the test writer and the engine's own writers against it.

usage: catalogue_oracle.py idx|fastindex|hidden|settings FILE [--min-version N]
"""
import json
import struct
import sys

HEADER_SIZE = 106


def read_idx(data, min_version=43775):
    if len(data) < 4:
        return {"ok": False, "error": "short version"}
    (version,) = struct.unpack_from("<i", data, 0)
    if version < min_version:
        return {"ok": False, "error": "version below wanted", "version": version}
    if version not in (43775, 43776, 43777):
        return {"ok": False, "error": "Unknown index version (%d)" % version, "version": version}
    fixed = 13 if version == 43775 else 21
    cam_size = 4 if version == 43777 else 2
    pos, records = 4, []
    while pos + fixed <= len(data):
        begin_s, end_s, number, volume = struct.unpack_from("<IIIB", data, pos)
        begin_ms = end_ms = 0
        if version != 43775:
            begin_ms, end_ms = struct.unpack_from("<II", data, pos + 13)
        pos += fixed
        if pos + cam_size > len(data):
            return {"ok": False, "error": "torn camera", "version": version, "records": records}
        (camera,) = struct.unpack_from("<i" if cam_size == 4 else "<h", data, pos)
        pos += cam_size
        if camera == 0:
            return {"ok": False, "error": "camera 0", "version": version, "records": records}
        records.append({"begin": begin_s * 1000 + begin_ms, "end": end_s * 1000 + end_ms,
                        "fileNumber": number, "volume": volume, "camera": camera})
    return {"ok": True, "version": version, "records": records}


def read_container(data, signature, version, record_size):
    if len(data) < HEADER_SIZE:
        return None, "header size"
    sig = signature.encode()[:10]
    if data[:len(sig)] != sig or data[len(sig):10] != b"\0" * (10 - len(sig)):
        return None, "signature"
    (ver, created) = struct.unpack_from("<Qq", data, 10)
    if ver != version:
        return None, "version"
    if data[26:HEADER_SIZE] != b"\0" * 80:
        return None, "reserved"
    count = (len(data) - HEADER_SIZE) // record_size
    return (created, [data[HEADER_SIZE + i * record_size: HEADER_SIZE + (i + 1) * record_size]
                      for i in range(count)]), None


def read_fastindex(data):
    got, error = read_container(data, "FAST_INDEX", 2, 9)
    if error:
        return {"ok": False, "error": error}
    created, raw = got
    records = []
    for r in raw:
        flags, camera, hour = struct.unpack("<Bii", r)
        records.append({"flags": flags & 1, "camera": camera, "epochHour": hour})
    return {"ok": True, "created": created, "records": records}


def read_hidden(data):
    got, error = read_container(data, "INDEX_DATA", 0, 21)
    if error:
        return {"ok": False, "error": error}
    created, raw = got
    records = []
    for r in raw:
        camera, begin, end, flags = struct.unpack("<iQQB", r)
        records.append({"camera": camera, "begin": begin, "end": end, "flags": flags})
    return {"ok": True, "created": created, "records": records}


def to_int32(value):
    value = int(value) & 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def read_settings(data):
    text = data.decode("utf-8")
    try:
        doc = json.loads(text)
    except ValueError as error:
        return {"ok": False, "error": str(error)}
    channels = []
    if isinstance(doc, list):
        for c in doc:
            titles = []
            for t in c.get("titles", []) if isinstance(c.get("titles"), list) else []:
                titles.append({
                    "font_name": t.get("font_name", "Courier New"),
                    "font_size": to_int32(t.get("font_size", 12)),
                    "font_color": to_int32(t.get("font_color", -1)),
                    "background_color": t.get("background_color", "#000000"),
                    "background_opacity": int(t.get("background_opacity", 128)) & 0xFF,
                    "font_style": to_int32(t.get("font_style", 0)),
                    "x": float(t.get("x", 0.0)), "y": float(t.get("y", 0.0)),
                    "w": float(t.get("w", 0.0)), "h": float(t.get("h", 0.0)),
                    "title_name": t.get("title_name", ""), "title_id": t.get("title_id", ""),
                })
            channels.append({
                "id": to_int32(c.get("id", 0)), "name": c.get("name", ""), "titles": titles,
                "SyncedTime": c.get("SyncedTime", ""), "SyncedSourceId": c.get("SyncedSourceId", ""),
                "SyncedSourceType": c.get("SyncedSourceType", ""),
                "RotateAngle": to_int32(c.get("RotateAngle", 0)),
            })
    form = {
        "crlf": "\n" not in text.replace("\r\n", ""),
        "indent4": text.startswith("[\r\n    {") or text == "[]",
        "keys_sorted": all(list(c.keys()) == sorted(c.keys()) for c in doc) if isinstance(doc, list) else True,
    }
    return {"ok": True, "channels": channels, "form": form}


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    kind, path = argv[1], argv[2]
    with open(path, "rb") as f:
        data = f.read()
    if kind == "idx":
        min_version = 43775
        if "--min-version" in argv:
            min_version = int(argv[argv.index("--min-version") + 1])
        result = read_idx(data, min_version)
    elif kind == "fastindex":
        result = read_fastindex(data)
    elif kind == "hidden":
        result = read_hidden(data)
    elif kind == "settings":
        result = read_settings(data)
    else:
        sys.stderr.write("unknown kind %s\n" % kind)
        return 2
    json.dump(result, sys.stdout, sort_keys=True)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

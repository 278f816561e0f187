#!/usr/bin/env python3
"""Checks of a written test archive and of the programs that read it, in any time zone. The
expected local days and hour names come from Python's zoneinfo, never from the code under test.

indexes MANIFEST ROOT             every record of the manifest is in the hour index named by the
                                  local hour of its begin (the writer's zone), exactly once, and
                                  the manifest lists each file once with its size
catalogue MANIFEST TOOL_JSON TZ   days and intervals of `archive_tool --json` (days local in TZ,
                                  intervals in UTC milliseconds) against the manifest
records MANIFEST TOOL_JSON TZ     the rows of `archive_tool records --json`: one per record, in
                                  the local days of TZ, with the record's file path
srcinfo MANIFEST OUTPUT TZ        the day and interval lines of srcinfo (days and times local in
                                  TZ, each time followed by its UTC milliseconds) against the manifest
"""
import datetime
import hashlib
import json
import os
import sys
import zoneinfo

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "archive_oracle"))
import catalogue_oracle  # noqa: E402

UTC = datetime.timezone.utc


def utc_of(ms):
    return datetime.datetime.fromtimestamp(ms / 1000, UTC)


def local_of(ms, zone):
    return utc_of(ms).astimezone(zoneinfo.ZoneInfo(zone))


def local_day(ms, zone):
    return local_of(ms, zone).strftime("%Y-%m-%d")


def hour_key(ms, zone):
    return local_of(ms, zone).strftime("%d%m%y%H")


def load(path):
    with open(path) as f:
        return json.load(f)


def expected_days(manifest, zone):
    out = {}
    for camera, records in manifest["cameras"].items():
        days = {}
        for r in records:
            days.setdefault(local_day(r["begin"], zone), []).append([r["begin"], r["end"]])
        out[camera] = {d: sorted(v) for d, v in days.items()}
    return out


def indexes(manifest_path, root):
    manifest = load(manifest_path)
    errors = []
    paths = [f["path"] for f in manifest["files"]]
    if len(paths) != len(set(paths)):
        errors.append("files listed twice: %r" % sorted({p for p in paths if paths.count(p) > 1}))
    for f in manifest["files"]:
        data = open(os.path.join(root, f["path"]), "rb").read()
        if len(data) != f["size"] or hashlib.sha256(data).hexdigest() != f["sha256"]:
            errors.append("%s differs from its manifest row" % f["path"])
    volumes = manifest["volumes"]
    found = {}
    for v, volume in enumerate(volumes):
        folder = os.path.join(root, volume, "VIDEO", "INDEX") if volume else os.path.join(root, "VIDEO", "INDEX")
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".idx"):
                continue
            got = catalogue_oracle.read_idx(open(os.path.join(folder, name), "rb").read())
            if not got["ok"]:
                errors.append("%s: %s" % (name, got["error"]))
                continue
            for r in got["records"]:
                key = (str(r["camera"]), r["fileNumber"])
                found.setdefault(key, []).append((v, name[:-4], r["begin"], r["end"]))
    for camera, records in manifest["cameras"].items():
        for r in records:
            key = (camera, r["fileNumber"])
            want = (r["volume"], hour_key(r["begin"], manifest["tz"]), r["begin"], r["end"])
            got = found.pop(key, [])
            if got != [want]:
                errors.append("camera %s file %X: indexed as %r, expected %r" % (camera, r["fileNumber"], got, [want]))
    for key, rows in found.items():
        errors.append("camera %s file %X indexed but not in the manifest: %r" % (key[0], key[1], rows))
    return errors


def catalogue(manifest_path, tool_path, zone):
    manifest = load(manifest_path)
    with open(tool_path) as f:
        tool = json.loads(f.read().strip().splitlines()[-1])
    errors = []
    for camera, days in expected_days(manifest, zone).items():
        got_days = tool.get("days", {}).get(camera)
        if got_days != sorted(days):
            errors.append("camera %s days %r != %r" % (camera, got_days, sorted(days)))
        for day, intervals in days.items():
            got = tool.get("intervals", {}).get(camera, {}).get(day)
            if got != intervals:
                errors.append("camera %s day %s intervals:\n  got      %r\n  expected %r" % (camera, day, got, intervals))
    return errors


def records(manifest_path, tool_path, zone):
    manifest = load(manifest_path)
    with open(tool_path) as f:
        tool = json.loads(f.read().strip().splitlines()[-1])
    root = os.path.dirname(os.path.abspath(manifest_path))
    errors = []
    for camera, rows in manifest["cameras"].items():
        got = tool.get("records", {}).get(camera, [])
        want = sorted(os.path.normpath(os.path.join(root, r["path"])) for r in rows)
        have = sorted(os.path.normpath(r["path"]) for r in got)
        if have != want:
            errors.append("camera %s: %d rows, %d records; missing %r, extra %r"
                          % (camera, len(have), len(want), sorted(set(want) - set(have))[:4],
                             sorted(set(have) - set(want))[:4]))
        for r, row in zip(sorted(rows, key=lambda x: x["begin"]), got):
            begin = local_of(r["begin"], zone).strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (r["begin"] % 1000)
            if row["begin"] != begin:
                errors.append("camera %s %s begins %r, expected local %r" % (camera, r["path"], row["begin"], begin))
                break
    return errors


def listed(ms, zone):
    return local_of(ms, zone).strftime("%Y-%m-%d %H:%M:%S.") + "%03d utc_ms=%d" % (ms % 1000, ms)


def srcinfo(manifest_path, output_path, zone):
    manifest = load(manifest_path)
    with open(output_path) as f:
        lines = f.read().splitlines()
    errors = []
    channels = {}
    current = None
    for line in lines:
        parts = line.split()
        if parts and parts[0] == "channel":
            current = channels.setdefault(parts[1], [])
        elif current is not None and parts and parts[0] in ("day", "interval"):
            current.append(line)
    for camera, days in expected_days(manifest, zone).items():
        want = []
        for day in sorted(days):
            want.append("day " + day)
            want.extend("interval %s %s" % (listed(b, zone), listed(e, zone)) for b, e in days[day])
        got = channels.get(camera)
        if got != want:
            first = next((i for i, (a, b) in enumerate(zip(got or [], want)) if a != b), min(len(got or []), len(want)))
            errors.append("channel %s: %d lines, expected %d; first difference at %d: %r != %r"
                          % (camera, len(got or []), len(want), first, (got or [])[first:first + 1],
                             want[first:first + 1]))
    return errors


def main(argv):
    commands = {"indexes": (indexes, 2), "catalogue": (catalogue, 3), "records": (records, 3), "srcinfo": (srcinfo, 3)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) != 2 + commands[argv[1]][1]:
        sys.stderr.write(__doc__)
        return 2
    errors = commands[argv[1]][0](*argv[2:])
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

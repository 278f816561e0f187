#!/usr/bin/env python3
"""Checks of the archive engine that do not trust the engine's own readers.

compare MANIFEST TOOL_JSON   progress 10, 90, 100, state 2, and cameras, days and intervals of
                             `archive_tool --json` against the manifest
catalogue MANIFEST TOOL_JSON the same without the progress steps (a start that re-indexes)
strace LOG ROOT              no write open, unlink, rename, mkdir, rmdir, utimensat, setxattr or
                             ftruncate below ROOT in an `strace -f` log
kept MANIFEST OUT            every record file of the manifest is still there with its bytes
"""
import datetime
import hashlib
import json
import os
import re
import sys
import time


def local_day(ms, tz):
    os.environ["TZ"] = tz
    time.tzset()
    return datetime.datetime.fromtimestamp(ms / 1000).strftime("%Y-%m-%d")


def compare(manifest_path, tool_path, check_progress=True):
    with open(manifest_path) as f:
        manifest = json.load(f)
    with open(tool_path) as f:
        tool = json.loads(f.read().strip().splitlines()[-1])
    errors = []
    if tool.get("state") != 2:
        errors.append("state %r" % tool.get("state"))
    if check_progress and tool.get("progress") != [10, 90, 100]:
        errors.append("progress %r" % tool.get("progress"))
    expected_cameras = sorted(int(c) for c in manifest["cameras"])
    if sorted(tool.get("cameras", [])) != expected_cameras:
        errors.append("cameras %r != %r" % (tool.get("cameras"), expected_cameras))
    tz = manifest["tz"]
    for camera, records in manifest["cameras"].items():
        days = {}
        for r in records:
            days.setdefault(local_day(r["begin"], tz), []).append([r["begin"], r["end"]])
        got_days = tool["days"].get(camera)
        if got_days != sorted(days):
            errors.append("camera %s days %r != %r" % (camera, got_days, sorted(days)))
        for day, intervals in days.items():
            got = tool["intervals"].get(camera, {}).get(day)
            if got != sorted(intervals):
                errors.append("camera %s day %s intervals differ:\n  got      %r\n  expected %r"
                              % (camera, day, got, sorted(intervals)))
    for e in errors:
        print(e)
    return 1 if errors else 0


WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND")
PATH_CALLS = {"unlink", "unlinkat", "rename", "renameat", "renameat2", "mkdir", "mkdirat", "rmdir",
              "utimensat", "utimes", "utime", "setxattr", "lsetxattr", "truncate", "creat"}
FD_CALLS = {"ftruncate", "fsetxattr", "futimens"}


def strace_check(log_path, root):
    root = os.path.realpath(root)
    fds = {}  # (pid, fd) -> path below root
    problems = []
    line_re = re.compile(r'^(?:\[pid\s+)?(\d+)\]?\s+(\w+)\((.*)$')
    with open(log_path, errors="replace") as f:
        for line in f:
            m = line_re.match(line)
            if not m:
                continue
            pid, call, rest = m.group(1), m.group(2), m.group(3)
            paths = [p for p in re.findall(r'"((?:[^"\\]|\\.)*)"', rest)]
            under = [p for p in paths if os.path.realpath(p).startswith(root + "/") or os.path.realpath(p) == root]
            if call in ("open", "openat"):
                if under:
                    if any(flag in rest for flag in WRITE_FLAGS):
                        problems.append(line.strip())
                    r = re.search(r'=\s*(\d+)\s*$', rest)
                    if r:
                        fds[(pid, r.group(1))] = under[0]
            elif call == "close":
                r = re.match(r'(\d+)', rest)
                if r:
                    fds.pop((pid, r.group(1)), None)
            elif call in PATH_CALLS:
                if under:
                    problems.append(line.strip())
            elif call in FD_CALLS:
                r = re.match(r'(\d+)', rest)
                if r and (pid, r.group(1)) in fds:
                    problems.append(line.strip())
    for p in problems:
        print("write below the archive root:", p)
    return 1 if problems else 0


def kept(manifest_path, out):
    with open(manifest_path) as f:
        manifest = json.load(f)
    missing = []
    for entry in manifest["files"]:
        if "._" not in os.path.basename(entry["path"]):
            continue
        path = os.path.join(out, entry["path"])
        try:
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            missing.append(entry["path"] + " (gone)")
            continue
        if digest != entry["sha256"]:
            missing.append(entry["path"] + " (changed)")
    for m in missing:
        print("record file lost:", m)
    return 1 if missing else 0


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    command = sys.argv[1]
    if command == "compare":
        return compare(sys.argv[2], sys.argv[3])
    if command == "catalogue":
        return compare(sys.argv[2], sys.argv[3], check_progress=False)
    if command == "strace":
        return strace_check(sys.argv[2], sys.argv[3])
    if command == "kept":
        return kept(sys.argv[2], sys.argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())

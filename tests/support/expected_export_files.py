#!/usr/bin/env python3
"""Expected file set of a native export, from make_test_archive's manifest.json alone.

usage: expected_export_files.py MANIFEST --channels 1,2 [--from T] [--to T] [--flat]
T is UTC, "YYYY-MM-DD HH:MM:SS" or ISO. A record belongs to the period [from, to) when it begins
before `to` and its last frame is not before `from`. Companion files (.wNN beside ._NN) come
along when the manifest lists them. Prints sorted lines "<volume folder>/VIDEO/<hour>/<file>",
or with --flat the bare file names.
"""
import argparse
import datetime
import json
import os
import sys


def ms_of(text):
    t = datetime.datetime.fromisoformat(text.replace(" ", "T")).replace(tzinfo=datetime.timezone.utc)
    return int(t.timestamp() * 1000)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("manifest")
    ap.add_argument("--channels", required=True)
    ap.add_argument("--from", dest="begin")
    ap.add_argument("--to", dest="end")
    ap.add_argument("--flat", action="store_true")
    a = ap.parse_args()
    with open(a.manifest) as f:
        doc = json.load(f)
    begin = ms_of(a.begin) if a.begin else -(1 << 62)
    end = ms_of(a.end) if a.end else 1 << 62
    listed = {entry["path"] for entry in doc["files"]}
    own_name = os.path.basename(os.path.dirname(os.path.abspath(a.manifest)))
    out = set()
    for channel in a.channels.split(","):
        for rec in doc["cameras"].get(channel.strip(), []):
            if not (rec["begin"] < end and rec["end"] >= begin):
                continue
            paths = [rec["path"]]
            head, ext = os.path.splitext(rec["path"])
            if ext.startswith("._"):
                companion = head + ".w" + ext[2:]
                if companion in listed:
                    paths.append(companion)
            for p in paths:
                parts = p.split("/")
                # parts: [volume folder...,] VIDEO, hour, file
                volume = parts[-4] if len(parts) >= 4 else own_name
                out.add(parts[-1] if a.flat else "/".join([volume, "VIDEO", parts[-2], parts[-1]]))
    sys.stdout.write("".join(line + "\n" for line in sorted(out)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

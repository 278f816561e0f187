#!/usr/bin/env python3
"""Record files a period export must copy, read from the test archive's own manifest.json:
every record of the chosen cameras whose span meets [from, to). Prints "VIDEO/<hour>/<file>" lines."""
import argparse
import calendar
import datetime
import json


def utc_ms(text):
    t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S")
    return calendar.timegm(t.timetuple()) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("manifest")
    parser.add_argument("--channels", required=True)
    parser.add_argument("--from", dest="begin", required=True)
    parser.add_argument("--to", dest="end", required=True)
    args = parser.parse_args()
    with open(args.manifest) as f:
        manifest = json.load(f)
    begin, end = utc_ms(args.begin), utc_ms(args.end)
    want = set()
    for camera in args.channels.split(","):
        for record in manifest["cameras"].get(camera, []):
            if record["begin"] < end and record["end"] >= begin:
                want.add(record["path"])
    for path in sorted(want):
        print(path)


if __name__ == "__main__":
    main()

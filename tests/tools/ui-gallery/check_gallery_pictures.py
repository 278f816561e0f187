#!/usr/bin/env python3
"""ui-gallery --out writes one PNG per widget state, each with a PNG signature and the size the
widget has; --list names the same states.
usage: check_gallery_pictures.py UI_GALLERY OUT_DIR
"""
import os
import shutil
import struct
import subprocess
import sys


def main():
    gallery, out = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    states = subprocess.run([gallery, "--list"], check=True, capture_output=True, text=True, timeout=120).stdout.split("\n")
    expected = sorted(f"{w}-{s}.png" for w, s in (line.split(" ", 1) for line in states if line))
    subprocess.run([gallery, "--out", out], check=True, timeout=300)
    written = sorted(os.listdir(out))
    if written != expected:
        print(f"FAIL: wrote {written}, expected {expected}")
        return 1
    for name in written:
        with open(os.path.join(out, name), "rb") as f:
            head = f.read(24)
        if head[:8] != b"\x89PNG\r\n\x1a\n":
            print(f"FAIL: {name} is not a PNG")
            return 1
        width, height = struct.unpack(">II", head[16:24])
        if width == 0 or height == 0:
            print(f"FAIL: {name} is {width}x{height}")
            return 1
    for needed in ("timeline-selected.png", "playpanel-playing-x4.png", "rollbox-tasks.png", "progressbar-66.png"):
        if needed not in written:
            print(f"FAIL: {needed} missing")
            return 1
    print(f"PASS: {len(written)} pictures")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Every thread the project starts runs with an alternate signal stack, so a stack overflow still
leaves a crash report: a std::thread, boost::thread or std::async in the sources must take its body
through linuxhost::StartThread or WithSignalStack. Lists each start that does not.
usage: thread_starts_lint.py SOURCE_DIR
"""
import os
import re
import sys

FOLDERS = ["platform", "misc", "log", "client", "compress_1", "filesystem", "fsimplementation",
           "mediaconvertermanager", "playercommon", "player", "tools", "watermark", "setuplauncher"]
START = re.compile(r"(?<!<)\b(std::thread|boost::thread|std::jthread)\s*\(|\bstd::async\s*\(")
WRAPPED = re.compile(r"StartThread|WithSignalStack|withSignalStack")
# The helper itself, and the comments that name the pattern.
SKIP = {os.path.join("platform", "threads", "thread_start.h")}


def main():
    root = sys.argv[1]
    found = []
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(base, name)
                relative = os.path.relpath(path, root)
                if relative in SKIP:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().split("\n")
                for number, line in enumerate(lines, 1):
                    code = line.split("//", 1)[0]
                    if not START.search(code):
                        continue
                    # The body may follow on the next line.
                    if WRAPPED.search(code) or WRAPPED.search(lines[number] if number < len(lines) else ""):
                        continue
                    found.append(f"{relative}:{number}: {line.strip()}")
    for line in found:
        print(line)
    if found:
        print(f"FAIL: {len(found)} thread starts without an alternate signal stack")
        return 1
    print("PASS: every thread start takes its body through the signal-stack helper")
    return 0


if __name__ == "__main__":
    sys.exit(main())

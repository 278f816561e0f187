#!/usr/bin/env python3
"""Fails when a registered test would run without a settings folder of its own.

usage: check_test_isolation.py CTEST BUILD_DIR LAUNCHER

A test passes when its command goes through LAUNCHER (run_isolated.sh, which gives it private
settings, home and temporary folders), or when its ENVIRONMENT names a HALVIK_REGISTRY_DIR that
no other test uses. Reads the tests as ctest sees them, after discovery.
"""
import collections
import json
import subprocess
import sys


def main():
    ctest, build, launcher = sys.argv[1:4]
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    tests = json.loads(listing.stdout)["tests"]
    owners = collections.defaultdict(list)
    missing = []
    for test in tests:
        command = test.get("command", [])
        if launcher in command:
            continue
        env = next((p["value"] for p in test.get("properties", []) if p["name"] == "ENVIRONMENT"), [])
        folders = [e.split("=", 1)[1] for e in env if e.startswith("HALVIK_REGISTRY_DIR=")]
        if folders and folders[-1]:
            owners[folders[-1]].append(test["name"])
        else:
            missing.append(test["name"])
    shared = {folder: names for folder, names in owners.items() if len(names) > 1}
    for name in missing:
        print(f"runs without a private settings folder: {name}")
    for folder, names in shared.items():
        print(f"share the settings folder {folder}: {', '.join(names)}")
    print(f"{len(tests)} tests checked")
    if not tests:
        print("no tests listed: was the build run?")
        return 1
    if missing or shared:
        print("register tests with halvik_add_test, halvik_isolate_tests(<target>) or COMMAND ${HALVIK_TEST_LAUNCHER} ...")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

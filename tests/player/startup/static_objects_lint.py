#!/usr/bin/env python3
"""Runs clang-tidy's checks for namespace-scope objects with dynamic initialisers over the player's
and the platform layer's sources; any finding fails. Skipped (77) when clang-tidy is missing."""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys

CHECKS = "-*,fuchsia-statically-constructed-objects,cert-err58-cpp"
FOLDERS = ("player/src/", "platform/")


def main() -> int:
    source_dir, build_dir = (os.path.realpath(p) for p in sys.argv[1:3])
    tidy = shutil.which("clang-tidy")
    database = os.path.join(build_dir, "compile_commands.json")
    if not tidy:
        print("clang-tidy not installed: skipped")
        return 77
    if not os.path.exists(database):
        print(f"no {database}: skipped")
        return 77
    with open(database, encoding="utf-8") as f:
        entries = json.load(f)
    files = set()
    for entry in entries:
        path = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
        relative = os.path.relpath(path, source_dir)
        if relative.startswith(FOLDERS) and path.endswith(".cpp"):
            files.add(path)
    if not files:
        print("no player or platform sources in the compilation database")
        return 1

    # Headers of the same folders too: an inline variable there is built in every program.
    headers = "^" + re.escape(source_dir) + "/(player/src|platform)/"

    def run(path: str) -> str:
        command = [tidy, "-p", build_dir, "--quiet", f"-checks={CHECKS}", f"--header-filter={headers}", path]
        done = subprocess.run(command, capture_output=True, text=True)
        return done.stdout if "warning:" in done.stdout or "error:" in done.stdout else ""

    jobs = int(os.environ.get("HALVIK_LINT_JOBS", "3"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        findings = [text for text in pool.map(run, sorted(files)) if text]
    for text in findings:
        print(text)
    print(f"{len(files)} files checked, {len(findings)} with findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())

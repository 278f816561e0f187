#!/usr/bin/env python3
"""One `archive_tool mask put` of a day of tracking at 25 fps (1,000,000 boxes, an ~85 MB masking
JSON document) beside Python's own reading of the same document, in the same run.

Goals: peak RSS of the put at most 1 GiB; its time at most 5 times that of
    python3 -c 'import json,sys; json.load(open(sys.argv[1]))' DOCUMENT

usage: mask_put_bench.py BIN_DIR [--work DIR] [--boxes N] [--objects N] [--runs N] [--keep]
BIN_DIR holds archive_tool and make_test_archive of a Release build without sanitizers.
Exit status 0 when both goals are met, 1 otherwise.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

GIB_KB = 1024 * 1024
TIME_FACTOR = 5.0


def write_document(path, boxes, objects):
    """Objects tracked one after another through one UTC day, 40 ms apart, in the compact JSON that
    a tracker would send: every value a string, as the masking JSON form writes them."""
    per_object = boxes // objects
    day = 1788307200  # 2026-09-02 00:00 UTC
    gap_ms = (86400 * 1000 - 1800 * 1000) // objects
    with open(path, "w") as out:
        out.write('{"trajectories":[')
        for k in range(objects):
            count = per_object + (1 if k < boxes % objects else 0)
            if k:
                out.write(",")
            out.write('{"id":"%08x-0000-4000-8000-%012x","comment":"person %d","filter":"bluring",'
                      '"delta":"25","mode":"hidden","boxes":[' % ((k + 1) * 2654435761 % 2 ** 32, k + 1, k + 1))
            start = day * 1000 + 900 * 1000 + k * gap_ms
            parts = []
            written = False
            for i in range(count):
                t = start + i * 40
                s, ms = divmod(t, 1000)
                tm = time.gmtime(s)
                x = 0.05 + 0.8 * ((i % 2000) / 2000.0)
                y = 0.3 + 0.1 * ((i % 500) / 500.0)
                parts.append('{"time":"%02d-%02d-%02d %02d:%02d:%02d.%03d","x":"%.4f","y":"%.4f",'
                             '"w":"0.1000","h":"0.2000"}'
                             % (tm.tm_mday, tm.tm_mon, tm.tm_year - 2000, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, x, y))
                if len(parts) == 20000 or i + 1 == count:
                    out.write(("," if written else "") + ",".join(parts))
                    written = True
                    parts = []
            out.write("]}")
        out.write("]}")


def measure(command, env, stdout=subprocess.DEVNULL):
    """Wall time in seconds, peak RSS in KiB and exit status of one child."""
    started = time.monotonic()
    child = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    errors = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    return elapsed, usage.ru_maxrss, child.returncode, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bin_dir")
    parser.add_argument("--work", default=None)
    parser.add_argument("--boxes", type=int, default=1000000)
    parser.add_argument("--objects", type=int, default=20)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    tool = os.path.join(args.bin_dir, "archive_tool")
    maker = os.path.join(args.bin_dir, "make_test_archive")
    for program in (tool, maker):
        if not os.access(program, os.X_OK):
            sys.exit("missing %s" % program)
    work = args.work or tempfile.mkdtemp(prefix="mask_put_bench_")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, TZ="UTC")
    env.setdefault("HALVIK_REGISTRY_DIR", os.path.join(work, "registry"))

    document = os.path.join(work, "day.json")
    started = time.monotonic()
    write_document(document, args.boxes, args.objects)
    print("document: %s, %.1f MB, %d boxes in %d objects (made in %.1f s)"
          % (document, os.path.getsize(document) / 1e6, args.boxes, args.objects, time.monotonic() - started))

    python_times, put_times, put_rss = [], [], []
    for run in range(args.runs):
        elapsed, rss, status, errors = measure(
            [sys.executable, "-c", "import json,sys; json.load(open(sys.argv[1]))", document], env)
        if status != 0:
            sys.exit("python failed: " + errors)
        python_times.append(elapsed)
        print("run %d: python json.load %.2f s, %.0f MiB" % (run + 1, elapsed, rss / 1024))

        archive = os.path.join(work, "archive%d" % run)
        shutil.rmtree(archive, ignore_errors=True)
        subprocess.run([maker, "--out", archive, "--tz", "UTC", "--start", "2026-09-02 00:00:00", "--volumes", "1",
                        "--cameras", "1", "--hours", "1", "--skeleton", "--manifest", "no"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "reply%d.txt" % run), "wb") as reply:
            elapsed, rss, status, errors = measure(
                [tool, "mask", "put", archive, "--camera", "1", "--file", document], env, stdout=reply)
        if status != 0:
            sys.exit("mask put failed (%d): %s" % (status, errors))
        put_times.append(elapsed)
        put_rss.append(rss)
        print("run %d: archive_tool mask put %.2f s, peak RSS %.0f MiB" % (run + 1, elapsed, rss / 1024))
        if not args.keep:
            shutil.rmtree(archive, ignore_errors=True)

    python_best = min(python_times)
    put_best = min(put_times)
    rss_worst = max(put_rss)
    ratio = put_best / python_best
    rss_ok = rss_worst <= GIB_KB
    time_ok = ratio <= TIME_FACTOR
    print("python json.load: best %.2f s" % python_best)
    print("mask put: best %.2f s (%.2f x python, goal <= %.0f x): %s"
          % (put_best, ratio, TIME_FACTOR, "met" if time_ok else "NOT met"))
    print("mask put: peak RSS %.0f MiB (goal <= 1024 MiB): %s" % (rss_worst / 1024, "met" if rss_ok else "NOT met"))
    if not args.keep and not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if rss_ok and time_ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Lumenview window-less export on the demo archive: start to first copied byte, the whole run
beside lv-export on the same task, and peak RSS. Run by hand against a Release build:
  python3 lumenview_bench.py BUILD_BIN_DIR [--runs N]"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

FROM, TO = "2025-12-16 12:00:00", "2025-12-16 15:00:00"


def first_byte_seconds(command, out, env):
    started = time.monotonic()
    p = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = None
    while first is None:
        for dirpath, _, files in os.walk(out):
            if any(os.path.getsize(os.path.join(dirpath, f)) > 0 for f in files if "._" in f):
                first = time.monotonic() - started
                break
        if first is None and p.poll() is not None:
            first = float("nan")
        time.sleep(0.0005)
    p.wait()
    return first, time.monotonic() - started, p.returncode


def whole_run(command, env, peaks=None):
    started = time.monotonic()
    p = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.monotonic() - started
    p.returncode = os.waitstatus_to_exitcode(status)
    if peaks is not None:
        peaks.append(usage.ru_maxrss / 1024)
    return elapsed, p.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--hours", default="3")
    parser.add_argument("--cameras", default="4")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="lumenview_bench_")
    env = dict(os.environ, TZ="UTC", HALVIK_REGISTRY_DIR=os.path.join(work, "reg"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        arch = os.path.join(work, "arch")
        subprocess.run([os.path.join(args.bin, "make_test_archive"), "--out", arch, "--tz", "UTC", "--start",
                        "2025-12-16 12:00:00", "--hours", args.hours, "--cameras", args.cameras, "--extras",
                        "settings"], env=env, check=True, capture_output=True)
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(arch) for f in fs)
        channels = " ".join(str(c) for c in range(1, int(args.cameras) + 1))
        firsts, lumen, lv, peaks = [], [], [], []
        for i in range(args.runs):
            out = os.path.join(work, "o%d" % i)
            first, total, code = first_byte_seconds(
                [os.path.join(args.bin, "Lumenview"), "--source", arch, "--destination", out, "--from", FROM,
                 "--to", TO, "--channels", channels], out, env)
            assert code == 0, code
            firsts.append(first)
            shutil.rmtree(out)
            total, code = whole_run([os.path.join(args.bin, "Lumenview"), "--source", arch, "--destination", out,
                                     "--from", FROM, "--to", TO, "--channels", channels], env, peaks)
            assert code == 0, code
            lumen.append(total)
            shutil.rmtree(out)
            total, code = whole_run([os.path.join(args.bin, "lv-export"), arch, out, "--from", FROM.replace(" ", "T"),
                                     "--to", TO.replace(" ", "T"), "--channels", channels, "--quiet"], env)
            assert code == 0, code
            lv.append(total)
            shutil.rmtree(out)
        print("archive: %.1f MiB, %s cameras x %s hours, %d runs" % (size / 2**20, args.cameras, args.hours,
                                                                     args.runs))
        print("start to first copied byte: median %.3f s (max %.3f)" % (statistics.median(firsts), max(firsts)))
        print("whole run Lumenview: median %.3f s; lv-export: median %.3f s; difference %.3f s" %
              (statistics.median(lumen), statistics.median(lv), statistics.median(lumen) - statistics.median(lv)))
        print("peak RSS of Lumenview: %.1f MiB" % max(peaks))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

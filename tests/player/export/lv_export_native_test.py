#!/usr/bin/env python3
"""Native export through lv-export, as a calling program meets it: unknown channels among known
ones, empty and reversed periods, a second export into the same folder, a full disk during the
copy, the source's access times and opens, a source that vanishes mid-export, a SIGKILL during
the copy, and the exit statuses. Expected files come from make_test_archive's manifest."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_runs import environment, have_ffmpeg  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
LV = os.path.join(BIN, "lv-export")
MAKER = os.path.join(BIN, "make_test_archive")
SRCINFO = os.path.join(BIN, "srcinfo")
EXPECT = os.path.join(HERE, "..", "..", "support", "expected_export_files.py")
FROM, TO = "2026-09-02 09:15:00", "2026-09-02 10:05:00"


def lv(*args, timeout=300):
    return subprocess.run([LV, *args, "--quiet"], env=environment(), capture_output=True, text=True,
                          timeout=timeout)


def all_files(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


def record_files(root):
    return [f for f in all_files(root) if "/VIDEO/" in "/" + f and "/INDEX/" not in "/" + f
            and not f.endswith("Settings.json")]


def expected(manifest, channels, begin=FROM, end=TO):
    out = subprocess.run([sys.executable, EXPECT, manifest, "--channels", channels, "--from", begin, "--to", end],
                         check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def make_archive(out, *extra):
    subprocess.run([MAKER, "--out", out, "--tz", "UTC", "--start", "2026-09-02 09:00:00", *extra], check=True,
                   env=environment(), capture_output=True)


def index_cameras(path):
    with open(path, "rb") as f:
        data = f.read()
    rows = data[4:]
    return {int.from_bytes(rows[i + 21:i + 25], "little", signed=True) for i in range(0, len(rows), 25)}


class NativeFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lv_export_native_")
        cls.arch = os.path.join(cls.work, "arch")
        make_archive(cls.arch, "--cameras", "3", "--hours", "2", "--extras", "settings,companions")
        cls.manifest = os.path.join(cls.arch, "manifest.json")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def fresh(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def test_an_unknown_channel_among_known_ones_fails_like_one_alone(self):
        for channels in ("1 9", "9 1", "1,9", "9", "2 1 3 9"):
            with self.subTest(channels=channels):
                out = self.fresh("unknown")
                r = lv(self.arch, out, "--from", FROM, "--to", TO, "--channels", channels)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("kind=6 value=1168", r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_an_empty_or_reversed_period_is_refused_and_writes_nothing(self):
        for begin, end in ((FROM, FROM), (TO, FROM)):
            with self.subTest(begin=begin, end=end):
                out = self.fresh("period")
                r = lv(self.arch, out, "--from", begin, "--to", end, "--channels", "1 2")
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("kind=6 value=1168", r.stderr)
                self.assertFalse(os.path.exists(out))

    @unittest.skipUnless(have_ffmpeg(), "ffmpeg is not installed")
    def test_the_container_road_refuses_the_same_periods(self):
        clip = os.path.join(self.work, "clips", "Cam 1 2025-12-16 13-45-00_000.mp4")
        os.makedirs(os.path.dirname(clip), exist_ok=True)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-t", "6", "-i",
                        "testsrc=size=160x120:rate=25", "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", clip],
                       check=True)
        for begin, end in (("2025-12-16 13:45:02", "2025-12-16 13:45:02"),
                           ("2025-12-16 13:45:04", "2025-12-16 13:45:02")):
            with self.subTest(begin=begin, end=end):
                out = self.fresh("ffperiod")
                r = lv("--ffmpeg", clip, out, "--from", begin, "--to", end, "--channels", "1")
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("kind=6 value=1168", r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_a_second_export_into_the_same_folder_keeps_the_first_channels(self):
        twice, once = self.fresh("twice"), self.fresh("once")
        for channel in ("1", "2"):
            r = lv(self.arch, twice, "--from", FROM, "--to", TO, "--channels", channel)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = lv(self.arch, once, "--from", FROM, "--to", TO, "--channels", "1 2")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(record_files(twice), expected(self.manifest, "1,2"))
        # Indexes and settings hold both channels, byte for byte as one export of both writes them.
        self.assertEqual(all_files(twice), all_files(once))
        for f in all_files(once):
            with open(os.path.join(once, f), "rb") as a, open(os.path.join(twice, f), "rb") as b:
                self.assertEqual(a.read(), b.read(), f)
        indexes = [f for f in all_files(twice) if f.endswith(".idx")]
        self.assertTrue(indexes)
        self.assertEqual(set().union(*(index_cameras(os.path.join(twice, f)) for f in indexes)), {1, 2})
        info = subprocess.run([SRCINFO, twice], env=environment(), capture_output=True, text=True, timeout=120)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertEqual(re.findall(r"^channel (\d+)", info.stdout, re.M), ["1", "2"])

    def test_sources_are_read_without_moving_access_times_or_leaking_descriptors(self):
        source = self.fresh("atime_src")
        make_archive(source, "--cameras", "2", "--hours", "1", "--extras", "companions")
        old = 978307200  # 2001-01-01: older than the files' modification, so any read would move it
        for f in all_files(source):
            p = os.path.join(source, f)
            os.utime(p, (old, os.stat(p).st_mtime))
        out = self.fresh("atime_out")
        trace = os.path.join(self.work, "openat.log")
        command = [LV, source, out, "--channels", "1 2", "--quiet"]
        if shutil.which("strace"):
            command = ["strace", "-f", "-qq", "-e", "trace=openat", "-o", trace] + command
        env = environment()
        # The leak checker cannot run under a tracer.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        r = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        copied = [f for f in all_files(source) if "._" in f or ".w" in os.path.basename(f)]
        self.assertTrue(copied)
        for f in copied:
            self.assertEqual(int(os.stat(os.path.join(source, f)).st_atime), old, f)
        if not shutil.which("strace"):
            return
        with open(trace) as t:
            opens = [line for line in t if "openat(" in line and "= -1" not in line]
        reads = [line for line in opens if '"' + source + "/" in line]
        writes = [line for line in opens if '"' + out + "/" in line]
        self.assertTrue(reads)
        for line in reads:
            self.assertNotRegex(line, r"O_WRONLY|O_RDWR|O_CREAT", line)
            self.assertIn("O_CLOEXEC", line, line)
            if re.search(r'/[0-9A-Fa-f]+\.(_|w)[0-9A-Fa-f]+"', line):
                self.assertIn("O_NOATIME", line, line)  # permitted here: the test owns the files
        created = [line for line in writes if "O_CREAT" in line]
        self.assertTrue(created)
        for line in created:
            self.assertIn("O_EXCL", line, line)
            self.assertRegex(line, r'/\.[^/"]+\.part"', line)

    @unittest.skipUnless(have_ffmpeg() and shutil.which("strace"), "needs ffmpeg and strace")
    def test_the_container_road_opens_its_source_read_only_without_access_time_or_inheritance(self):
        folder = self.fresh("container_src")
        os.makedirs(folder)
        clip = os.path.join(folder, "Cam 1 2025-12-16 13-45-00_000.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25", "-t", "4",
                        "-c:v", "mpeg4", "-g", "25", clip], check=True)
        out = self.fresh("container_out")
        trace = os.path.join(self.work, "container_openat.log")
        env = environment()
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", trace, LV, "--ffmpeg", clip, out,
                            "--from", "2025-12-16 13:45:01", "--to", "2025-12-16 13:45:03", "--quiet"],
                           env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(trace) as t:
            opens = [line for line in t if "openat(" in line and "= -1" not in line]
        reads = [line for line in opens if '"' + clip + '"' in line]
        self.assertTrue(reads)
        for line in reads:
            self.assertNotRegex(line, r"O_WRONLY|O_RDWR|O_CREAT", line)
            self.assertIn("O_CLOEXEC", line, line)
            self.assertIn("O_NOATIME", line, line)
        created = [line for line in opens if '"' + out + "/" in line and "O_CREAT" in line]
        self.assertTrue(created)
        for line in created:
            self.assertIn("O_EXCL", line, line)
            self.assertRegex(line, r'/\.[^/"]+\.part"', line)

    def test_a_source_that_vanishes_mid_export_does_not_exit_with_a_reserved_status(self):
        source = self.fresh("vanish_src")
        make_archive(source, "--cameras", "4", "--hours", "2", "--files-per-hour", "60")
        for attempt in range(8):
            out = self.fresh("vanish_out%d" % attempt)
            p = subprocess.Popen([LV, source, out, "--quiet"], env=environment(), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            while p.poll() is None and not any(files for _, _, files in os.walk(out)):
                time.sleep(0.0005)
            if p.poll() is None:
                p.send_signal(signal.SIGSTOP)
                shutil.rmtree(os.path.join(source, "VIDEO"))
                p.send_signal(signal.SIGCONT)
            stdout, stderr = p.communicate(timeout=300)
            if p.returncode == 0:
                make_archive(source, "--cameras", "4", "--hours", "2", "--files-per-hour", "60")
                continue
            # ENOENT is Windows 2 or 3; 2 would read as a usage error.
            kind, value = map(int, re.search(r"kind=(\d+) value=(\d+)", stderr).groups())
            self.assertEqual(kind, 4, stderr)
            self.assertIn(value, (2, 3), stderr)
            self.assertEqual(p.returncode, 1, stdout + stderr)
            self.assertEqual([f for f in all_files(out) if "._" in f] if os.path.isdir(out) else [], [])
            return
        self.fail("the export always ended before the source went")

    def test_sigkill_never_leaves_a_partial_file_under_a_final_name(self):
        source = self.fresh("kill_src")
        make_archive(source, "--cameras", "2", "--hours", "1", "--files-per-hour", "30",
                     "--frame-bytes", "200000")
        for attempt in range(8):
            out = self.fresh("kill_out%d" % attempt)
            p = subprocess.Popen([LV, source, out, "--quiet"], env=environment(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            while p.poll() is None and not any(f.endswith(".part") for _, _, fs in os.walk(out) for f in fs):
                time.sleep(0.0002)
            if p.poll() is None:
                p.kill()
            p.wait(timeout=60)
            if p.returncode == 0:
                continue
            finals = [f for f in all_files(out) if not os.path.basename(f).startswith(".")]
            for f in finals:
                if "/VIDEO/" in "/" + f and "/INDEX/" not in "/" + f:
                    rel = f.split("/", 1)[1]
                    with open(os.path.join(out, f), "rb") as a, open(os.path.join(source, rel), "rb") as b:
                        self.assertEqual(a.read(), b.read(), f)
            return
        self.fail("the export always ended before the kill")

    def test_usage_and_nothing_to_start_keep_their_statuses(self):
        r = lv("--bogus", self.arch, self.fresh("u"))
        self.assertEqual(r.returncode, 2)
        r = lv(os.path.join(self.work, "absent"), self.fresh("u"), "--channels", "1")
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)


def namespace_tmpfs_works():
    if not shutil.which("unshare"):
        return False
    r = subprocess.run(["unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=1m none /tmp"],
                       capture_output=True)
    return r.returncode == 0


# Runs inside a private mount namespace: a small file system as destination, filled up as soon
# as the export has passed its free-space check and begun to copy.
DISK_FULL = r"""
import os, signal, subprocess, sys, time
lv, source, mnt = sys.argv[1:4]
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "none", mnt], check=True)
out = os.path.join(mnt, "out")
p = subprocess.Popen([lv, source, out, "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
while p.poll() is None and not os.path.exists(out):
    time.sleep(0.0001)
if p.poll() is None:
    p.send_signal(signal.SIGSTOP)
    # Fill to the last byte; a single allocation of what statvfs reports can itself be refused.
    fd = os.open(os.path.join(mnt, "filler"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    block = 1 << 20
    while block:
        try:
            os.write(fd, b"\0" * block)
        except OSError:
            block //= 2
    os.close(fd)
    p.send_signal(signal.SIGCONT)
output, _ = p.communicate(timeout=300)
os.remove(os.path.join(mnt, "filler"))
left = [f for d, _, fs in os.walk(out) for f in fs if "._" in f] if os.path.isdir(out) else []
print("status=%d left=%d" % (p.returncode, len(left)))
print(output)
"""


@unittest.skipUnless(namespace_tmpfs_works(), "no private mount namespace for a small file system")
class DiskFull(unittest.TestCase):
    def test_a_disk_that_fills_during_the_copy_is_kind_2_and_undone(self):
        work = tempfile.mkdtemp(prefix="lv_export_full_")
        try:
            source = os.path.join(work, "arch")
            make_archive(source, "--cameras", "2", "--hours", "1", "--files-per-hour", "20")
            for attempt in range(8):
                mnt = os.path.join(work, "mnt%d" % attempt)
                os.makedirs(mnt)
                r = subprocess.run(["unshare", "-rm", sys.executable, "-c", DISK_FULL, LV, source, mnt],
                                   env=environment(), capture_output=True, text=True, timeout=300)
                self.assertIn("status=", r.stdout, r.stderr)
                if "status=0 " in r.stdout:
                    continue  # the copy ended before the disk filled; try again
                self.assertIn("status=1 left=0", r.stdout)
                self.assertIn("kind=2 value=112", r.stdout)
                return
            self.fail("the export always ended before the disk filled")
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()

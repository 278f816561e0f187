#!/usr/bin/env python3
"""The window-less export road through the Lumenview program itself, with no display:
exact file set, byte identity, indexes, volume marker and settings, round trip, failures and
their statuses, relative paths from another folder, cancel by signal."""
import filecmp
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_runs import environment  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
HERE = os.path.dirname(os.path.abspath(__file__))
LUMENVIEW = os.path.join(BIN, "Lumenview")
MAKER = os.path.join(BIN, "make_test_archive")
FROM, TO = "2025-12-16 13:00:00", "2025-12-16 13:30:00"


def lumenview(*args, cwd=None, timeout=120):
    return subprocess.run([LUMENVIEW, *args], cwd=cwd, env=environment(), capture_output=True, text=True,
                          timeout=timeout)


def record_files(root):
    out = []
    for volume in sorted(os.listdir(root)):
        video = os.path.join(root, volume, "VIDEO")
        for dirpath, _, files in os.walk(video):
            for name in files:
                if "._" in name:
                    out.append(os.path.relpath(os.path.join(dirpath, name), os.path.join(root, volume)))
    return sorted(out)


def all_files(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


class Road(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lumenview_road_")
        cls.arch = os.path.join(cls.work, "arch")
        subprocess.run([MAKER, "--out", cls.arch, "--tz", "UTC", "--start", "2025-12-16 12:00:00", "--hours", "3",
                        "--cameras", "2", "--extras", "settings"], check=True, env=environment(), capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def expected(self, channels):
        out = subprocess.run([sys.executable, os.path.join(HERE, "expect_files.py"),
                              os.path.join(self.arch, "manifest.json"), "--channels", channels,
                              "--from", FROM.replace(" ", "T"), "--to", TO.replace(" ", "T")],
                             check=True, capture_output=True, text=True).stdout.splitlines()
        return sorted(out)

    def fresh(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def test_period_export_is_exact_and_round_trips(self):
        out = self.fresh("out")
        r = lumenview("--source", self.arch, "--destination", out, "--from", FROM, "--to", TO, "--channels", "1 2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("kind=0 value=0", r.stdout)
        want = self.expected("1,2")
        self.assertTrue(want)
        self.assertEqual(record_files(out), want)
        (volume,) = [v for v in os.listdir(out) if v != ".volumes"]
        for f in want:
            self.assertTrue(filecmp.cmp(os.path.join(self.arch, f), os.path.join(out, volume, f), shallow=False), f)
        indexes = glob.glob(os.path.join(out, "*", "VIDEO", "INDEX", "*.idx"))
        self.assertTrue(indexes)
        for index in indexes:
            with open(index, "rb") as f:
                data = f.read()
            self.assertEqual(data[:4].hex(), "01ab0000")
            self.assertEqual((len(data) - 4) % 25, 0)
        marker = os.path.join(out, ".volumes")
        self.assertTrue(os.path.isfile(marker))
        self.assertEqual(os.path.getsize(marker), 0)
        with open(os.path.join(out, volume, "VIDEO", "Settings.json")) as f:
            settings = json.load(f)
        self.assertEqual(sorted(str(c["id"]) for c in settings), ["1", "2"])
        out2 = self.fresh("out2")
        r = lumenview("--source", out, "--destination", out2, "--from", FROM, "--to", TO, "--channels", "1 2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(all_files(out), all_files(out2))
        for f in all_files(out):
            self.assertTrue(filecmp.cmp(os.path.join(out, f), os.path.join(out2, f), shallow=False), f)

    def test_unknown_channel_status_fits_in_a_byte(self):
        r = lumenview("--source", self.arch, "--destination", self.fresh("o7"), "--from", FROM, "--to", TO,
                      "--channels", "99")
        self.assertEqual(r.returncode, 1)
        self.assertIn("kind=6 value=1168", r.stderr)

    def test_an_unknown_channel_among_known_ones_fails_and_writes_nothing(self):
        for channels in ("1 9", "9 1"):
            with self.subTest(channels=channels):
                out = self.fresh("o9")
                r = lumenview("--source", self.arch, "--destination", out, "--from", FROM, "--to", TO,
                              "--channels", channels)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("kind=6 value=1168", r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_an_empty_or_reversed_period_is_refused_and_writes_nothing(self):
        for begin, end in ((FROM, FROM), (TO, FROM), ("2025-12-20 13:00:00", FROM)):
            with self.subTest(begin=begin, end=end):
                out = self.fresh("op")
                r = lumenview("--source", self.arch, "--destination", out, "--from", begin, "--to", end,
                              "--channels", "1 2")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("kind=6 value=1168", r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_relative_source_and_destination_from_another_folder(self):
        elsewhere = os.path.join(self.work, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        self.fresh("rel_out")
        r = lumenview("--source", "../arch", "--destination", "../rel_out", "--from", FROM, "--to", TO,
                      "--channels", "1", cwd=elsewhere)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(record_files(os.path.join(self.work, "rel_out")), self.expected("1"))

    def test_bad_input(self):
        cases = [  # arguments, status, text on stderr
            (["--bogus", "--destination", "x"], 2, "usage"),
            (["--destination", "x", "--from", "2025-13-45 10:00:00"], 2, "usage"),
            (["--destination", "x", "--topmost", "yes"], 2, "usage"),
            (["--source"], 2, "usage"),
            (["--source", os.path.join(self.work, "missing"), "--destination", self.fresh("b1"), "--channels", "1"],
             3, "did not open"),
            (["--source", self.arch, "--destination", self.fresh("b2")], 3, "no channels"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                started = time.monotonic()
                r = lumenview(*args)
                self.assertLess(time.monotonic() - started, 30)  # guards a hang, not speed
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, r.stderr)
                self.assertEqual(r.stdout, "")
        r = lumenview("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("Allowed options", r.stdout)
        self.assertIn("--destination", r.stdout)

    def test_no_side_effects_at_start(self):
        home = os.path.join(self.work, "home")
        temp_dir = os.path.join(self.work, "tempwriting")
        os.makedirs(temp_dir, exist_ok=True)
        leftover = os.path.join(temp_dir, "writing.1")
        with open(leftover, "w") as f:
            f.write("recorder data")
        env = environment()
        env["HOME"] = home
        env["XDG_DATA_HOME"] = os.path.join(home, "data")
        env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
        subprocess.run([os.path.join(BIN, "halvik-settings"), "set", "SOFTWARE\\Halvik\\Sentara\\Video",
                        "TempWritingDir", "text", temp_dir], env=env, check=True, capture_output=True)
        r = subprocess.run([LUMENVIEW, "--source", self.arch, "--destination", self.fresh("se"), "--from", FROM,
                            "--to", TO, "--channels", "1"], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(leftover))
        self.assertFalse(os.path.exists(os.path.join(home, "data")))
        self.assertFalse(os.path.exists(os.path.join(home, ".local", "share", "mime")))


class ForeignZone(unittest.TestCase):
    """An archive recorded in Berlin, its first hour's UTC period given as local time in several
    zones: the same files, whatever zone the program runs in."""
    ZONES = (("UTC", "2025-12-16 10:10:00", "2025-12-16 10:50:00"),
             ("Europe/Berlin", "2025-12-16 11:10:00", "2025-12-16 11:50:00"),
             ("Asia/Tokyo", "2025-12-16 19:10:00", "2025-12-16 19:50:00"),
             ("America/Los_Angeles", "2025-12-16 02:10:00", "2025-12-16 02:50:00"))

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lumenview_zone_")
        cls.arch = os.path.join(cls.work, "arch")
        subprocess.run([MAKER, "--out", cls.arch, "--tz", "Europe/Berlin", "--start", "2025-12-16 11:00:00",
                        "--hours", "4", "--cameras", "2", "--extras", "settings"], check=True, env=environment(),
                       capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_window_selects_the_same_files_in_every_zone(self):
        want = sorted(subprocess.run([sys.executable, os.path.join(HERE, "expect_files.py"),
                                      os.path.join(self.arch, "manifest.json"), "--channels", "1,2",
                                      "--from", "2025-12-16T10:10:00", "--to", "2025-12-16T10:50:00"],
                                     check=True, capture_output=True, text=True).stdout.splitlines())
        self.assertTrue(want)
        for zone, begin, end in self.ZONES:
            with self.subTest(zone=zone):
                out = os.path.join(self.work, "out-" + zone.replace("/", "-"))
                env = environment()
                env["TZ"] = zone
                r = subprocess.run([LUMENVIEW, "--source", self.arch, "--destination", out, "--from", begin,
                                    "--to", end, "--channels", "1 2"], env=env, capture_output=True, text=True,
                                   timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(record_files(out), want)


class Cancel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lumenview_cancel_")
        cls.arch = os.path.join(cls.work, "arch")
        subprocess.run([MAKER, "--out", cls.arch, "--tz", "UTC", "--start", "2025-12-16 12:00:00", "--hours", "2",
                        "--cameras", "4", "--files-per-hour", "60"], check=True, env=environment(),
                       capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def signalled_run(self, out, signals):
        p = subprocess.Popen([LUMENVIEW, "--source", self.arch, "--destination", out, "--channels", "1 2 3 4"],
                             env=environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Freeze the run as soon as it has begun writing, so the signals land mid-export.
        while p.poll() is None and not any(files for _, _, files in os.walk(out)):
            time.sleep(0.0005)
        if p.poll() is None:
            p.send_signal(signal.SIGSTOP)
            for s in signals:
                p.send_signal(s)
            p.send_signal(signal.SIGCONT)
        _, stderr = p.communicate(timeout=120)
        return p.returncode, stderr

    def test_second_signal_ends_at_once_with_128_plus_its_number(self):
        for attempt in range(8):
            status, stderr = self.signalled_run(os.path.join(self.work, "twice%d" % attempt),
                                                [signal.SIGINT, signal.SIGTERM])
            if status == 0:
                continue
            # Two signals at once may reach two threads in either order.
            self.assertIn(status, (128 + signal.SIGINT, 128 + signal.SIGTERM), stderr)
            return
        self.fail("the export always ended before the signals")

    def test_a_source_that_vanishes_mid_export_does_not_exit_with_a_reserved_status(self):
        for attempt in range(8):
            source = os.path.join(self.work, "vanish%d" % attempt)
            shutil.copytree(self.arch, source)
            out = os.path.join(self.work, "vanish_out%d" % attempt)
            p = subprocess.Popen([LUMENVIEW, "--source", source, "--destination", out, "--channels", "1 2 3 4"],
                                 env=environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            while p.poll() is None and not any(files for _, _, files in os.walk(out)):
                time.sleep(0.0005)
            if p.poll() is None:
                p.send_signal(signal.SIGSTOP)
                shutil.rmtree(os.path.join(source, "VIDEO"))
                p.send_signal(signal.SIGCONT)
            _, stderr = p.communicate(timeout=120)
            if p.returncode == 0:
                continue
            kind, value = map(int, re.search(r"kind=(\d+) value=(\d+)", stderr).groups())
            self.assertEqual(kind, 4, stderr)
            self.assertIn(value, (2, 3), stderr)
            # Windows 2 (file not found) would read as a usage error.
            self.assertEqual(p.returncode, 1, stderr)
            return
        self.fail("the export always ended before the source went")

    def test_term_cancels_and_leaves_no_partial_files(self):
        for attempt in range(8):
            out = os.path.join(self.work, "out%d" % attempt)
            status, stderr = self.signalled_run(out, [signal.SIGTERM])
            if status == 0:
                continue  # finished before the signal; try again
            self.assertEqual(status, 4, stderr)
            self.assertIn("kind=1 value=240", stderr)
            left = all_files(out) if os.path.isdir(out) else []
            self.assertEqual([f for f in left if "._" in f or f.endswith(".part")], [])
            return
        self.fail("the export always ended before the signal")


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""lv-play in a real window on the X server that run_under_xvfb.sh started (GLX by Mesa), on a
16-camera barcode archive in a 4x4 grid, read back from x11grab screenshots by read_barcode.py.

Playing 30 s on OpenGL and on the software Direct3D 9 device: in each of 20 screenshots the 16
tiles carry frame numbers within 1 of each other and within 2 of the frame the wall clock expects
(the seek's frame plus 25 a second since lv-play said it starts playing; a screenshot's time is
x11grab's own wall-clock stamp). Seeking while stopped: each seek's screenshots show, in every
tile, the manifest's last frame at or before the time asked for. The truth comes from
make_test_archive's manifest and the wall clock, never from the player. The screenshots stay in
HALVIK_SHOT_DIR for review and the reader's lines are printed.

With HALVIK_SANITIZED=1 (the sanitizer tree, where drawing 16 tiles in software takes far longer
than a frame and the clock is held back to late frames by design) the timing checks are only
printed; every tile must still read and the pictures must move on. The Release tree checks all."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from program_runs import SANITIZER_MARKS  # noqa: E402
from x11grab import Grabber, number_at  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
LV_PLAY = os.path.join(BIN, "lv-play")
MAKER = os.path.join(BIN, "make_test_archive")
READER = os.path.join(SOURCE, "tools", "read_barcode.py")
SHOTS = os.environ.get("HALVIK_SHOT_DIR") or tempfile.mkdtemp(prefix="lv-play-shots-")
CAMERAS = 16
FPS = 25
PLAY_SECONDS = 30
SCREENSHOTS = 20
SCREEN = "1920x1080"
SANITIZED = os.environ.get("HALVIK_SANITIZED") == "1"
SEEK = re.compile(r"^seek .* channel=(\d+) shown_utc_ms=(-?\d+)$")
STARTED = re.compile(r"^play started wall_ms=(\d+)$")


def environment():
    """The caller's environment with its X display, in UTC."""
    env = dict(os.environ)
    env["TZ"] = "UTC"
    env["LC_ALL"] = "C.UTF-8"
    return env


def utc_text(ms):
    import datetime
    seconds, millis = divmod(ms, 1000)
    when = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return when.strftime("%Y-%m-%d %H:%M:%S") + ".%03dZ" % millis


def read_tiles(path):
    run = subprocess.run([sys.executable, READER, "--grid", "4x4", path], capture_output=True, text=True, timeout=120)
    line = run.stdout.strip()
    return line, [None if v == "-" else int(v) for v in line.split()]


class LvPlayXvfb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.archive = os.path.join(cls.tmp.name, "archive")
        # Two records an hour per camera, 40 s each: 30 s of play in the first, a gap, a second file.
        subprocess.run([MAKER, "--out", cls.archive, "--cameras", str(CAMERAS), "--hours", "1", "--fps", str(FPS),
                        "--codec", "h264", "--gop", "25", "--pattern", "barcode", "--size", "320x180",
                        "--files-per-hour", "2", "--file-frames", "1000"],
                       check=True, env=environment(), capture_output=True, timeout=600)
        with open(os.path.join(cls.archive, "manifest.json")) as f:
            manifest = json.load(f)
        cls.frames = {}
        cls.records = {}
        for camera in range(1, CAMERAS + 1):
            records = sorted(manifest["cameras"][str(camera)], key=lambda r: r["begin"])
            cls.records[camera] = [[tuple(f) for f in r["frames"]] for r in records]
            cls.frames[camera] = [tuple(f) for r in records for f in r["frames"]]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def number_at(self, camera, t):
        return number_at(self.frames[camera], t)

    def start(self, *args):
        self.stderr = open(os.path.join(self.tmp.name, "lv-play.err"), "w+")
        return subprocess.Popen([LV_PLAY, *args, self.archive], env=environment(), stdout=subprocess.PIPE,
                                stderr=self.stderr, text=True, bufsize=1)

    def end(self, process):
        rest, _ = process.communicate(timeout=300)
        self.stderr.seek(0)
        err = self.stderr.read()
        self.stderr.close()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, err)
        self.assertEqual(process.returncode, 0, err[-4000:])
        return rest

    def play_in_step(self, render):
        first = self.frames[1][0][0]
        process = self.start("--render", render, "--grid", "4x4", "--seek", utc_text(first),
                             "--seconds", str(PLAY_SECONDS))
        wall_start = None
        lines = []
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            match = STARTED.match(lines[-1])
            if match:
                wall_start = int(match.group(1)) / 1000.0
                break
        self.assertIsNotNone(wall_start, "lv-play never said it plays: " + "\n".join(lines))
        # 20 shots 1.4 s apart from about half a second in, all while it plays.
        time.sleep(max(0.0, wall_start + 0.5 - time.time()))
        grabber = Grabber(os.path.join(SHOTS, "lv-play-render%s_%%02d.png" % render), "5/7", SCREEN, SCREENSHOTS)
        shots = grabber.finish(timeout=PLAY_SECONDS + 60)
        rest = self.end(process)
        self.end_figures = [l for l in rest.splitlines() if l.startswith(("play ", "figures channel=0 "))]
        self.assertEqual(len(shots), SCREENSHOTS)
        print("lv-play --render %s --grid 4x4, %d s from %s:" % (render, PLAY_SECONDS, utc_text(first)))
        failures = []
        timing = []
        last = -1
        for path, wall in shots:
            elapsed = wall - wall_start
            expected = self.number_at(1, first + int(elapsed * 1000))
            line, numbers = read_tiles(path)
            print("  %s t=%.3f s expected=%d read: %s" % (os.path.basename(path), elapsed, expected, line))
            if elapsed >= PLAY_SECONDS:
                failures.append("%s taken after playing ended" % path)
            elif len(numbers) != CAMERAS or None in numbers:
                failures.append("%s: a tile without a number: %s" % (path, line))
            else:
                if max(numbers) - min(numbers) > 1:
                    timing.append("%s: tiles more than a frame apart: %s" % (path, line))
                if any(abs(n - expected) > 2 for n in numbers):
                    timing.append("%s: expected %d +-2 at %.3f s: %s" % (path, expected, elapsed, line))
                if min(numbers) < last:
                    failures.append("%s: went back from %d: %s" % (path, last, line))
                last = max(last, min(numbers))
        if last <= self.number_at(1, first):
            failures.append("the pictures never moved on")
        print("\n".join(self.end_figures))
        if SANITIZED:
            for t in timing:
                print("  (sanitizer tree, not checked) " + t)
        else:
            failures += timing
        sys.stdout.flush()
        self.assertEqual(failures, [])

    def test_sixteen_channels_play_in_step_on_opengl(self):
        self.play_in_step("0")

    def test_sixteen_channels_play_in_step_on_software_direct3d(self):
        self.play_in_step("1")

    def test_seeks_show_the_manifests_frames(self):
        first = self.frames[1][0][0]
        second_file = self.records[1][1][0][0]
        last_of_first = self.records[1][0][-1][0]
        table = [("on a frame", first + 2000), ("1 ms after", first + 2001), ("39 ms after", first + 2039),
                 ("in a gap", last_of_first + 60_000), ("across a file", second_file + 1),
                 ("a later frame of the second file", second_file + 5_000), ("first frame", first)]
        grabber = Grabber(os.path.join(SHOTS, "lv-play-seek_%02d.png"), "5", SCREEN)
        args = ["--render", "0", "--grid", "4x4", "--seconds", "0"]
        for _, t in table:
            args += ["--seek", utc_text(t)]
        process = self.start(*args)
        received = []
        seen = 0
        for line in process.stdout:
            if SEEK.match(line.strip()):
                seen += 1
                if seen % CAMERAS == 0:
                    received.append(time.time())
        self.end(process)
        shots = grabber.finish(stop=True)
        self.assertEqual(len(received), len(table))
        print("lv-play --seek under Xvfb (OpenGL):")
        failures = []
        for (name, t), at in zip(table, received):
            # Each picture stays 1 s: the shots of its second half are read.
            mine = [(p, w) for p, w in shots if at + 0.5 <= w < at + 0.95]
            if not mine:
                failures.append("%s: no screenshot while it was shown" % name)
            expected = [self.number_at(camera, t) for camera in range(1, CAMERAS + 1)]
            for path, wall in mine:
                line, numbers = read_tiles(path)
                print("  %-32s %s t=%s expected=%d read: %s" % (name, os.path.basename(path), utc_text(t),
                                                                 expected[0], line))
                if numbers != expected:
                    failures.append("%s: %s expected %s, read %s" % (name, path, expected, line))
        sys.stdout.flush()
        self.assertEqual(failures, [])


if __name__ == "__main__":
    if not shutil.which("ffmpeg") or "DISPLAY" not in os.environ:
        print("skipped: ffmpeg or an X display is missing")
        sys.exit(77)
    unittest.main()

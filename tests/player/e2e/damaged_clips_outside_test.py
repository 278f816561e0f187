#!/usr/bin/env python3
"""Damaged video files opened and played in Lumenview's window, driven from outside by xdotool on
the X server run_under_xvfb.sh started: an H.264 clip in Matroska cut in half, with a byte changed
every 4 KiB, with 64 KiB zeroed, with its header or its second half noise, empty, and only its
first 64 bytes. For each the window opens, "play" is clicked, and after some seconds of play the
program still runs and shows its window (x11grab screenshots kept in HALVIK_SHOT_DIR), closes when
asked, and the sanitizers report nothing. The undamaged clip plays beside them as the control:
its pictures move on between two screenshots. An archive whose frames never decode (the
placeholder frames of make_test_archive's synthetic codec) opens with the window still answering:
it closes on the shutdown message at once, not after the whole recording was read."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from program_runs import SANITIZER_MARKS  # noqa: E402
from window_session import make_program_dir, private_environment, send_shutdown, visible_window  # noqa: E402
from x11grab import screenshot  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
LUMENVIEW = os.path.join(BIN, "Lumenview")
MAKER = os.path.join(BIN, "make_test_archive")
SHOTS = os.environ.get("HALVIK_SHOT_DIR") or tempfile.mkdtemp(prefix="lumenview-damaged-shots-")
SANITIZED = os.environ.get("HALVIK_SANITIZED") == "1"
SLOW = 6 if SANITIZED else 1
W, H = 1920, 1080
ROW = 56
GRID_H = H - 2 * ROW
# The play panel's play button (see window_outside_test.py's layout).
PLAY = (W - 80 - 120 + 5 + 32 + 20, GRID_H + (ROW - 32) // 2 + 20)


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=60)


def grid_pixels(path):
    """The grid's raw RGB bytes, decoded by ffmpeg."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "crop=%d:%d:0:0" % (W, GRID_H),
                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          check=True, capture_output=True, timeout=60).stdout


def make_clips(folder):
    clean = os.path.join(folder, "clean.mkv")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                    "-t", "20", "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", clean],
                   check=True, timeout=300)
    data = open(clean, "rb").read()
    noise = random.Random(5)
    clips = {"clean": data, "truncated": data[:len(data) // 2], "empty": b"", "first_64_bytes": data[:64]}
    sprinkled = bytearray(data)
    for i in range(4096, len(sprinkled), 4096):
        sprinkled[i] = noise.randrange(256)
    clips["sprinkled"] = bytes(sprinkled)
    zeroed = bytearray(data)
    zeroed[len(data) // 3:len(data) // 3 + 65536] = bytes(65536)
    clips["zero_block"] = bytes(zeroed)
    header = bytearray(data)
    header[:1024] = bytes(noise.randrange(256) for _ in range(1024))
    clips["noise_header"] = bytes(header)
    tail = bytearray(data)
    tail[len(data) // 2:] = bytes(noise.randrange(256) for _ in range(len(data) - len(data) // 2))
    clips["noise_second_half"] = bytes(tail)
    paths = {}
    for name, content in clips.items():
        paths[name] = os.path.join(folder, name + ".mkv")
        with open(paths[name], "wb") as f:
            f.write(content)
    return paths


class DamagedClips(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        cls.tmp = tempfile.TemporaryDirectory(prefix="lumenview-damaged-")
        root = cls.tmp.name
        cls.clips = make_clips(root)
        cls.env = private_environment(root)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def play(self, name):
        """Opens the clip, plays it; the two screenshots' grids, or None when the window went."""
        err_path = os.path.join(self.tmp.name, name + ".err")
        with open(err_path, "w+") as err:
            process = subprocess.Popen([LUMENVIEW, "--source", self.clips[name]], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=err, cwd=self.tmp.name)
            try:
                window = visible_window(process, 60 * SLOW)
                self.assertIsNone(process.poll(), "%s: Lumenview ended at start" % name)
                self.assertIsNotNone(window, "%s: no visible Lumenview window" % name)
                xdo("windowmove", window, 0, 0)
                xdo("windowsize", window, W, H)
                time.sleep(1 * SLOW)
                # A source that does not open is told in a box over the window, which then stays
                # as it was: the click below meets the box.
                xdo("mousemove", *PLAY)
                xdo("click", 1)
                time.sleep(2 * SLOW)
                first = os.path.join(SHOTS, "damaged-%s-1.png" % name)
                screenshot(first, "%dx%d" % (W, H))
                time.sleep(1 * SLOW)
                second = os.path.join(SHOTS, "damaged-%s-2.png" % name)
                screenshot(second, "%dx%d" % (W, H))
                self.assertIsNone(process.poll(), "%s: Lumenview ended while playing" % name)
                return grid_pixels(first), grid_pixels(second)
            finally:
                if process.poll() is None:
                    process.terminate()
                    try:
                        process.wait(timeout=60 * SLOW)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()
                        self.fail("%s: Lumenview did not close when asked" % name)
                err.seek(0)
                text = err.read()
                for mark in SANITIZER_MARKS:
                    self.assertNotIn(mark, text, "%s: %s" % (name, text[-6000:]))

    def test_the_undamaged_clip_plays(self):
        first, second = self.play("clean")
        self.assertNotEqual(first, second, "the clean clip's pictures did not move on")

    def test_damaged_clips_neither_crash_nor_hang_the_window(self):
        for name in ("truncated", "sprinkled", "zero_block", "noise_header", "noise_second_half", "empty",
                     "first_64_bytes"):
            with self.subTest(clip=name):
                self.play(name)

    def test_an_archive_that_never_decodes_leaves_the_window_answering(self):
        # 360,000 frames: read through, they keep a window that waits for them busy for a minute.
        archive = os.path.join(self.tmp.name, "undecodable")
        subprocess.run([MAKER, "--out", archive, "--cameras", "1", "--hours", "2", "--fps", "50", "--frame-bytes",
                        "16", "--file-seconds", "1800", "--manifest", "no"],
                       check=True, capture_output=True, timeout=600, env={**self.env, "TZ": "UTC"})
        err_path = os.path.join(self.tmp.name, "undecodable.err")
        # The close writes the settings file beside the program: a folder of its own, not the build's.
        program_dir = make_program_dir(BIN)
        self.addCleanup(shutil.rmtree, program_dir, ignore_errors=True)
        with open(err_path, "w+") as err:
            process = subprocess.Popen([os.path.join(program_dir, "Lumenview"), "--source", archive], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=err, cwd=self.tmp.name)
            try:
                window = visible_window(process, 60 * SLOW)
                self.assertIsNotNone(window, "no visible Lumenview window")
                time.sleep(2 * SLOW)
                screenshot(os.path.join(SHOTS, "undecodable.png"), "%dx%d" % (W, H))
                send_shutdown(self.env)
                asked = time.time()
                try:
                    process.wait(timeout=10 * SLOW)
                except subprocess.TimeoutExpired:
                    self.fail("still running %d s after the shutdown message" % (10 * SLOW))
                print("closed %.1f s after the shutdown message" % (time.time() - asked))
                self.assertEqual(process.returncode, 0)
                self.assertTrue(os.path.exists(os.path.join(program_dir, "Lumenview.xml")), "the close saved nothing")
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                err.seek(0)
                text = err.read()
                for mark in SANITIZER_MARKS:
                    self.assertNotIn(mark, text, text[-6000:])


if __name__ == "__main__":
    missing = [tool for tool in ("ffmpeg", "xdotool") if not shutil.which(tool)]
    if missing or "DISPLAY" not in os.environ:
        print("skipped: missing %s or an X display" % ", ".join(missing))
        sys.exit(77)
    unittest.main()

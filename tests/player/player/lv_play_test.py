#!/usr/bin/env python3
"""lv-play on a 4-camera barcode archive, headless on the null device: every seek shows, on every
channel, the manifest's last frame at or before the time asked for; playing two seconds delivers
about 25 frames a second per channel with none dropped, and the figures are printed. A source that
holds nothing is refused. The truth comes from make_test_archive's manifest, never from the player."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_runs import SANITIZER_MARKS, environment  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
LV_PLAY = os.path.join(BIN, "lv-play")
MAKER = os.path.join(BIN, "make_test_archive")
CAMERAS = 4
SEEK = re.compile(r"^seek .* utc_ms=(\d+) position=(-?\d+) channel=(\d+) shown_utc_ms=(-?\d+)$")
FIGURES = re.compile(r"^figures channel=(\d+) delivered=(\d+) dropped=(\d+) undecoded=(\d+) fps=([\d.]+) "
                     r"jitter_p50=(-?\d+) jitter_p99=(-?\d+) jitter_max=(-?\d+)$")


class LvPlay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.archive = os.path.join(cls.tmp.name, "archive")
        subprocess.run([MAKER, "--out", cls.archive, "--cameras", str(CAMERAS), "--hours", "1", "--fps", "25",
                        "--codec", "h264", "--gop", "25", "--pattern", "barcode", "--size", "320x180",
                        "--files-per-hour", "1", "--file-frames", "250"],
                       check=True, env=environment(), capture_output=True)
        with open(os.path.join(cls.archive, "manifest.json")) as f:
            cls.manifest = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def frames_of(self, camera):
        records = sorted(self.manifest["cameras"][str(camera)], key=lambda r: r["begin"])
        return [frame for record in records for frame in record["frames"]]

    def lv_play(self, *args):
        run = subprocess.run([LV_PLAY, *args], env=environment(), capture_output=True, text=True, timeout=300)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, run.stderr)
        return run

    def test_seeks_land_on_the_manifests_frames_and_playing_delivers_every_frame(self):
        first = self.frames_of(1)[0][0]
        asked = [first + 2000, first + 2001, first + 2039, first + 5000, first]
        texts = [self.utc_text(t) for t in asked]
        args = ["--render", "2", "--seconds", "2"]
        for text in texts:
            args += ["--seek", text]
        run = self.lv_play(*args, self.archive)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(len([l for l in lines if l.startswith("channel ")]), CAMERAS)
        seeks = [SEEK.match(l) for l in lines if l.startswith("seek ")]
        self.assertEqual(len(seeks), CAMERAS * len(asked))
        for k, match in enumerate(seeks):
            self.assertIsNotNone(match)
            t, channel, shown = int(match.group(1)), int(match.group(3)), int(match.group(4))
            self.assertEqual(t, asked[k // CAMERAS])
            frames = self.frames_of(channel + 1)
            expected = max(ms for ms, _ in frames if ms <= t)
            self.assertEqual(shown, expected, lines[k])
        played = float(re.search(r"^play seconds=([\d.]+) ", run.stdout, re.M).group(1))
        self.assertGreaterEqual(played, 2.0)
        figures = [FIGURES.match(l) for l in lines if l.startswith("figures ")]
        self.assertEqual(len(figures), CAMERAS)
        for match in figures:
            self.assertIsNotNone(match)
            delivered, dropped, undecoded = int(match.group(2)), int(match.group(3)), int(match.group(4))
            # 25 frames a second while playing, plus the pictures the seeks (and the load) showed.
            self.assertGreaterEqual(delivered, 40)
            self.assertLessEqual(delivered, int(played * 25) + 2 + len(asked) + 1)
            self.assertEqual(dropped, 0)
            self.assertEqual(undecoded, 0)
        print(run.stdout)

    def test_a_source_without_video_is_refused(self):
        empty = os.path.join(self.tmp.name, "empty")
        os.makedirs(empty, exist_ok=True)
        run = self.lv_play("--render", "2", "--seconds", "0", empty)
        self.assertEqual(run.returncode, 1)
        self.assertIn("lv-play", run.stderr)

    def test_wrong_options_are_usage_errors(self):
        for args in (["--grid", "4"], ["--rate", "0"], ["--render", "3"], ["--seek", "yesterday"], []):
            run = self.lv_play(*args, *([self.archive] if args else []))
            self.assertEqual(run.returncode, 2, args)

    @staticmethod
    def utc_text(ms):
        seconds, millis = divmod(ms, 1000)
        import datetime
        when = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
        return when.strftime("%Y-%m-%d %H:%M:%S") + ".%03dZ" % millis


if __name__ == "__main__":
    unittest.main()

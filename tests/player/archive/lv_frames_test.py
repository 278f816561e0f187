#!/usr/bin/env python3
"""lv-frames reads an archive channel as the player does (channel source, decode-ahead, time
line). On a 4-camera barcode archive, across a record boundary that is also a gap in the
recording, every printed UTC time is the manifest's, in order, and the barcode in every PNG is the
manifest's frame number for that time. Reading writes nothing into the archive: the manifest's
checksums hold and no file is added. The truth comes from make_test_archive's manifest and from
ffmpeg and tools/read_barcode.py reading the pictures, never from the player. Frames that never
decode (make_test_archive's placeholder frames) are listed each in its place, without a picture."""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_runs import SANITIZER_MARKS, environment, have_ffmpeg  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
LV_FRAMES = os.path.join(BIN, "lv-frames")
MAKER = os.path.join(BIN, "make_test_archive")
READ_BARCODE = os.path.join(HERE, "..", "..", "..", "tools", "read_barcode.py")
SIZE = "320x180"
CAMERAS = 4
LINE = re.compile(r"^frame (\d+) position=(-?\d+) utc=(\S+ \S+) utc_ms=(-?\d+) number=(\d+) titles=(.*?)"
                  r"(?: png=(\S+))?$")


def datetime_utc(text):
    import datetime
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S").replace(tzinfo=datetime.timezone.utc).timestamp()


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def all_files(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


def barcodes(folder, count):
    """The numbers in frame_0000.png ... of a folder, one picture after the other through ffmpeg."""
    grey = subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(folder, "frame_%04d.png"), "-frames:v",
                           str(count), "-f", "rawvideo", "-pix_fmt", "gray", "-"], check=True,
                          capture_output=True).stdout
    out = subprocess.run([sys.executable, READ_BARCODE, "--grid", "1x1", "--size", SIZE], input=grey,
                         capture_output=True)
    return out.stdout.decode().split()


@unittest.skipUnless(os.path.exists(LV_FRAMES) and os.path.exists(MAKER) and have_ffmpeg(),
                     "lv-frames, make_test_archive or ffmpeg missing")
class LvFramesOnABarcodeArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="lv-frames-")
        cls.archive = os.path.join(cls.folder.name, "archive")
        # Two records a camera: 50 frames (2 s) at 09:00:00 and at 09:30:00, a key frame every 10.
        subprocess.run([MAKER, "--out", cls.archive, "--tz", "UTC", "--start", "2026-09-02 09:00:00",
                        "--cameras", str(CAMERAS), "--hours", "1", "--pattern", "barcode", "--codec", "h264",
                        "--size", SIZE, "--fps", "25", "--gop", "10", "--files-per-hour", "2",
                        "--file-frames", "50"], check=True, env=environment(), capture_output=True)
        with open(os.path.join(cls.archive, "manifest.json")) as f:
            cls.manifest = json.load(f)
        cls.files_before = all_files(cls.archive)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def frames_of(self, camera):
        records = sorted(self.manifest["cameras"][str(camera)], key=lambda r: r["begin"])
        self.assertEqual(len(records), 2)
        return [frame for record in records for frame in record["frames"]]

    def lv_frames(self, camera, start, count, png):
        run = subprocess.run([LV_FRAMES, self.archive, "--channel", str(camera), "--from", start, "--count",
                              str(count), "--png", png], env=environment(), capture_output=True, text=True,
                             timeout=300)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, run.stderr)
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = []
        for line in run.stdout.splitlines():
            match = LINE.match(line)
            self.assertIsNotNone(match, line)
            rows.append(match)
        return rows

    def test_every_camera_across_a_record_boundary_and_a_gap(self):
        for camera in range(1, CAMERAS + 1):
            with self.subTest(camera=camera):
                frames = self.frames_of(camera)
                # From the key frame 40 of the first record: its last 10 frames, then 15 of the next.
                first = 40
                start_ms = frames[first][0]
                start = "%s.%03dZ" % (self.utc_text(start_ms), start_ms % 1000)
                png = os.path.join(self.folder.name, "png%d" % camera)
                rows = self.lv_frames(camera, start, 25, png)
                expected = frames[first:first + 25]
                self.assertEqual([int(r.group(4)) for r in rows], [t for t, _ in expected])
                self.assertEqual([r.group(3) for r in rows],
                                 ["%s.%03dZ" % (self.utc_text(t), t % 1000) for t, _ in expected])
                positions = [int(r.group(2)) for r in rows]
                self.assertEqual(positions, sorted(set(positions)), "time-line positions must increase")
                # The gap of half an hour is gone from the time line.
                self.assertLess(positions[-1] - positions[0], 2000)
                self.assertEqual([r.group(7) for r in rows],
                                 [os.path.join(png, "frame_%04d.png" % k) for k in range(len(rows))])
                self.assertEqual(barcodes(png, len(rows)), [str(number) for _, number in expected])

    def test_count_past_the_end_stops_at_the_last_frame(self):
        frames = self.frames_of(1)
        start_ms = frames[-10][0]
        rows = self.lv_frames(1, "%s.%03dZ" % (self.utc_text(start_ms), start_ms % 1000), 30,
                              os.path.join(self.folder.name, "end"))
        self.assertEqual([int(r.group(4)) for r in rows], [t for t, _ in frames[-10:]])

    def test_reading_changes_nothing_in_the_archive(self):
        # Runs last by name; the other tests have read every camera by then.
        for camera in range(1, CAMERAS + 1):
            self.lv_frames(camera, "2026-09-02 09:00:00Z", 3, os.path.join(self.folder.name, "z%d" % camera))
        self.assertEqual(all_files(self.archive), self.files_before)
        for entry in self.manifest["files"]:
            path = os.path.join(self.archive, entry["path"])
            self.assertEqual(os.path.getsize(path), entry["size"], entry["path"])
            self.assertEqual(sha256(path), entry["sha256"], entry["path"])

    def test_frames_that_never_decode_are_listed_in_their_places_without_a_picture(self):
        archive = os.path.join(self.folder.name, "undecodable")
        subprocess.run([MAKER, "--out", archive, "--tz", "UTC", "--start", "2026-09-02 09:00:00", "--cameras", "1",
                        "--hours", "1", "--fps", "25", "--files-per-hour", "2", "--file-frames", "50"],
                       check=True, capture_output=True, env=environment())
        png = os.path.join(self.folder.name, "undecodable-png")
        run = subprocess.run([LV_FRAMES, archive, "--channel", "1", "--from", "2026-09-02 09:00:00.400Z", "--count",
                              "60", "--png", png], capture_output=True, text=True, env=environment(), timeout=300)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, run.stderr)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        # From frame 10 of the first record: its last 40, then the 50 of the second (cut at 60).
        self.assertEqual(len(lines), 60, run.stdout)
        utc = [int(re.search(r"utc_ms=(\d+)", line).group(1)) for line in lines]
        first = int(datetime_utc("2026-09-02 09:00:00") * 1000)
        self.assertEqual(utc[:40], [first + 400 + 40 * k for k in range(40)])
        self.assertEqual(utc[40:], [first + 30 * 60000 + 40 * k for k in range(20)])
        self.assertTrue(all(" number=none " in line and line.endswith(" png=none") for line in lines), lines[:3])
        self.assertFalse(os.listdir(png))

    @staticmethod
    def utc_text(ms):
        import datetime
        t = datetime.datetime.fromtimestamp(ms // 1000, tz=datetime.timezone.utc)
        return t.strftime("%Y-%m-%d %H:%M:%S")


if __name__ == "__main__":
    unittest.main()

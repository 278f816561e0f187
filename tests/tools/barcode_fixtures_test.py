#!/usr/bin/env python3
"""Pictures that carry their own frame number: clips made by ffmpeg (make_barcode_clip.sh) read
back, through tools/read_barcode.py, the frame numbers ffprobe gives, one picture or a grid of
them; archives of make_test_archive --pattern barcode hold pictures whose numbers are the
manifest's. Record files are walked here from their layout (52-byte frame headers), and their
H.264 decoded by ffmpeg."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HALVIK_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from program_runs import environment, have_ffmpeg  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
MAKER = os.path.join(BIN, "make_test_archive")
CLIP = os.path.join(SOURCE, "tests", "support", "make_barcode_clip.sh")
READER = os.path.join(SOURCE, "tools", "read_barcode.py")
TIMEOUT = 300
HEADER = 52  # bytes of a frame header in a record file; the payload size is at 48


def run(command, data=None):
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(),
                          timeout=TIMEOUT, check=False)


def checked(command, data=None):
    done = run(command, data)
    if done.returncode != 0:
        raise AssertionError("%s: status %d\n%s" % (command[0], done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout


def grey(path):
    return checked(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"])


def read_numbers(data, size, *extra):
    """Every picture's tile numbers, one list per picture."""
    out = checked([sys.executable, READER, "--size", size, *extra], data).decode()
    return [line.split() for line in out.splitlines()]


def probe_numbers(path, fps):
    """Frame numbers of a clip from ffprobe's presentation times."""
    out = checked(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                   "-of", "csv=p=0", path]).decode()
    times = [float(line.split(",")[0]) for line in out.split()]
    return [str(round((t - times[0]) * fps)) for t in times]


def picture_at(clip, index, out):
    """Picture `index` of a clip as a PNG, picked by ffmpeg's frame counter."""
    checked(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf", "select=eq(n\\,%d)" % index,
             "-frames:v", "1", out])
    return out


@unittest.skipUnless(have_ffmpeg(), "ffmpeg and ffprobe are needed")
class BarcodeClips(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.clips = {}
        for size, frames, gop in (("1920x1080", 30, 10), ("352x288", 60, 25)):
            path = os.path.join(cls.tmp.name, "clip-%s.mp4" % size)
            checked(["sh", CLIP, path, "--size", size, "--fps", "25", "--frames", str(frames), "--gop", str(gop)])
            cls.clips[size] = path

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_picture_reads_the_number_ffprobe_gives(self):
        for size, clip in self.clips.items():
            with self.subTest(size=size):
                expected = probe_numbers(clip, 25)
                self.assertGreater(len(expected), 10)
                self.assertEqual(read_numbers(grey(clip), size), [[n] for n in expected])

    def test_one_png_through_ffmpeg_reads_its_number(self):
        for size, clip in self.clips.items():
            for index in (0, 7, 29):
                with self.subTest(size=size, index=index):
                    png = picture_at(clip, index, os.path.join(self.tmp.name, "one.png"))
                    self.assertEqual(read_numbers(grey(png), size, "--grid", "1x1"), [[str(index)]])
                    # A PNG named on the command line is turned into grey bytes by ffmpeg itself.
                    out = checked([sys.executable, READER, "--grid", "1x1", png]).decode()
                    self.assertEqual(out, "%d\n" % index)

    def test_a_2x2_grid_reads_its_four_numbers(self):
        clip = self.clips["1920x1080"]
        indexes = (3, 10, 17, 29)
        pngs = [picture_at(clip, i, os.path.join(self.tmp.name, "g%d.png" % i)) for i in indexes]
        inputs = sum((["-i", p] for p in pngs), [])
        grid = os.path.join(self.tmp.name, "grid.png")
        checked(["ffmpeg", "-nostdin", "-v", "error", "-y", *inputs, "-filter_complex",
                 "xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0", grid])
        expected = [[str(i) for i in indexes]]
        self.assertEqual(read_numbers(grey(grid), "3840x2160", "--grid", "2x2"), expected)
        # The player's grid for four channels in a 16:9 area is 2x2 as well.
        self.assertEqual(read_numbers(grey(grid), "3840x2160", "--channels", "4"), expected)

    def test_pictures_kept_in_their_aspect_inside_wider_cells(self):
        # 352x288 in 480x270 cells keeps its aspect at 330x270, with bars left and right.
        clip = self.clips["352x288"]
        indexes = (1, 22, 40, 59)
        pngs = [picture_at(clip, i, os.path.join(self.tmp.name, "a%d.png" % i)) for i in indexes]
        inputs = sum((["-i", p] for p in pngs), [])
        cells = ";".join("[%d]scale=330:270,pad=480:270:75:0[c%d]" % (k, k) for k in range(4))
        grid = os.path.join(self.tmp.name, "aspect.png")
        checked(["ffmpeg", "-nostdin", "-v", "error", "-y", *inputs, "-filter_complex",
                 cells + ";[c0][c1][c2][c3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0", grid])
        self.assertEqual(read_numbers(grey(grid), "960x540", "--grid", "2x2", "--picture", "352x288"),
                         [[str(i) for i in indexes]])

    def test_a_picture_without_a_band_reads_as_unreadable(self):
        black = bytes(352 * 288)
        done = run([sys.executable, READER, "--size", "352x288", "--grid", "1x2"], black)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout.decode(), "- -\n")

    def test_the_clip_maker_refuses_what_it_cannot_make(self):
        out = os.path.join(self.tmp.name, "bad.mp4")
        for arguments, named in ((["--size", "351x288"], "351x288"), (["--fps", "0"], "'0'"), (["--frame", "3"], "--frame")):
            with self.subTest(arguments=arguments):
                done = run(["sh", CLIP, out, *arguments])
                self.assertEqual(done.returncode, 2)
                self.assertIn(named, done.stderr.decode())
                self.assertFalse(os.path.exists(out))


def walk_record(path, count):
    """(local time text, width, height, payload) of the first `count` frames of a record file."""
    with open(path, "rb") as f:
        data = f.read()
    frames, at = [], 0
    for _ in range(count):
        marker = struct.unpack_from("<I", data, at)[0]
        if marker != 0:
            raise AssertionError("%s: frame record at %d has marker %d" % (path, at, marker))
        year, month, day, hour, minute, second, ms = struct.unpack_from("<7H", data, at + 4)
        width, height = struct.unpack_from("<II", data, at + 36)
        size = struct.unpack_from("<I", data, at + 48)[0]
        text = "%04d-%02d-%02d %02d:%02d:%02d.%03d" % (year, month, day, hour, minute, second, ms)
        frames.append((text, width, height, data[at + HEADER:at + HEADER + size]))
        at += HEADER + size
    return frames


def utc_text(ms):
    import datetime
    moment = datetime.datetime.fromtimestamp(ms // 1000, datetime.timezone.utc)
    return moment.strftime("%Y-%m-%d %H:%M:%S") + ".%03d" % (ms % 1000)


@unittest.skipUnless(have_ffmpeg(), "ffmpeg and ffprobe are needed")
@unittest.skipUnless(os.path.exists(MAKER), "make_test_archive is not built")
class BarcodeArchives(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def make(self, name, *arguments):
        out = os.path.join(self.tmp.name, name)
        checked([MAKER, "--out", out, "--tz", "UTC", "--start", "2026-09-02 09:00:00", "--pattern", "barcode",
                 *arguments])
        with open(os.path.join(out, "manifest.json")) as f:
            return out, json.load(f)

    def check_archive(self, out, manifest, size, fps, gop):
        width, height = (int(v) for v in size.split("x"))
        step = 1000 // fps
        self.assertEqual(manifest["pattern"], "barcode")
        self.assertEqual(manifest["size"], size)
        origin = min(r["begin"] for rows in manifest["cameras"].values() for r in rows)
        origin -= origin % 3600000  # the first hour's start (the zone is UTC)
        for camera, rows in manifest["cameras"].items():
            stream, expected = b"", []
            for row in rows:
                listed = row["frames"]
                times = list(range(row["begin"], row["end"] + 1, step))
                self.assertEqual([t for t, _ in listed], times)
                # Numbers count frame steps from the first hour's start.
                self.assertEqual([n for _, n in listed], [((t - origin) // step) % 65536 for t in times])
                frames = walk_record(os.path.join(out, row["path"]), len(listed))
                for i, (text, w, h, payload) in enumerate(frames):
                    self.assertEqual(text, utc_text(times[i]))
                    self.assertEqual((w, h), (width, height))
                    self.assertEqual(payload[-4:], b"H264")
                    self.assertEqual(payload[-5], 1 if i % gop == 0 else 0, "key flag of frame %d" % i)
                    stream += payload[:-5]
                expected += [[str(n)] for _, n in listed]
            h264 = os.path.join(self.tmp.name, "camera%s.h264" % camera)
            with open(h264, "wb") as f:
                f.write(stream)
            self.assertEqual(read_numbers(grey(h264), size), expected, "camera %s" % camera)

    def test_small_pictures_across_files_and_gaps(self):
        # Sixty 2-frame files an hour: every file boundary is also a gap.
        out, manifest = self.make("small", "--size", "352x288", "--fps", "25", "--gop", "2", "--cameras", "2",
                                  "--hours", "1", "--files-per-hour", "60")
        self.assertEqual(manifest["codec"], "h264")
        self.check_archive(out, manifest, "352x288", 25, 2)

    def test_full_hd_pictures_with_a_longer_group(self):
        # Four 15-minute files of 12 frames each.
        out, manifest = self.make("large", "--codec", "h264", "--fps", "5", "--gop", "7", "--cameras", "1",
                                  "--hours", "1", "--file-seconds", "900", "--file-frames", "12")
        self.check_archive(out, manifest, "1920x1080", 5, 7)

    def test_the_same_arguments_give_the_same_bytes(self):
        arguments = ("--size", "320x240", "--fps", "10", "--cameras", "1", "--hours", "1", "--files-per-hour", "4")
        _, first = self.make("one", *arguments)
        _, second = self.make("two", *arguments)
        self.assertEqual(first, second)

    def test_wrong_pattern_arguments_are_named(self):
        for arguments, named in ((["--pattern", "zigzag"], "zigzag"), (["--size", "351x288"], "351x288"),
                                 (["--codec", "wavelet"], "--codec h264")):
            with self.subTest(arguments=arguments):
                done = run([MAKER, "--out", os.path.join(self.tmp.name, "bad"), "--pattern", "barcode", *arguments])
                self.assertEqual(done.returncode, 2)
                self.assertIn(named, done.stderr.decode())
                self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "bad")))


if __name__ == "__main__":
    unittest.main()

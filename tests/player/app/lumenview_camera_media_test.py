#!/usr/bin/env python3
"""Camera-like plain video files through Lumenview: 640x360 at 25 fps and 4 Mbit/s with moving noise,
B-frames and irregular key-frame distances, in Matroska and MP4, exported over windows that start
inside a GOP; a Matroska file that describes its camera in the container comment; a file whose
first stream is audio. Expected packets come from ffprobe and ffmpeg alone."""
import concurrent.futures
import glob
import os
import shutil
import subprocess
import tempfile
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_runs import environment, have_ffmpeg  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
FIXTURE = os.path.join(SOURCE_DIR, "tests", "support", "ffmpeg_fixtures", "make_ffmpeg_fixture.sh")
NAME = "Cam 1 2025-12-16 13-45-00_000"
DAY = "2025-12-16 13:45:"
TIMEOUT = 120


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=TIMEOUT, **kw)


def lumenview(source, out, start, end, channels="1"):
    return run([os.path.join(BIN, "Lumenview"), "--source", source, "--destination", out, "--from", DAY + start,
                "--to", DAY + end, "--channels", channels], env=environment())


def packet_hashes(path):
    """"size hash" of every video packet, in file order, through ffmpeg's framemd5."""
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"],
            check=True)
    rows = []
    for line in r.stdout.splitlines():
        if line.startswith("#"):
            continue
        fields = [f.strip() for f in line.split(",")]
        rows.append(fields[4] + " " + fields[5])
    return rows


def expected_slice(path, start, end):
    """1-based first and last packet of the window: from the last key frame shown at or before the start
    (with B-frames a key frame's dts is earlier than its picture, so the picture at the start may still
    need the GOP before) to the packet before the first key frame whose dts is not before the end."""
    r = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,dts_time,flags",
             "-of", "csv=p=0", path], check=True)
    first, last = None, None
    rows = r.stdout.split()
    for n, row in enumerate(rows, 1):
        pts, dts, flags = row.split(",")[:3]
        if not flags.startswith("K"):
            continue
        dts = pts if dts == "N/A" else dts
        if float(pts) <= start:
            first = n
        if last is None and float(dts) >= end:
            last = n - 1
    return first, (len(rows) if last is None else last)


def clean_decode(path):
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"])
    return (r.returncode, r.stdout, r.stderr)


def streams(path):
    r = run(["ffprobe", "-v", "error", "-show_entries", "stream=index,codec_name,codec_type:stream_tags=title", "-of",
             "csv=p=0", path], check=True)
    return r.stdout.split("\n")[:-1]


@unittest.skipUnless(have_ffmpeg(), "ffmpeg not installed")
class CameraLikeContent(unittest.TestCase):
    WINDOWS = (("03.300", "07.700"), ("05.300", "10.300"), ("00", "20"), ("12.340", "12.900"))

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lumenview_camera_media_")
        cls.inputs = {}
        # Moving noise keeps the bit rate up; forced key frames at uneven times and a scene-cut
        # threshold give GOPs of many lengths, and three B-frames reorder the packets.
        for ext in ("mkv", "mp4"):
            path = os.path.join(cls.work, ext, NAME + "." + ext)
            os.makedirs(os.path.dirname(path))
            cls.inputs[ext] = path
        first = cls.inputs["mkv"]
        run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             "testsrc2=size=640x360:rate=25,noise=alls=24:allf=t+u", "-t", "20", "-c:v", "libx264", "-preset",
             "veryfast", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "4M", "-g", "50", "-sc_threshold", "40", "-bf",
             "3", "-force_key_frames", "0,1.36,4.12,4.52,9.88,12.4,17", "-pix_fmt", "yuv420p", first], check=True)
        run(["ffmpeg", "-nostdin", "-v", "error", "-i", first, "-c", "copy", cls.inputs["mp4"]], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def export(self, ext, start, end):
        out = os.path.join(self.work, "out", "%s_%s_%s" % (ext, start, end))
        r = lumenview(self.inputs[ext], out, start, end)
        written = glob.glob(os.path.join(out, "*"))
        return r, written

    def check_window(self, ext, start, end):
        r, written = self.export(ext, start, end)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(written), 1, written)
        out = written[0]
        self.assertTrue(out.endswith("." + ext), out)
        self.assertEqual(streams(out), ["0,h264,video"])
        source = packet_hashes(self.inputs[ext])
        first, last = expected_slice(self.inputs[ext], float(start), float(end))
        self.assertIsNotNone(first)
        self.assertEqual(packet_hashes(out), source[first - 1:last], "window %s-%s, packets %d-%d" %
                         (start, end, first, last))
        flags = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of",
                     "csv=p=0", out], check=True).stdout.split()
        self.assertTrue(flags[0].startswith("K"), flags[:3])
        self.assertEqual(clean_decode(out), (0, "", ""))

    def test_the_fixture_has_b_frames_and_uneven_gops(self):
        r = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type,key_frame",
                 "-of", "csv=p=0", self.inputs["mkv"]], check=True)
        rows = r.stdout.split()
        self.assertIn("B", "".join(rows))
        keys = [n for n, row in enumerate(rows) if row.startswith("1")]
        self.assertGreaterEqual(len(set(b - a for a, b in zip(keys, keys[1:]))), 3, keys)

    def test_windows_inside_gops_copy_the_source_slice(self):
        jobs = [(ext, start, end) for ext in ("mkv", "mp4") for start, end in self.WINDOWS]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = {job: pool.submit(self.run_check, *job) for job in jobs}
        for job, result in results.items():
            with self.subTest(window=job):
                error = result.result()
                if error:
                    self.fail(error)

    def run_check(self, ext, start, end):
        try:
            self.check_window(ext, start, end)
        except AssertionError as error:
            return str(error)
        return None


@unittest.skipUnless(have_ffmpeg(), "ffmpeg not installed")
class DescribedAndOddFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lumenview_described_media_")
        made = run(["sh", FIXTURE, "mkv", os.path.join(cls.work, "fixture")], check=True).stdout.strip()
        comment = run(["ffprobe", "-v", "error", "-show_entries", "format_tags=comment", "-of",
                       "default=nw=1:nk=1", made], check=True).stdout
        assert "<id>1</id>" in comment
        # A name without the exporter's pattern: the channel id can only come from the comment.
        cls.described = os.path.join(cls.work, "described", "clip.mkv")
        os.makedirs(os.path.dirname(cls.described))
        run(["ffmpeg", "-nostdin", "-v", "error", "-i", made, "-map", "0", "-c", "copy", "-metadata",
             "comment=" + comment.replace("<id>1</id>", "<id>7</id>").rstrip("\n"), cls.described], check=True)
        cls.source_streams = streams(cls.described)
        # Audio first, video second, no comment.
        cls.audio_first = {}
        for ext in ("mkv", "mp4"):
            path = os.path.join(cls.work, "audio_first_" + ext, NAME + "." + ext)
            os.makedirs(os.path.dirname(path))
            run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-t", "10", "-i", "sine=frequency=440:sample_rate=48000",
                 "-f", "lavfi", "-t", "10", "-i", "testsrc=size=320x240:rate=25", "-map", "0:a", "-map", "1:v",
                 "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", path], check=True)
            cls.audio_first[ext] = path

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_source_has_two_audio_streams_and_subtitles(self):
        self.assertEqual(self.source_streams,
                         ["0,h264,video,Video", "1,aac,audio,Mic", "2,aac,audio", "3,subrip,subtitle,Titles"])

    def test_described_matroska_exports_video_titled_audio_and_titles(self):
        out = os.path.join(self.work, "out_described")
        r = lumenview(self.described, out, "05", "10", channels="7")
        self.assertEqual(r.returncode, 0, r.stderr)
        written = glob.glob(os.path.join(out, "*"))
        self.assertEqual([os.path.basename(w) for w in written], ["Exported 1 2025-12-16 13-45-05_000000.mkv"])
        self.assertEqual(streams(written[0]), ["0,h264,video,Video", "1,aac,audio,Mic", "2,subrip,subtitle,Titles"])
        first, last = expected_slice(self.described, 5.0, 10.0)
        self.assertEqual(packet_hashes(written[0]), packet_hashes(self.described)[first - 1:last])
        self.assertEqual(clean_decode(written[0]), (0, "", ""))

    def test_described_file_has_no_channel_named_after_the_file(self):
        out = os.path.join(self.work, "out_by_name")
        r = lumenview(self.described, out, "05", "10", channels="clip")
        self.assertIn("kind=6 value=1168", r.stderr)
        self.assertEqual(glob.glob(os.path.join(out, "*")), [])

    def test_video_that_is_not_the_first_stream_is_exported(self):
        for ext, path in self.audio_first.items():
            with self.subTest(container=ext):
                out = os.path.join(self.work, "out_audio_first_" + ext)
                r = lumenview(path, out, "02", "05")
                self.assertEqual(r.returncode, 0, r.stderr)
                written = glob.glob(os.path.join(out, "*"))
                self.assertEqual(len(written), 1, written)
                self.assertEqual(streams(written[0]), ["0,h264,video"])
                first, last = expected_slice(path, 2.0, 5.0)
                self.assertEqual(packet_hashes(written[0]), packet_hashes(path)[first - 1:last])
                self.assertEqual(clean_decode(written[0]), (0, "", ""))


if __name__ == "__main__":
    unittest.main()

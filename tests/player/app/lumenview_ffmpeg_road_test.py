#!/usr/bin/env python3
"""The window-less container export through the Lumenview program: a plain H.264 file, named with
the exporter's own pattern, is exported over a period and the result is checked with ffprobe and
ffmpeg alone (stream list, first key frame, packet count and duration, packet-for-packet identity
with the source's slice, identity with ffmpeg's own stream copy, clean decode)."""
import filecmp
import glob
import os
import shutil
import subprocess
import tempfile
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_runs import environment  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
LUMENVIEW = os.path.join(BIN, "Lumenview")
NAME = "Cam 1 2025-12-16 13-45-00_000.mp4"
DAY = "2025-12-16 13:45:"


def sh(script, **variables):
    """Runs a shell script with the given variables; gives its standard output."""
    env = environment()
    env.update({k: str(v) for k, v in variables.items()})
    r = subprocess.run(["bash", "-c", "set -eo pipefail\n" + script], env=env, capture_output=True, text=True,
                       timeout=120)
    if r.returncode != 0:
        raise AssertionError("script failed (%d): %s\n%s" % (r.returncode, script, r.stderr))
    return r.stdout


def lumenview(source, out, start, end, channels="1"):
    return subprocess.run([LUMENVIEW, "--source", source, "--destination", out, "--from", DAY + start,
                           "--to", DAY + end, "--channels", channels],
                          env=environment(), capture_output=True, text=True, timeout=120)


class FFmpegRoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lumenview_ffmpeg_")
        cls.clips = os.path.join(cls.work, "clips")
        os.makedirs(cls.clips)
        cls.input = os.path.join(cls.clips, NAME)
        sh('ffmpeg -nostdin -v error -f lavfi -t 20 -i testsrc=size=320x240:rate=25 -c:v libx264 -g 25 '
           '-keyint_min 25 -sc_threshold 0 -bf 0 "$IN"', IN=cls.input)
        # A subtitle file beside the video is no channel of its own.
        with open(os.path.join(cls.clips, "Cam 1 2025-12-16 13-45-00_000.srt"), "w") as f:
            f.write("1\n00:00:00,000 --> 00:00:01,000\nHello\n\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def export(self, name, start, end, source=None):
        out = os.path.join(self.work, name)
        shutil.rmtree(out, ignore_errors=True)
        r = lumenview(source or self.input, out, start, end)
        self.assertEqual(r.returncode, 0, r.stderr)
        # FFmpeg's own messages go to the log: standard error stays empty, the result is on standard output.
        self.assertEqual(r.stderr, "")
        lines = r.stdout.splitlines()
        self.assertTrue(lines and lines[0].startswith("Lumenview: export kind=0 value=0"), r.stdout)
        files = glob.glob(os.path.join(out, "*"))
        self.assertEqual(len(files), 1, files)
        self.assertTrue(os.path.basename(files[0]).startswith("Exported 1 2025-12-16 13-45-"), files)
        self.assertTrue(files[0].endswith(".mp4"), files)
        return files[0]

    def check_stream_list(self, o):
        self.assertEqual(sh('ffprobe -v error -show_entries stream=index,codec_name,codec_type -of csv=p=0 "$O"',
                            O=o).split(), ["0,h264,video"])

    def check_first_packet_is_key(self, o, flags="K_"):
        first = sh('ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 "$O"',
                   O=o).splitlines()[0]
        self.assertTrue(first.split(",")[1].startswith(flags), first)

    def check_slice(self, o, f, t):  # the output's packets are the source's packets of the window
        script = r'''
ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,flags -of csv=p=0 "$IN" > "$W/pk.csv"
read s e < <(awk -F, -v f=$F -v t=$T '$2 ~ /^K/ { if ($1+0 <= f) s=NR; if (!e && $1+0 >= t) e=NR } END { if (!e) e=NR+1; print s, e-1 }' "$W/pk.csv")
ffmpeg -v error -i "$IN" -map 0:v:0 -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}' > "$W/in.txt"
ffmpeg -v error -i "$O"  -map 0:v:0 -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}' > "$W/out.txt"
echo "$s $e"
sed -n "${s},${e}p" "$W/in.txt" | diff - "$W/out.txt"
'''
        w = tempfile.mkdtemp(dir=self.work)
        first_line = sh(script, IN=self.input, O=o, F=f, T=t, W=w).splitlines()[0]
        return tuple(int(x) for x in first_line.split())

    def check_clean_decode(self, o):
        r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", o, "-f", "null", "-"], capture_output=True,
                           text=True, timeout=120)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))

    def test_aligned_window(self):
        o = self.export("aligned", "05", "10")
        self.assertEqual(os.path.basename(o), "Exported 1 2025-12-16 13-45-05_000000.mp4")
        self.check_stream_list(o)
        self.check_first_packet_is_key(o)
        # 125 packets and 5 s.
        self.assertEqual(sh('ffprobe -v error -select_streams v:0 -count_packets '
                            '-show_entries stream=nb_read_packets:format=duration -of csv=p=0 "$O"', O=o).split(),
                         ["125", "5.000000"])
        self.assertEqual(self.check_slice(o, "5.0", "10.0"), (126, 250))
        # The same bytes as ffmpeg's own stream copy of the window.
        ours = sh('ffmpeg -v error -i "$O" -map 0:v:0 -c copy -f hash -hash sha256 -', O=o)
        theirs = sh('ffmpeg -v error -ss 5 -i "$IN" -t 5 -map 0:v:0 -c copy -f hash -hash sha256 -', IN=self.input)
        self.assertTrue(ours.startswith("SHA256="), ours)
        self.assertEqual(ours, theirs)
        self.check_clean_decode(o)

    def test_unaligned_window_starts_at_the_key_frame_before(self):
        o = self.export("unaligned", "05.300", "10.300")
        self.check_stream_list(o)
        # The packets before the window's start may be marked for discarding; the first is a key frame.
        self.check_first_packet_is_key(o, flags="K")
        self.assertEqual(self.check_slice(o, "5.3", "10.3"), (126, 275))
        self.check_clean_decode(o)

    def test_whole_file(self):
        o = self.export("whole", "00", "20")
        self.check_stream_list(o)
        self.check_first_packet_is_key(o)
        self.assertEqual(self.check_slice(o, "0.0", "20.0"), (1, 500))
        self.check_clean_decode(o)

    def test_folder_of_video_files_exports_the_same(self):
        single = self.export("from_file", "05", "10")
        folder = self.export("from_folder", "05", "10", source=self.clips)
        self.assertEqual(os.path.basename(single), os.path.basename(folder))
        self.assertTrue(filecmp.cmp(single, folder, shallow=False))

    def test_unknown_channel_status_fits_in_a_byte(self):
        out = os.path.join(self.work, "o99")
        r = lumenview(self.input, out, "05", "10", channels="99")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("kind=6 value=1168", r.stderr)
        self.assertEqual(glob.glob(os.path.join(out, "*.mp4")), [])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""lv-frames plays a plain Matroska file as the player does: its SubRip and ASS subtitle streams and
the SubRip file beside it show as titles. On every frame each track's title holds the text of the
cue whose [pts, pts + duration) covers the frame's time, the times as ffprobe gives them for the
container's packets and for the file beside it, and nothing between cues."""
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
LINE = re.compile(r"^frame (\d+) position=(-?\d+) utc=(\S+ \S+) utc_ms=(-?\d+) number=(\d+) titles=(.*)$")
TITLE = re.compile(r'(\S+?)="(.*?)"(?:; |$)')

SRT = ("1\n00:00:00,520 --> 00:00:01,300\nFirst <i>cue</i>\n\n"
       "2\n00:00:01,700 --> 00:00:02,460\nSecond cue\ntwo lines\n\n"
       "3\n00:00:03,010 --> 00:00:03,330\nThird\n\n")
SRT_SHOWN = ["First cue", "Second cue two lines", "Third"]
ASS = ("[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 120\n\n"
       "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
       "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
       "Alignment, MarginL, MarginR, MarginV, Encoding\n"
       "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1"
       "\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
       "Dialogue: 0,0:00:00.90,0:00:01.90,Default,,0,0,0,,{\\an8}Top, with a comma\n"
       "Dialogue: 0,0:00:02.10,0:00:02.70,Default,,0,0,0,,Two\\Nlines\n")
ASS_SHOWN = ["Top, with a comma", "Two lines"]
BESIDE = ("1\r\n00:00:00,100 --> 00:00:00,800\r\nBeside one\r\n\r\n"
          "2\r\n00:00:02,900 --> 00:00:03,500\r\nBeside two\r\n\r\n")
BESIDE_SHOWN = ["Beside one", "Beside two"]


def probe_cues(path, stream, texts):
    """(start ms, end ms, text) of each subtitle packet, times from ffprobe."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                          "packet=pts_time,duration_time", "-of", "csv=p=0", path], check=True,
                         capture_output=True, text=True).stdout
    cues = []
    for line in out.split():
        pts, duration = (float(v) for v in line.split(",")[:2])
        cues.append((round(pts * 1000), round((pts + duration) * 1000), texts[len(cues)]))
    return cues


def shown(cues, t):
    for start, end, text in cues:
        if start <= t < end:
            return text
    return None


@unittest.skipUnless(os.path.exists(LV_FRAMES) and have_ffmpeg(), "lv-frames or ffmpeg missing")
class LvFramesShowsSubtitles(unittest.TestCase):
    def test_every_frame_shows_the_cues_ffprobe_times(self):
        with tempfile.TemporaryDirectory(prefix="lv-frames-subs-") as folder:
            for name, text in (("in.srt", SRT), ("in.ass", ASS), ("clip.srt", BESIDE)):
                with open(os.path.join(folder, name), "w", newline="") as f:
                    f.write(text)
            clip = os.path.join(folder, "clip.mkv")
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=25:duration=4", "-i", os.path.join(folder, "in.srt"), "-i",
                            os.path.join(folder, "in.ass"), "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4",
                            "-c:s:0", "srt", "-c:s:1", "ass", "-metadata:s:s:0", "title=Subs", "-metadata:s:s:1",
                            "title=Styled", clip], check=True, capture_output=True)
            tracks = {"Subs": probe_cues(clip, "s:0", SRT_SHOWN), "Styled": probe_cues(clip, "s:1", ASS_SHOWN),
                      "clip.srt": probe_cues(os.path.join(folder, "clip.srt"), "s:0", BESIDE_SHOWN)}
            self.assertEqual([len(c) for c in tracks.values()], [3, 2, 2])

            run = subprocess.run([LV_FRAMES, clip, "--count", "200"], env=environment(), capture_output=True,
                                 text=True, timeout=300)
            for mark in SANITIZER_MARKS:
                self.assertNotIn(mark, run.stderr)
            self.assertEqual(run.returncode, 0, run.stderr)
            rows = [LINE.match(line) for line in run.stdout.splitlines()]
            self.assertTrue(all(rows), run.stdout)
            self.assertEqual(len(rows), 100)  # 4 s at 25 fps
            seen = {name: set() for name in tracks}
            for row in rows:
                t = int(row.group(2))
                titles = {} if row.group(6) == "-" else dict(TITLE.findall(row.group(6)))
                for name, cues in tracks.items():
                    expected = shown(cues, t)
                    self.assertEqual(titles.get(name), expected, "%s at %d ms" % (name, t))
                    if expected:
                        seen[name].add(expected)
                self.assertFalse(set(titles) - set(tracks), row.group(0))
            # Every cue showed on some frame.
            self.assertEqual(seen, {name: {text for _, _, text in cues} for name, cues in tracks.items()})


if __name__ == "__main__":
    unittest.main()

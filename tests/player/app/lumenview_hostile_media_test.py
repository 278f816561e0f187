#!/usr/bin/env python3
"""Damaged and hostile plain video files through Lumenview and lv-export --ffmpeg: files cut inside
their index or their data, flipped bytes, an empty file, a folder with a video name, text with a
video suffix, forged container comments, impossible dates in the name. Every run must end by itself
(no signal, no sanitizer report, no hang) and leave the source untouched; an export that reports
success must be a file that ffprobe and ffmpeg read without complaint, and a failure must leave no
file behind."""
import base64
import concurrent.futures
import glob
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_runs import environment, have_ffmpeg, SANITIZER_MARKS  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
FIXTURE = os.path.join(SOURCE_DIR, "tests", "support", "ffmpeg_fixtures", "make_ffmpeg_fixture.sh")
NAME = "Cam 1 2025-12-16 13-45-00_000"
FROM = "2025-12-16 13:45:05"
TO = "2025-12-16 13:45:10"
TIMEOUT = 120
DECODER_LINE = re.compile(r"^\[(h264|mpeg4|aac|subrip|NULL) @ ")  # decoders and parsers


def digest(path):
    if os.path.isdir(path):
        return "dir"
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def boxes(data):
    """Top-level MP4 boxes as (type, start, end)."""
    out, at = [], 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8:
            break
        out.append((kind.decode("latin1"), at, at + size))
        at += size
    return out


def video_packets(path):
    """(pts seconds, byte position, size, key) of every video packet, as ffprobe lists them."""
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "packet=pts_time,pos,size,flags", "-of", "csv=p=0", path],
                       capture_output=True, text=True, check=True, timeout=TIMEOUT)
    rows = []
    for line in r.stdout.split():
        pts, size, pos, flags = line.split(",")[:4]
        rows.append((float(pts), int(pos), int(size), flags.startswith("K")))
    return rows


def flipped(data, seed, count, span=None):
    rng = random.Random(seed)
    out = bytearray(data)
    limit = min(span or len(out), len(out))
    for _ in range(count):
        at = rng.randrange(limit)
        out[at] ^= 1 << rng.randrange(8)
    return bytes(out)


# The container comment an export carries, in the form the fixture script writes it.
def comment_xml(cameras, camera_count=None):
    head = ('<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\n<!DOCTYPE boost_serialization>\n'
            '<boost_serialization signature="serialization::archive" version="17">\n'
            '<recinfo class_id="0" tracking_level="0" version="2"><time_zone>UTC</time_zone>'
            '<camera class_id="1" tracking_level="0" version="0"><count>%d</count><item_version>3</item_version>'
            % (len(cameras) if camera_count is None else camera_count))
    tail = ('</camera><watermark class_id="7" tracking_level="0" version="0"><image class_id="8" tracking_level="0" '
            'version="0"><data></data><mime></mime><x>0</x><y>0</y><w>0</w><h>0</h><opacity>0</opacity></image>'
            '<text class_id="9" tracking_level="0" version="0"><string></string><font_name></font_name>'
            '<font_size>0</font_size><opacity>0</opacity><vertical_gap>0</vertical_gap><horizontal_gap>0'
            '</horizontal_gap><rotate_deg>0</rotate_deg></text></watermark></recinfo>\n</boost_serialization>\n')
    return head + "".join(cameras) + tail


def camera_xml(records=1, record_count=None, name="Cam 1", start="2025-12-16T13-45-00", end="2025-12-16T13-45-20"):
    record = ('<item><streams><count>3</count><item_version>0</item_version><item>Video</item><item>Mic</item>'
              '<item>Titles</item></streams><start>%s</start><end>%s</end></item>' % (start, end))
    return ('<item class_id="2" tracking_level="0" version="3"><id>1</id><name>%s</name>'
            '<video><count>1</count><item_version>0</item_version><item>Video</item></video>'
            '<audio><count>1</count><item_version>0</item_version><item>Mic</item></audio>'
            '<text><count>1</count><item_version>0</item_version><item>Titles</item></text>'
            '<track><count>0</count><item_version>0</item_version></track>'
            '<mask><count>0</count><item_version>0</item_version></mask>'
            '<titles class_id="3" tracking_level="0" version="0"><count>0</count><item_version>2</item_version></titles>'
            '<records class_id="4" tracking_level="0" version="0"><count>%d</count><item_version>0</item_version>'
            '%s</records><settings class_id="6" tracking_level="0" version="1"><lens></lens><position>0</position>'
            '<display>0</display><x>0</x><y>0</y><w>1</w><h>1</h></settings>'
            '<masque><count>0</count><item_version>0</item_version></masque>'
            '<expose><count>0</count><item_version>0</item_version></expose></item>'
            % (name, records if record_count is None else record_count, record * records))


def with_comment(mkv, comment, out):
    """A copy of mkv whose container comment is replaced (through an ffmetadata file: no length limit)."""
    meta = out + ".ffmeta"
    escaped = "".join("\\" + c if c in "=;#\\\n" else c for c in comment)
    with open(meta, "w", encoding="utf-8") as f:
        f.write(";FFMETADATA1\ncomment=" + escaped + "\n")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mkv, "-i", meta, "-map", "0", "-map_metadata",
                    "1", "-c", "copy", out], check=True, timeout=TIMEOUT)
    os.remove(meta)


@unittest.skipUnless(have_ffmpeg(), "ffmpeg not installed")
class HostileMedia(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lumenview_hostile_media_")
        cls.pristine = {}
        for kind, ext in (("mp4", "mp4"), ("mkv", "mkv"), ("avi-nopts", "avi")):
            out = subprocess.run(["sh", FIXTURE, kind, os.path.join(cls.work, "pristine", ext)], check=True,
                                 capture_output=True, text=True, timeout=TIMEOUT).stdout.strip()
            cls.pristine[ext] = out
        # The same MP4 with its index in front of the data.
        cls.pristine["faststart"] = os.path.join(cls.work, "pristine", "faststart", NAME + ".mp4")
        os.makedirs(os.path.dirname(cls.pristine["faststart"]))
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", cls.pristine["mp4"], "-c", "copy", "-movflags",
                        "+faststart", cls.pristine["faststart"]], check=True, timeout=TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def bytes_of(self, kind):
        with open(self.pristine[kind], "rb") as f:
            return f.read()

    def place(self, case, data, ext="mp4", name=NAME):
        folder = os.path.join(self.work, "cases", case)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + "." + ext)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def cases(self):
        """name -> (source path, whether its packets are intact up to where the file ends)."""
        c = {}
        mp4 = self.bytes_of("mp4")
        layout = {kind: (start, end) for kind, start, end in boxes(mp4)}
        self.assertEqual(list(layout)[-1], "moov", "the fixture keeps its index at the end")
        mdat = layout["mdat"]
        moov = layout["moov"]
        for share in (0.1, 0.6):
            c["index_at_end_cut_in_data_%d" % (share * 100)] = (
                self.place("end_data_%d" % (share * 100), mp4[:int(mdat[0] + (mdat[1] - mdat[0]) * share)]), True)
        c["index_at_end_cut_before_index"] = (self.place("end_before_moov", mp4[:moov[0]]), True)
        c["index_at_end_cut_in_index"] = (self.place("end_in_moov", mp4[:(moov[0] + moov[1]) // 2]), True)

        fast = self.bytes_of("faststart")
        layout = {kind: (start, end) for kind, start, end in boxes(fast)}
        moov = layout["moov"]
        c["index_in_front_cut_in_index"] = (self.place("front_in_moov", fast[:(moov[0] + moov[1]) // 2]), True)
        packets = video_packets(self.pristine["faststart"])
        # Cut inside the packet at 7 s (mid-GOP) and inside the key frame at 8 s: the window's
        # packets stop there; the one read short must not reach the output.
        for label, when in (("inside_a_picture", 7.04), ("inside_a_key_frame", 8.0)):
            pts, pos, size, key = min(packets, key=lambda p: abs(p[0] - when))
            c["index_in_front_cut_" + label] = (self.place("front_" + label, fast[:pos + size // 2]), True)
        # A file that ends before the period holds nothing of it.
        first_after = [p for p in packets if p[0] >= 2.0][0]
        c["index_in_front_ends_before_the_period"] = (self.place("front_early", fast[:first_after[1]]), True)

        for ext in ("mp4", "mkv", "avi"):
            data = self.bytes_of(ext)
            for seed in (1, 2):
                c["%s_flipped_%d" % (ext, seed)] = (self.place("%s_flip_%d" % (ext, seed), flipped(data, seed, 64),
                                                            ext), False)
            c["%s_flipped_header" % ext] = (self.place("%s_flip_head" % ext, flipped(data, 11, 16, 4096), ext), False)

        c["empty_file"] = (self.place("empty", b""), True)
        folder = os.path.join(self.work, "cases", "folder_named_clip", "clip.mp4")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "inner.txt"), "w") as f:
            f.write("not a video\n")
        c["folder_named_clip_mp4"] = (folder, True)
        c["text_with_mkv_suffix"] = (self.place("text_mkv", b"This is no video at all.\n" * 200, "mkv"), True)
        for label, name in (("no_such_month", "Cam 1 2025-13-45 99-99-99_000"), ("february_30", "Cam 1 2025-02-30 12-00-00_000"),
                            ("year_9999", "Cam 1 9999-12-31 23-59-59_999"), ("long_number", "Cam 99999999999999999999999 2025-12-16 13-45-00_000")):
            c["impossible_date_" + label] = (self.place("date_" + label, mp4, "mp4", name), True)

        mkv = self.pristine["mkv"]
        rng = random.Random(5)
        comments = {
            "many_records": comment_xml([camera_xml(records=5000)]),
            "count_without_items": comment_xml([camera_xml(records=0, record_count=4294967295)]),
            "camera_count_beyond_64_bits": comment_xml([], camera_count=18446744073709551615),
            "cut_in_half": comment_xml([camera_xml()])[:900],
            "deep_nesting": "<?xml version=\"1.0\"?><boost_serialization><recinfo>" + "<a>" * 100000 + "</a>" * 100000,
            "long_name": comment_xml([camera_xml(name="N" * 1000000)]),
            "odd_times": comment_xml([camera_xml(start="9999-12-31T23-59-59", end="1400-01-01T00-00-00.99999999999999999999")]),
            "base64_noise": "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=! \n")
                                    for _ in range(1000000)),
            "base64_of_bytes": base64.b64encode(bytes(rng.randrange(256) for _ in range(300000))).decode(),
            "base64_of_many_records": base64.b64encode(comment_xml([camera_xml(records=5000)]).encode()).decode(),
        }
        for label, text in comments.items():
            folder = os.path.join(self.work, "cases", "comment_" + label)
            os.makedirs(folder, exist_ok=True)
            out = os.path.join(folder, NAME + ".mkv")
            with_comment(mkv, text, out)
            c["comment_" + label] = (out, True)
        return c

    def run_program(self, problems, args):
        where = " ".join(os.path.basename(a) if os.sep in a else a for a in args)
        try:
            r = subprocess.run([os.path.join(BIN, args[0])] + args[1:], env=environment(), capture_output=True,
                               text=True, errors="replace", timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            problems.append(where + ": did not end within %d s" % TIMEOUT)
            return None
        if r.returncode < 0:
            problems.append("%s: ended by signal %d" % (where, -r.returncode))
        for mark in SANITIZER_MARKS:
            if mark in r.stderr:
                problems.append("%s:\n%s" % (where, r.stderr[-3000:]))
                break
        return r

    def check_output(self, problems, where, result, destination, intact):
        written = sorted(glob.glob(os.path.join(destination, "*")))
        if result.returncode != 0:
            if written:
                problems.append("%s: failed (exit %d) and left %s" % (where, result.returncode, written))
            return
        if len(written) != 1:
            problems.append("%s: success with the files %s" % (where, written))
            return
        out = written[0]
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_type,nb_read_packets", "-of", "csv=p=0", out],
                               capture_output=True, text=True, timeout=TIMEOUT)
        if probe.returncode != 0 or not probe.stdout.startswith("video,") or probe.stdout.strip() == "video,0":
            problems.append("%s: success, but the output has no video packets: %r %r" % (where, probe.stdout,
                                                                                        probe.stderr[-500:]))
        # The container must read cleanly; the pictures too when the source's packets were sound.
        remux = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", out, "-map", "0", "-c", "copy", "-f", "null",
                                "-"], capture_output=True, text=True, timeout=TIMEOUT)
        # Reading the stream parameters decodes a few pictures; damaged pictures are the source's.
        container = [line for line in remux.stderr.splitlines() if not DECODER_LINE.match(line)]
        if remux.returncode != 0 or container:
            problems.append("%s: the output does not read: %s" % (where, remux.stderr[-500:]))
        if intact:
            decode = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"],
                                    capture_output=True, text=True, timeout=TIMEOUT)
            if decode.returncode != 0 or decode.stderr:
                problems.append("%s: the output does not decode cleanly: %s" % (where, decode.stderr[-500:]))

    def programs_on(self, case, source, intact):
        problems = []
        before = digest(source)
        out = os.path.join(self.work, "out", case)
        runs = (("Lumenview", ["Lumenview", "--source", source, "--destination", os.path.join(out, "road"),
                               "--from", FROM, "--to", TO, "--channels", "1"], os.path.join(out, "road")),
                ("lv-export", ["lv-export", "--ffmpeg", source, os.path.join(out, "tool"), "--from", FROM, "--to", TO,
                               "--quiet"], os.path.join(out, "tool")))
        for name, args, destination in runs:
            r = self.run_program(problems, args)
            if r is None:
                continue
            if name == "Lumenview" and "Lumenview: export kind=" not in r.stdout + r.stderr:
                problems.append("%s: no result line: %s" % (case, (r.stdout + r.stderr)[-500:]))
            self.check_output(problems, "%s on %s" % (name, case), r, destination, intact)
        if digest(source) != before:
            problems.append(case + ": the source changed")
        return problems

    def test_hostile_files_end_cleanly_and_stay_unchanged(self):
        cases = self.cases()
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            runs = {name: pool.submit(self.programs_on, name, path, intact) for name, (path, intact) in cases.items()}
        for name, run in runs.items():
            with self.subTest(case=name):
                self.assertEqual([], run.result())

    def test_file_that_ends_before_the_period_is_nothing_to_export(self):
        fast = self.bytes_of("faststart")
        packets = video_packets(self.pristine["faststart"])
        early = [p for p in packets if p[0] >= 2.0][0]
        source = self.place("early_alone", fast[:early[1]])
        out = os.path.join(self.work, "out", "early_alone")
        r = subprocess.run([os.path.join(BIN, "Lumenview"), "--source", source, "--destination", out, "--from", FROM,
                            "--to", TO, "--channels", "1"], env=environment(), capture_output=True, text=True,
                           timeout=TIMEOUT)
        self.assertIn("kind=6 value=1168", r.stderr)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(glob.glob(os.path.join(out, "*")), [])


if __name__ == "__main__":
    unittest.main()

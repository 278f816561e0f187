#!/usr/bin/env python3
"""Lumenview as a user meets it, driven from outside by xdotool on the X server run_under_xvfb.sh
started, without a test hook: no arguments, the window resized to the screen, the 16-camera
barcode archive opened through the source browser, 30 s of play, a click on the united time line
while paused, an export of two tiles dropped on the export panel and a screenshot by the "shot"
button. Pictures are read back from x11grab screenshots by read_barcode.py; the truth comes from
make_test_archive's manifest, the wall clock and the time line's own rules, never from the player.

Where a point is clicked comes from the layout rules at the window's size (the grid over the
window less two rows of 56 pixels, the bottom rows' fixed panels anchored to the right edge, the
united time line across the whole width); only the insides of the source browser and of the export
page's panels, which Qt's layouts place, are points measured once at 1920x1080. The "shot" button
is found by its skin picture in the time-line row.

With HALVIK_RENDER=N the program runs with that render device (its settings file, written by a
first start of a private copy and closed by the shutdown message, gets Render N).

With HALVIK_SANITIZED=1 (the sanitizer tree) the timing checks of the play are only printed; the
pictures must still read and move on. Screenshots stay in HALVIK_SHOT_DIR for review."""
import datetime
import json
import math
import os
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
from window_session import make_program_dir, private_environment, settings_beside, visible_window  # noqa: E402
from x11grab import Grabber, number_at, screenshot  # noqa: E402

BIN = os.environ.get("HALVIK_BIN_DIR", "")
LUMENVIEW = os.path.join(BIN, "Lumenview")
MAKER = os.path.join(BIN, "make_test_archive")
READER = os.path.join(SOURCE, "tools", "read_barcode.py")
EXPECT = os.path.join(SOURCE, "tests", "support", "expected_export_files.py")
RESOURCES = os.path.join(SOURCE, "player", "Resources")
SHOTS = os.environ.get("HALVIK_SHOT_DIR") or tempfile.mkdtemp(prefix="lumenview-outside-shots-")
SANITIZED = os.environ.get("HALVIK_SANITIZED") == "1"
RENDER = os.environ.get("HALVIK_RENDER")
# The sanitizer tree draws and decodes many times slower: every wait is that much longer.
SLOW = 6 if SANITIZED else 1

CAMERAS = 16
FPS = 25
FRAME_MS = 1000 // FPS
PLAY_SECONDS = 30
SCREENSHOTS = 10
W, H = 1920, 1080
ROW = 56            # the play page's row and the united time line: their skins' height
GRID_H = H - 2 * ROW
PICTURE = "320x180"

# The time line: 0.2 pixels a millisecond at zoom 1, zoom clamped between the whole play time and
# three seconds across the line.
LINE_SCALE = 0.2


def utc_ms(text):
    t = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return int(t.timestamp() * 1000)


def utc_text(ms):
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S.%f")[:-3]


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=60)


def click(x, y, pause=0.4):
    xdo("mousemove", "--sync", x, y)
    time.sleep(0.15)
    xdo("click", 1)
    time.sleep(pause)


def drag(x0, y0, x1, y1, steps=20):
    """Pressed, moved slowly, released: the grid starts a tile's drag only on real moves."""
    xdo("mousemove", "--sync", x0, y0)
    time.sleep(0.3)
    xdo("mousedown", 1)
    time.sleep(0.3 * SLOW)
    for i in range(1, steps + 1):
        xdo("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
        time.sleep(0.05 * SLOW)
    time.sleep(0.4 * SLOW)
    xdo("mouseup", 1)
    time.sleep(0.8 * SLOW)


def grab(name):
    return screenshot(os.path.join(SHOTS, name + ".png"), "%dx%d" % (W, H))


def read_tiles(path, area=True):
    args = [sys.executable, READER, "--channels", str(CAMERAS), "--picture", PICTURE]
    if area:
        args += ["--area", "0,0,%d,%d" % (W, GRID_H)]
    run = subprocess.run(args + [path], capture_output=True, text=True, timeout=120)
    line = run.stdout.strip()
    return line, [None if v == "-" else int(v) for v in line.split()]


def rgb(path):
    """The picture as rgb24 bytes, with its width."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width", "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return raw, int(probe.stdout.strip())


def find_picture(screen, skin, top, bottom):
    """The top-left corners, left to right, where the skin picture stands whole within rows
    [top, bottom) of the screenshot."""
    s, sw = rgb(screen)
    k, kw = rgb(skin)
    kh = len(k) // (kw * 3)
    rows = [k[j * kw * 3:(j + 1) * kw * 3] for j in range(kh)]
    hits = []
    for y in range(top, bottom - kh + 1):
        line = s[y * sw * 3:(y + 1) * sw * 3]
        x = line.find(rows[0])
        while x >= 0:
            if x % 3 == 0:
                px = x // 3
                if all(s[((y + j) * sw + px) * 3:((y + j) * sw + px + kw) * 3] == rows[j] for j in range(kh)):
                    hits.append((px, y))
            x = line.find(rows[0], x + 1)
    return sorted(hits)


class Layout:
    """Points of the window at W x H from the layout rules."""
    # The bottom row's right end: the settings control panel, 80 wide; its buttons as its
    # resizeEvent places them (the browser button in the left half's upper quarter, the page
    # buttons 30 wide at the right edge, centred pairwise in the row).
    browser = (W - 80 + 5 + 20, GRID_H + ((ROW - 16) // 2 - 40) // 2 + 8 + 20)
    export_page = (W - 15, GRID_H + ROW - (ROW - 60) // 2 - 30 + 15)
    # The play panel, 120 wide, left of it: backward 32, play 40, forward 32 from x 5, centred.
    play = (W - 80 - 120 + 5 + 32 + 20, GRID_H + (ROW - 32) // 2 + 20)
    # The united time line spans the whole last row; its left rewind button (16x24) at its corner.
    line_top = H - ROW
    rewind_left = (8, H - ROW + 12)
    # The to-time panel starts at half the width: the export control panel's width is half the
    # window less the panels beside it.
    to_input_left = (W - 1) // 2
    # Measured at 1920x1080 (Qt's layouts inside the panels): the source browser's kind list, path
    # field and "Refresh", its "Apply"; the to-time field and "Current task" of the export page.
    kind_above = (55, 194)
    path_field = (900, 224)
    refresh = (1873, 224)
    apply = (922, 952)
    to_time_field = (to_input_left + 61, GRID_H + 11)
    current_task = (1560, GRID_H + 28)
    export_drop = (400, GRID_H + ROW // 2)

    @staticmethod
    def tile_centre(index):
        # 16 tiles over the grid: 5 columns, 4 rows (the reader's --channels rule).
        columns, rows = 5, 4
        w, h = W / columns, GRID_H / rows
        return int((index % columns + 0.5) * w), int((index // columns + 0.5) * h)


class LumenviewOutside(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        for name in os.listdir(SHOTS):
            if name.endswith((".png", ".jpg")):
                os.remove(os.path.join(SHOTS, name))
        cls.tmp = tempfile.TemporaryDirectory(prefix="lumenview-outside-")
        root = cls.tmp.name
        cls.archive = os.path.join(root, "archive")
        env = dict(os.environ)
        env.update(TZ="UTC", LC_ALL="C.UTF-8")
        subprocess.run([MAKER, "--out", cls.archive, "--cameras", str(CAMERAS), "--hours", "1", "--fps", str(FPS),
                        "--codec", "h264", "--gop", "25", "--pattern", "barcode", "--size", PICTURE,
                        "--files-per-hour", "2", "--file-frames", "1000"],
                       check=True, env=env, capture_output=True, timeout=600)
        cls.manifest_path = os.path.join(cls.archive, "manifest.json")
        with open(cls.manifest_path) as f:
            manifest = json.load(f)
        cls.records = {}
        cls.frames = {}
        for camera in range(1, CAMERAS + 1):
            records = sorted(manifest["cameras"][str(camera)], key=lambda r: r["begin"])
            cls.records[camera] = records
            cls.frames[camera] = [tuple(f) for r in records for f in r["frames"]]
        # A private home: settings, history, desktop entries and the default export folder.
        cls.env = private_environment(root)
        cls.home = cls.env["HOME"]
        cls.program_dir = None
        cls.lumenview = LUMENVIEW
        if RENDER is not None:
            cls.program_dir = make_program_dir(BIN)
            cls.lumenview = os.path.join(cls.program_dir, "Lumenview")
            settings_beside(cls.lumenview, private_environment(os.path.join(root, "first")), {"Render": RENDER},
                            60 * SLOW)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
        if cls.program_dir:
            shutil.rmtree(cls.program_dir, ignore_errors=True)

    def number_at(self, camera, t):
        return number_at(self.frames[camera], t)

    def start(self):
        self.err = open(os.path.join(self.tmp.name, "lumenview.err"), "w+")
        self.process = subprocess.Popen([self.lumenview], env=self.env, stdout=subprocess.DEVNULL, stderr=self.err,
                                        cwd=self.tmp.name)
        window = visible_window(self.process, 60 * SLOW)
        self.assertIsNone(self.process.poll(), "Lumenview ended at start")
        self.assertIsNotNone(window, "no visible Lumenview window")
        xdo("windowmove", window, 0, 0)
        xdo("windowsize", window, W, H)
        time.sleep(2 * SLOW)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout
        self.assertIn("%dx%d" % (W, H), geometry)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=60 * SLOW)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.err.seek(0)
        err = self.err.read()
        self.err.close()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, err, err[-6000:])

    def wait_for_tiles(self, name, timeout, accept=lambda numbers: True):
        """Screenshots until every tile reads (and `accept` takes the numbers)."""
        deadline = time.time() + timeout
        n = 0
        while True:
            path = grab("%s_%02d" % (name, n))
            line, numbers = read_tiles(path)
            if None not in numbers and len(numbers) == CAMERAS and accept(numbers):
                return path, line, numbers
            if time.time() > deadline:
                self.fail("%s: tiles never read as wanted, last %s: %s" % (name, path, line))
            n += 1
            time.sleep(1)

    def export_files(self):
        root = self.export_folder()
        out = []
        for d, _, fs in os.walk(root):
            for f in fs:
                out.append(os.path.relpath(os.path.join(d, f), root))
        return sorted(out)

    def export_folder(self):
        # The settings' default: the documents folder's program subfolder.
        return os.path.join(self.home, "Documents", "Lumenview", "Export", "Screenshots")

    def test_a_user_opens_plays_seeks_exports_and_takes_a_screenshot(self):
        self.start()
        try:
            self.open_archive()
            self.play_in_step()
            self.click_the_time_line()
            # The export page's time field moves the position to the time typed: the paused frame.
            t = self.export_two_tiles()
            self.screenshot(t)
        finally:
            self.stop()
        if RENDER is not None:
            with open(os.path.join(self.env["XDG_STATE_HOME"], "Lumenview", "lumenview.log"), errors="replace") as f:
                log = f.read()
            self.assertIn('Settings read from "%s"' % os.path.join(self.program_dir, "Lumenview.xml"), log)
            if RENDER == "1":
                self.assertIn("IDirectD3D helper format", log)
        self.assertEqual(self.timing, [])

    timing = []

    def open_archive(self):
        first = grab("00_started")
        _, numbers = read_tiles(first)
        self.assertTrue(all(n is None for n in numbers), "tiles before any source was opened")
        click(*Layout.browser, pause=1.0 * SLOW)
        grab("01_browser")
        # The kind list shows "File" in its centre row at first; the row above is "Folder".
        click(*Layout.kind_above, pause=1.0 * SLOW)
        click(*Layout.path_field)
        xdo("key", "ctrl+a")
        xdo("type", "--delay", "20", self.archive)
        time.sleep(0.3)
        grab("02_path")
        click(*Layout.refresh, pause=2.0 * SLOW)
        # "Apply" takes effect once the opening is done and every channel is listed and chosen.
        deadline = time.time() + 120 * SLOW
        attempt = 0
        while True:
            grab("03_listed_%02d" % attempt)
            click(*Layout.apply, pause=2.0 * SLOW)
            path = grab("04_applied_%02d" % attempt)
            line, numbers = read_tiles(path)
            if None not in numbers:
                break
            self.assertLess(time.time(), deadline, "the archive never showed: %s" % line)
            attempt += 1
        first = self.frames[1][0][1]
        print("opened %s: %s" % (self.archive, line))
        self.assertEqual(numbers, [first] * CAMERAS, line)

    def play_in_step(self):
        start_frame = self.frames[1][0]
        click(*Layout.play, pause=0)
        wall_start = time.time()
        time.sleep(0.5)
        grabber = Grabber(os.path.join(SHOTS, "10_play_%02d.png"), "1/3", "%dx%d" % (W, H), SCREENSHOTS)
        shots = grabber.finish(timeout=PLAY_SECONDS + 120)
        remaining = wall_start + PLAY_SECONDS - time.time()
        if remaining > 0:
            time.sleep(remaining)
        click(*Layout.play, pause=1.0 * SLOW)
        self.assertEqual(len(shots), SCREENSHOTS)
        print("played %d s from %s, %d screenshots:" % (PLAY_SECONDS, utc_text(start_frame[0]), len(shots)))
        failures, timing = [], []
        last = -1
        for path, wall in shots:
            elapsed = wall - wall_start
            expected = self.number_at(1, start_frame[0] + int(elapsed * 1000))
            line, numbers = read_tiles(path)
            print("  %s t=%.3f s expected=%d read: %s" % (os.path.basename(path), elapsed, expected, line))
            if len(numbers) != CAMERAS or None in numbers:
                failures.append("%s: a tile without a number: %s" % (path, line))
                continue
            if max(numbers) - min(numbers) > 1:
                timing.append("%s: tiles more than a frame apart: %s" % (path, line))
            if any(abs(n - expected) > 2 for n in numbers):
                timing.append("%s: expected %d +-2 at %.3f s: %s" % (path, expected, elapsed, line))
            if min(numbers) < last:
                failures.append("%s: went back from %d: %s" % (path, last, line))
            last = max(last, min(numbers))
        if last <= start_frame[1]:
            failures.append("the pictures never moved on")
        if SANITIZED:
            for t in timing:
                print("  (sanitizer tree, not checked) " + t)
        else:
            # Checked at the end: the other steps still run and report.
            self.timing = timing
        sys.stdout.flush()
        self.assertEqual(failures, [])
        # Paused: the pictures stand still.
        a = read_tiles(grab("11_paused_a"))[1]
        time.sleep(1.5)
        b = read_tiles(grab("11_paused_b"))[1]
        self.assertEqual(a, b, "the pictures moved on while paused")

    def click_the_time_line(self):
        """While paused: the left rewind button takes the line to its first time, then a click
        right of the centre marker seeks to the time under the cursor. Returns that time."""
        begin = min(r["begin"] for c in self.records.values() for r in c)
        click(*Layout.rewind_left, pause=2.0 * SLOW)
        first = self.number_at(1, begin)
        path, line, _ = self.wait_for_tiles("20_begin", 30 * SLOW, lambda n: n == [first] * CAMERAS)
        print("time line at its first time %s: %s" % (utc_text(begin), line))
        # The united line: the whole last row; its centre marker at half the width shows the
        # position. Clicked at x, the line moves by x - W/2 pixels and seeks to the time there.
        intervals = sorted({(r["begin"], r["end"]) for c in self.records.values() for r in c})
        span = sum(e - b for b, e in intervals)
        high = W / (LINE_SCALE * 3000)
        low = min(high, W / (span * LINE_SCALE))
        zoom = min(high, max(low, 1.0))
        pixels_per_ms = LINE_SCALE * zoom
        x = W // 2 + 700
        offset = x - W / 2  # the line's offset was 0 at its first time
        first_end = intervals[0][1]
        self.assertLess(offset / pixels_per_ms, first_end - begin, "the click must stay in the first record")
        t = math.trunc(offset / pixels_per_ms + float(begin))
        click(x, H - ROW // 2, pause=2.0 * SLOW)
        expected = [self.number_at(c, t) for c in range(1, CAMERAS + 1)]
        path, line, numbers = self.wait_for_tiles("21_clicked", 30 * SLOW, lambda n: n != [first] * CAMERAS)
        print("clicked the time line at x=%d (%+d px at %.3f px/ms): t=%s expected=%d read: %s"
              % (x, offset, pixels_per_ms, utc_text(t), expected[0], line))
        self.assertEqual(sorted(numbers), sorted(expected), line)
        return t

    def export_two_tiles(self):
        click(*Layout.export_page, pause=1.5 * SLOW)
        grab("30_export_page")
        for index in (0, 1):
            drag(*Layout.tile_centre(index), *Layout.export_drop)
        grab("31_dropped")
        # The to-time: overtyped in its masked field, 20 s after the first time.
        begin = min(r["begin"] for c in self.records.values() for r in c)
        end = begin + 20_000
        click(*Layout.to_time_field)
        xdo("key", "Home")
        xdo("type", "--delay", "60", datetime.datetime.fromtimestamp(end / 1000, datetime.timezone.utc)
            .strftime("%H%M%S"))
        xdo("key", "Return")
        time.sleep(1.0 * SLOW)
        grab("32_period")
        before = set(self.export_files())
        click(*Layout.current_task, pause=1.0)
        # The tiles of the grid follow the source list, sorted by channel name.
        names = sorted(str(c) for c in range(1, CAMERAS + 1))
        channels = ",".join(names[:2])
        wanted = subprocess.run([sys.executable, EXPECT, self.manifest_path, "--channels", channels,
                                 "--from", utc_text(begin)[:19], "--to", utc_text(end)[:19]],
                                check=True, capture_output=True, text=True).stdout.split("\n")
        wanted = sorted(w for w in wanted if w)
        self.assertTrue(wanted)
        deadline = time.time() + 300 * SLOW
        while True:
            files = self.export_files()
            records = [f for f in files if "/VIDEO/" in "/" + f and "/INDEX/" not in "/" + f
                       and not f.endswith("Settings.json")]
            parts = [f for f in files if f.endswith(".part")]
            if records == wanted and not parts:
                break
            self.assertLess(time.time(), deadline, "export never ended: %s" % files)
            time.sleep(1)
        time.sleep(2.0 * SLOW)
        grab("33_exported")
        print("exported channels %s over [%s, %s) into %s:" % (channels, utc_text(begin), utc_text(end),
                                                                 self.export_folder()))
        print("\n".join("  " + f for f in self.export_files()))
        self.assertEqual(before, set())
        self.assertEqual(records, wanted)
        for f in records:
            copied = os.path.join(self.export_folder(), f)
            original = os.path.join(self.archive, f.split("/", 1)[1])
            run = subprocess.run(["cmp", copied, original], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        # Beside the records only what a native export adds: the index, the settings, the volume list.
        others = [f for f in files if f not in records]
        self.assertTrue(all(f.endswith((".idx", "Settings.json", ".volumes")) for f in others), others)
        return end

    def screenshot(self, t):
        path = grab("40_before_shot")
        line, numbers = read_tiles(path)
        skin = os.path.join(RESOURCES, "shot_normal.png")
        # In the time-line row, "shot" stands left of "print".
        hits = find_picture(path, skin, H - ROW, H)
        self.assertTrue(hits, "no shot button in the time-line row")
        x, y = hits[0]
        before = set(self.export_files())
        click(x + 16, y + 16, pause=2.0 * SLOW)
        made = [f for f in set(self.export_files()) - before if f.endswith(".jpg")]
        self.assertEqual(len(made), 1, made)
        jpg = os.path.join(self.export_folder(), made[0])
        shutil.copy(jpg, os.path.join(SHOTS, "50_screenshot.jpg"))
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name,width,height", "-of", "csv=p=0", jpg],
                               capture_output=True, text=True, check=True).stdout.strip()
        # The reader takes PNGs.
        png = os.path.join(SHOTS, "50_screenshot.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", jpg, png], check=True, timeout=60)
        shot_line, shot_numbers = read_tiles(png, area=False)
        expected = [self.number_at(c, t) for c in range(1, CAMERAS + 1)]
        print("screenshot %s: %s; screen before: %s; picture reads: %s; expected %d"
              % (made[0], probe, line, shot_line, expected[0]))
        self.assertEqual(probe, "mjpeg,%d,%d" % (W, GRID_H))
        self.assertEqual(shot_numbers, numbers)
        self.assertEqual(sorted(shot_numbers), sorted(expected))


if __name__ == "__main__":
    missing = [tool for tool in ("ffmpeg", "ffprobe", "xdotool", "cmp") if not shutil.which(tool)]
    if missing or "DISPLAY" not in os.environ:
        print("skipped: missing %s or an X display" % ", ".join(missing))
        sys.exit(77)
    unittest.main()

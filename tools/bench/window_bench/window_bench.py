#!/usr/bin/env python3
"""window_bench: Lumenview's window under an X server with GLX (xvfb-run when there is no
DISPLAY), on OpenGL, on a 16-camera 1920x1080 25 fps H.264 barcode archive (make_test_archive
--pattern barcode, GOP 25), beside lv-play --render 0 --grid 4x4 on the same archive, in one run so
that the machine's load is shared by both sides. Run it by hand on a Release tree.

  - Playing N seconds (default 60): the process's processor time (user + system, /proc), and the
    dropped frames: x11grab polls the barcode band of the first and the last tile at 50 frames a
    second; a frame number between the first and the last seen that never showed counts as dropped.
  - Seeks while paused: M (default 100) clicks at random points of the united time line, each
    seeking to the time under the cursor once the line has slid there (300 ms). The debugger
    output's "PlayersController::SetPosition : N ms" lines give the controller's own time (p50,
    p95); the time from the seek to the pixels is from the end of the slide to the first polled
    picture where both tiles show the manifest's frame for that time (the time the line's rules
    give). Beside it lv-play --seek M times: its "seeked ... took_ms" and, the same way, the time
    from the start of its seek to the pixels.
  - The overlay flush while the united time line is dragged: the debugger output's
    "QControlsGuiLayer::FlushDirty : X ms" lines during a slow 3 s drag (goal <= 16 ms).

usage: window_bench.py --bin BUILD/bin [--work DIR] [--seconds N] [--seeks M]
The archive is kept in --work (default /tmp/window_bench) and reused."""
import argparse
import datetime
import importlib.util
import json
import math
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
CAMERAS = 16
FPS = 25
W, H = 1920, 1080
ROW = 56
GRID_H = H - 2 * ROW
LINE_SCALE = 0.2
SLIDE_S = 0.3
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SET_POSITION = re.compile(r"^PlayersController::SetPosition : (\d+) ms$", re.M)
FLUSH = re.compile(r"^QControlsGuiLayer::FlushDirty : ([\d.]+) ms$", re.M)
SEEKED = re.compile(r"^seeked (.*) took_ms=([\d.]+)$")
SHOWN = re.compile(r"^seek .* channel=0 shown_utc_ms=(-?\d+)$")
STARTED = re.compile(r"^play started wall_ms=(\d+)$")

_spec = importlib.util.spec_from_file_location("read_barcode", os.path.join(SOURCE, "tools", "read_barcode.py"))
barcode = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(barcode)


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def utc_text(ms):
    seconds, millis = divmod(ms, 1000)
    when = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return when.strftime("%Y-%m-%d %H:%M:%S") + ".%03dZ" % millis


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, max(0, int(round(p * len(values) + 0.5)) - 1))]


def summary(values, unit="ms"):
    if not values:
        return "none"
    return "p50 %.1f %s p95 %.1f %s max %.1f %s (%d)" % (percentile(values, 0.5), unit, percentile(values, 0.95), unit,
                                                      max(values), unit, len(values))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=60)


def click(x, y):
    xdo("mousemove", "--sync", x, y)
    time.sleep(0.1)
    xdo("click", 1)


def make_archive(bin_dir, work, seconds):
    archive = os.path.join(work, "archive")
    if os.path.exists(os.path.join(archive, "manifest.json")):
        return archive
    shutil.rmtree(archive, ignore_errors=True)
    frames = (seconds + 10) * FPS
    print("writing %s (%d frames a camera) ..." % (archive, frames), flush=True)
    subprocess.run([os.path.join(bin_dir, "make_test_archive"), "--out", archive, "--tz", "UTC", "--cameras",
                    str(CAMERAS), "--hours", "1", "--fps", str(FPS), "--codec", "h264", "--gop", "25", "--pattern",
                    "barcode", "--size", "1920x1080", "--files-per-hour", "1", "--file-frames", str(frames)],
                   check=True, stdout=subprocess.DEVNULL)
    return archive


class Band:
    """x11grab of one tile's picture top (where the band lies) as grey bytes at 50 frames a
    second; each picture read into (wall seconds at arrival, number or None)."""

    def __init__(self, rect):
        x, y, w, h = rect
        self.x0, self.y0 = int(x), int(y)
        self.w = min(W - self.x0, int(math.ceil(x + w)) - self.x0)
        self.h = min(H - self.y0, int(math.ceil(h * 60.0 / 1080.0 * 1.0 + 2)))
        self.rect = (x - self.x0, y - self.y0, w, h)
        self.readings = []
        self.process = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate",
             "50", "-video_size", "%dx%d" % (self.w, self.h), "-i", "%s+%d,%d" % (os.environ["DISPLAY"], self.x0,
                                                                                  self.y0),
             "-f", "rawvideo", "-pix_fmt", "gray", "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        size = self.w * self.h
        while True:
            data = self.process.stdout.read(size)
            if not data or len(data) < size:
                return
            now = time.time()
            self.readings.append((now, barcode.read_tile(data, self.w, self.h, self.rect, (1920, 1080))))

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.thread.join(timeout=10)

    def since(self, t):
        return [r for r in self.readings if r[0] >= t]

    def first_showing(self, t, number, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for at, n in self.since(t):
                if n == number:
                    return at
            time.sleep(0.01)
        return None


def tile_rects(area, grid=None):
    args = argparse.Namespace(area=area, grid=grid, channels=CAMERAS, picture=(1920, 1080))
    return barcode.tiles(args, W, H)


def polled(readings):
    """How the polling went: pictures a second and the share that read."""
    if len(readings) < 2:
        return "no pictures polled"
    rate = (len(readings) - 1) / (readings[-1][0] - readings[0][0])
    read = sum(1 for _, n in readings if n is not None) / len(readings)
    return "polled %.1f pictures/s, %.0f %% read" % (rate, 100 * read)


def dropped(readings):
    numbers = [n for _, n in readings if n is not None]
    if not numbers:
        return None, 0, 0
    seen = set(numbers)
    span = max(numbers) - min(numbers) + 1
    return span - len(seen), span, len(seen)


class Manifest:
    def __init__(self, archive):
        with open(os.path.join(archive, "manifest.json")) as f:
            doc = json.load(f)
        self.records = {int(c): sorted(r, key=lambda r: r["begin"]) for c, r in doc["cameras"].items()}
        self.frames = {c: [tuple(f) for r in rs for f in r["frames"]] for c, rs in self.records.items()}

    def number_at(self, camera, t):
        frames = self.frames[camera]
        lo, hi = 0, len(frames) - 1
        if t < frames[0][0]:
            return frames[0][1]
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if frames[mid][0] <= t:
                lo = mid
            else:
                hi = mid - 1
        return frames[lo][1]


def lumenview(bin_dir, archive, manifest, seconds, seeks, work):
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8", HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               XDG_STATE_HOME=os.path.join(home, "state"))
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"):
        os.makedirs(env[key], exist_ok=True)
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    debug = os.path.join(work, "lumenview-debug.txt")
    if os.path.exists(debug):
        os.remove(debug)
    env["HALVIK_DEBUG_OUTPUT"] = debug
    err = open(os.path.join(work, "lumenview.err"), "w")
    p = subprocess.Popen([os.path.join(bin_dir, "Lumenview"), "--source", archive], env=env, stdout=subprocess.DEVNULL,
                         stderr=err)
    try:
        window = None
        for _ in range(120):
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Lumenview$"], capture_output=True,
                               text=True)
            if r.returncode == 0 and r.stdout.split():
                window = r.stdout.split()[0]
                break
            time.sleep(0.5)
        if not window:
            raise SystemExit("no Lumenview window")
        xdo("windowmove", window, 0, 0)
        xdo("windowsize", window, W, H)
        rects = tile_rects((0.0, 0.0, float(W), float(GRID_H)))
        bands = [Band(rects[0]), Band(rects[-1])]
        first = manifest.frames[1][0][1]
        if bands[0].first_showing(0, first, 60) is None:
            raise SystemExit("Lumenview never showed the archive")
        time.sleep(2)
        # Play: the play panel's play button (see the outside test's layout).
        play = (W - 80 - 120 + 5 + 32 + 20, GRID_H + (ROW - 32) // 2 + 20)
        at_load = uptime()
        click(*play)
        begun = time.time()
        cpu0 = cpu_seconds(p.pid)
        time.sleep(seconds)
        cpu1 = cpu_seconds(p.pid)
        ended = time.time()
        click(*play)
        results = []
        for band in bands:
            readings = [r for r in band.readings if begun + 1 <= r[0] <= ended]
            results.append(dropped(readings) + (polled(readings),))
        print("Lumenview, OpenGL, 16 x 1920x1080 25 fps H.264, %d s of play (%s):" % (seconds, at_load))
        print("  processor time %.1f s (%.0f %% of one core)" % (cpu1 - cpu0, 100 * (cpu1 - cpu0) / (ended - begun)))
        for name, (d, span, seen, how) in zip(("first tile", "last tile"), results):
            print("  %s: %s frames of %d not seen (%d seen; %s)" % (name, d, span, seen, how))
        figures = {"cpu": cpu1 - cpu0, "dropped": [r[0] for r in results]}
        time.sleep(1.5)

        # Seeks: anchored at the line's first time by its left rewind button, then random clicks.
        begin = manifest.records[1][0]["begin"]
        end = manifest.records[1][-1]["end"]
        span = end - begin
        zoom = min(W / (LINE_SCALE * 3000), max(min(W / (LINE_SCALE * 3000), W / (span * LINE_SCALE)), 1.0))
        ppm = LINE_SCALE * zoom
        click(8, H - ROW + 12)
        time.sleep(1.5)
        with open(debug) as f:
            mark = len(f.read())
        rng = random.Random(42)
        t = begin
        to_pixels, click_to_pixels, misses = [], [], 0
        for _ in range(seeks):
            x = rng.randint(200, 860) if rng.random() < 0.5 else rng.randint(1250, 1800)
            offset = math.floor((t - begin) * ppm + 0.5)
            target = min(max(offset + x - W / 2, 0.0), math.floor((end - begin) * ppm + 0.5))
            t = min(max(math.trunc(target / ppm + float(begin)), begin), end)
            want = (manifest.number_at(1, t), manifest.number_at(16, t))
            clicked = time.time()
            click(x, H - ROW // 2)
            shown = [band.first_showing(clicked, n, 8) for band, n in zip(bands, want)]
            if None in shown:
                # Lost track of the line's place: back to its first time before the next click.
                misses += 1
                click(8, H - ROW + 12)
                bands[0].first_showing(time.time(), manifest.number_at(1, begin), 8)
                time.sleep(0.5)
                t = begin
                continue
            pixels = max(shown)
            click_to_pixels.append((pixels - clicked) * 1000)
            to_pixels.append((pixels - clicked - SLIDE_S) * 1000)
            time.sleep(0.2)
        time.sleep(0.5)
        with open(debug) as f:
            text = f.read()
        positions = [int(v) for v in SET_POSITION.findall(text[mark:])]
        print("%d seeks by time-line clicks while paused (%s):" % (seeks, uptime()))
        print("  PlayersController::SetPosition: %s" % summary(positions))
        print("  seek to pixels (after the 300 ms slide): %s; click to pixels %s; %d not seen"
              % (summary(to_pixels), summary(click_to_pixels), misses))
        figures.update(positions=positions, to_pixels=to_pixels)

        # A slow drag of the united time line: 400 pixels over 3 s.
        with open(debug) as f:
            mark = len(f.read())
        xdo("mousemove", "--sync", 600, H - ROW // 2)
        xdo("mousedown", 1)
        for i in range(1, 61):
            xdo("mousemove", 600 - 400 * i // 60, H - ROW // 2)
            time.sleep(0.05)
        with open(debug) as f:
            during = f.read()[mark:]
        xdo("mouseup", 1)
        flushes = [float(v) for v in FLUSH.findall(during)]
        print("overlay flush while the time line is dragged: %s (goal <= 16 ms)" % summary(flushes))
        figures["flushes"] = flushes
        for band in bands:
            band.stop()
        return figures
    finally:
        p.terminate()
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        err.close()
        shutil.rmtree(home, ignore_errors=True)


def lv_play(bin_dir, archive, manifest, seconds, seeks):
    env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
    rects = tile_rects((0.0, 0.0, float(W), float(H)), grid=(4, 4))
    first = manifest.frames[1][0][0]
    p = subprocess.Popen([os.path.join(bin_dir, "lv-play"), "--render", "0", "--grid", "4x4", "--seek",
                          utc_text(first), "--seconds", str(seconds), archive], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, bufsize=1)
    bands = [Band(rects[0]), Band(rects[-1])]
    begun = None
    for line in p.stdout:
        if STARTED.match(line.strip()):
            begun = time.time()
            break
    at_load = uptime()
    cpu0 = cpu_seconds(p.pid)
    time.sleep(seconds - 0.5)
    cpu1 = cpu_seconds(p.pid)
    ended = time.time()
    p.communicate()
    results = []
    for b in bands:
        readings = [r for r in b.readings if begun + 1 <= r[0] <= ended]
        results.append(dropped(readings) + (polled(readings),))
    for b in bands:
        b.stop()
    print("lv-play --render 0 --grid 4x4, same archive, %d s of play (%s):" % (seconds, at_load))
    print("  processor time %.1f s (%.0f %% of one core)" % (cpu1 - cpu0, 100 * (cpu1 - cpu0) / (ended - begun)))
    for name, (d, span, seen, how) in zip(("first tile", "last tile"), results):
        print("  %s: %s frames of %d not seen (%d seen; %s)" % (name, d, span, seen, how))
    figures = {"cpu": (cpu1 - cpu0) * (seconds / (ended - begun)), "dropped": [r[0] for r in results]}

    rng = random.Random(42)
    last = manifest.frames[1][-1][0]
    times = [rng.randint(first, last) for _ in range(seeks)]
    args = ["--render", "0", "--grid", "4x4", "--seconds", "0"]
    for t in times:
        args += ["--seek", utc_text(t)]
    bands = [Band(rects[0])]
    p = subprocess.Popen([os.path.join(bin_dir, "lv-play"), *args, archive], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, bufsize=1)
    took, to_pixels = [], []
    shown = None
    for line in p.stdout:
        line = line.strip()
        m = SHOWN.match(line)
        if m:
            shown = int(m.group(1))
            continue
        m = SEEKED.match(line)
        if m and shown is not None:
            arrived = time.time()
            took.append(float(m.group(2)))
            started = arrived - float(m.group(2)) / 1000
            number = manifest.number_at(1, shown)
            at = bands[0].first_showing(started - 0.05, number, 1.5)
            if at is not None:
                to_pixels.append((at - started) * 1000)
            shown = None
    p.communicate()
    for b in bands:
        b.stop()
    print("lv-play --seek x %d while stopped (%s):" % (seeks, uptime()))
    print("  seeked took_ms: %s" % summary(took))
    print("  seek to pixels: %s" % summary(to_pixels))
    figures.update(took=took, to_pixels=to_pixels)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", default="/tmp/window_bench")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--seeks", type=int, default=100)
    args = parser.parse_args()
    if "DISPLAY" not in os.environ:
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 %dx%dx24 +extension GLX" % (W, H), sys.executable,
                               *sys.argv])
    os.makedirs(args.work, exist_ok=True)
    archive = make_archive(args.bin, args.work, args.seconds)
    manifest = Manifest(archive)
    print(uptime(), flush=True)
    window = lumenview(args.bin, archive, manifest, args.seconds, args.seeks, args.work)
    sys.stdout.flush()
    tool = lv_play(args.bin, archive, manifest, args.seconds, args.seeks)
    print("Lumenview against lv-play: processor time %.2f x (goal <= 1.10); dropped %s against %s"
          % (window["cpu"] / tool["cpu"], window["dropped"], tool["dropped"]))
    print(uptime())


if __name__ == "__main__":
    main()

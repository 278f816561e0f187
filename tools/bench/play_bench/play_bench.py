#!/usr/bin/env python3
"""play_bench: lv-play on a 16-camera 1920x1080 25 fps H.264 barcode archive (make_test_archive
--pattern barcode, GOP 25), beside ffmpeg on the same cameras' H.264 taken out of the record files
into Matroska, all in one run so that the machine's load is shared by both sides.

  - Playing N seconds (default 60) at rate 1 on the null device (headless) and, with --window, on
    OpenGL and the software Direct3D 9 device in a window of an X server (xvfb-run when there is
    no DISPLAY): the process's processor time (user + system, every thread), the render
    thread's own share (the drawing thread and the rasterizer threads it uses), the frames a
    second each channel delivered, the dropped frames and the release jitter.
    (The render thread's share counts the threads named "render", "d3d9sw*" and "llvmpipe-*".)
  - Beside it: 16 parallel `ffmpeg -threads 1 -i chN.mkv -frames:v F -f null -` decoding the frames
    lv-play showed per channel (F = 25 x N), their summed processor time, before and after lv-play.
    The ratio is lv-play's time without the render thread over ffmpeg's.
  - 100 random seeks while paused (headless): lv-play's own time per seek (every channel showing
    its frame), p50 and p95, beside 16 parallel `ffmpeg -threads 1 -ss T -i chN.mkv -frames:v 1
    -f null -` per seek time (wall time until the 16 are done).

usage: play_bench.py --bin BUILD/bin [--work DIR] [--seconds N] [--seeks N] [--window]
The archive and clips are kept in --work (default /tmp/play_bench) and reused."""
import argparse
import datetime
import json
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import threading
import time

CAMERAS = 16
FPS = 25
HEADER = 52  # bytes of a record file's frame header; the payload size is at 48
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
FIGURES = re.compile(r"^figures channel=(\d+) delivered=(\d+) dropped=(\d+) undecoded=(\d+) fps=([\d.]+) "
                     r"jitter_p50=(-?\d+) jitter_p99=(-?\d+) jitter_max=(-?\d+)$", re.M)
SEEKED = re.compile(r"^seeked .* took_ms=([\d.]+)$", re.M)


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def utc_text(ms):
    seconds, millis = divmod(ms, 1000)
    when = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return when.strftime("%Y-%m-%d %H:%M:%S") + ".%03dZ" % millis


def make_archive(bin_dir, work, seconds):
    archive = os.path.join(work, "archive")
    if os.path.exists(os.path.join(archive, "manifest.json")):
        return archive
    shutil.rmtree(archive, ignore_errors=True)
    frames = (seconds + 10) * FPS
    print("writing %s (%d frames a camera) ..." % (archive, frames), flush=True)
    begun = time.time()
    subprocess.run([os.path.join(bin_dir, "make_test_archive"), "--out", archive, "--tz", "UTC", "--cameras",
                    str(CAMERAS), "--hours", "1", "--fps", str(FPS), "--codec", "h264", "--gop", "25", "--pattern",
                    "barcode", "--size", "1920x1080", "--files-per-hour", "1", "--file-frames", str(frames)],
                   check=True, stdout=subprocess.DEVNULL)
    print("  written in %.1f s" % (time.time() - begun), flush=True)
    return archive


def extract_clips(archive, work):
    """chN.mkv: camera N's H.264 payloads (without the archive's 5-byte trailer) in Matroska."""
    with open(os.path.join(archive, "manifest.json")) as f:
        manifest = json.load(f)
    clips = []
    for camera in sorted(manifest["cameras"], key=int):
        mkv = os.path.join(work, "ch%s.mkv" % camera)
        clips.append(mkv)
        if os.path.exists(mkv):
            continue
        raw = os.path.join(work, "ch%s.h264" % camera)
        with open(raw, "wb") as out:
            for record in sorted(manifest["cameras"][camera], key=lambda r: r["begin"]):
                with open(os.path.join(archive, record["path"]), "rb") as f:
                    data = f.read()
                at = 0
                for _ in record["frames"]:
                    size = struct.unpack_from("<I", data, at + 48)[0]
                    payload = data[at + HEADER:at + HEADER + size]
                    if payload[-4:] != b"H264":
                        raise SystemExit("%s: no H.264 payload at %d" % (record["path"], at))
                    out.write(payload[:-5])
                    at += HEADER + size
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "h264", "-r", str(FPS), "-i", raw, "-c",
                        "copy", mkv], check=True)
        os.remove(raw)
    return clips, manifest


def ffmpeg_batch(commands):
    """Runs the ffmpeg commands at once; (summed user+system seconds, wall seconds)."""
    begun = time.time()
    processes = [subprocess.Popen(["ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-benchmark", *c],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) for c in commands]
    total = 0.0
    for p in processes:
        _, err = p.communicate()
        if p.returncode != 0:
            raise SystemExit("ffmpeg failed: " + err[-1000:])
        u = re.search(r"utime=([\d.]+)s stime=([\d.]+)s", err)
        total += float(u.group(1)) + float(u.group(2))
    return total, time.time() - begun


class ThreadTimes:
    """Polls /proc for every thread's processor time of a process, keeping the last seen."""

    def __init__(self, pid):
        self.pid = pid
        self.last = {}
        self.names = {}
        self.done = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done:
            try:
                for tid in os.listdir("/proc/%d/task" % self.pid):
                    try:
                        with open("/proc/%d/task/%s/stat" % (self.pid, tid)) as f:
                            stat = f.read()
                    except OSError:
                        continue
                    name = stat[stat.index("(") + 1:stat.rindex(")")]
                    fields = stat[stat.rindex(")") + 2:].split()
                    self.last[tid] = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
                    self.names[tid] = name
            except OSError:
                pass
            time.sleep(0.25)

    def stop(self):
        self.done = True
        self.thread.join()

    def seconds_of(self, predicate):
        return sum(t for tid, t in self.last.items() if predicate(self.names[tid]))


def lv_play(bin_dir, archive, render, args, display_wrap):
    command = [os.path.join(bin_dir, "lv-play"), "--render", str(render), "--grid", "4x4", *args, archive]
    env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
    if render == 2:
        env.pop("DISPLAY", None)
    elif display_wrap:
        command = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 +extension GLX"] + command
    begun = time.time()
    p = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    times = None
    if render == 2 or not display_wrap:
        times = ThreadTimes(p.pid)
    out, err = p.communicate()
    wall = time.time() - begun
    if p.returncode != 0:
        raise SystemExit("lv-play failed (%d): %s" % (p.returncode, err[-2000:]))
    if times:
        times.stop()
    return out, times, wall


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, max(0, int(round(p * len(values) + 0.5)) - 1))]


def play(bin_dir, archive, clips, seconds, render, display_wrap):
    name = {0: "OpenGL (Xvfb)", 1: "d3d9sw (Xvfb)", 2: "null device"}[render]
    frames = seconds * FPS
    decode = [["-threads", "1", "-i", clip, "-frames:v", str(frames), "-f", "null", "-"] for clip in clips]
    before_load = load()
    ff_before, ff_wall_before = ffmpeg_batch(decode)
    play_load = load()
    out, times, wall = lv_play(bin_dir, archive, render, ["--seconds", str(seconds)], display_wrap)
    ff_after, ff_wall_after = ffmpeg_batch(decode)
    after_load = load()
    figures = [m.groups() for m in FIGURES.finditer(out)]
    fps = [float(f[4]) for f in figures]
    dropped = sum(int(f[2]) for f in figures)
    undecoded = sum(int(f[3]) for f in figures)
    p99 = max(int(f[6]) for f in figures)
    jmax = max(int(f[7]) for f in figures)
    ffmpeg_cpu = (ff_before + ff_after) / 2
    print("lv-play %d s on the %s, 16 channels 1920x1080 25 fps H.264:" % (seconds, name))
    print("  16 x ffmpeg -threads 1 -frames:v %d: %.1f s before (%.1f s wall, %s), %.1f s after (%.1f s wall, %s)"
          % (frames, ff_before, ff_wall_before, before_load, ff_after, ff_wall_after, after_load))
    if times:
        total = times.seconds_of(lambda n: True)
        # The drawing thread and the rasterizer threads it hands work to (d3d9sw's bands, Mesa's llvmpipe).
        render_cpu = times.seconds_of(lambda n: n == "render" or n.startswith(("d3d9sw", "llvmpipe")))
        print("  lv-play: %.1f s processor time (%.1f s wall, %s at start), render thread %.1f s"
              % (total, wall, play_load, render_cpu))
        print("  ratio (lv-play - render thread) / ffmpeg: %.2f (goal <= 1.3); lv-play / (1.3 x ffmpeg + render): %.2f"
              % ((total - render_cpu) / ffmpeg_cpu, total / (1.3 * ffmpeg_cpu + render_cpu)))
    else:
        print("  lv-play under xvfb-run: %.1f s wall (%s at start); processor time not split" % (wall, play_load))
    print("  fps per channel: min %.2f mean %.2f (goal >= 24.5); dropped %d, undecoded %d; jitter p99 max %d ms "
          "(goal <= 5), max %d ms" % (min(fps), statistics.mean(fps), dropped, undecoded, p99, jmax), flush=True)


def seeks(bin_dir, archive, clips, manifest, count):
    camera = sorted(manifest["cameras"], key=int)[0]
    frames = [f for r in manifest["cameras"][camera] for f in r["frames"]]
    first, last = frames[0][0], frames[-1][0]
    rng = random.Random(36)
    times = [rng.randint(first, last) for _ in range(count)]
    args = ["--seconds", "0"]
    for t in times:
        args += ["--seek", utc_text(t)]
    at_load = load()
    out, _, _ = lv_play(bin_dir, archive, 2, args, False)
    took = [float(v) for v in SEEKED.findall(out)]
    if len(took) != count:
        raise SystemExit("lv-play printed %d seek times, not %d" % (len(took), count))
    print("%d random paused seeks, lv-play headless (%s): p50 %.1f ms p95 %.1f ms max %.1f ms (goals 150 / 300)"
          % (count, at_load, percentile(took, 0.5), percentile(took, 0.95), max(took)))
    ff_load = load()
    walls = []
    for t in times[:min(count, 30)]:
        offset = "%.3f" % ((t - first) / 1000.0)
        _, wall = ffmpeg_batch([["-threads", "1", "-ss", offset, "-i", clip, "-frames:v", "1", "-f", "null", "-"]
                                for clip in clips])
        walls.append(wall * 1000)
    print("  beside 16 parallel ffmpeg -threads 1 -ss T -frames:v 1 (%d of the times, %s): p50 %.1f ms p95 %.1f ms"
          % (len(walls), ff_load, percentile(walls, 0.5), percentile(walls, 0.95)), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", default="/tmp/play_bench")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--seeks", type=int, default=100)
    parser.add_argument("--window", action="store_true", help="also OpenGL and d3d9sw in a window")
    parser.add_argument("--skip-null", action="store_true")
    parser.add_argument("--renders", default="0,1", help="with --window: the window devices (0 OpenGL, 1 d3d9sw)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    archive = make_archive(args.bin, args.work, args.seconds)
    clips, manifest = extract_clips(archive, args.work)
    if not args.skip_null:
        play(args.bin, archive, clips, args.seconds, 2, False)
    if args.window:
        wrap = "DISPLAY" not in os.environ
        for render in (int(r) for r in args.renders.split(",")):
            play(args.bin, archive, clips, args.seconds, render, wrap)
    if args.seeks:
        seeks(args.bin, archive, clips, manifest, args.seeks)


if __name__ == "__main__":
    main()

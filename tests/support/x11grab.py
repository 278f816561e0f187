"""Screenshots of the X server a test runs on (x11grab), each with the wall-clock time x11grab
stamped it with, and the barcode archives' frame a manifest gives for a time."""
import os
import re
import subprocess

STAMP = re.compile(r"\bn:\s*(\d+)\s+pts:\s*(\d+)\b")


class Grabber:
    """x11grab of the screen into PNGs named `pattern` % n at `rate` (frames a second, as ffmpeg
    takes it); `count` shots, or until finish(stop=True)."""

    def __init__(self, pattern, rate, size, count=None):
        self.pattern = pattern
        args = ["ffmpeg", "-hide_banner", "-y", "-v", "info", "-f", "x11grab", "-draw_mouse", "0",
                "-framerate", rate, "-video_size", size, "-i", os.environ["DISPLAY"], "-copyts",
                "-vf", "showinfo", "-fps_mode", "passthrough"]
        if count:
            args += ["-frames:v", str(count)]
        self.process = subprocess.Popen(args + ["-start_number", "0", pattern], stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def finish(self, stop=False, timeout=120):
        """[(file, wall seconds)] of every shot written."""
        if stop:
            try:
                self.process.stdin.write("q")
                self.process.stdin.flush()
            except BrokenPipeError:
                pass
        _, err = self.process.communicate(timeout=timeout)
        shots = []
        for match in STAMP.finditer(err):
            path = self.pattern % int(match.group(1))
            if os.path.exists(path):
                shots.append((path, int(match.group(2)) / 1e6))
        if not shots:
            raise AssertionError("x11grab wrote nothing: " + err[-2000:])
        return shots


def screenshot(path, size):
    """One x11grab screenshot of the whole screen (`size` as "WxH", no mouse pointer) into `path`."""
    subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                    "-video_size", size, "-i", os.environ["DISPLAY"], "-frames:v", "1", path],
                   check=True, timeout=60)
    return path


def number_at(frames, t):
    """The number of the last of `frames` ([(time ms, number)] in order) at or before t; the first
    frame's before the recording."""
    shown = frames[0]
    for frame in frames:
        if frame[0] > t:
            break
        shown = frame
    return shown[1]

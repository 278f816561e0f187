"""What the tests that run the programs themselves share: a window-less environment in UTC, the
marks of a sanitizer report, and whether the outside FFmpeg tools are there."""
import os
import shutil

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer", "ThreadSanitizer")


def environment():
    """The caller's environment without a display, in UTC."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["TZ"] = "UTC"
    return env


def have_ffmpeg():
    return shutil.which("ffmpeg") is not None and shutil.which("ffprobe") is not None

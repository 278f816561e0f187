"""What the tests that run the programs themselves share: a window-less environment in UTC, the
marks of a sanitizer report, whether the outside FFmpeg tools are there, and an export whose
source vanishes under it."""
import os
import shutil
import signal
import subprocess
import time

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


def source_vanishes_mid_run(command_of, fresh_source, out_of, env, attempts=8, timeout=300):
    """Runs an export whose archive source loses its VIDEO folder mid-copy: once the run has
    written a file under its destination it is frozen, the folder is removed and the run goes on.
    command_of(source, out) gives the command line; fresh_source(attempt) an intact source;
    out_of(attempt) a destination not yet made. Returns (status, stdout, stderr, out) of the
    first run the source vanished under, or None when every run ended before it could."""
    for attempt in range(attempts):
        source, out = fresh_source(attempt), out_of(attempt)
        p = subprocess.Popen(command_of(source, out), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        while p.poll() is None and not any(files for _, _, files in os.walk(out)):
            time.sleep(0.0005)
        if p.poll() is None:
            p.send_signal(signal.SIGSTOP)
            shutil.rmtree(os.path.join(source, "VIDEO"))
            p.send_signal(signal.SIGCONT)
        stdout, stderr = p.communicate(timeout=timeout)
        if p.returncode != 0:
            return p.returncode, stdout, stderr, out
    return None

#!/usr/bin/env python3
"""ui-gallery --show timeline on a real X server, clicked and dragged with xdotool.

The time line gets intervals, zoom and position from the command line; the expected times come
from those alone: at zoom 1 one pixel is 5 ms, and the line's centre (pixel W/2) shows the position.
usage: ui_gallery_xvfb_test.py UI_GALLERY (under run_under_xvfb.sh); skips (77) without xdotool.
"""
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

START = 1797588000000  # 2026-12-18 10:00:00 UTC
POSITION = START + 300_000
WIDTH = 1600
ZOOM = 1.0
MS_PER_PIXEL = 1 / (0.2 * ZOOM)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=30)


def main():
    if shutil.which("xdotool") is None:
        print("skipped: xdotool is not installed (Debian package xdotool)")
        return 77
    gallery = sys.argv[1]
    intervals = f"{START}+600000,{START + 900_000}+300000"
    proc = subprocess.Popen(
        [gallery, "--show", "timeline", "--intervals", intervals, "--zoom", str(ZOOM), "--position", str(POSITION),
         "--width", str(WIDTH)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    lines = queue.Queue()

    def reader():
        for line in proc.stdout:
            lines.put((time.monotonic(), line.rstrip("\n")))

    threading.Thread(target=reader, daemon=True).start()

    def wait_for(prefix, timeout=120):
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            try:
                when, line = lines.get(timeout=0.5)
            except queue.Empty:
                if proc.poll() is not None:
                    fail(f"ui-gallery ended with {proc.returncode} before '{prefix}'")
                continue
            seen.append(line)
            if line.startswith(prefix) if prefix.endswith(" ") else line == prefix:
                return when, line, seen
            if not line.startswith("changing"):
                print("ui-gallery: " + line)
        fail(f"no '{prefix}' within {timeout} s")

    try:
        _, window, _ = wait_for("window ")
        x, y, w, h = (int(v) for v in window.split()[1:])
        print(f"time line window at {x},{y} size {w}x{h}")
        if w != WIDTH:
            fail(f"window width {w}, not {WIDTH}")
        centre_x, line_y = x + w // 2, y + h // 2
        time.sleep(1.0)  # the first expose

        # A click 150 px right of the centre: 750 ms after the position.
        expected = POSITION + 150 * MS_PER_PIXEL
        xdotool("mousemove", centre_x + 150, line_y)
        time.sleep(0.3)
        clicked = time.monotonic()
        xdotool("click", 1)
        when, line, seen = wait_for("selected ")
        got = int(line.split()[1])
        print(f"click: selected {got}, expected {expected:.0f}, after {when - clicked:.3f} s")
        if abs(got - expected) > MS_PER_PIXEL:
            fail(f"click centred {got}, not {expected:.0f} within {MS_PER_PIXEL} ms")
        if when - clicked < 0.25:
            fail("reported before the 300 ms animation could end")
        if not any(s.startswith("changing") for s in seen):
            fail("no position reported while the view animated")

        # A drag 200 px to the left, a pause, a release: 1000 ms later than the centre.
        expected = got + 200 * MS_PER_PIXEL
        xdotool("mousemove", centre_x, line_y)
        time.sleep(0.3)
        xdotool("mousedown", 1)
        for step in range(1, 11):
            xdotool("mousemove", centre_x - 20 * step, line_y)
            time.sleep(0.03)
        # Once the last move has been handled, a pause longer than the fling pause (100 ms): the
        # release then reports at once, however late a loaded machine delivers the moves.
        wait_for(f"changing {expected:.0f}")
        time.sleep(0.4)
        xdotool("mouseup", 1)
        _, line, _ = wait_for("selected ")
        got = int(line.split()[1])
        print(f"drag: selected {got}, expected {expected:.0f}")
        if abs(got - expected) > MS_PER_PIXEL:
            fail(f"drag selected {got}, not {expected:.0f} within {MS_PER_PIXEL} ms")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

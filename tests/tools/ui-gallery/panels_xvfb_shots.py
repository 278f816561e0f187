#!/usr/bin/env python3
"""The player's panels open in real windows on an X server, grabbed from outside with x11grab.

Each panel is shown with ui-gallery --show; once it reports its window, ffmpeg grabs that
rectangle of the screen. A grab must have the window's size and more than one colour (a panel
that drew nothing, or a window grabbed before it was painted, is one colour).
usage: panels_xvfb_shots.py UI_GALLERY OUT_DIR [VIDEO_FOLDER] (under run_under_xvfb.sh); with a
folder the source browser lists it.
"""
import os
import subprocess
import sys
import time

PANELS = [("settingscontrol", "play"), ("settingspanel", "open"), ("exporttasksettings", "open"),
          ("navigation", "video-files"), ("exportpanel", "tasks"), ("exportcontrol", "running")]


def shoot(gallery, widget, state, out, folder):
    extra = ["--folder", folder] if folder and widget == "navigation" else []
    proc = subprocess.Popen([gallery, "--show", widget, "--state", state, *extra], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        line = proc.stdout.readline().split()
        if len(line) != 5 or line[0] != "window":
            print(f"FAIL: {widget} reported {line}")
            return False
        x, y, w, h = (int(v) for v in line[1:])
        time.sleep(1.0)  # the first paint follows the exposure
        path = os.path.join(out, f"panel-{widget}.png")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                        "-video_size", f"{w}x{h}", "-i", f"{os.environ['DISPLAY']}+{x},{y}", "-frames:v", "1",
                        path], check=True, timeout=60)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                                path], check=True, capture_output=True, text=True).stdout.strip()
        if probe != f"{w},{h}":
            print(f"FAIL: {path} is {probe}, the window {w}x{h}")
            return False
        colours = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                 check=True, capture_output=True).stdout
        distinct = len({colours[i:i + 3] for i in range(0, len(colours), 3 * 7)})
        if distinct < 3:
            print(f"FAIL: {path} has {distinct} colours")
            return False
        print(f"ok {path} {w}x{h} {distinct} colours")
        return True
    finally:
        proc.kill()
        proc.wait()


def main():
    gallery, out = sys.argv[1], sys.argv[2]
    folder = sys.argv[3] if len(sys.argv) > 3 else ""
    os.makedirs(out, exist_ok=True)
    good = all([shoot(gallery, w, s, out, folder) for w, s in PANELS])
    print("PASS" if good else "FAIL")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Reads the frame numbers that barcode pictures carry (tests/support/make_barcode_clip.sh,
make_test_archive --pattern barcode) from 8-bit grey pictures.

The band: the top 60/1920 of a picture's width in rows holds 16 blocks, each 100/1920 of the
width, black for 0 and white for 1, least significant bit first; the rest of the band is grey.

Input is raw grey bytes, as `ffmpeg -i shot.png -f rawvideo -pix_fmt gray -` writes them, from the
files named or from stdin, with --size giving the picture size; several pictures one after the
other are read one by one. A file ending in .png is turned into grey bytes by ffmpeg, and its size
asked from ffprobe, so --size can be left out for it.

The tiles: --grid CxR splits the grid rectangle (--area, default the whole picture) into C columns
and R rows; --channels N chooses the columns and rows as the player's channel grid does. Inside
each cell the picture keeps its display aspect (--picture WxH, the source size; default: the
picture fills the cell), centred, with bars beside or above and below. --grid 1x1 reads one
picture.

Prints one line per picture: the tiles' numbers in row-major order, separated by spaces, "-" for a
tile without a readable band; with several files each line starts with the file's name.
Exit status: 0 every tile read, 1 a tile could not be read (or an input was short), 2 wrong
command line.
"""
import argparse
import math
import os
import subprocess
import sys

BITS = 16
DARK = 80     # a block below this is 0
LIGHT = 176   # a block above this is 1; the grey rest lies between


def parse_size(text):
    try:
        w, h = text.lower().split("x")
        w, h = int(w), int(h)
    except ValueError:
        raise argparse.ArgumentTypeError("expected WxH, not '%s'" % text)
    if w < 1 or h < 1:
        raise argparse.ArgumentTypeError("expected WxH of 1 or more, not '%s'" % text)
    return w, h


def parse_area(text):
    try:
        x, y, w, h = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("expected X,Y,W,H, not '%s'" % text)
    if w <= 0 or h <= 0:
        raise argparse.ArgumentTypeError("the area needs a width and height, not '%s'" % text)
    return x, y, w, h


def grid_of(channels, width, height):
    """Columns and rows for `channels` tiles in width x height: the cell area weighted by the
    square of how close the cell comes to 4:3; on equal scores the fewer columns."""
    best, best_columns = 0.0, 1
    for c in range(1, channels + 1):
        r = math.ceil(channels / c)
        cw, ch = width / c, height / r
        if cw > 0 and ch > 0:
            q = cw * 0.75 / ch
            g = min(q, 1 / q)
            score = ch * cw * g * g
            if score > best:
                best, best_columns = score, c
    return best_columns, math.ceil(channels / best_columns) if channels else 0


def fit(area_w, area_h, picture):
    """The size a picture takes in an area when it keeps its display aspect."""
    if picture is None:
        return area_w, area_h
    w, h = picture
    if w < 1 or h < 1:
        return area_w, area_h
    counted_h = 2 * h if w > h * 2.4 and h > 4 else h  # one field of an interlaced frame
    counted_w = 768 if (w, counted_h) == (704, 576) else w  # 704x576 is shown 4:3
    aspect = counted_w / counted_h
    f = (area_w / area_h) / aspect
    return min(1 / f, 1) * area_w, min(f, 1) * area_h


def mean(pixels, width, height, x0, x1, y0, y1):
    """Mean of the pixels whose centres lie in [x0, x1) x [y0, y1), at least the one nearest the middle."""
    xa, xb = max(0, math.ceil(x0 - 0.5)), min(width, math.ceil(x1 - 0.5))
    ya, yb = max(0, math.ceil(y0 - 0.5)), min(height, math.ceil(y1 - 0.5))
    if xb <= xa:
        xa = min(width - 1, max(0, int((x0 + x1) / 2)))
        xb = xa + 1
    if yb <= ya:
        ya = min(height - 1, max(0, int((y0 + y1) / 2)))
        yb = ya + 1
    total = 0
    for y in range(ya, yb):
        row = y * width
        total += sum(pixels[row + xa:row + xb])
    return total / ((xb - xa) * (yb - ya))


def read_tile(pixels, width, height, rect, source):
    """The number in the band of the picture drawn at rect (x, y, w, h); None when unreadable."""
    x, y, w, h = rect
    sw, sh = source if source else (w, h)
    band = h * (60.0 * sw / 1920.0) / sh  # band rows in the drawn picture
    y0, y1 = y + band * 0.25, y + band * 0.75
    number = 0
    for bit in range(BITS):
        left = x + w * bit * 100.0 / 1920.0
        right = x + w * (bit + 1) * 100.0 / 1920.0
        quarter = (right - left) / 4
        value = mean(pixels, width, height, left + quarter, right - quarter, y0, y1)
        if value >= LIGHT:
            number |= 1 << bit
        elif value > DARK:
            return None
    grey_left, grey_right = x + w * 1600.0 / 1920.0, x + w
    quarter = (grey_right - grey_left) / 4
    grey = mean(pixels, width, height, grey_left + quarter, grey_right - quarter, y0, y1)
    if not DARK < grey < LIGHT:
        return None
    return number


def tiles(args, width, height):
    """The drawn picture rectangles, in row-major order."""
    ax, ay, aw, ah = args.area if args.area else (0.0, 0.0, float(width), float(height))
    if args.grid:
        columns, rows = args.grid
        count = columns * rows
    else:
        columns, rows = grid_of(args.channels, aw, ah)
        count = args.channels
    out = []
    for i in range(count):
        r, c = divmod(i, columns)
        cw, ch = aw / columns, ah / rows
        cx, cy = ax + c * cw, ay + r * ch
        pw, ph = fit(cw, ch, args.picture)
        out.append((cx + (cw - pw) / 2, cy + (ch - ph) / 2, pw, ph))
    return out


def png_pictures(path):
    """Size and grey bytes of a PNG, through ffprobe and ffmpeg."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", path],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if probe.returncode != 0:
        raise OSError("ffprobe cannot read %s: %s" % (path, probe.stderr.decode(errors="replace").strip()))
    width, height = (int(v) for v in probe.stdout.decode().strip().split(",")[:2])
    grey = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if grey.returncode != 0:
        raise OSError("ffmpeg cannot read %s: %s" % (path, grey.stderr.decode(errors="replace").strip()))
    return width, height, grey.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     epilog="Exit status: 0 every tile read, 1 a tile unreadable or a short input, "
                                            "2 wrong command line.")
    parser.add_argument("files", nargs="*", metavar="FILE", help="raw grey pictures or PNG files (default: stdin)")
    parser.add_argument("--size", type=parse_size, help="WxH of the raw grey pictures")
    layout = parser.add_mutually_exclusive_group()
    layout.add_argument("--grid", type=parse_size, metavar="CxR", help="columns and rows of tiles (1x1: one picture)")
    layout.add_argument("--channels", type=int, metavar="N", help="N tiles laid out as the player's channel grid")
    parser.add_argument("--area", type=parse_area, metavar="X,Y,W,H", help="the grid rectangle (default: all)")
    parser.add_argument("--picture", type=parse_size, metavar="WxH",
                        help="source picture size, for its display aspect (default: fills the cell)")
    args = parser.parse_args()
    if not args.grid and args.channels is None:
        args.grid = (1, 1)
    if args.channels is not None and args.channels < 1:
        parser.error("--channels takes 1 or more")
    sources = args.files or ["-"]
    for name in sources:
        if name != "-" and not name.lower().endswith(".png") and not args.size:
            parser.error("--size WxH is needed for raw grey input")
    if sources == ["-"] and not args.size:
        parser.error("--size WxH is needed for raw grey input")

    status = 0
    for name in sources:
        try:
            if name != "-" and name.lower().endswith(".png") and not args.size:
                width, height, data = png_pictures(name)
            else:
                width, height = args.size
                if name == "-":
                    data = sys.stdin.buffer.read()
                else:
                    with open(name, "rb") as f:
                        data = f.read()
        except OSError as e:
            print("read_barcode.py: %s" % e, file=sys.stderr)
            status = 1
            continue
        frame = width * height
        if len(data) < frame or len(data) % frame:
            print("read_barcode.py: %s holds %d bytes, not whole %dx%d pictures"
                  % ("stdin" if name == "-" else name, len(data), width, height), file=sys.stderr)
            status = 1
        rects = tiles(args, width, height)
        for start in range(0, len(data) - frame + 1, frame):
            pixels = data[start:start + frame]
            numbers = [read_tile(pixels, width, height, rect, args.picture) for rect in rects]
            if any(n is None for n in numbers):
                status = max(status, 1)
            line = " ".join("-" if n is None else str(n) for n in numbers)
            print(("%s %s" % (name, line)) if len(sources) > 1 else line)
    return status


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        sys.exit(1)

#!/bin/sh
# Makes a test picture with ffmpeg and runs it through the transform tool.
# usage: xform_roundtrip.sh <ffmpeg or empty> <wavelet_xform> <work folder>
FFMPEG="$1"
TOOL="$2"
# A folder of its own per run, so runs of the suite side by side do not share files.
mkdir -p "$3" || exit 1
WORK=$(mktemp -d "$3/run.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
if [ -z "$FFMPEG" ] || [ ! -x "$FFMPEG" ]; then
  echo "ffmpeg not found: skipped"
  exit 77
fi
"$FFMPEG" -v error -y -f lavfi -i testsrc=size=720x576 -frames:v 1 -pix_fmt yuv420p -f rawvideo "$WORK/pal.yuv" || exit 1
"$TOOL" --levels 5 --min-psnr 30 "$WORK/pal.yuv" 720 576 || exit 1
"$FFMPEG" -v error -y -f lavfi -i testsrc=size=358x142 -frames:v 2 -pix_fmt yuv420p -f rawvideo "$WORK/wide.yuv" || exit 1
"$TOOL" --levels 4 --extra --min-psnr 30 "$WORK/wide.yuv" 358 142 || exit 1

#!/bin/sh
# Speed of the wavelet codec beside FFmpeg's vc2 encoder/decoder and mjpeg decoder on
# the same testsrc clips (720x576 and 1920x1080 4:2:0, 2 s), each on one core.
#   tools/bench/waveletbench/run_waveletbench.sh [release-build-dir]
set -eu
BUILD=${1:-build-release}
BENCH=$BUILD/bin/waveletbench
[ -x "$BENCH" ] || { echo "build $BENCH first (Release)"; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg not found"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
CPU=${BENCH_CPU:-2}

# Megapixels per second from the user time that ffmpeg -benchmark reports.
ff_rate() { # frames width height log
  utime=$(sed -n 's/.*bench: utime=\([0-9.]*\)s.*/\1/p' "$4" | tail -n 1)
  awk -v n="$1" -v w="$2" -v h="$3" -v t="$utime" \
    'BEGIN { printf "%8.1f MP/s  (utime %ss)\n", n * w * h / 1e6 / t, t }'
}

for size in 720x576 1920x1080; do
  w=${size%x*}; h=${size#*x}
  ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=$size:rate=25" -t 2 -pix_fmt yuv420p \
    -f rawvideo "$WORK/src.yuv"
  frames=50
  echo "== $size"
  taskset -c "$CPU" "$BENCH" "$size" "$WORK/src.yuv"

  ffmpeg -nostdin -hide_banner -loglevel error -benchmark -threads 1 -f rawvideo -pix_fmt yuv420p -s "$size" \
    -i "$WORK/src.yuv" -c:v vc2 -threads 1 -y "$WORK/vc2.mkv" > "$WORK/log" 2>&1 || true
  printf 'ffmpeg vc2 encode       '; taskset -c "$CPU" ffmpeg -nostdin -hide_banner -benchmark -threads 1 \
    -f rawvideo -pix_fmt yuv420p -s "$size" -i "$WORK/src.yuv" -c:v vc2 -threads 1 -y "$WORK/vc2.mkv" \
    > "$WORK/log" 2>&1; ff_rate $frames "$w" "$h" "$WORK/log"
  printf 'ffmpeg vc2 decode       '; taskset -c "$CPU" ffmpeg -nostdin -hide_banner -benchmark -threads 1 \
    -i "$WORK/vc2.mkv" -f null - > "$WORK/log" 2>&1; ff_rate $frames "$w" "$h" "$WORK/log"
  ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s "$size" -i "$WORK/src.yuv" \
    -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -y "$WORK/mjpeg.mkv"
  printf 'ffmpeg mjpeg decode     '; taskset -c "$CPU" ffmpeg -nostdin -hide_banner -benchmark -threads 1 \
    -i "$WORK/mjpeg.mkv" -f null - > "$WORK/log" 2>&1; ff_rate $frames "$w" "$h" "$WORK/log"
  ls -l "$WORK/vc2.mkv" "$WORK/mjpeg.mkv" | awk -v n=$frames '{ printf "  %s: %.0f bytes/frame\n", $NF, $5 / n }'
done

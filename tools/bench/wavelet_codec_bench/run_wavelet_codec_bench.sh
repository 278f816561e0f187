#!/bin/sh
# Speed of the wavelet codec beside FFmpeg's decoders of the same source, each on one core.
#   tools/bench/wavelet_codec_bench/run_wavelet_codec_bench.sh [release-build-dir] [synthetic|camera|ratio|all]
#
# synthetic: testsrc clips (720x576 and 1920x1080 4:2:0, 2 s), as before.
# camera:    camera-like 1080p 4:2:0 clips of 100 frames:
#            noisy   - testsrc2 with temporal noise (noise=alls=10:allf=t), for key frames;
#            objects - a still background with moving objects and light noise, for delta frames.
#            For each: wavelet_codec_bench (quality 24), then ffmpeg -threads 1 decoding vc2 (at the
#            wavelet key-frame size), mjpeg (-q:v 2) and h264 (libx264, default settings) of the
#            same source, with bits per pixel, PSNR (ffmpeg's psnr filter) and the decode-speed
#            ratios wavelet / ffmpeg.
# ratio:     key-frame decode speed against ffmpeg's mjpeg decoder (-q:v 2) of the same source, on
#            four sources: noisy testsrc2 1080p, a scaled and noised testsrc 720p, life 704x576 and
#            mandelbrot 720p. ffmpeg's process start-up is taken out: it decodes N frames and 1
#            frame, and the difference is the time of N - 1 frames. BENCH_RUNS runs (default 3),
#            the table shows each run's ratio and their median. wavelet_codec_bench runs in its key-only
#            mode there (WAVELET_CODEC_BENCH_KEY_ONLY=1), as only its key-frame decode is compared; with
#            BENCH_BASELINE its ratio is measured in the same runs and shown beside.
# Both sides are timed in processor time (wavelet_codec_bench's std::clock, ffmpeg's utime), so a
# busy machine slows neither by the time other work takes.
# ffmpeg's figure is the best of BENCH_FF_PASSES decodes (default 3); in the ratio table each run is
# that many rounds of the wavelet decode and ffmpeg's two lengths in turn, each side's best kept.
# BENCH_CPU picks the core (default 2); BENCH_FRAMES the camera clip length (default 100);
# BENCH_BASELINE names another wavelet_codec_bench (say, one linked to an older library) whose
# figures are shown beside, measured in the same run.
set -eu
BUILD=${1:-build-release}
WHAT=${2:-all}
BENCH=$BUILD/bin/wavelet_codec_bench
[ -x "$BENCH" ] || { echo "build $BENCH first (Release)"; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg not found"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
CPU=${BENCH_CPU:-2}
FRAMES=${BENCH_FRAMES:-100}
QUALITY=${BENCH_QUALITY:-24}
FF_PASSES=${BENCH_FF_PASSES:-3}

# Megapixels per second from the user time that ffmpeg -benchmark reports.
ff_rate() { # frames width height log
  utime=$(sed -n 's/.*bench: utime=\([0-9.]*\)s.*/\1/p' "$4" | tail -n 1)
  awk -v n="$1" -v w="$2" -v h="$3" -v t="$utime" \
    'BEGIN { printf "%8.1f MP/s  %7.1f frames/s  (utime %ss)\n", n * w * h / 1e6 / t, n / t, t }'
}
ff_fps() { # frames log
  utime=$(sed -n 's/.*bench: utime=\([0-9.]*\)s.*/\1/p' "$2" | tail -n 1)
  awk -v n="$1" -v t="$utime" 'BEGIN { printf "%.2f", n / t }'
}
# Average PSNR (all planes) of a coded file or raw yuv against the source.
psnr_of() { # input [raw-size]
  if [ $# -gt 1 ]; then
    ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt yuv420p -s "$2" -i "$1" \
      -f rawvideo -pix_fmt yuv420p -s "$2" -i "$WORK/src.yuv" -lavfi "[0:v][1:v]psnr" -f null - 2>&1
  else
    ffmpeg -nostdin -hide_banner -i "$1" -f rawvideo -pix_fmt yuv420p -s "$SIZE" -i "$WORK/src.yuv" \
      -lavfi "[0:v]format=yuv420p[a];[a][1:v]psnr" -f null - 2>&1
  fi | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1
}
bpp_of() { # file frames w h
  awk -v b="$(stat -c %s "$1")" -v n="$2" -v w="$3" -v h="$4" 'BEGIN { printf "%.3f", 8 * b / (n * w * h) }'
}
ff_decode() { # file log
  taskset -c "$CPU" ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i "$1" -f null - > "$2" 2>&1
}
# Best frames/s of FF_PASSES decodes, as wavelet_codec_bench keeps the best of its passes.
ff_best_fps() { # file frames
  best=0
  for pass in $(seq "$FF_PASSES"); do
    ff_decode "$1" "$WORK/log"
    best=$(awk -v a="$best" -v b="$(ff_fps "$2" "$WORK/log")" 'BEGIN { print (b > a) ? b : a }')
  done
  printf '%.2f' "$best"
}

synthetic() {
  for size in 720x576 1920x1080; do
    w=${size%x*}; h=${size#*x}
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=$size:rate=25" -t 2 -pix_fmt yuv420p \
      -f rawvideo "$WORK/src.yuv"
    frames=50
    echo "== testsrc $size"
    taskset -c "$CPU" "$BENCH" "$size" "$WORK/src.yuv"
    ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s "$size" -i "$WORK/src.yuv" \
      -c:v vc2 -y "$WORK/vc2.mkv"
    printf 'ffmpeg vc2 decode       '; ff_decode "$WORK/vc2.mkv" "$WORK/log"; ff_rate $frames "$w" "$h" "$WORK/log"
    ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s "$size" -i "$WORK/src.yuv" \
      -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -y "$WORK/mjpeg.mkv"
    printf 'ffmpeg mjpeg decode     '; ff_decode "$WORK/mjpeg.mkv" "$WORK/log"; ff_rate $frames "$w" "$h" "$WORK/log"
  done
}

camera_clip() { # name lavfi-graph
  SIZE=1920x1080; w=1920; h=1080
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "$2" -frames:v "$FRAMES" -pix_fmt yuv420p \
    -f rawvideo "$WORK/src.yuv"
  echo "== $1 ($SIZE 4:2:0, $FRAMES frames, one core)"
  taskset -c "$CPU" "$BENCH" "$SIZE" "$WORK/src.yuv" "$QUALITY" 32 "$FRAMES" "$WORK/wavelet.yuv" \
    | tee "$WORK/wavelet.log"
  wl_key=$(awk '/^decode key   r=0/ { for (i = 1; i <= NF; ++i) if ($i == "frames/s") print $(i - 1) }' "$WORK/wavelet.log")
  wl_delta=$(awk '/^decode delta r=0/ { for (i = 1; i <= NF; ++i) if ($i == "frames/s") print $(i - 1) }' "$WORK/wavelet.log")
  wl_bytes=$(awk '/^encode key/ { print $(NF - 3) }' "$WORK/wavelet.log")
  wl_bpp=$(awk '/^encode key/ { print $(NF - 1) }' "$WORK/wavelet.log")
  printf 'wavelet q%s key      %s bpp  PSNR %s dB\n' "$QUALITY" "$wl_bpp" "$(psnr_of "$WORK/wavelet.yuv" "$SIZE")"

  if [ -n "${BENCH_BASELINE:-}" ]; then
    echo "-- baseline $BENCH_BASELINE"
    taskset -c "$CPU" "$BENCH_BASELINE" "$SIZE" "$WORK/src.yuv" "$QUALITY" 32 "$FRAMES" | tee "$WORK/base.log"
    base_key=$(awk '/^decode key   r=0/ { for (i = 1; i <= NF; ++i) if ($i == "frames/s") print $(i - 1) }' "$WORK/base.log")
    printf 'key-frame decode, this build against the baseline: %s\n' \
      "$(awk -v a="$wl_key" -v b="$base_key" 'BEGIN { printf "%.2fx", a / b }')"
  fi
  rate=$(awk -v b="$wl_bytes" 'BEGIN { printf "%d", b * 8 * 25 }')
  ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s "$SIZE" -r 25 -i "$WORK/src.yuv" \
    -c:v vc2 -b:v "$rate" -y "$WORK/vc2.mkv"
  ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s "$SIZE" -r 25 -i "$WORK/src.yuv" \
    -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -y "$WORK/mjpeg.mkv"
  ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s "$SIZE" -r 25 -i "$WORK/src.yuv" \
    -c:v libx264 -pix_fmt yuv420p -y "$WORK/h264.mkv"
  for codec in vc2 mjpeg h264; do
    fps=$(ff_best_fps "$WORK/$codec.mkv" "$FRAMES")
    printf 'ffmpeg %-5s decode %8s frames/s  %s bpp  PSNR %s dB  key/%s %s  delta/%s %s\n' "$codec" "$fps" \
      "$(bpp_of "$WORK/$codec.mkv" "$FRAMES" $w $h)" "$(psnr_of "$WORK/$codec.mkv")" \
      "$codec" "$(awk -v a="$wl_key" -v b="$fps" 'BEGIN { printf "%.2fx", a / b }')" \
      "$codec" "$(awk -v a="$wl_delta" -v b="$fps" 'BEGIN { printf "%.2fx", a / b }')"
  done
}

camera() {
  camera_clip noisy "testsrc2=size=1920x1080:rate=25,noise=alls=10:allf=t"
  # A still background (the first testsrc2 picture) with two moving objects and light noise.
  camera_clip objects "testsrc2=size=1920x1080:rate=25,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/25/TB[bg];\
color=c=0xC04020:size=240x160:rate=25[box];testsrc=size=320x240:rate=25[pic];\
[bg][box]overlay=x='mod(t*480,1680)':y=600:shortest=0[a];[a][pic]overlay=x='1500-mod(t*300,1400)':y=200,\
noise=alls=3:allf=t"
}

# ffmpeg's user time, in seconds, of decoding the first `frames` pictures of a file.
ff_utime() { # file frames
  taskset -c "$CPU" ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i "$1" -frames:v "$2" -f null - \
    > "$WORK/log" 2>&1
  sed -n 's/.*bench: utime=\([0-9.]*\)s.*/\1/p' "$WORK/log" | tail -n 1
}
lowest() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
highest() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
median3() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ratio_source() { # name WxH lavfi-graph
  SIZE=$2; w=${2%x*}; h=${2#*x}
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "$3" -frames:v "$FRAMES" -pix_fmt yuv420p \
    -f rawvideo "$WORK/src.yuv"
  ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s "$SIZE" -r 25 -i "$WORK/src.yuv" \
    -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -y "$WORK/mjpeg.mkv"
  ratios=""
  base_ratios=""
  for run in $(seq "$RUNS"); do
    # FF_PASSES rounds of the wavelet decode and ffmpeg's two lengths in turn, so that a load
    # that comes and goes falls on both sides alike; each side keeps its best (the highest rate,
    # the lowest user times), as wavelet_codec_bench keeps the best of its passes.
    wl=""; tn=""; t1=""
    for pass in $(seq "$FF_PASSES"); do
      wl=$(highest "$wl" "$(key_fps "$BENCH")")
      tn=$(lowest "$tn" "$(ff_utime "$WORK/mjpeg.mkv" "$FRAMES")")
      t1=$(lowest "$t1" "$(ff_utime "$WORK/mjpeg.mkv" 1)")
    done
    ff=$(awk -v n="$FRAMES" -v a="$tn" -v b="$t1" 'BEGIN { printf "%.2f", (n - 1) / (a - b) }')
    r=$(awk -v a="$wl" -v b="$ff" 'BEGIN { printf "%.2f", a / b }')
    ratios="$ratios $r"
    printf '  run %d: wavelet %8s frames/s  mjpeg %8s frames/s  ratio %s' "$run" "$wl" "$ff" "$r"
    if [ -n "${BENCH_BASELINE:-}" ]; then
      bl=$(key_fps "$BENCH_BASELINE")
      br=$(awk -v a="$bl" -v b="$ff" 'BEGIN { printf "%.2f", a / b }')
      base_ratios="$base_ratios $br"
      printf '  (baseline %8s frames/s  ratio %s)' "$bl" "$br"
    fi
    echo
  done
  # shellcheck disable=SC2086
  printf '%-10s %-9s ratios%s  median %s\n' "$1" "$SIZE" "$ratios" "$(median3 $ratios)"
  if [ -n "$base_ratios" ]; then
    # shellcheck disable=SC2086
    printf '%-10s %-9s baseline ratios%s  median %s\n' "$1" "$SIZE" "$base_ratios" "$(median3 $base_ratios)"
  fi
}

# Key-frame decode frames/s of a wavelet_codec_bench on the ratio source.
key_fps() { # wavelet_codec_bench
  WAVELET_CODEC_BENCH_KEY_ONLY=1 taskset -c "$CPU" "$1" "$SIZE" "$WORK/src.yuv" "$QUALITY" 32 "$FRAMES" > "$WORK/wavelet.log"
  awk '/^decode key   r=0/ { for (i = 1; i <= NF; ++i) if ($i == "frames/s") print $(i - 1) }' "$WORK/wavelet.log"
}

ratio() {
  RUNS=${BENCH_RUNS:-3}
  echo "== key-frame decode against ffmpeg mjpeg, start-up excluded ($FRAMES frames, quality $QUALITY, one core)"
  ratio_source noisy 1920x1080 "testsrc2=size=1920x1080:rate=25,noise=alls=10:allf=t"
  ratio_source scaled 1280x720 "testsrc=size=640x360:rate=25,scale=1280x720:flags=bicubic,noise=alls=8:allf=t"
  ratio_source life 704x576 "life=size=704x576:rate=25:mold=10:ratio=0.1"
  ratio_source mandelbrot 1280x720 "mandelbrot=size=1280x720:rate=25"
}

case "$WHAT" in
  synthetic) synthetic ;;
  camera) camera ;;
  ratio) ratio ;;
  *) synthetic; camera; ratio ;;
esac

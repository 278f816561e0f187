#!/bin/sh
# On a machine with Intel graphics: vainfo lists H.264 decoding, and an ffmpeg-made H.264 clip
# decoded through the host preferring the Intel plug-in gives ffmpeg's own framemd5.
# Skips (77) where there is no vainfo or no H.264 decode entry point.
# Usage: intel_gpu_decode.sh CODEC_PROBE WORK_DIR
set -eu
probe=$1
work=$2
command -v vainfo >/dev/null 2>&1 || { echo "skip: no vainfo"; exit 77; }
vainfo 2>/dev/null | grep -Eq 'VAProfileH264(Main|High|ConstrainedBaseline).*VAEntrypointVLD' ||
    { echo "skip: no H.264 decoding on this device"; exit 77; }
mkdir -p "$work"
clip=$work/gpu.mp4
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -frames:v 25 -g 10 -bf 0 \
    -c:v libx264 -pix_fmt yuv420p "$clip"
md5s() { grep -v '^#' "$1" | awk -F', *' '{print $NF}'; }
ffmpeg -nostdin -v error -y -i "$clip" -f framemd5 "$work/ffmpeg.framemd5"
"$probe" "$clip" --via-host "Intel Quick Sync" --tag H264 --framemd5 > "$work/probe.framemd5" 2> "$work/probe.err"
# A refusal would let libavcodec decode and prove nothing.
if grep -q "cannot decode" "$work/probe.err"; then echo "FAIL: the plug-in declined" >&2; cat "$work/probe.err" >&2; exit 1; fi
md5s "$work/ffmpeg.framemd5" > "$work/a"
md5s "$work/probe.framemd5" > "$work/b"
[ -s "$work/a" ] || { echo "FAIL: ffmpeg gave no frames" >&2; exit 1; }
cmp -s "$work/a" "$work/b" || { echo "FAIL: framemd5 differs" >&2; diff "$work/a" "$work/b" >&2 || true; exit 1; }
echo "ok: $(wc -l < "$work/a") frames"

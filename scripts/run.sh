#!/usr/bin/env bash
# Builds the project (release build in $BUILD_DIR, ./build by default) and shows what the system
# does today on demo data it makes itself. Each step says what it shows; the first step that fails
# stops the script with a non-zero exit status.
set -euo pipefail
trap 'echo "run.sh: FAILED (exit $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath -m "${BUILD_DIR:-build}")
# JOBS: how many compilers the build runs at once (all processors by default).
JOBS=${JOBS:-$(nproc)}
[[ $JOBS =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: JOBS must be a positive number, not '$JOBS'" >&2; exit 2; }

# Each step numbers its header, and every line a step writes on stderr starts with "[step N]", so a
# message is never taken for another step's. The terminal's stderr stays on descriptor 3.
exec 3>&2
STEP=0
STEP_STDERR=
end_step_stderr() {
  [[ -n $STEP_STDERR ]] || return 0
  exec 2>&3
  wait "$STEP_STDERR" 2>/dev/null || true
  STEP_STDERR=
}
trap end_step_stderr EXIT
step() {
  end_step_stderr
  STEP=$((STEP + 1))
  printf '\n== %d. %s ==\n' "$STEP" "$*"
  exec 2> >(sed -u "s/^/[step $STEP] /" >&3)
  STEP_STDERR=$!
}
fail() {
  echo "run.sh: FAILED: $*" >&2
  exit 1
}
need() { [[ -x $BIN/$1 ]] || fail "$1 was not built ($BIN/$1)"; }

bash scripts/install-deps.sh
# The build's output is shown only when the build fails.
echo "Building into $BUILD_DIR (a few minutes the first time)..."
mkdir -p "$BUILD_DIR"
BUILD_LOG=$BUILD_DIR/build.log
if ! { cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVIK_BUILD_TESTS=OFF &&
  cmake --build "$BUILD_DIR" --parallel "$JOBS"; } >"$BUILD_LOG" 2>&1; then
  cat "$BUILD_LOG" >&2
  fail "the build failed (its output is above and in $BUILD_LOG)"
fi
BIN=$BUILD_DIR/bin
for program in halvik-settings logdemo wavelet_codec watermark codec_probe make_test_archive archive_tool srcinfo lv-frames lv-export Lumenview; do
  need "$program"
done
for tool in ffmpeg ffprobe unzip; do command -v "$tool" >/dev/null || fail "$tool is not installed"; done

# The demo's files and its own settings live under the build tree and start empty each run: the
# settings never go to the machine's /etc/halvik/registry, not even when run as root.
DEMO=$BUILD_DIR/demo
rm -rf "$DEMO"
mkdir -p "$DEMO/registry"
export HALVIK_REGISTRY_DIR=$DEMO/registry
echo "Demo folder: $DEMO"
echo "Settings folder of the demo: $HALVIK_REGISTRY_DIR"

step "Settings store (halvik-settings): values written as the player's settings read back"
KEY='SOFTWARE\Halvik\Sentara\Debug'
"$BIN/halvik-settings" set "$KEY" DebugLevel text 4
"$BIN/halvik-settings" set "$KEY" Path text "$DEMO/logs"
"$BIN/halvik-settings" set 'SOFTWARE\Halvik\Sentara\Video' UseNuma text 0
echo "Everything under $KEY:"
"$BIN/halvik-settings" list "$KEY"
level=$("$BIN/halvik-settings" get "$KEY" DebugLevel)
echo "DebugLevel reads back as: $level"
[[ $level == *4* ]] || fail "DebugLevel read back as '$level', not 4"
[[ -n $(find "$HALVIK_REGISTRY_DIR" -type f) ]] || fail "nothing was written to $HALVIK_REGISTRY_DIR"
echo "The settings are files in $HALVIK_REGISTRY_DIR:"
find "$HALVIK_REGISTRY_DIR" -type f | sed "s|^$DEMO/|  |"

step "Logging from 8 threads (logdemo): every line carries the prefix of CPU, process, thread and time"
# logdemo names the log it wrote on its last line ("log file: PATH").
said=$("$BIN/logdemo" --path "$DEMO/logs" --lines 100)
LOG=$(tail -n 1 <<<"$said")
LOG=${LOG#log file: }
[[ -f $LOG ]] || fail "logdemo named its log '$LOG', which does not exist"
echo "logdemo wrote $(wc -l <"$LOG") lines to $LOG; the first three:"
head -3 "$LOG"

step "Log rotation (logdemo --size 0): each write moves the log to .BAK and zips the one before"
"$BIN/logdemo" --path "$DEMO/logs" --size 0 --lines 100
BAK=$LOG.BAK
[[ -f $BAK ]] || fail "no rotated log $BAK"
shopt -s nullglob
zips=("$DEMO"/logs/*.zip)
shopt -u nullglob
((${#zips[@]} > 0)) || fail "no zipped log in $DEMO/logs"
echo "The newest lines are in $BAK; the first three:"
head -3 "$BAK"
echo "Older logs, each zipped alone (unzip -t checks every archive):"
for zip in "${zips[@]}"; do
  unzip -tq "$zip" >/dev/null || fail "$zip does not pass unzip -t"
  echo "  $(basename "$zip"): $(unzip -Z1 "$zip")"
done
ls -l "$DEMO/logs"

step "Wavelet codec round trip (wavelet_codec): 25 frames of 720x576 encoded, decoded whole and reduced"
ffmpeg -loglevel error -f lavfi -i testsrc=size=720x576:rate=25 -t 1 -pix_fmt yuv420p -f rawvideo "$DEMO/src.yuv"
"$BIN/wavelet_codec" encode -s 720x576 "$DEMO/src.yuv" "$DEMO/video.wlt"
"$BIN/wavelet_codec" decode "$DEMO/video.wlt" "$DEMO/back.yuv"
echo "Quality of the whole decode against the source (ffmpeg psnr):"
psnr=$(ffmpeg -hide_banner -f rawvideo -pix_fmt yuv420p -s 720x576 -i "$DEMO/back.yuv" \
  -f rawvideo -pix_fmt yuv420p -s 720x576 -i "$DEMO/src.yuv" -lavfi psnr -f null - 2>&1 | grep -o 'PSNR.*') ||
  fail "ffmpeg gave no PSNR for $DEMO/back.yuv"
echo "  $psnr"

# The decoder reports the size -r gives on its first frame ("picture WxH"); the file is named by it.
REDUCTION=2
report=$("$BIN/wavelet_codec" decode -r "$REDUCTION" "$DEMO/video.wlt" "$DEMO/reduced.yuv" 2>&1) ||
  fail "decode -r $REDUCTION failed: $report"
echo "$report"
size=$(sed -n 's/^picture \([0-9]*x[0-9]*\)$/\1/p' <<<"$report" | head -1)
[[ -n $size ]] || fail "the reduced decode reported no picture size"
frames=$(sed -n 's/^\([0-9]*\) frames.*/\1/p' <<<"$report" | head -1)
REDUCED=$DEMO/reduced-${size}.yuv
mv "$DEMO/reduced.yuv" "$REDUCED"
width=${size%x*}
height=${size#*x}
expected=$((frames * (width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2))))
actual=$(stat -c %s "$REDUCED")
((actual == expected)) || fail "$REDUCED holds $actual bytes, not $frames frames of $size yuv420p ($expected)"
echo "decode -r $REDUCTION gives pictures of $size (the source is 720x576): $frames frames in $(basename "$REDUCED")"
ls -l "$DEMO/src.yuv" "$DEMO/video.wlt" "$DEMO/back.yuv" "$REDUCED"

step "Signing a file (watermark): a signed file verifies; one changed byte makes it fail"
head -c 1000000 /dev/urandom >"$DEMO/clip.bin"
SECRET=demo-key "$BIN/watermark" -s "$DEMO/clip.bin"
echo "signed: $DEMO/clip.bin grew by its 64-byte signature to $(stat -c %s "$DEMO/clip.bin") bytes"
SECRET=demo-key "$BIN/watermark" -v "$DEMO/clip.bin"
echo "signature verified"
cp "$DEMO/clip.bin" "$DEMO/changed.bin"
byte=$(od -An -tu1 -j1000 -N1 "$DEMO/changed.bin" | tr -d ' ')
# shellcheck disable=SC2059  # the octal escape is built on purpose
printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$DEMO/changed.bin" bs=1 seek=1000 conv=notrunc status=none
cmp -s "$DEMO/clip.bin" "$DEMO/changed.bin" && fail "could not change a byte of the copy"
if SECRET=demo-key "$BIN/watermark" -v "$DEMO/changed.bin"; then
  fail "a changed file passed verification"
fi
echo "changed copy refused, as it should be"

step "Codec layer (codec_probe): an H.264 clip decoded frame by frame through our codec-pack host"
ffmpeg -loglevel error -f lavfi -i testsrc2=s=320x240:r=25 -t 2 -g 25 -bf 0 -c:v libx264 -pix_fmt yuv420p "$DEMO/clip.h264"
"$BIN/codec_probe" "$DEMO/clip.h264" --tag H264 --framemd5 2>"$DEMO/codec_probe.txt" >"$DEMO/ours.framemd5"
cat "$DEMO/codec_probe.txt"
ffmpeg -loglevel error -i "$DEMO/clip.h264" -f framemd5 - >"$DEMO/ffmpeg.framemd5"
picture_md5s() { grep -v '^#' "$1" | awk -F, '{print $NF}'; }
[[ $(picture_md5s "$DEMO/ours.framemd5" | wc -l) -gt 0 ]] || fail "codec_probe decoded no picture"
cmp -s <(picture_md5s "$DEMO/ours.framemd5") <(picture_md5s "$DEMO/ffmpeg.framemd5") ||
  fail "the pictures differ from ffmpeg's (see $DEMO/ours.framemd5 and $DEMO/ffmpeg.framemd5)"
echo "all $(picture_md5s "$DEMO/ours.framemd5" | wc -l) pictures have the same MD5 as ffmpeg -f framemd5 gives"

step "Test archive (make_test_archive): 2 cameras x 2 hours with its manifest.json"
ARCHIVE=$DEMO/archive
"$BIN/make_test_archive" --out "$ARCHIVE" --volumes 1 --cameras 2 --hours 2
echo "$(find "$ARCHIVE" -type f | wc -l) files under $ARCHIVE; hour folders:"
find "$ARCHIVE/VIDEO" -mindepth 1 -maxdepth 1 -type d | sort | sed "s|^$DEMO/|  |"
# Every file's checksum, from the manifest, to show below that reading changes nothing.
python3 -c 'import json,sys
m=json.load(open(sys.argv[1]))
for f in m["files"]: print(f["sha256"]+"  "+f["path"])' "$ARCHIVE/manifest.json" >"$DEMO/archive.sha256"

step "Archive engine (archive_tool): the archive mounts and lists its cameras, days and intervals"
"$BIN/archive_tool" mount --async "$ARCHIVE" | grep -v "^interval"
echo "intervals of camera 1 (local time and UTC milliseconds), the first three:"
"$BIN/archive_tool" intervals --camera 1 "$ARCHIVE" | grep '^interval' | head -3

step "Archive reading (archive_tool read): frames found by position and by time"
"$BIN/archive_tool" read "$ARCHIVE" --camera 1 first
"$BIN/archive_tool" read "$ARCHIVE" --camera 2 time "2026-09-02 10:15:00Z"

step "Video sources (srcinfo): the archive as a source of channels, days, intervals and frame times"
"$BIN/srcinfo" "$ARCHIVE" | grep -v '^interval'

step "Player sources (lv-frames): a barcode archive read, decoded ahead and timed as the player will read it"
# Each picture carries its frame number in a barcode; read back from the PNGs, it is the manifest's.
"$BIN/make_test_archive" --out "$DEMO/barcode" --tz UTC --start "2026-09-02 09:00:00" --cameras 1 --hours 1 \
  --pattern barcode --codec h264 --size 352x288 --fps 25 --gop 10 --files-per-hour 2 --file-frames 25 >/dev/null
"$BIN/lv-frames" "$DEMO/barcode" --channel 1 --from "2026-09-02 09:00:00Z" --count 50 --png "$DEMO/frames" \
  >"$DEMO/frames.txt"
sed -n '1p;25,26p;50p' "$DEMO/frames.txt"
seen=$(ffmpeg -v error -i "$DEMO/frames/frame_%04d.png" -f rawvideo -pix_fmt gray - |
  python3 tools/read_barcode.py --grid 1x1 --size 352x288 | xargs)
# The manifest's number of the frame at each UTC time lv-frames listed.
expected=$(python3 -c 'import json,re,sys
m=json.load(open(sys.argv[1])); number={t: n for r in m["cameras"]["1"] for t, n in r["frames"]}
print(" ".join(str(number.get(int(u), "?")) for u in re.findall(r"utc_ms=(\d+)", open(sys.argv[2]).read())))' \
  "$DEMO/barcode/manifest.json" "$DEMO/frames.txt")
[[ $(wc -w <<<"$seen") -eq 50 && "$seen" == "$expected" ]] ||
  fail "the pictures' barcodes ($seen) are not the manifest's frame numbers ($expected)"
echo "all 50 pictures, across a record boundary and a gap, carry the manifest's frame number for their time"

step "Native export (lv-export): 09:30 to 10:30 UTC of both cameras copied into a folder that reopens as a source"
EXPORT=$DEMO/export
"$BIN/lv-export" "$ARCHIVE" "$EXPORT" --from "2026-09-02 09:30:00" --to "2026-09-02 10:30:00" --channels "1 2" |
  grep -v '^progress'
echo "the export in $EXPORT holds $(find "$EXPORT" -type f | wc -l) files; opened as a source:"
"$BIN/srcinfo" "$EXPORT" | grep -v '^interval'

step "Window-less export (Lumenview): the player exports 13:00 to 13:30 UTC of a 3-hour demo archive, no display needed"
"$BIN/make_test_archive" --out "$DEMO/lv_archive" --tz UTC --start "2025-12-16 12:00:00" --hours 3 --cameras 2 --extras settings >/dev/null
(cd "$DEMO" && env -u DISPLAY -u WAYLAND_DISPLAY TZ=UTC "$BIN/Lumenview" --source lv_archive --destination lv_export \
  --from "2025-12-16 13:00:00" --to "2025-12-16 13:30:00" --channels "1 2") || fail "Lumenview export ended with status $?"
copied=$(find "$DEMO/lv_export" -path '*/VIDEO/*' -name '*._*' | wc -l)
[[ $copied -eq 6 ]] || fail "Lumenview copied $copied record files, not 6 (3 per camera for 30 minutes)"
echo "Lumenview exported $copied record files (cameras 1 and 2, 13:00-13:30 UTC) into $DEMO/lv_export:"
find "$DEMO/lv_export" -type f | sed "s|^$DEMO/|  |" | sort

step "FFmpeg export (Lumenview): 5 s of a plain MP4 clip copied packet for packet into a new MP4, no display needed"
CLIP="$DEMO/clips/Cam 1 2025-12-16 13-45-00_000.mp4"
mkdir -p "$DEMO/clips"
ffmpeg -v error -f lavfi -t 20 -i testsrc=size=320x240:rate=25 -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 "$CLIP"
clip_sum=$(sha256sum "$CLIP" | cut -d' ' -f1)
env -u DISPLAY -u WAYLAND_DISPLAY TZ=UTC "$BIN/Lumenview" --source "$CLIP" --destination "$DEMO/clip_export" \
  --from "2025-12-16 13:45:05" --to "2025-12-16 13:45:10" --channels 1 || fail "Lumenview FFmpeg export ended with status $?"
OUT="$DEMO/clip_export/Exported 1 2025-12-16 13-45-05_000000.mp4"
[[ -f $OUT ]] || fail "the exported clip $OUT is missing"
packets=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$OUT")
first=$(ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$OUT" | sed -n 1p)
[[ $packets -eq 125 && $first == K_ ]] || fail "the export has $packets packets (not 125) or starts with '$first' (not a key frame)"
[[ -z $(ffmpeg -v error -i "$OUT" -f null - 2>&1) ]] || fail "the exported clip does not decode cleanly"
ours=$(ffmpeg -v error -i "$OUT" -map 0:v:0 -c copy -f hash -hash sha256 -)
theirs=$(ffmpeg -v error -ss 5 -i "$CLIP" -t 5 -map 0:v:0 -c copy -f hash -hash sha256 -)
[[ $ours == "$theirs" ]] || fail "the exported packets differ from ffmpeg's own copy of the window"
[[ $(sha256sum "$CLIP" | cut -d' ' -f1) == "$clip_sum" ]] || fail "exporting changed the source clip"
echo "exported ${OUT#$DEMO/}: 125 packets from a key frame, decodes cleanly, packets equal to ffmpeg's own -c copy of 5-10 s ($ours); source unchanged"

step "Player window (Lumenview under Xvfb): the barcode archive opens in the window; a screenshot is kept"
# The window's close saves the settings beside the program; a file the demo made there goes again.
# Its other files (settings, logs, desktop entries, the instance socket) stay in the demo folder.
had_settings=no
[[ -e $BIN/Lumenview.xml ]] && had_settings=yes
mkdir -p -m 700 "$DEMO/runtime"
mkdir -p "$DEMO/window/data" "$DEMO/window/config" "$DEMO/window/state"
SHOT=$DEMO/window.png
env -u WAYLAND_DISPLAY TZ=UTC XDG_RUNTIME_DIR="$DEMO/runtime" XDG_DATA_HOME="$DEMO/window/data" \
  XDG_CONFIG_HOME="$DEMO/window/config" XDG_STATE_HOME="$DEMO/window/state" \
  LUMENVIEW="$BIN/Lumenview" SOURCE="$DEMO/barcode" \
  SHOT="$SHOT" WINDOW_LOG="$DEMO/window.log" xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" bash -c '
  "$LUMENVIEW" --source "$SOURCE" >"$WINDOW_LOG" 2>&1 &
  pid=$!
  for _ in $(seq 1 150); do
    xdotool search --name "^Lumenview\$" >/dev/null 2>&1 && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
  done
  sleep 5
  ffmpeg -v error -y -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 "$SHOT"
  # "shutdown" handed over as a later start would: the window closes through its close rules.
  python3 -c "import socket,sys
s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(bytes.fromhex(\"00000010\" + \"shutdown\".encode(\"utf-16-be\").hex()))" \
    "$XDG_RUNTIME_DIR/Lumenview/Lumenview"
  wait $pid' || fail "the window ended with status $? (its output is in $DEMO/window.log)"
[[ $had_settings == yes ]] || rm -f "$BIN/Lumenview.xml"
[[ -s $SHOT ]] || fail "no screenshot of the window"
shot_size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$SHOT")
# The screen around the window is black: a window that drew nothing leaves it all black.
brightest=$(ffprobe -v error -f lavfi -i "movie=$SHOT,signalstats" -show_entries frame_tags=lavfi.signalstats.YMAX \
  -of csv=p=0)
((brightest > 64)) || fail "the window drew nothing (brightest luma $brightest in $SHOT)"
echo "the window showed $DEMO/barcode; screenshot $SHOT ($shot_size) kept; it closed on a handed-over \"shutdown\""
echo "to start the window yourself: $BIN/Lumenview [--source FOLDER-OR-FILE]"

step "Nothing changed: every archive file still has the checksum the manifest gives"
(cd "$ARCHIVE" && sha256sum --quiet -c "$DEMO/archive.sha256") || fail "reading changed the archive"
echo "$(wc -l <"$DEMO/archive.sha256") files checked with sha256sum: unchanged"

step "All steps passed"

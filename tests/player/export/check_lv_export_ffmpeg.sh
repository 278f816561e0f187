#!/bin/bash
# Stream-copy export through lv-export --ffmpeg, checked with ffprobe and ffmpeg only: stream
# list, first packet, packet count and duration, packet sizes and hashes against the source's
# slice, the hash of ffmpeg's own copy of the aligned window, and a clean decode; a run killed,
# hung up on or cut off from its reader leaves nothing half-written.
# usage: check_lv_export_ffmpeg.sh BIN_DIR SOURCE_DIR
set -u
bin=$1
src=$2
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "ffmpeg not installed: skipped"; exit 0; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lvexport-ff-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export TZ=UTC
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
make_fixture() { sh "$src/tests/support/ffmpeg_fixtures/make_ffmpeg_fixture.sh" "$@"; }

IN=$(make_fixture mp4 "$work/in") || exit 1
packets() { ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}'; }
ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,flags -of csv=p=0 "$IN" >"$work/pk.csv"
packets "$IN" >"$work/in.txt"

window() {  # NAME FROM_S TO_S: exports the window and checks streams, first packet, packets and decoding; prints the output path
    local name=$1 f=$2 t=$3 out="$work/$1"
    "$bin/lv-export" --ffmpeg "$IN" "$out" --from "2025-12-16 13:45:$f" --to "2025-12-16 13:45:$t" --channels 1 --quiet \
        >"$work/$name.out" 2>"$work/$name.err"
    local status=$?
    [ "$status" = 0 ] || { fail "$name: exit $status: $(cat "$work/$name.err")"; return; }
    local O
    O=$(ls "$out"/*) || { fail "$name: no output"; return; }
    [ "$(ffprobe -v error -show_entries stream=index,codec_name,codec_type -of csv=p=0 "$O")" = "0,h264,video" ] \
        || fail "$name: stream list"
    ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$O" | head -1 | grep -q '^K' \
        || fail "$name: first packet is not a key frame"
    read -r s e < <(awk -F, -v f="$f" -v t="$t" '$2 ~ /^K/ { if ($1+0 <= f) s=NR; if (!e && $1+0 >= t) e=NR } END { if (!e) e=NR+1; print s, e-1 }' "$work/pk.csv")
    packets "$O" >"$work/$name.txt"
    sed -n "${s},${e}p" "$work/in.txt" | diff -q - "$work/$name.txt" >/dev/null || fail "$name: packets differ from $s-$e"
    [ -z "$(ffmpeg -nostdin -v error -i "$O" -f null - 2>&1)" ] || fail "$name: decode errors"
    echo "$O" >"$work/$name.path"
}

window aligned 05 10
O=$(cat "$work/aligned.path" 2>/dev/null)
if [ -n "$O" ]; then
    [ "$(basename "$O")" = "Exported 1 2025-12-16 13-45-05_000000.mp4" ] || fail "name $(basename "$O")"
    [ "$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets:format=duration -of csv=p=0 "$O" | tr '\n' ' ')" = "125 5.000000 " ] \
        || fail "packet count and duration"
    ours=$(ffmpeg -nostdin -v error -i "$O" -map 0:v:0 -c copy -f hash -hash sha256 -)
    theirs=$(ffmpeg -nostdin -v error -ss 5 -i "$IN" -t 5 -map 0:v:0 -c copy -f hash -hash sha256 -)
    [ -n "$ours" ] && [ "$ours" = "$theirs" ] || fail "sha256 $ours vs $theirs"
fi
window unaligned 05.3 10.3
window whole 00 20

# B-frames: streams, first packet, decoding.
BF=$(make_fixture mp4-bf2 "$work/bf") || exit 1
"$bin/lv-export" --ffmpeg "$BF" "$work/bfout" --from "2025-12-16 13:45:05" --to "2025-12-16 13:45:10" --quiet >/dev/null 2>&1 \
    || fail "bf2: exit $?"
O=$(ls "$work"/bfout/* 2>/dev/null)
[ "$(ffprobe -v error -show_entries stream=index,codec_name,codec_type -of csv=p=0 "$O")" = "0,h264,video" ] || fail "bf2: stream list"
ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$O" | head -1 | grep -q '^K' || fail "bf2: first packet is not a key frame"
[ -z "$(ffmpeg -nostdin -v error -i "$O" -f null - 2>&1)" ] || fail "bf2: decode errors"

# No such channel: kind 6, value 1168, exit 1 (failed), nothing written.
"$bin/lv-export" --ffmpeg "$IN" "$work/none" --channels 99 --quiet >/dev/null 2>"$work/none.err"
status=$?
[ "$status" = 1 ] || fail "unknown channel: exit $status"
grep -q "kind=6 value=1168" "$work/none.err" || fail "unknown channel: $(cat "$work/none.err")"
[ -z "$(ls -A "$work/none" 2>/dev/null)" ] || fail "unknown channel wrote files"

# A prefix that would leave the folder stays inside it; "." is refused as kind 7.
"$bin/lv-export" --ffmpeg "$IN" "$work/pre" --prefix "../up" --from "2025-12-16 13:45:05" --to "2025-12-16 13:45:06" --quiet >/dev/null 2>&1 \
    || fail "prefix: exit $?"
[ -f "$work/pre/.._up 2025-12-16 13-45-05_000000.mp4" ] || fail "prefix: $(ls "$work/pre" "$work")"
"$bin/lv-export" --ffmpeg "$IN" "$work/dot" --prefix "." --quiet >/dev/null 2>"$work/dot.err"
grep -q "kind=7 " "$work/dot.err" || fail "dot prefix: $(cat "$work/dot.err")"

# Re-export of part of an earlier export into its folder with the same start: refused as the
# source itself (kind 5, value 143), the earlier file untouched, nothing else written.
SELF="$work/self"
"$bin/lv-export" --ffmpeg "$IN" "$SELF" --from "2025-12-16 13:45:04" --to "2025-12-16 13:45:20" --channels 1 --quiet >/dev/null 2>&1 \
    || fail "self: first export exit $?"
E="$SELF/Exported 1 2025-12-16 13-45-04_000000.mp4"
if [ -f "$E" ]; then
    sum=$(sha256sum <"$E")
    "$bin/lv-export" --ffmpeg "$E" "$SELF" --from "2025-12-16 13:45:04" --to "2025-12-16 13:45:08" --channels 1 --quiet \
        >"$work/self.out" 2>"$work/self.err"
    status=$?
    [ "$status" != 0 ] || fail "self: exit 0"
    grep -q "kind=5 value=143" "$work/self.err" || fail "self: $(cat "$work/self.err")"
    [ "$(sha256sum <"$E")" = "$sum" ] || fail "self: the source changed"
    [ "$(ls -A "$SELF" | wc -l)" = 1 ] || fail "self: wrote $(ls -A "$SELF")"
else
    fail "self: no first file"
fi

# The same channel and start again, shorter: the first file stays, the next free name is taken and named.
TWICE="$work/twice"
"$bin/lv-export" --ffmpeg "$IN" "$TWICE" --from "2025-12-16 13:45:05" --to "2025-12-16 13:45:15" --channels 1 --quiet >/dev/null 2>&1 \
    || fail "twice: first exit $?"
T="$TWICE/Exported 1 2025-12-16 13-45-05_000000.mp4"
sum=$(sha256sum <"$T" 2>/dev/null)
"$bin/lv-export" --ffmpeg "$IN" "$TWICE" --from "2025-12-16 13:45:05" --to "2025-12-16 13:45:07" --channels 1 --quiet \
    >"$work/twice.out" 2>&1 || fail "twice: second exit $?"
[ "$(sha256sum <"$T" 2>/dev/null)" = "$sum" ] || fail "twice: the first file changed"
grep -qxF "written $TWICE/Exported 1 2025-12-16 13-45-05_000000 1.mp4" "$work/twice.out" || fail "twice: $(cat "$work/twice.out")"
[ "$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$TWICE/Exported 1 2025-12-16 13-45-05_000000 1.mp4")" = 50 ] \
    || fail "twice: second file"

# Two runs to one name at once: two whole files, each decoding cleanly.
BOTH="$work/both"
"$bin/lv-export" --ffmpeg "$IN" "$BOTH" --from "2025-12-16 13:45:00" --to "2025-12-16 13:45:20" --quiet >"$work/both1.out" 2>&1 &
p1=$!
"$bin/lv-export" --ffmpeg "$IN" "$BOTH" --from "2025-12-16 13:45:00" --to "2025-12-16 13:45:20" --quiet >"$work/both2.out" 2>&1 &
p2=$!
wait $p1 || fail "both: first exit $?"
wait $p2 || fail "both: second exit $?"
[ "$(ls -A "$BOTH" | wc -l)" = 2 ] || fail "both: $(ls -A "$BOTH")"
for f in "$BOTH"/*; do
    [ -z "$(ffmpeg -nostdin -v error -i "$f" -f null - 2>&1)" ] || fail "both: decode errors in $f"
    packets "$f" | diff -q - "$work/in.txt" >/dev/null || fail "both: packets of $f"
done

# An empty prefix names the file as a task without a name; the success has words.
"$bin/lv-export" --ffmpeg "$IN" "$work/noprefix" --prefix "" --from "2025-12-16 13:45:05" --to "2025-12-16 13:45:06" --quiet \
    >"$work/noprefix.out" 2>&1 || fail "empty prefix: exit $?"
[ -f "$work/noprefix/Exported 1 2025-12-16 13-45-05_000000.mp4" ] || fail "empty prefix: $(ls "$work/noprefix")"
grep -qxF "result kind=0 value=0 text=The operation completed successfully." "$work/noprefix.out" \
    || fail "success line: $(cat "$work/noprefix.out")"

# HEVC with B-frames in Matroska from the middle of a GOP: the packets after the seek that come
# without dts still make a file, the source's run from the key frame before the start.
HV=$(make_fixture hevc-bf2 "$work/hevc") || exit 1
"$bin/lv-export" --ffmpeg "$HV" "$work/hevcout" --from "2025-12-16 13:45:11.5" --to "2025-12-16 13:45:16" --quiet \
    >"$work/hevc.out" 2>&1 || fail "hevc: exit $?: $(cat "$work/hevc.out")"
O=$(ls "$work"/hevcout/* 2>/dev/null)
[ -n "$O" ] && [ -z "$(ffmpeg -nostdin -v error -i "$O" -f null - 2>&1)" ] || fail "hevc: decode errors"
[ -n "$O" ] && ffmpeg -nostdin -v error -ss 11.5 -i "$HV" -t 30 -map 0:v:0 -c copy "$work/hevc-ref.mkv" \
    && [ "$(packets "$O" | head -1)" = "$(packets "$work/hevc-ref.mkv" | head -1)" ] || fail "hevc: first packet differs from ffmpeg's copy"

# MJPEG in AVI from between two frames: the frame on screen at the start is the first one.
MJ=$(make_fixture mjpeg "$work/mjpeg") || exit 1
"$bin/lv-export" --ffmpeg "$MJ" "$work/mjout" --from "2025-12-16 13:45:05.500" --to "2025-12-16 13:45:08" --quiet >/dev/null 2>&1 \
    || fail "mjpeg: exit $?"
O=$(ls "$work"/mjout/* 2>/dev/null)
want=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$MJ" | awk '$1+0 <= 5.5 { n=NR } END { print n }')
[ -n "$O" ] && [ "$(packets "$O" | head -1)" = "$(packets "$MJ" | sed -n "${want}p")" ] || fail "mjpeg: first frame is not the one shown at 5.5 s"

# A run killed while it writes leaves no partial file under a final name.
BIG=$(sh "$src/tests/support/ffmpeg_fixtures/make_ffmpeg_fixture.sh" mkv-big "$work/big" 60) || exit 1
"$bin/lv-export" --ffmpeg "$BIG" "$work/killed" --quiet >/dev/null 2>&1 &
victim=$!
for _ in $(seq 1 200); do ls -A "$work/killed" 2>/dev/null | grep -q . && break; sleep 0.01; done
kill -KILL "$victim" 2>/dev/null
wait "$victim" 2>/dev/null
for f in "$work"/killed/*; do
    [ -e "$f" ] || continue
    [ -z "$(ffmpeg -nostdin -v error -i "$f" -f null - 2>&1)" ] || fail "killed: partial file under a final name: $f"
done

# SIGHUP, and a reader that goes away (`| head -3`), cancel the copy: status 4 and nothing left,
# not even the hidden temporary file. A run that ends before the signal is tried again.
interrupted() {  # hup|pipe OUT: prints the run's status
    if [ "$1" = hup ]; then
        "$bin/lv-export" --ffmpeg "$BIG" "$2" --quiet >/dev/null 2>&1 &
        local p=$!
        for _ in $(seq 1 2000); do
            [ -n "$(ls -A "$2" 2>/dev/null)" ] && break
            kill -0 "$p" 2>/dev/null || break
            sleep 0.005
        done
        kill -HUP "$p" 2>/dev/null
        wait "$p"
        echo $?
    else
        # Progress is on stderr: both streams go into the pipe that closes.
        { "$bin/lv-export" --ffmpeg "$BIG" "$2" 2>&1; echo $? >"$2.status"; } | head -3 >/dev/null
        cat "$2.status"
    fi
}
for how in hup pipe; do
    status=0
    for attempt in 1 2 3 4 5 6 7 8; do
        out="$work/$how-$attempt"
        status=$(interrupted "$how" "$out")
        [ "$status" = 0 ] || break
    done
    [ "$status" = 4 ] || fail "$how: exit $status, not 4 (cancelled)"
    [ -z "$(ls -A "$out" 2>/dev/null)" ] || fail "$how: left $(ls -A "$out")"
done

if [ "$fails" != 0 ]; then
    echo "$fails check(s) failed"
    exit 1
fi
echo "all lv-export --ffmpeg checks passed"

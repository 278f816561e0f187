#!/bin/bash
# Stream-copy export through lv-export --ffmpeg, checked with ffprobe and ffmpeg only: stream
# list, first packet, packet count and duration, packet sizes and hashes against the source's
# slice, the hash of ffmpeg's own copy of the aligned window, and a clean decode.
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

# No such channel: kind 6, value 1168, exit 1168 & 255, nothing written.
"$bin/lv-export" --ffmpeg "$IN" "$work/none" --channels 99 --quiet >/dev/null 2>"$work/none.err"
status=$?
[ "$status" = 144 ] || fail "unknown channel: exit $status"
grep -q "kind=6 value=1168" "$work/none.err" || fail "unknown channel: $(cat "$work/none.err")"
[ -z "$(ls -A "$work/none" 2>/dev/null)" ] || fail "unknown channel wrote files"

# A prefix that would leave the folder stays inside it; "." is refused as kind 7.
"$bin/lv-export" --ffmpeg "$IN" "$work/pre" --prefix "../up" --from "2025-12-16 13:45:05" --to "2025-12-16 13:45:06" --quiet >/dev/null 2>&1 \
    || fail "prefix: exit $?"
[ -f "$work/pre/.._up 2025-12-16 13-45-05_000000.mp4" ] || fail "prefix: $(ls "$work/pre" "$work")"
"$bin/lv-export" --ffmpeg "$IN" "$work/dot" --prefix "." --quiet >/dev/null 2>"$work/dot.err"
grep -q "kind=7 " "$work/dot.err" || fail "dot prefix: $(cat "$work/dot.err")"

if [ "$fails" != 0 ]; then
    echo "$fails check(s) failed"
    exit 1
fi
echo "all lv-export --ffmpeg checks passed"

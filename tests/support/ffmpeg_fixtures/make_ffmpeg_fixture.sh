#!/bin/sh
# Makes a plain video test file with the ffmpeg command-line tool.
# usage: make_ffmpeg_fixture.sh KIND FOLDER [SECONDS]   prints the path of the file made
#   mp4       H.264 320x240 25 fps, 1 s GOP, no B-frames, 20 s
#   mp4-bf2   the same with two B-frames between references
#   avi-nopts MPEG-4 part 2 with B-frames in AVI: the B-frame packets carry no pts
#   mkv       H.264 with two AAC streams (one titled "Mic", one untitled), a titled SubRip track and
#             a container comment that describes camera 1
#   hevc-bf2  HEVC with two B-frames in Matroska: after a seek the first packets carry no dts
#   mjpeg     MJPEG in AVI: every frame is a key frame
#   mp4-opengop H.264 with open GOPs and two B-frames
#   mkv-big   640x360 H.264 at about 4 Mbit/s in Matroska, SECONDS long (benchmark input)
# Names follow the exporter's own pattern, so the channel id is 1 and the start 2025-12-16 13:45:00.
set -eu
kind=$1
folder=$2
seconds=${3:-20}
mkdir -p "$folder"
base="$folder/Cam 1 2025-12-16 13-45-00_000"
video="testsrc=size=320x240:rate=25"
h264="-c:v libx264 -preset veryfast -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p"
case "$kind" in
mp4)
    out="$base.mp4"
    ffmpeg -nostdin -v error -y -f lavfi -t "$seconds" -i "$video" $h264 -bf 0 "$out"
    ;;
mp4-bf2)
    out="$base.mp4"
    ffmpeg -nostdin -v error -y -f lavfi -t "$seconds" -i "$video" $h264 -bf 2 "$out"
    ;;
avi-nopts)
    out="$base.avi"
    ffmpeg -nostdin -v error -y -f lavfi -t "$seconds" -i "$video" -c:v mpeg4 -q:v 4 -bf 2 -g 25 "$out"
    ;;
mkv)
    out="$base.mkv"
    srt="$folder/titles.srt"
    : >"$srt"
    i=0
    while [ "$i" -lt "$seconds" ]; do
        printf '%d\n00:00:%02d,000 --> 00:00:%02d,800\nLine %d\n\n' $((i + 1)) "$i" "$i" "$i" >>"$srt"
        i=$((i + 1))
    done
    comment='<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<!DOCTYPE boost_serialization>
<boost_serialization signature="serialization::archive" version="17">
<recinfo class_id="0" tracking_level="0" version="2">
<time_zone>UTC</time_zone>
<camera class_id="1" tracking_level="0" version="0"><count>1</count><item_version>3</item_version>
<item class_id="2" tracking_level="0" version="3"><id>1</id><name>Cam 1</name>
<video><count>1</count><item_version>0</item_version><item>Video</item></video>
<audio><count>1</count><item_version>0</item_version><item>Mic</item></audio>
<text><count>1</count><item_version>0</item_version><item>Titles</item></text>
<track><count>0</count><item_version>0</item_version></track>
<mask><count>0</count><item_version>0</item_version></mask>
<titles class_id="3" tracking_level="0" version="0"><count>0</count><item_version>2</item_version></titles>
<records class_id="4" tracking_level="0" version="0"><count>1</count><item_version>0</item_version>
<item class_id="5" tracking_level="0" version="0"><streams><count>3</count><item_version>0</item_version><item>Video</item><item>Mic</item><item>Titles</item></streams>
<start>2025-12-16T13-45-00</start><end>2025-12-16T13-45-20</end></item></records>
<settings class_id="6" tracking_level="0" version="1"><lens></lens><position>0</position><display>0</display><x>0</x><y>0</y><w>1</w><h>1</h></settings>
<masque><count>0</count><item_version>0</item_version></masque>
<expose><count>0</count><item_version>0</item_version></expose>
</item></camera>
<watermark class_id="7" tracking_level="0" version="0"><image class_id="8" tracking_level="0" version="0"><data></data><mime></mime><x>0</x><y>0</y><w>0</w><h>0</h><opacity>0</opacity></image>
<text class_id="9" tracking_level="0" version="0"><string></string><font_name></font_name><font_size>0</font_size><opacity>0</opacity><vertical_gap>0</vertical_gap><horizontal_gap>0</horizontal_gap><rotate_deg>0</rotate_deg></text></watermark>
</recinfo>
</boost_serialization>'
    ffmpeg -nostdin -v error -y -f lavfi -t "$seconds" -i "$video" \
        -f lavfi -t "$seconds" -i "sine=frequency=440:sample_rate=48000" \
        -f lavfi -t "$seconds" -i "sine=frequency=880:sample_rate=48000" \
        -i "$srt" \
        -map 0:v -map 1:a -map 2:a -map 3:s $h264 -bf 0 -c:a aac -b:a 64k -c:s srt \
        -metadata:s:v:0 title=Video -metadata:s:a:0 title=Mic -metadata:s:s:0 title=Titles \
        -metadata comment="$comment" "$out"
    rm -f "$srt"
    ;;
hevc-bf2)
    out="$base.mkv"
    # The encoder's own GOP: key frames at 0 and 10 s, open GOPs with leading pictures.
    ffmpeg -nostdin -v error -y -f lavfi -t "$seconds" -i "$video" -c:v libx265 -bf 2 \
        -x265-params log-level=error -pix_fmt yuv420p "$out"
    ;;
mjpeg)
    out="$base.avi"
    ffmpeg -nostdin -v error -y -f lavfi -t "$seconds" -i "$video" -c:v mjpeg -q:v 5 "$out"
    ;;
mp4-opengop)
    out="$base.mp4"
    ffmpeg -nostdin -v error -y -f lavfi -t "$seconds" -i "$video" $h264 -bf 2 -x264-params open-gop=1 "$out"
    ;;
mkv-big)
    out="$folder/Cam 1 2025-12-16 13-45-00_000.mkv"
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -t "$seconds" \
        -c:v libx264 -preset ultrafast -tune zerolatency -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 \
        -b:v 4M -minrate 4M -maxrate 4M -bufsize 2M -x264-params nal-hrd=cbr -pix_fmt yuv420p "$out"
    ;;
*)
    echo "make_ffmpeg_fixture.sh: unknown kind '$kind'" >&2
    exit 2
    ;;
esac
printf '%s\n' "$out"

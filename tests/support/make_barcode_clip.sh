#!/bin/sh
# Makes an H.264 clip whose every picture carries its frame number, with the ffmpeg tool alone.
# usage: make_barcode_clip.sh OUT [--size WxH] [--fps N] [--frames N] [--gop N]
#   OUT       the clip; its extension picks the container (.mp4, .mkv, .h264 for raw Annex B)
#   --size    picture size, default 1920x1080 (both even)
#   --fps     frame rate, default 25
#   --frames  frame count, default 100
#   --gop     frames from one key frame to the next, default 25 (no B-frames)
# The picture is testsrc2 with the top 60*W/1920 rows replaced: 16 blocks of 100*W/1920 pixels
# hold the frame number (0 from the first frame), black 0 and white 1, least significant bit
# first, and the rest of those rows is grey (128); their chroma is neutral. At 1920 wide that is
#   geq=lum='if(lt(Y,60),if(lt(X,1600),255*mod(floor(N/pow(2,floor(X/100))),2),128),lum(X,Y))'
# tools/read_barcode.py reads the numbers back.
set -eu
usage() {
    sed -n '3,8p' "$0" | sed 's/^# \{0,1\}//'
}
if [ $# -ge 1 ] && { [ "$1" = "-h" ] || [ "$1" = "--help" ]; }; then
    usage
    exit 0
fi
if [ $# -lt 1 ]; then
    usage >&2
    exit 2
fi
out=$1
shift
size=1920x1080
fps=25
frames=100
gop=25
while [ $# -gt 0 ]; do
    if [ $# -lt 2 ]; then
        echo "make_barcode_clip.sh: option '$1' needs a value" >&2
        exit 2
    fi
    case "$1" in
    --size) size=$2 ;;
    --fps) fps=$2 ;;
    --frames) frames=$2 ;;
    --gop) gop=$2 ;;
    *)
        echo "make_barcode_clip.sh: unknown option '$1'" >&2
        exit 2
        ;;
    esac
    shift 2
done
if ! printf '%s' "$size" | grep -Eq '^[0-9]*[02468]x[0-9]*[02468]$'; then
    echo "make_barcode_clip.sh: --size is WxH with both even, not '$size'" >&2
    exit 2
fi
for value in "$fps" "$frames" "$gop"; do
    if ! printf '%s' "$value" | grep -Eq '^[1-9][0-9]*$'; then
        echo "make_barcode_clip.sh: --fps, --frames and --gop take a whole number of 1 or more, not '$value'" >&2
        exit 2
    fi
done
width=${size%x*}
# geq runs over the band alone (rows rounded up to even), laid back over the picture: at 1080p
# it is slow over whole pictures. W is the width of the plane geq draws (half for chroma), so
# every test scales with the plane.
rows=$(((60 * width + 1919) / 1920))
rows=$(((rows + 1) / 2 * 2))
band='lt(Y*1920,60*W)'
lum="if($band,if(lt(X*1920,1600*W),255*mod(floor(N/pow(2,floor(X*1920/(100*W)))),2),128),lum(X,Y))"
geq="geq=lum='$lum':cb='if($band,128,cb(X,Y))':cr='if($band,128,cr(X,Y))'"
filter="format=yuv420p,split[picture][top];[top]crop=iw:$rows:0:0,$geq[band];[picture][band]overlay=0:0:format=yuv420"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=$fps" -frames:v "$frames" -filter_complex "$filter" \
    -c:v libx264 -preset veryfast -crf 18 -g "$gop" -keyint_min "$gop" -sc_threshold 0 -bf 0 -pix_fmt yuv420p \
    "$out"

#!/bin/sh
# make_video_folder.sh <folder> <watermark tool> <key>: a folder of short video files made by
# ffmpeg, as a user's folder of exported clips holds them. Signed with the key: "Gate.mp4",
# "Yard.mkv", "-Ramp.mp4" (a leading dash) and "Dock 'q\" -s x.mp4" (quotes and an option inside);
# "Roof.mp4" is signed and then its trailer is changed; "Lobby.avi" is not signed; "Broken.mp4" is
# not a video; "Silent.mp4" has no picture.
set -eu
folder=$1
tool=$2
key=$3
mkdir -p "$folder"
clip() {
    # A smooth moving picture, so a scaled preview compares well with ffmpeg's own scaling.
    ffmpeg -nostdin -v error -y -f lavfi -i "gradients=s=320x240:r=25:speed=0.02:seed=$2" -t 1 \
        -pix_fmt yuv420p -g 25 $3 "$folder/$1"
}
clip "Gate.mp4" 1 "-c:v libx264 -bf 0"
clip "Yard.mkv" 2 "-c:v libx264 -bf 0"
clip "-Ramp.mp4" 3 "-c:v libx264 -bf 0"
clip "Dock 'q\" -s x.mp4" 4 "-c:v libx264 -bf 0"
clip "Roof.mp4" 5 "-c:v libx264 -bf 0"
clip "Lobby.avi" 6 "-c:v mpeg4 -q:v 2"
head -c 20000 /dev/urandom > "$folder/Broken.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:duration=1" -c:a aac "$folder/Silent.mp4"
for name in "Gate.mp4" "Yard.mkv" "-Ramp.mp4" "Dock 'q\" -s x.mp4" "Roof.mp4"; do
    SECRET=$key "$tool" -s "$folder/$name" > /dev/null
done
# One hexadecimal digit of the trailer changed: still a trailer, no longer the right one.
size=$(stat -c %s "$folder/Roof.mp4")
last=$(tail -c 1 "$folder/Roof.mp4")
if [ "$last" = "0" ]; then new=1; else new=0; fi
printf '%s' "$new" | dd of="$folder/Roof.mp4" bs=1 seek=$((size - 1)) conv=notrunc status=none

#!/usr/bin/env bash
# Builds the project (release build in ./build) and runs what the system can do
# today on demo data it makes itself, in a scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVIK_BUILD_TESTS=OFF >/dev/null
cmake --build build --parallel "$(nproc)"
BIN=$ROOT/build/bin
DEMO=$(mktemp -d "${TMPDIR:-/tmp}/halvik-demo.XXXXXX")
export HALVIK_REGISTRY_DIR=$DEMO/registry
echo "Demo folder: $DEMO"

if [[ -x $BIN/halvik-settings ]]; then
  echo
  echo "== Settings store (halvik-settings) =="
  KEY='SOFTWARE\Halvik\Sentara\Debug'
  "$BIN/halvik-settings" set "$KEY" DebugLevel text 4
  "$BIN/halvik-settings" set "$KEY" Path text "$DEMO/logs"
  "$BIN/halvik-settings" set 'SOFTWARE\Halvik\Sentara\Video' UseNuma text 0
  "$BIN/halvik-settings" list "$KEY"
  "$BIN/halvik-settings" get "$KEY" DebugLevel
fi

if [[ -x $BIN/logdemo ]]; then
  echo
  echo "== Logging from 8 threads (logdemo) =="
  "$BIN/logdemo" --path "$DEMO/logs" --lines 100
  echo "First lines of $DEMO/logs/logdemo.log:"
  head -3 "$DEMO/logs/logdemo.log"
  echo "Again with the size limit at 0: the file rotates to .BAK and the older one is zipped."
  "$BIN/logdemo" --path "$DEMO/logs" --size 0 --lines 100
  ls -l "$DEMO/logs"
fi

if [[ -x $BIN/wavelet_codec ]] && command -v ffmpeg >/dev/null; then
  echo
  echo "== Wavelet codec round trip (wavelet_codec) =="
  ffmpeg -loglevel error -f lavfi -i testsrc=size=720x576:rate=25 -t 1 -pix_fmt yuv420p -f rawvideo "$DEMO/src.yuv"
  "$BIN/wavelet_codec" encode -s 720x576 "$DEMO/src.yuv" "$DEMO/video.wlt"
  "$BIN/wavelet_codec" decode "$DEMO/video.wlt" "$DEMO/back.yuv"
  "$BIN/wavelet_codec" decode -r 2 "$DEMO/video.wlt" "$DEMO/quarter.yuv"
  ls -l "$DEMO/src.yuv" "$DEMO/video.wlt" "$DEMO/back.yuv" "$DEMO/quarter.yuv"
  ffmpeg -hide_banner -f rawvideo -pix_fmt yuv420p -s 720x576 -i "$DEMO/back.yuv" \
         -f rawvideo -pix_fmt yuv420p -s 720x576 -i "$DEMO/src.yuv" -lavfi psnr -f null - 2>&1 |
    grep -o 'PSNR.*' || true
fi

if [[ -x $BIN/watermark ]]; then
  echo
  echo "== Signing a file (watermark) =="
  head -c 1000000 /dev/urandom > "$DEMO/clip.bin"
  SECRET=demo-key "$BIN/watermark" -s "$DEMO/clip.bin" || true
  SECRET=demo-key "$BIN/watermark" -v "$DEMO/clip.bin" && echo "signature verified"
fi

#!/bin/sh
# A start that hands its command line to the running player and ends, timed by hyperfine beside a
# start that only prints the help (the program's own start-up floor). Goal: median <= 300 ms.
# usage: handoff_bench.sh BUILD_BIN_DIR [RUNS]   (runs itself under xvfb-run when there is no DISPLAY)
set -eu
BIN=$(cd "$1" && pwd)
RUNS=${2:-30}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" "$0" "$BIN" "$RUNS"
fi
command -v hyperfine > /dev/null || { echo "handoff_bench: hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'kill "$FIRST" 2> /dev/null || true; wait 2> /dev/null || true; rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" XDG_CONFIG_HOME="$WORK/home/config"
export XDG_RUNTIME_DIR="$WORK/run" TZ=UTC LC_ALL=C.UTF-8
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 "$WORK/clip.mkv"
"$BIN/Lumenview" > "$WORK/first.log" 2>&1 &
FIRST=$!
# The first instance listens once its socket exists.
for _ in $(seq 1 200); do
  if find "$XDG_RUNTIME_DIR" -type s 2> /dev/null | grep -q .; then break; fi
  sleep 0.05
done
find "$XDG_RUNTIME_DIR" -type s | grep -q . || { echo "handoff_bench: the first instance never listened" >&2; exit 1; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --warmup 3 --runs "$RUNS" --export-json "$WORK/h.json" \
  "'$BIN/Lumenview' --source '$WORK/clip.mkv'" "'$BIN/Lumenview' --help"
kill -0 "$FIRST" || { echo "handoff_bench: the first instance died" >&2; exit 1; }
python3 - "$WORK/h.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%-60s median %.1f ms" % (r["command"][-50:], r["median"] * 1000))
PY

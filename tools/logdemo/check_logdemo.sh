#!/bin/sh
# Runs logdemo twice in a scratch settings store: once with the default size (lines land in the
# log file with the line prefix), once with size 0 (each write rotates the file to .BAK and zips the older one).
set -eu
demo="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HALVIK_REGISTRY_DIR="$work/registry"
prefix='^\[CPU=[0-9]{4}\]\[PID=[0-9]{8}\]:\[[A-Z_]+\]:\[TID=[0-9]{8}(\(MAIN\))?\]:\[[A-Z_]+\] \[[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] '

"$demo" --help > "$work/help.txt" || { echo "--help failed"; exit 1; }
grep -q '^Usage: logdemo ' "$work/help.txt" || { echo "--help printed no usage"; exit 1; }
if "$demo" --no-such-option >/dev/null 2>&1; then echo "an unknown option was accepted"; exit 1; fi
test ! -e "$work/registry" || { echo "a refused command line touched the settings"; exit 1; }

mkdir -p "$work/plain" "$work/rotate"
"$demo" --path "$work/plain" --lines 50 > "$work/plain.txt"
log="$work/plain/logdemo.log"
test "$(cat "$work/plain.txt")" = "log file: $log" || { echo "the demo did not name its log file"; exit 1; }
test -f "$log" || { echo "no log file"; exit 1; }
lines=$(grep -Ec "${prefix}demo burst [12] thread [0-7] line [0-9]+$" "$log")
test "$lines" -eq 800 || { echo "expected 800 demo lines, got $lines"; exit 1; }
grep -Eq "${prefix}!WARNING! logdemo starts" "$log" || { echo "no warning line"; exit 1; }
grep -Eq "${prefix}#\* ERROR \*# logdemo error line 42 \(file:logdemo.cpp line:[0-9]+ ver:.* memory:[0-9]+ MB\)$" "$log" \
    || { echo "no error line"; exit 1; }
test "$(grep -vEc "$prefix" "$log" || true)" -eq 0 || { echo "lines without prefix"; exit 1; }

"$demo" --path "$work/rotate" --size 0 --lines 50 > "$work/rotate.txt"
grep -qx "rotated: the last lines are in $work/rotate/logdemo.log.BAK, older ones in zip archives beside it" \
    "$work/rotate.txt" || { echo "the demo did not say where the rotated lines are"; exit 1; }
test ! -e "$work/rotate/logdemo.log" || { echo "log not rotated"; exit 1; }
test -f "$work/rotate/logdemo.log.BAK" || { echo "no .BAK"; exit 1; }
# The writer thread may write (and so rotate) between the demo's own flushes: every archive is
# checked, and together with the .BAK they hold every line.
set -- "$work/rotate"/logdemo.*.log.zip
test -f "$1" || { echo "no zip archive"; exit 1; }
all="$work/all.txt"
: > "$all"
for zip in "$@"; do
    unzip -tq "$zip" >/dev/null || { echo "zip test failed: $zip"; exit 1; }
    test "$(zipinfo -1 "$zip")" = "$(basename "$zip" .zip)" || { echo "unexpected zip entries: $zip"; exit 1; }
    unzip -p "$zip" >> "$all"
done
cat "$work/rotate/logdemo.log.BAK" >> "$all"
lines=$(grep -Ec "${prefix}demo burst [12] thread [0-7] line [0-9]+$" "$all")
test "$lines" -eq 800 || { echo "expected 800 rotated demo lines, got $lines"; exit 1; }
grep -Eq "${prefix}#\* ERROR \*# logdemo error line 42 " "$all" || { echo "rotated files lack the error line"; exit 1; }
echo "logdemo ok"

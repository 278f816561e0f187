#!/bin/bash
# Native export through lv-export, checked with outside tools only: the expected file set comes
# from make_test_archive's manifest, bytes are compared with cmp, index files by their header and
# record size, settings with python's json, and a second export of the export with diff -r.
# usage: check_lv_export.sh BIN_DIR SOURCE_DIR
set -u
bin=$1
src=$2
expect="python3 $src/tests/support/expected_export_files.py"
work=$(mktemp -d "${TMPDIR:-/tmp}/lvexport-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export TZ=UTC
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

FROM="2026-09-02 09:15:00"
TO="2026-09-02 10:05:00"
"$bin/make_test_archive" --out "$work/arch" --tz UTC --cameras 3 --hours 2 --extras settings,companions >/dev/null || exit 1
"$bin/make_test_archive" --out "$work/multi" --tz UTC --cameras 2 --hours 2 --volumes 2 --extras settings,companions >/dev/null || exit 1

run() {  # run NAME ARGS...: lv-export with its exit status in $status
    local name=$1; shift
    "$bin/lv-export" "$@" --quiet >"$work/$name.out" 2>"$work/$name.err"
    status=$?
}

# Archive layout: N2 file set, N3 bytes, N4 index shape, N5 marker and settings, N6 round trip.
check_archive() {  # NAME SOURCE MANIFEST
    local name=$1 source=$2 manifest=$3 out="$work/$1"
    run "$name" "$source" "$out" --from "$FROM" --to "$TO" --channels "1 2"
    [ "$status" = 0 ] || { fail "$name: exit $status: $(cat "$work/$name.err")"; return; }
    $expect "$manifest" --channels 1,2 --from "$FROM" --to "$TO" >"$work/$name.want"
    [ -s "$work/$name.want" ] || fail "$name: empty expectation"
    (cd "$out" && find . -path '*/VIDEO/*' -type f -not -path '*/INDEX/*' -not -name 'Settings.json' | sed 's|^\./||' | sort) \
        | diff "$work/$name.want" - >/dev/null || fail "$name: N2 file set differs"
    local root
    root=$(dirname "$manifest")
    while IFS= read -r f; do
        local rel=${f#*/}
        local vol=${f%%/*}
        local orig
        if [ -e "$root/$vol/$rel" ]; then orig="$root/$vol/$rel"; else orig="$root/$rel"; fi
        cmp -s "$orig" "$out/$f" || fail "$name: N3 bytes of $f"
    done <"$work/$name.want"
    local n=0
    for i in "$out"/*/VIDEO/INDEX/*.idx; do
        [ -e "$i" ] || { fail "$name: N4 no index"; break; }
        n=$((n + 1))
        [ "$(xxd -l4 -p "$i")" = 01ab0000 ] || fail "$name: N4 index version of $i"
        [ $(( ($(stat -c %s "$i") - 4) % 25 )) = 0 ] || fail "$name: N4 index size of $i"
    done
    [ "$n" -gt 0 ] || fail "$name: N4 no index file"
    [ -f "$out/.volumes" ] && [ ! -s "$out/.volumes" ] || fail "$name: N5 .volumes"
    local ids
    ids=$(python3 -c 'import json,sys; print(" ".join(sorted({str(c["id"]) for f in sys.argv[1:] for c in json.load(open(f))})))' \
        "$out"/*/VIDEO/Settings.json)
    [ "$ids" = "1 2" ] || fail "$name: N5 settings ids '$ids'"
    run "$name-again" "$out" "$work/$name-again" --from "$FROM" --to "$TO" --channels "1 2"
    [ "$status" = 0 ] || fail "$name: N6 second export exit $status"
    diff -r "$out" "$work/$name-again" >/dev/null || fail "$name: N6 second export differs"
}

check_archive archive "$work/arch" "$work/arch/manifest.json"
check_archive archive-video "$work/arch/VIDEO" "$work/arch/manifest.json"
check_archive drives "$work/multi/vol1|$work/multi/vol2" "$work/multi/manifest.json"

# Exported files, flat: a folder of exported files (file times kept, as an export keeps them) and one file.
mkdir "$work/flat"
cp --preserve=all "$work/arch/VIDEO/02-09-26 09/"*._0[12] "$work/arch/VIDEO/02-09-26 09/"*.w0[12] "$work/flat/"
FFROM="2026-09-02 09:15:00"; FTO="2026-09-02 09:35:00"
run folder "$work/flat" "$work/folder" --from "$FFROM" --to "$FTO" --channels "1,2"
[ "$status" = 0 ] || fail "folder: exit $status: $(cat "$work/folder.err")"
$expect "$work/arch/manifest.json" --channels 1,2 --from "$FFROM" --to "$FTO" --flat >"$work/folder.want"
(cd "$work/folder" && ls -A | sort) | diff "$work/folder.want" - >/dev/null || fail "folder: N2 file set differs"
while IFS= read -r f; do cmp -s "$work/flat/$f" "$work/folder/$f" || fail "folder: N3 bytes of $f"; done <"$work/folder.want"
run folder-again "$work/folder" "$work/folder-again" --from "$FFROM" --to "$FTO" --channels "1,2"
[ "$status" = 0 ] && diff -r "$work/folder" "$work/folder-again" >/dev/null || fail "folder: N6 second export"

run file "$work/flat/3._02" "$work/file" --channels 2
[ "$status" = 0 ] || fail "file: exit $status"
[ "$(cd "$work/file" && ls -A | tr '\n' ' ')" = "3._02 3.w02 " ] || fail "file: N2 file set"
cmp -s "$work/flat/3._02" "$work/file/3._02" && cmp -s "$work/flat/3.w02" "$work/file/3.w02" || fail "file: N3 bytes"
run file-again "$work/file/3._02" "$work/file-again" --channels 2
[ "$status" = 0 ] && diff -r "$work/file" "$work/file-again" >/dev/null || fail "file: N6 second export"

# N7: an unknown channel is kind 6 / 1168, exit 1 (failed), and writes nothing.
run unknown "$work/arch" "$work/unknown" --from "$FROM" --to "$TO" --channels 99
[ "$status" = 1 ] || fail "unknown channel: exit $status"
grep -q "kind=6 value=1168" "$work/unknown.err" || fail "unknown channel: result"
[ ! -e "$work/unknown" ] || fail "unknown channel: wrote something"

# Destination equal to or inside the source: kind 5 / 143 before a byte is written.
before=$(cd "$work/arch" && find . -type f -exec sha256sum {} + | sort)
for dest in "$work/arch" "$work/arch/" "$work/arch/VIDEO/out" "$work"; do
    run same "$work/arch" "$dest" --from "$FROM" --to "$TO" --channels 1
    grep -q "kind=5 value=143" "$work/same.err" || fail "destination $dest: $(cat "$work/same.err")"
done
after=$(cd "$work/arch" && find . -type f -exec sha256sum {} + | sort)
[ "$before" = "$after" ] || fail "the source changed"

# A destination whose first folder does not exist: kind 3 / 55.
run nodev "$work/arch" "/halvik-no-such-root-$$/out" --channels 1
grep -q "kind=3 value=55" "$work/nodev.err" || fail "missing root: $(cat "$work/nodev.err")"

[ "$fails" = 0 ] && echo "lv-export checks passed"
exit $((fails > 0))

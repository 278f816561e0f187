#!/bin/bash
# Native export against `cp --parents` of the same file list (alone and followed by a sync, since
# the export syncs what it writes): 5 warm runs each, median wall time and peak RSS
# (`command time -f '%e s %M KiB'`), the time the export spends in fsync, then the time from
# SIGINT to exit of a cancelled export. Sizes: GIB (default 5) of recording over 4 cameras in one hour.
# usage: run_export_bench.sh BIN_DIR [WORK_DIR]    (BIN_DIR of a Release build)
set -eu
bin=$1
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/export-bench-XXXXXX")}
gib=${GIB:-5}
runs=${RUNS:-5}
export TZ=UTC
frame=$(( gib * 1024 * 1024 * 1024 / (4 * 25 * 3600) ))
arch=$work/arch
if [ ! -f "$arch/manifest.json" ]; then
    "$bin/make_test_archive" --out "$arch" --tz UTC --cameras 4 --hours 1 --fps 25 --gop 25 \
        --frame-bytes "$frame" --fast-index no --manifest files >/dev/null
fi
FROM="2026-09-02 09:00:00"; TO="2026-09-02 10:00:00"
(cd "$arch" && find VIDEO -path 'VIDEO/*/*' -not -path 'VIDEO/INDEX/*' -type f | sort) >"$work/list.txt"
echo "files $(wc -l <"$work/list.txt"), bytes $(cd "$arch" && du -cb --files0-from=<(tr '\n' '\0' <"$work/list.txt") | tail -1 | cut -f1)"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
measure() {  # NAME CMD...: runs+1 runs (the first warms the cache), prints the median
    local name=$1; shift
    : >"$work/$name.times"
    for i in $(seq 0 "$runs"); do
        rm -rf "$work/out"
        sync  # the previous run's write-back must not slow this one
        command time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>&1
        [ "$i" -gt 0 ] && cat "$work/t" >>"$work/$name.times"
    done
    echo "$name: time $(cut -d' ' -f1 "$work/$name.times" | median) s, peak RSS $(cut -d' ' -f2 "$work/$name.times" | median) KiB"
}
measure lv-export "$bin/lv-export" "$arch" "$work/out" --from "$FROM" --to "$TO" --channels "1 2 3 4" --quiet
copy_parents() { mkdir -p "$work/out/arch" && cd "$arch" && xargs -d '\n' cp --parents -t "$work/out/arch" <"$work/list.txt"; }
# The export syncs every file before it is put in place; cp's data is on the disk only after a sync.
copy_parents_synced() { copy_parents && sync -f "$work/out/arch"; }
export -f copy_parents copy_parents_synced; export arch work
measure cp-parents bash -c copy_parents
measure cp-parents+sync bash -c copy_parents_synced

# The share of the export's time spent in fsync (one traced run, so only the ratio is meaningful).
if command -v strace >/dev/null; then
    rm -rf "$work/out"; sync
    ASAN_OPTIONS=detect_leaks=0 strace -f -c -w -e trace=fsync,fdatasync -o "$work/fsync.txt" \
        "$bin/lv-export" "$arch" "$work/out" --from "$FROM" --to "$TO" --channels "1 2 3 4" --quiet >/dev/null 2>&1
    echo "fsync: $(awk '$NF == "fsync" || $NF == "fdatasync" {s += $2; n += $4} END {printf "%.3f s in %d calls", s, n}' "$work/fsync.txt")"
fi

# Cancel: SIGINT CANCEL_AFTER (0.5) seconds in; the time until the process has ended.
rm -rf "$work/out"
"$bin/lv-export" "$arch" "$work/out" --from "$FROM" --to "$TO" --channels "1 2 3 4" --quiet >"$work/cancel.out" 2>&1 &
pid=$!
sleep "${CANCEL_AFTER:-0.5}"
t0=$(date +%s.%N)
kill -INT "$pid" 2>/dev/null || echo "(the export had ended before the signal)"
wait "$pid" || true
t1=$(date +%s.%N)
echo "cancel: $(echo "$t1 - $t0" | bc) s to exit; $(cat "$work/cancel.out" | tail -1); left behind: $(find "$work/out" -type f 2>/dev/null | wc -l) files"
rm -rf "$work/out"
